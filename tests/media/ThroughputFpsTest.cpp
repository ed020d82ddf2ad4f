// ThroughputFps: the worked figures of each window, the whole-millisecond sum, the saturated
// result, the accepted windows. Time is driven through the meter's clock, never slept.

#include "ThroughputFps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <iterator>
#include <list>
#include <random>
#include <thread>
#include <vector>

#include "media/ThroughputFpsClock.h"

namespace {

std::atomic<int64_t> gNowNs{0};

int64_t fakeNowNs() {
    return gNowNs.load();
}

class ThroughputFpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Anywhere on the clock: the meter only looks at differences.
        gNowNs = 123456789012345;
        zq7media::gThroughputFpsClock = fakeNowNs;
    }
    void TearDown() override { zq7media::gThroughputFpsClock = zq7media::monotonicNowNs; }

    // One get() after each step; the first call is made at the current time.
    static std::vector<uint32_t> callEvery(ThroughputFps& meter, int64_t stepNs, size_t calls) {
        std::vector<uint32_t> results;
        for (size_t i = 0; i < calls; i++) {
            if (i != 0) gNowNs += stepNs;
            results.push_back(meter.get());
        }
        return results;
    }

    // Calls until the first non-zero result, 40 ms apart (25 per second with any window).
    static size_t callsUntilFirstFigure(ThroughputFps& meter) {
        for (size_t calls = 1; calls <= 200; calls++) {
            if (calls != 1) gNowNs += 40000000;
            if (meter.get() != 0) return calls;
        }
        return 0;
    }
};

TEST_F(ThroughputFpsTest, firstFigureComesWithCallWindowPlusOne) {
    for (uint32_t window : {24u, 30u, 60u, 120u}) {
        ThroughputFps meter(window);
        const std::vector<uint32_t> results = callEvery(meter, 40000000, window + 3);
        for (uint32_t i = 0; i < window; i++) {
            ASSERT_EQ(results[i], 0u) << "window " << window << ", call " << i + 1;
        }
        for (uint32_t i = window; i < window + 3; i++) {
            EXPECT_EQ(results[i], 25u) << "window " << window << ", call " << i + 1;
        }
    }
}

TEST_F(ThroughputFpsTest, figuresAreWholeMillisecondsAveragedWithoutRounding) {
    struct Case {
        const char* name;
        uint32_t window;
        int64_t stepNs;
        uint32_t fps;
    };
    constexpr Case kCases[] = {
            {"40 ms, window 24", 24, 40000000, 25},
            {"40 ms, window 120", 120, 40000000, 25},
            {"33.333 ms, window 30: sum 990, average 33", 30, 33333000, 30},
            {"16.667 ms, window 60: sum 960, average 16", 60, 16667000, 62},
            {"8.333 ms, window 120: sum 960, average 8", 120, 8333000, 125},
            {"41.667 ms, window 24: sum 984, average 41", 24, 41667000, 24},
            // Exact arithmetic would say 1000 / 33.9 = 29: only whole milliseconds count.
            {"33.9 ms, window 30: fractions dropped", 30, 33900000, 30},
            {"1 ms, window 30", 30, 1000000, 1000},
            {"1.999 ms, window 60: average 1", 60, 1999000, 1000},
            {"3 ms, window 24: 1000 / 3 truncated", 24, 3000000, 333},
            {"2 s apart: average 2000", 30, 2000000000, 0},
            {"0.5 ms apart: average 0 saturates", 30, 500000, 4294967295u},
            {"same instant: average 0 saturates", 24, 0, 4294967295u},
            // 100 days per interval: the window's sum no longer fits 32 bits and stays at the
            // largest value instead of wrapping.
            {"100 days apart", 24, 8640000000000000, 0},
    };
    for (const Case& c : kCases) {
        ThroughputFps meter(c.window);
        const std::vector<uint32_t> results = callEvery(meter, c.stepNs, c.window + 2);
        EXPECT_EQ(results[c.window - 1], 0u) << c.name << ": still filling";
        EXPECT_EQ(results[c.window], c.fps) << c.name;
        EXPECT_EQ(results[c.window + 1], c.fps) << c.name << ": next call";
    }
}

TEST_F(ThroughputFpsTest, runningSumTruncatesAfterEachInterval) {
    // 24 intervals alternating 0.6 and 1.6 ms: truncating after each addition gives
    // 0 + 1 + 1 + 2 + 2 + ... = 12 over the window (average 0, saturated), where the exact sum
    // 26.4 would give an average of 1.
    ThroughputFps meter(24);
    meter.get();
    uint32_t last = 0;
    for (int i = 0; i < 24; i++) {
        gNowNs += i % 2 == 0 ? 600000 : 1600000;
        last = meter.get();
    }
    EXPECT_EQ(last, 4294967295u);
}

TEST_F(ThroughputFpsTest, aSumBeyondThirtyTwoBitsSaturatesInsteadOfWrapping) {
    // 23 intervals of 1 ms and one of 2^32 + 1 ms: wrapped, the sum would be 24 (average 1,
    // 1000 a second); saturated, the average is 89478485 ms and the figure 0.
    ThroughputFps meter(24);
    meter.get();
    for (int i = 0; i < 23; i++) {
        gNowNs += 1000000;
        meter.get();
    }
    gNowNs += 4294967297000000;
    EXPECT_EQ(meter.get(), 0u);
}

TEST_F(ThroughputFpsTest, windowSlidesOverTheLatestIntervals) {
    ThroughputFps meter(24);
    ASSERT_EQ(callEvery(meter, 40000000, 25).back(), 25u);
    std::vector<uint32_t> results;
    for (int i = 0; i < 24; i++) {
        gNowNs += 20000000;
        results.push_back(meter.get());
    }
    // After 12 intervals of 20 ms: sum 12 * 40 + 12 * 20 = 720, average 30.
    EXPECT_EQ(results[11], 33u);
    // After 24 the 40 ms intervals are all gone.
    EXPECT_EQ(results[23], 50u);
}

TEST_F(ThroughputFpsTest, onlyTheFourWindowsAreAccepted) {
    struct Case {
        uint32_t size;
        size_t window;
    };
    constexpr Case kCases[] = {{24, 24}, {30, 30}, {60, 60}, {120, 120}, {25, 30},
                               {0, 30},  {61, 30}, {23, 30}, {121, 30},  {UINT32_MAX, 30}};
    for (const Case& c : kCases) {
        ThroughputFps meter(c.size);
        EXPECT_EQ(callsUntilFirstFigure(meter), c.window + 1) << "ThroughputFps(" << c.size << ")";
    }
}

TEST_F(ThroughputFpsTest, concurrentCallersLeaveAConsistentWindow) {
    ThroughputFps meter(30);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&meter] {
            for (int i = 0; i < 500; i++) {
                gNowNs += 1000000;
                meter.get();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Thirty more intervals replace whatever the interleaving measured.
    EXPECT_EQ(callEvery(meter, 40000000, 31).back(), 25u);
}

// The meter as designed, literally: a list of intervals, trimmed to the window, summed oldest
// to newest into a 32-bit integer truncated after each addition (saturating, as the meter's
// conversion does).
class ListThroughputFps {
  public:
    explicit ListThroughputFps(uint32_t window) : mWindow(window) {}

    uint32_t get(int64_t now) {
        const int64_t previous = mLastTime;
        mLastTime = now;
        if (previous == INT64_MIN) return 0;
        mIntervals.push_back(static_cast<double>(now - previous) / 1000000.0);
        if (mIntervals.size() < mWindow) return 0;
        while (mIntervals.size() > mWindow) mIntervals.pop_front();
        int32_t sum = 0;
        for (double interval : mIntervals) {
            const double value = sum + interval;
            sum = value >= 2147483647.0    ? INT32_MAX
                  : value <= -2147483648.0 ? INT32_MIN
                                           : static_cast<int32_t>(value);
        }
        const uint32_t average = static_cast<uint32_t>(sum) / mWindow;
        if (average == 0) return UINT32_MAX;
        const double rate = 1000.0 / static_cast<double>(average);
        return rate >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(rate);
    }

  private:
    const uint32_t mWindow;
    std::list<double> mIntervals;
    int64_t mLastTime = INT64_MIN;
};

TEST_F(ThroughputFpsTest, matchesTheDesignedListOverRandomCallSequences) {
    // Steps of every kind: whole and fractional milliseconds, under a millisecond, frame-like,
    // long pauses, days, and now and then a step back (two callers that read the clock before
    // the lock in the other order), which is what makes the order of the sum matter.
    std::mt19937_64 random(20261224);
    const auto mixedStep = [&random]() -> int64_t {
        switch (random() % 10) {
            case 0:
                return -static_cast<int64_t>(random() % 5000000);  // up to 5 ms back
            case 1:
                return static_cast<int64_t>(random() % 1000000);  // under 1 ms
            case 2:
                return static_cast<int64_t>(random() % 4) * 1000000;  // whole milliseconds
            case 3:
                return static_cast<int64_t>(random() % 3000) * 1000000000;  // up to 50 minutes
            case 4:
                return static_cast<int64_t>(random() % 30) * 86400000000000;  // up to 30 days
            default:
                return 1000000 + static_cast<int64_t>(random() % 60000000);  // 1 ms to 61 ms
        }
    };
    // Around 1 ms a call, the window's sum sits at the window itself, so that one millisecond
    // more or less flips the average between 0 and 1 and shows in the figure.
    const auto nearOneMsStep = [&random]() -> int64_t {
        switch (random() % 8) {
            case 0:
                return -static_cast<int64_t>(random() % 1000000);
            case 1:
            case 2:
                return static_cast<int64_t>(random() % 2000000);
            default:
                return 1000000;
        }
    };
    constexpr uint32_t kSizes[] = {24, 30, 60, 120, 7};
    constexpr int kSequences = 60;
    constexpr int kCalls = 600;
    size_t withNegative = 0;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        const uint32_t size = kSizes[sequence % std::size(kSizes)];
        ThroughputFps meter(size);
        ListThroughputFps designed(size == 7 ? 30 : size);
        // Some sequences never step back: there the meter takes its running sum.
        const bool stepsBack = sequence % 3 != 0;
        for (int call = 0; call < kCalls; ++call) {
            if (call != 0) {
                int64_t delta = sequence % 2 == 0 ? mixedStep() : nearOneMsStep();
                if (delta < 0 && !stepsBack) delta = -delta;
                withNegative += delta < 0;
                gNowNs += delta;
            }
            ASSERT_EQ(meter.get(), designed.get(gNowNs))
                    << "sequence " << sequence << ", call " << call << ", window " << size;
        }
    }
    EXPECT_GT(withNegative, 0u);
}

TEST(ThroughputFpsClockTest, libraryClockIsMonotonicNanoseconds) {
    const int64_t first = zq7media::monotonicNowNs();
    const int64_t second = zq7media::monotonicNowNs();
    EXPECT_GT(first, 0);
    EXPECT_GE(second, first);
    EXPECT_EQ(zq7media::gThroughputFpsClock, &zq7media::monotonicNowNs);
}

}  // namespace
