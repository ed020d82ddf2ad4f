#pragma once

// Clock readings in the units the tracing SDK uses.
//
//   uint64_t now = static_cast<uint64_t>(perfetto::base::GetBootTimeNs().count());

#include <time.h>

#include <chrono>
#include <cstdint>

namespace perfetto {
namespace base {

using TimeNanos = std::chrono::nanoseconds;

inline TimeNanos GetTimeInternalNs(clockid_t clock_id) {
    struct timespec ts = {};
    clock_gettime(clock_id, &ts);
    return TimeNanos(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

// CLOCK_BOOTTIME: the default clock of a trace, so explicit event timestamps use it.
inline TimeNanos GetBootTimeNs() {
    return GetTimeInternalNs(CLOCK_BOOTTIME);
}

inline TimeNanos GetMonotonicTimeNs() {
    return GetTimeInternalNs(CLOCK_MONOTONIC);
}

}  // namespace base
}  // namespace perfetto
