#pragma once

// The clock ThroughputFps reads. Not exported: the test binary compiles the meter's object code
// in and replaces the clock there, so the library's own copy always reads the monotonic clock.

#include <cstdint>

namespace zq7media {

using MonotonicClockNs = int64_t (*)();

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonicNowNs();

// Read by every ThroughputFps::get(). Replace it only while no get() runs.
extern MonotonicClockNs gThroughputFpsClock;

}  // namespace zq7media
