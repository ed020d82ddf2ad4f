#pragma once

// Private to the resource manager's sources: its log tag, fixed limits and trace section.

#include <cutils/trace.h>

#include <cstdint>

namespace zq7rm {

constexpr char kTag[] = "ZQ7_ResourceManager";

// Registration.
constexpr uint32_t kMaxRegistered = 32;
constexpr uint32_t kMaxSecure = 4;

// Admission: 4096 x 2160 x 120 pixels per second, and the VPU's internal memory.
constexpr uint64_t kMaxPixelRate = 1061683200;
constexpr uint32_t kMaxInternalMemory = 905744;
constexpr int32_t kStatusNoMemory = 12;  // ENOMEM

// A platform trace section under the HAL tag around a scope. Its begin and its end each test
// the tag at their own moment, as the platform's markers do.
class HalTraceSection {
  public:
    explicit HalTraceSection(const char* name) { atrace_begin(ATRACE_TAG_HAL, name); }
    ~HalTraceSection() { atrace_end(ATRACE_TAG_HAL); }
    HalTraceSection(const HalTraceSection&) = delete;
    HalTraceSection& operator=(const HalTraceSection&) = delete;
};

}  // namespace zq7rm
