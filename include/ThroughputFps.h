#pragma once

// ThroughputFps: how often its caller calls it, in whole calls per second.
//
// Each get() marks one event (one frame handled). The meter reads the monotonic clock itself,
// keeps the intervals between the latest calls in milliseconds and returns
// floor(1000 / floor(sum of their whole milliseconds / window)) over a fixed window. Unlike
// FrameRate it measures the rate at which work gets done, not the rate the timestamps claim.
//
//   ThroughputFps meter(60);
//   uint32_t fps = meter.get();  // 0 for the first 60 calls, then a figure per call
//
// Threads: any thread may call get(); it takes the object's own mutex mLock from the exchange of
// the last call's time to the average, so calls are serialised and each interval lies between
// two successive calls. The caller must not destroy the object while a get() is running.
// Ownership: the object owns its interval list and nothing else.
// Failure: nothing fails. When the window's whole milliseconds add up to less than the window
// (calls under 1 ms apart), the average is 0 and get() returns 4294967295.

#include <cstdint>
#include <limits>
#include <list>

#include <utils/Mutex.h>

#include "ZQ7Export.h"

class ZQ7_EXPORT ThroughputFps {
  public:
    // The window is `size` if it is 24, 30, 60 or 120, and 30 for any other value.
    explicit ThroughputFps(uint32_t size);
    ThroughputFps(const ThroughputFps&) = delete;
    ThroughputFps& operator=(const ThroughputFps&) = delete;

    // Records one call. Returns 0 on the first mWindowSz calls (not enough intervals yet), then
    // the rate over the latest mWindowSz intervals. Takes mLock.
    uint32_t get() EXCLUDES(mLock);

  private:
    std::list<double> mIntervals GUARDED_BY(mLock);  // milliseconds, oldest first
    android::Mutex mLock;
    const uint32_t mWindowSz;  // 24, 30, 60 or 120; set at construction
    // Monotonic nanoseconds of the previous call; the least value until the first call.
    int64_t mLastTime GUARDED_BY(mLock) = std::numeric_limits<int64_t>::min();
};
