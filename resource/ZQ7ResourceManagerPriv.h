#pragma once

// Private to the resource manager's sources: its log tag, status and trace section. The limits
// are in ZQ7ResourceRules.h.

#include <cutils/trace.h>

#include <cstddef>
#include <cstdint>

#include "base/ZQ7LogGate.h"
#include "resource/ZQ7ResourceRules.h"

namespace zq7rm {

constexpr char kTag[] = "ZQ7_ResourceManager";

constexpr int32_t kStatusNoMemory = 12;  // ENOMEM

// What every cleaning of the list says when it dropped entries.
inline void logCleaned(size_t cleaned) {
    ZQ7_LOGW(kTag, "cleaned %d expired resources", static_cast<int>(cleaned));
}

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
