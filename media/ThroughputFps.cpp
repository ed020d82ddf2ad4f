#include "ThroughputFps.h"

#include <time.h>

#include "media/ThroughputFpsClock.h"

namespace zq7media {

int64_t monotonicNowNs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

MonotonicClockNs gThroughputFpsClock = monotonicNowNs;

}  // namespace zq7media

namespace {

constexpr int64_t kNotYet = std::numeric_limits<int64_t>::min();

uint32_t acceptedWindow(uint32_t size) {
    switch (size) {
        case 24:
        case 30:
        case 60:
        case 120:
            return size;
        default:
            return 30;
    }
}

// Truncation toward zero into a signed 32-bit integer. A window of intervals longer than
// 2^31 ms (about 25 days) would not fit: saturate instead of leaving the conversion undefined,
// as the target's conversion instruction does.
int32_t truncateToInt32(double value) {
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

ThroughputFps::ThroughputFps(uint32_t size)
    : mWindowSz(acceptedWindow(size)), mIntervals(new double[mWindowSz]()) {}

int32_t ThroughputFps::windowSumLocked() {
    // Each step truncates to a whole number, so with no negative interval the running sum only
    // ever adds each interval's whole milliseconds: their integer sum is the same figure. A
    // negative interval (two callers that read the clock before the lock in the other order)
    // truncates toward zero from a different place, so it takes the ordered sum.
    if (mNegatives == 0) {
        return mWholeMsSum >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(mWholeMsSum);
    }
    int32_t sum = 0;
    for (uint32_t i = 0, slot = mOldest; i < mWindowSz; ++i) {
        sum = truncateToInt32(sum + mIntervals[slot]);
        if (++slot == mWindowSz) slot = 0;
    }
    return sum;
}

uint32_t ThroughputFps::get() {
    const int64_t now = zq7media::gThroughputFpsClock();
    uint32_t average;
    {
        android::Mutex::Autolock lock(mLock);
        const int64_t previous = mLastTime;
        mLastTime = now;
        if (previous == kNotYet) return 0;
        const double interval = static_cast<double>(now - previous) / 1000000.0;
        uint32_t slot;
        if (mCount < mWindowSz) {
            slot = mCount++;
        } else {
            // The oldest interval leaves the window; the new one takes its slot.
            slot = mOldest;
            if (++mOldest == mWindowSz) mOldest = 0;
            mWholeMsSum -= static_cast<int64_t>(mIntervals[slot]);
            if (mIntervals[slot] < 0) --mNegatives;
        }
        mIntervals[slot] = interval;
        mWholeMsSum += static_cast<int64_t>(interval);
        if (interval < 0) ++mNegatives;
        if (mCount < mWindowSz) return 0;
        average = static_cast<uint32_t>(windowSumLocked()) / mWindowSz;
    }
    if (average == 0) return UINT32_MAX;  // 1000 / 0 is +infinity, saturated
    const double rate = 1000.0 / static_cast<double>(average);
    return rate >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(rate);
}
