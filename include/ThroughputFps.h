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
// Ownership: the object owns its interval ring (one allocation, at construction) and nothing
// else; get() allocates nothing.
// Failure: nothing fails. When the window's whole milliseconds add up to less than the window
// (calls under 1 ms apart), the average is 0 and get() returns 4294967295.

#include <cstdint>
#include <limits>
#include <memory>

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
    // The window's sum, as if its intervals were added oldest to newest in double and truncated
    // to a whole millisecond after each step, saturating in 32 bits.
    int32_t windowSumLocked() REQUIRES(mLock);

    android::Mutex mLock;
    const uint32_t mWindowSz;  // 24, 30, 60 or 120; set at construction
    // Monotonic nanoseconds of the previous call; the least value until the first call.
    int64_t mLastTime GUARDED_BY(mLock) = std::numeric_limits<int64_t>::min();
    // The latest intervals in milliseconds: mCount of them, the oldest at mOldest once all
    // mWindowSz slots are in use.
    const std::unique_ptr<double[]> mIntervals GUARDED_BY(mLock);
    uint32_t mOldest GUARDED_BY(mLock) = 0;
    uint32_t mCount GUARDED_BY(mLock) = 0;
    // Over the intervals held: the sum of their whole milliseconds, and how many are negative.
    int64_t mWholeMsSum GUARDED_BY(mLock) = 0;
    uint32_t mNegatives GUARDED_BY(mLock) = 0;
};
