#include "FrameRate.h"

#include <cmath>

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
    mTimestamps.clear();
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
    mTimestamps.clear();
}

int32_t FrameRate::get(uint64_t timestamp) {
    android::Mutex::Autolock lock(mLock);
    if (mTimestamps.empty()) {
        mTimestamps.push_back(timestamp);
        ZQ7_LOGD(kTag, "Input ts: %llu, ret: -1", static_cast<unsigned long long>(timestamp));
        return -1;
    }
    while (mTimestamps.size() >= mWindowSz) mTimestamps.pop_front();
    // The list is kept sorted, so placing the new value before the first larger one is the same
    // as appending it and sorting.
    auto larger = mTimestamps.begin();
    while (larger != mTimestamps.end() && *larger <= timestamp) ++larger;
    mTimestamps.insert(larger, timestamp);
    if (mTimestamps.size() >= mWindowSz) {
        mFrameRate = estimate(mWindowSz, mTimestamps.back() - mTimestamps.front());
    }
    ZQ7_LOGD(kTag, "Input ts: %llu, ret: %u", static_cast<unsigned long long>(timestamp),
             mFrameRate);
    return static_cast<int32_t>(mFrameRate);
}
