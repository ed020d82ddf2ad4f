#include "FrameRate.h"

#include <cmath>
#include <cstring>

#include "base/ZQ7LogGate.h"

namespace {

constexpr const char* kTag = "FrameRate";
constexpr uint32_t kLowestRate = 15;
constexpr uint32_t kHighestRate = 960;
constexpr uint32_t kUnitsPerSecond = 1000000;  // timestamps are microseconds

// ceil((window - 1) * 1000000 / span) in single precision throughout, held within 15..960.
uint32_t estimate(uint32_t windowSz, uint64_t span) {
    if (span == 0) return kHighestRate;
    const float numerator = static_cast<float>((windowSz - 1) * kUnitsPerSecond);
    const float quotient = numerator / static_cast<float>(span);
    const float up = std::ceil(quotient);
    uint32_t rate = up >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(up);
    if (rate <= kLowestRate) rate = kLowestRate;
    if (rate >= kHighestRate) rate = kHighestRate;
    return rate;
}

}  // namespace

FrameRate::FrameRate() = default;

FrameRate::~FrameRate() {
    android::Mutex::Autolock lock(mLock);
    mCount = 0;
}

void FrameRate::setWindowSz(uint32_t size) {
    android::Mutex::Autolock lock(mLock);
    if (size < mMinWindowSz) {
        mWindowSz = mMinWindowSz;
    } else if (size > mMaxWindowSz) {
        mWindowSz = mMaxWindowSz;
    } else {
        mWindowSz = size;
    }
}

void FrameRate::reset() {
    android::Mutex::Autolock lock(mLock);
    mCount = 0;
}

int32_t FrameRate::get(uint64_t timestamp) {
    android::Mutex::Autolock lock(mLock);
    if (mCount == 0) {
        mTimestamps[mCount++] = timestamp;
        ZQ7_LOGD(kTag, "Input ts: %llu, ret: -1", static_cast<unsigned long long>(timestamp));
        return -1;
    }
    if (mCount >= mWindowSz) {  // the smallest ones make room
        const uint32_t drop = mCount - mWindowSz + 1;
        std::memmove(mTimestamps, mTimestamps + drop, (mCount - drop) * sizeof(mTimestamps[0]));
        mCount -= drop;
    }
    // The array is kept sorted, so placing the new value after every one not larger is the same
    // as appending it and sorting. There is room: mCount < mWindowSz <= kCapacity here.
    uint32_t at = mCount;
    while (at > 0 && mTimestamps[at - 1] > timestamp) {
        mTimestamps[at] = mTimestamps[at - 1];
        --at;
    }
    mTimestamps[at] = timestamp;
    ++mCount;
    if (mCount >= mWindowSz) {
        mFrameRate = estimate(mWindowSz, mTimestamps[mCount - 1] - mTimestamps[0]);
    }
    ZQ7_LOGD(kTag, "Input ts: %llu, ret: %u", static_cast<unsigned long long>(timestamp),
             mFrameRate);
    return static_cast<int32_t>(mFrameRate);
}
