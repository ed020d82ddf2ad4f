// FrameRate: estimates over sorted timestamp windows, window changes, reset, the clamps and the
// debug lines.

#include "FrameRate.h"

#include <android/log.h>

#include <cmath>
#include <cstdint>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Zq7TestSupport.h"
#include "zq7_log.h"

namespace {

class FrameRateTest : public zq7test::Zq7Test {};

std::vector<int32_t> feed(FrameRate& rate, const std::vector<uint64_t>& timestamps) {
    std::vector<int32_t> results;
    for (uint64_t ts : timestamps) results.push_back(rate.get(ts));
    return results;
}

std::vector<uint64_t> evenlySpaced(uint64_t first, uint64_t step, size_t count) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < count; i++) out.push_back(first + i * step);
    return out;
}

// The window a FrameRate uses, seen from outside: after a reset, the number of calls up to and
// including the one that gives a fresh estimate. The timestamps lie 40 ms apart, which is 25
// frames per second for any window, and start far above any earlier ones.
size_t observedWindow(FrameRate& rate) {
    rate.reset();
    uint64_t ts = 1000000000;
    if (rate.get(ts) != -1) return 0;
    for (size_t calls = 2; calls <= 32; calls++) {
        ts += 40000;
        if (rate.get(ts) == 25) return calls;
    }
    return 0;
}

TEST_F(FrameRateTest, estimatesOverTheDefaultWindowOfFour) {
    struct Case {
        const char* name;
        std::vector<uint64_t> timestamps;
        std::vector<int32_t> results;
    };
    const Case kCases[] = {
            // 3000000 / 99999 = 30.0003, rounded up.
            {"33333 apart", {0, 33333, 66666, 99999}, {-1, 0, 0, 31}},
            {"33334 apart", {0, 33334, 66668, 100002}, {-1, 0, 0, 30}},
            {"40000 apart: exact", {0, 40000, 80000, 120000}, {-1, 0, 0, 25}},
            {"out of order", {0, 66666, 33333, 99999}, {-1, 0, 0, 31}},
            {"newest first", {99999, 66666, 33333, 0}, {-1, 0, 0, 31}},
            {"equal timestamps", {5, 5, 5, 5}, {-1, 0, 0, 960}},
            {"1 us apart: clamped to 960", {0, 1, 2, 3}, {-1, 0, 0, 960}},
            {"1 s apart: raised to 15", {0, 1000000, 2000000, 3000000}, {-1, 0, 0, 15}},
            {"13.9999 rounds up to 14, raised to 15", {0, 71429, 142858, 214287}, {-1, 0, 0, 15}},
            {"14.99993 gives the floor", {0, 66667, 133334, 200001}, {-1, 0, 0, 15}},
            {"15.00008 rounds up past the floor", {0, 66666, 133333, 199999}, {-1, 0, 0, 16}},
            {"exactly 16", {0, 62500, 125000, 187500}, {-1, 0, 0, 16}},
            {"exactly 960", {0, 1000, 2000, 3125}, {-1, 0, 0, 960}},
            {"958.5 rounds up to 959", {0, 1000, 2000, 3130}, {-1, 0, 0, 959}},
            // Each call drops the oldest and estimates over the latest four.
            {"sliding window",
             {0, 33333, 66666, 99999, 139999, 179999, 219999},
             {-1, 0, 0, 31, 29, 27, 25}},
            // The smallest timestamp goes before the new one is added, even when the new one is
            // the smallest of all: 0 is then held with 1033333..1099999.
            {"new smallest after the window is full",
             {1000000, 1033333, 1066666, 1099999, 0, 1133332},
             {-1, 0, 0, 31, 15, 31}},
            {"largest timestamps",
             {UINT64_MAX - 120000, UINT64_MAX - 80000, UINT64_MAX - 40000, UINT64_MAX},
             {-1, 0, 0, 25}},
    };
    for (const Case& c : kCases) {
        FrameRate rate;
        EXPECT_EQ(feed(rate, c.timestamps), c.results) << c.name;
    }
}

TEST_F(FrameRateTest, largerWindowsEstimateOverMoreTimestamps) {
    struct Case {
        uint32_t window;
        uint64_t step;
        int32_t estimate;
    };
    constexpr Case kCases[] = {
            {8, 33333, 31},   // 7000000 / 233331 = 30.00004
            {8, 16667, 60},   // 7000000 / 116669 = 59.998
            {16, 33333, 31},  // 15000000 / 499995 = 30.0003
            {16, 1000, 960},  // clamped
            {5, 250000, 15},  // 4000000 / 1000000 = 4, raised
    };
    for (const Case& c : kCases) {
        FrameRate rate;
        rate.setWindowSz(c.window);
        std::vector<int32_t> want(c.window, 0);
        want[0] = -1;
        want.back() = c.estimate;
        EXPECT_EQ(feed(rate, evenlySpaced(0, c.step, c.window)), want)
                << "window " << c.window << ", step " << c.step;
    }
}

TEST_F(FrameRateTest, windowSizeIsClampedToFourThroughSixteen) {
    struct Case {
        uint32_t size;
        size_t window;
    };
    constexpr Case kCases[] = {{0, 4},
                               {1, 4},
                               {3, 4},
                               {4, 4},
                               {5, 5},
                               {8, 8},
                               {15, 15},
                               {16, 16},
                               {17, 16},
                               {100, 16},
                               {0x80000000u, 16},
                               {UINT32_MAX, 16}};
    FrameRate fresh;
    EXPECT_EQ(observedWindow(fresh), 4u) << "new object";
    for (const Case& c : kCases) {
        FrameRate rate;
        rate.setWindowSz(c.size);
        EXPECT_EQ(observedWindow(rate), c.window) << "setWindowSz(" << c.size << ")";
    }
}

TEST_F(FrameRateTest, resetKeepsTheLastEstimateUntilTheWindowRefills) {
    FrameRate rate;
    ASSERT_EQ(feed(rate, {0, 33333, 66666, 99999}), (std::vector<int32_t>{-1, 0, 0, 31}));
    rate.reset();
    EXPECT_EQ(feed(rate, {500000, 540000, 580000, 620000}), (std::vector<int32_t>{-1, 31, 31, 25}));
    // A reset before any estimate keeps the 0 of a new object.
    FrameRate early;
    ASSERT_EQ(feed(early, {0, 33333}), (std::vector<int32_t>{-1, 0}));
    early.reset();
    EXPECT_EQ(feed(early, {0, 40000, 80000, 120000}), (std::vector<int32_t>{-1, 0, 0, 25}));
}

TEST_F(FrameRateTest, raisingTheWindowKeepsTheEstimateUntilItIsFull) {
    FrameRate rate;
    ASSERT_EQ(feed(rate, {0, 33333, 66666, 99999}).back(), 31);
    rate.setWindowSz(8);
    // Four more 40 ms steps: the four held plus three more stay below 8 and keep 31; the eighth
    // timestamp makes an estimate over all of them: 7000000 / 259999 = 26.9.
    EXPECT_EQ(feed(rate, {139999, 179999, 219999, 259999}), (std::vector<int32_t>{31, 31, 31, 27}));
}

TEST_F(FrameRateTest, loweringTheWindowTrimsToTheLargestTimestamps) {
    FrameRate rate;
    rate.setWindowSz(16);
    const std::vector<int32_t> results = feed(rate, evenlySpaced(0, 40000, 16));
    ASSERT_EQ(results.back(), 25);
    rate.setWindowSz(4);
    // The three largest (520000, 560000, 600000) stay, with the new one: span 100000.
    EXPECT_EQ(rate.get(620000), 30);
    // Lowered below what is held while filling: the next call still trims first.
    FrameRate filling;
    filling.setWindowSz(16);
    feed(filling, evenlySpaced(0, 40000, 10));  // 10 held, no estimate yet
    filling.setWindowSz(4);
    // 280000, 320000 and 360000 stay, with the new 400000: span 120000.
    EXPECT_EQ(filling.get(400000), 25);
}

TEST_F(FrameRateTest, debugLinesCarryTheTimestampAndTheResult) {
    FrameRate rate;
    feed(rate, {0, 33333, 66666, 99999, UINT64_MAX});
    const std::vector<std::string> want = {
            "Input ts: 0, ret: -1",
            "Input ts: 33333, ret: 0",
            "Input ts: 66666, ret: 0",
            "Input ts: 99999, ret: 31",
            "Input ts: 18446744073709551615, ret: 15",
    };
    EXPECT_EQ(mLog.texts("FrameRate"), want);
    for (const auto& line : mLog.lines("FrameRate")) {
        EXPECT_EQ(line.priority, ANDROID_LOG_DEBUG) << line.text;
    }
}

TEST_F(FrameRateTest, debugLinesNeedLevelFour) {
    for (uint32_t level : {0u, 1u, 2u, 3u}) {
        gMinLogSev = level;
        FrameRate rate;
        EXPECT_EQ(feed(rate, {0, 33333, 66666, 99999}), (std::vector<int32_t>{-1, 0, 0, 31}))
                << "level " << level;
        EXPECT_TRUE(mLog.lines("FrameRate").empty()) << "level " << level;
    }
    gMinLogSev = 5;
    FrameRate rate;
    rate.get(7);
    EXPECT_EQ(mLog.texts("FrameRate"), (std::vector<std::string>{"Input ts: 7, ret: -1"}));
}

// The estimator as designed, literally: a list trimmed from the front, appended to and sorted
// on each call, its span estimated in single precision.
class ListFrameRate {
  public:
    void setWindowSz(uint32_t size) { mWindow = size < 4 ? 4 : size > 16 ? 16 : size; }
    void reset() { mTimestamps.clear(); }
    int32_t get(uint64_t timestamp) {
        if (mTimestamps.empty()) {
            mTimestamps.push_back(timestamp);
            return -1;
        }
        while (mTimestamps.size() >= mWindow) mTimestamps.pop_front();
        mTimestamps.push_back(timestamp);
        mTimestamps.sort();
        if (mTimestamps.size() >= mWindow) {
            const uint64_t span = mTimestamps.back() - mTimestamps.front();
            uint32_t estimate = 960;
            if (span != 0) {
                const float quotient =
                        static_cast<float>((mWindow - 1) * 1000000u) / static_cast<float>(span);
                const float up = std::ceil(quotient);
                estimate = up >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(up);
                if (estimate <= 15) estimate = 15;
                if (estimate >= 960) estimate = 960;
            }
            mFrameRate = estimate;
        }
        return static_cast<int32_t>(mFrameRate);
    }

  private:
    std::list<uint64_t> mTimestamps;
    uint32_t mWindow = 4;
    uint32_t mFrameRate = 0;
};

TEST_F(FrameRateTest, matchesTheDesignedListOverRandomCallSequences) {
    // Timestamps mostly a frame apart with jitter, out of order, repeated, far back or far
    // ahead; window changes and resets in between.
    gMinLogSev = 0;
    std::mt19937_64 random(4212026);
    constexpr int kSequences = 40;
    constexpr int kCalls = 800;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        FrameRate ours;
        ListFrameRate designed;
        uint64_t ts = random() % 1000000;
        for (int call = 0; call < kCalls; ++call) {
            const uint64_t pick = random() % 100;
            if (pick < 4) {
                const uint32_t size = static_cast<uint32_t>(random() % 20);
                ours.setWindowSz(size);
                designed.setWindowSz(size);
            } else if (pick < 6) {
                ours.reset();
                designed.reset();
            }
            const uint64_t kind = random() % 10;
            uint64_t t;
            if (kind < 6) {
                t = ts += 30000 + random() % 10000;  // about 30 fps
            } else if (kind < 8) {
                t = ts - random() % 200000;  // behind the newest
            } else if (kind < 9) {
                t = ts;  // repeated
            } else {
                t = random() % 2 ? ts + random() % 100000000 : random() % 1000;  // far off
            }
            ASSERT_EQ(ours.get(t), designed.get(t))
                    << "sequence " << sequence << ", call " << call << ", timestamp " << t;
        }
    }
}

TEST_F(FrameRateTest, concurrentCallersAreSerialised) {
    gMinLogSev = 0;
    FrameRate rate;
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&rate, &bad, t] {
            for (uint32_t i = 0; i < 2000; i++) {
                if (i % 500 == 0) rate.setWindowSz(4 + (i / 500 + t) % 13);
                if (t == 0 && i % 700 == 0) rate.reset();
                const int32_t r = rate.get(static_cast<uint64_t>(i) * 33333 + t);
                if (r != -1 && r != 0 && (r < 15 || r > 960)) bad[t]++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(bad[t], 0) << "thread " << t;
    // Whatever the interleaving left, the object still estimates from a fresh window.
    rate.reset();
    rate.setWindowSz(4);
    EXPECT_EQ(feed(rate, {0, 40000, 80000, 120000}).back(), 25);
}

}  // namespace
