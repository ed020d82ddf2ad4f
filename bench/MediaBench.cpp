// Per-call cost of the media utilities, each beside the cheapest structure that gives the same
// answer: FrameRate::get (window 16) against a sorted fixed array, ThroughputFps::get (window 120)
// against a ring with a running sum of whole milliseconds, and updateGraphicBufferLayout on a
// three-plane buffer against a direct copy of the fourteen fields.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <utils/Mutex.h>

#include "FrameRate.h"
#include "ThroughputFps.h"
#include "ZQ7GraphicBufferLayout.h"

#include <aidl/android/hardware/graphics/common/PlaneLayoutComponentType.h>
#include "zq7_log.h"

namespace {

// ---- FrameRate ----------------------------------------------------------------------------

// The same estimate over a sorted array: no allocation, insertion in place.
class SortedArrayFrameRate {
  public:
    explicit SortedArrayFrameRate(uint32_t window) : mWindow(window) {}

    int32_t get(uint64_t ts) {
        android::Mutex::Autolock lock(mLock);
        if (mCount == 0) {
            mTs[mCount++] = ts;
            return -1;
        }
        if (mCount >= mWindow) {  // drop the smallest ones
            const uint32_t drop = mCount - mWindow + 1;
            std::memmove(mTs, mTs + drop, (mCount - drop) * sizeof(uint64_t));
            mCount -= drop;
        }
        uint32_t i = mCount;
        while (i > 0 && mTs[i - 1] > ts) {
            mTs[i] = mTs[i - 1];
            --i;
        }
        mTs[i] = ts;
        ++mCount;
        if (mCount >= mWindow) {
            const uint64_t span = mTs[mCount - 1] - mTs[0];
            uint32_t est = 960;
            if (span != 0) {
                const float q =
                        static_cast<float>((mWindow - 1) * 1000000u) / static_cast<float>(span);
                const float c = std::ceil(q);
                est = c >= 4294967295.0f ? 4294967295u : static_cast<uint32_t>(c);
                if (est <= 15) est = 15;
                if (est >= 960) est = 960;
            }
            mFrameRate = est;
        }
        return static_cast<int32_t>(mFrameRate);
    }

  private:
    android::Mutex mLock;
    const uint32_t mWindow;
    uint64_t mTs[17] = {};
    uint32_t mCount = 0;
    uint32_t mFrameRate = 0;
};

// Steady state: window full, one new timestamp per call, one out of order in every eight.
uint64_t timestampAt(uint64_t i) {
    return i * 33333 + ((i & 7) == 3 ? 40000 : 0);
}

template <class Impl>
void runFrameRate(benchmark::State& state, Impl& impl) {
    gMinLogSev = 0;
    uint64_t i = 0;
    for (; i < 64; ++i) impl.get(timestampAt(i));
    for (auto _ : state) {
        benchmark::DoNotOptimize(impl.get(timestampAt(i++)));
    }
    state.SetItemsProcessed(state.iterations());
}

bool frameRateAgrees() {
    FrameRate ours;
    ours.setWindowSz(16);
    SortedArrayFrameRate yardstick(16);
    for (uint64_t i = 0; i < 1000; ++i) {
        if (ours.get(timestampAt(i)) != yardstick.get(timestampAt(i))) return false;
    }
    return true;
}

void BM_FrameRate(benchmark::State& state) {
    if (!frameRateAgrees()) {
        state.SkipWithError("yardstick disagrees with FrameRate");
        return;
    }
    FrameRate rate;
    rate.setWindowSz(16);
    runFrameRate(state, rate);
}
BENCHMARK(BM_FrameRate)->Name("framerate/zq7");

void BM_FrameRateSortedArray(benchmark::State& state) {
    SortedArrayFrameRate rate(16);
    runFrameRate(state, rate);
}
BENCHMARK(BM_FrameRateSortedArray)->Name("framerate/sorted_array");

// ---- ThroughputFps ------------------------------------------------------------------------

// The same figure from a ring of intervals and a running sum of their whole milliseconds (equal
// to the truncating sum, since every interval is at least 0 and the sum is always whole).
class RingThroughputFps {
  public:
    explicit RingThroughputFps(uint32_t window) : mWindow(window) {}

    uint32_t get() {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        const int64_t now = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
        android::Mutex::Autolock lock(mLock);
        const int64_t previous = mLastTime;
        mLastTime = now;
        if (previous == std::numeric_limits<int64_t>::min()) return 0;
        const double ms = static_cast<double>(now - previous) / 1000000.0;
        const int64_t whole = static_cast<int64_t>(ms);
        if (mCount == mWindow) mSum -= mWhole[mHead];
        mWhole[mHead] = whole;
        mSum += whole;
        mHead = (mHead + 1) % mWindow;
        if (mCount < mWindow && ++mCount < mWindow) return 0;
        const double avg = static_cast<double>(static_cast<uint32_t>(mSum) / mWindow);
        const double q = 1000.0 / avg;
        return q >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(q);
    }

  private:
    android::Mutex mLock;
    const uint32_t mWindow;
    int64_t mWhole[120] = {};
    uint32_t mHead = 0;
    uint32_t mCount = 0;
    int64_t mSum = 0;
    int64_t mLastTime = std::numeric_limits<int64_t>::min();
};

template <class Impl>
void runThroughput(benchmark::State& state, Impl& impl) {
    for (int i = 0; i < 200; ++i) impl.get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(impl.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ThroughputFps(benchmark::State& state) {
    ThroughputFps meter(120);
    runThroughput(state, meter);
}
BENCHMARK(BM_ThroughputFps)->Name("throughputfps/zq7");

void BM_ThroughputFpsRing(benchmark::State& state) {
    RingThroughputFps meter(120);
    runThroughput(state, meter);
}
BENCHMARK(BM_ThroughputFpsRing)->Name("throughputfps/ring");

// ---- Plane layout -------------------------------------------------------------------------

using aidl::android::hardware::graphics::common::PlaneLayout;
using aidl::android::hardware::graphics::common::PlaneLayoutComponent;
using aidl::android::hardware::graphics::common::PlaneLayoutComponentType;

// A 1920x1080 NV12-like buffer in three planes: Y, CB, CR.
std::vector<PlaneLayout> threePlanes() {
    auto plane = [](PlaneLayoutComponentType type, int64_t offset, int64_t inc, int64_t stride,
                    int64_t w, int64_t h) {
        PlaneLayout p;
        PlaneLayoutComponent c;
        c.type.name = "android.hardware.graphics.common.PlaneLayoutComponentType";
        c.type.value = static_cast<int64_t>(type);
        p.components.push_back(c);
        p.offsetInBytes = offset;
        p.sampleIncrementInBits = inc;
        p.strideInBytes = stride;
        p.widthInSamples = w;
        p.heightInSamples = h;
        p.totalSizeInBytes = stride * h;
        return p;
    };
    return {plane(PlaneLayoutComponentType::Y, 0, 8, 1920, 1920, 1080),
            plane(PlaneLayoutComponentType::CB, 2073600, 16, 1920, 960, 540),
            plane(PlaneLayoutComponentType::CR, 2073601, 16, 1920, 960, 540)};
}

// The fourteen fields copied straight from planes whose order is known in advance.
void directCopy(const std::vector<PlaneLayout>& planes, ZQ7GraphicBufferLayout& l) {
    const PlaneLayout& y = planes[0];
    const PlaneLayout& cb = planes[1];
    const PlaneLayout& cr = planes[2];
    l.width = y.widthInSamples;
    l.height = y.heightInSamples;
    l.sampleIncBits = y.sampleIncrementInBits;
    l.stride = y.strideInBytes;
    l.yOffset = y.offsetInBytes;
    l.ySize = y.totalSizeInBytes;
    l.cWidth = cb.widthInSamples;
    l.cHeight = cb.heightInSamples;
    l.cSampleIncBits = cb.sampleIncrementInBits;
    l.cStride = cb.strideInBytes;
    l.cbOffset = cb.offsetInBytes;
    l.cbSize = cb.totalSizeInBytes;
    l.crOffset = cr.offsetInBytes;
    l.crSize = cr.totalSizeInBytes;
}

// `copy` from the three planes into one layout, over and over.
template <class Copy>
void runLayout(benchmark::State& state, Copy copy) {
    const auto planes = threePlanes();
    ZQ7GraphicBufferLayout layout{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(planes.data());
        copy(planes, layout);
        benchmark::DoNotOptimize(layout);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Layout(benchmark::State& state) {
    gMinLogSev = 0;
    const auto planes = threePlanes();
    ZQ7GraphicBufferLayout ours{}, theirs{};
    updateGraphicBufferLayout(planes, ours);
    directCopy(planes, theirs);
    if (std::memcmp(&ours, &theirs, sizeof ours) != 0) {
        state.SkipWithError("direct copy disagrees with updateGraphicBufferLayout");
        return;
    }
    runLayout(state, [](const std::vector<PlaneLayout>& p, ZQ7GraphicBufferLayout& l) {
        updateGraphicBufferLayout(p, l);
    });
}
BENCHMARK(BM_Layout)->Name("layout/zq7");

// Kept out of line, like the library call, so that the yardstick pays for a call too.
__attribute__((noinline)) void directCopyCall(const std::vector<PlaneLayout>& planes,
                                              ZQ7GraphicBufferLayout& l) {
    directCopy(planes, l);
}

void BM_LayoutDirect(benchmark::State& state) {
    runLayout(state, [](const std::vector<PlaneLayout>& p, ZQ7GraphicBufferLayout& l) {
        directCopyCall(p, l);
    });
}
BENCHMARK(BM_LayoutDirect)->Name("layout/direct_copy");

}  // namespace
