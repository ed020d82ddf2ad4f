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

ThroughputFps::ThroughputFps(uint32_t size) : mWindowSz(acceptedWindow(size)) {}

uint32_t ThroughputFps::get() {
    const int64_t now = zq7media::gThroughputFpsClock();
    uint32_t average;
    {
        android::Mutex::Autolock lock(mLock);
        const int64_t previous = mLastTime;
        mLastTime = now;
        if (previous == kNotYet) return 0;
        mIntervals.push_back(static_cast<double>(now - previous) / 1000000.0);
        if (mIntervals.size() < mWindowSz) return 0;
        while (mIntervals.size() > mWindowSz) mIntervals.pop_front();
        // The running sum is a whole number after each step, so each interval only adds its
        // whole milliseconds.
        int32_t sum = 0;
        for (double interval : mIntervals) sum = truncateToInt32(sum + interval);
        average = static_cast<uint32_t>(sum) / mWindowSz;
    }
    if (average == 0) return UINT32_MAX;  // 1000 / 0 is +infinity, saturated
    const double rate = 1000.0 / static_cast<double>(average);
    return rate >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(rate);
}
