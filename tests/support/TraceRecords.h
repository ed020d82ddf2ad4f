#pragma once

// The firmware's trace records (TraceData) as the tests, the trace producer and the benchmarks
// build them, and the clock their events are stamped with. Header only, without gtest, so that a
// program that is not a test binary can use it too.

#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZQ7Trace.h"

namespace tracetest {

using Ticks = std::vector<std::pair<std::string, uint32_t>>;

inline std::unique_ptr<TraceData> makeRecord(int32_t coreIdc, uint32_t clockHz, int64_t recordId,
                                             Ticks ticks) {
    auto record = std::make_unique<TraceData>();
    record->coreIdc = coreIdc;
    record->clockHz = clockHz;
    record->recordId = recordId;
    record->ticks = std::move(ticks);
    return record;
}

// CLOCK_BOOTTIME now, in nanoseconds: the clock of the trace's timestamps.
inline uint64_t bootTimeNs() {
    struct timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace tracetest
