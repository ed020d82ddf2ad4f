#pragma once

// Event names: a StaticString is a literal that outlives the process, a DynamicString any text
// that lives at least until the trace macro returns (the name is copied).
//
//   std::string name = "decode(" + std::to_string(id) + ")";
//   TRACE_EVENT_BEGIN("cat", perfetto::DynamicString{name}, timestampNs);

#include <cstddef>
#include <cstring>
#include <string>

namespace perfetto {

class StaticString {
  public:
    constexpr StaticString() = default;
    constexpr StaticString(const char* str) : value(str) {}  // NOLINT: implicit from literals

    const char* value = nullptr;
};

class DynamicString {
  public:
    explicit DynamicString(const std::string& str) : value(str.data()), length(str.length()) {}
    explicit DynamicString(const char* str)
        : value(str), length(str != nullptr ? strlen(str) : 0) {}
    DynamicString(const char* str, size_t len) : value(str), length(len) {}
    constexpr DynamicString() = default;

    const char* value = nullptr;
    size_t length = 0;
};

}  // namespace perfetto
