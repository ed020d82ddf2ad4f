#pragma once

// Taking the process-wide trace time base (ZQ7Trace::mBaseTime / mBaseTick).

#include <cstdint>

#include "ZQ7Trace.h"

struct ZQ7TraceBase {
    uint64_t time;
    uint32_t tick;
};

// If there is no base (both 0), takes one: the boot time of now and the tick of the first
// "vpuEndTick" entry of `first` in its given order (0 without one, or when `first` is null).
// Returns the base in force afterwards. Serialised with ZQ7Trace::resetBase().
ZQ7TraceBase takeTraceBase(const TraceData* first);
