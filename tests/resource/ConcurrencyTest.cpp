// Many threads on one manager: the invariants hold and nothing is left behind.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ResourceTestSupport.h"
#include "ZQ7VpuInitializer.h"

namespace zq7test {
namespace {

using ConcurrencyTest = ResourceManagerTest;

// Eight workers of 300 rounds each. The worker count also sets the bound on list entries that the
// watcher checks.
constexpr int kWorkers = 8;
constexpr int kIterations = 300;

// Fills all but one registration place, lets the workers, a VPU user and a watcher run against the
// same manager, then joins them and compares the counters and sums with their starting values.
TEST_F(ConcurrencyTest, manyThreadsKeepTheCountersWithinTheLimits) {
    gMinLogSev = 2;  // warnings and the report's lines, without the debug flood
    // 31 places taken: a worker holding one is refused its second for certain.
    for (uint32_t i = 0; i < 28; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER));
    // Three of the four secure places are used, so the one free place can still go to any of the
    // three types.
    for (uint32_t i = 0; i < 3; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));

    const int devNull = open("/dev/null", O_WRONLY);
    // Checked before any thread starts, because an early return with a joinable thread would
    // terminate the process.
    ASSERT_GE(devNull, 0);
    std::atomic<bool> done{false};
    std::atomic<uint32_t> violations{0};
    std::atomic<uint32_t> admitted{0};
    std::atomic<uint32_t> refused{0};

    // The lambda captures locals by reference, so they must outlive the threads, which the joins
    // below ensure. The index t comes by value, giving each thread its own.
    auto worker = [&](int t) {
        std::vector<ZQ7ResourceType> held;
        for (int i = 0; i < kIterations; i++) {
            const auto type = static_cast<ZQ7ResourceType>((t + i) % 3);
            if (held.size() < 2) {
                if (mManager.registerType(type)) {
                    held.push_back(type);
                    admitted++;
                } else {
                    refused++;
                }
            } else {
                mManager.unRegisterType(held.front());
                held.erase(held.begin());
            }
            // Id ranges of different workers never overlap, so each one touches only its own idle
            // flags and bitrates. Worker 2 in round 10 uses 203.
            const int32_t id = t * 100 + i % 7;
            auto r = std::make_shared<FakeResource>(id);
            r->setPps(static_cast<uint32_t>(i) * 1000000u);
            r->setReadBW(i, 2 * i);
            r->setWriteBW(3 * i, 4 * i);
            r->setPixelRate(static_cast<uint64_t>(i) * 3000000u);
            r->setInternalMemory(i * 100);
            r->setDumpText("worker " + std::to_string(t));
            mManager.addResource(r);
            mManager.updateIdle(id, i % 2 == 0);
            mManager.updateBitrate(
                    id, {static_cast<uint32_t>(i % 5) * 20000u, i % 3 == 0 ? 400000u : 0u});
            mManager.commitResources();
            mManager.validateAvailableResources();
            if (i % 25 == 0) {
                mManager.dumpResources(devNull, false);
                mManager.dumpResources(-1, true);
            }
            if (i % 4 == 0) {
                r.reset();  // gone without removal: a later cleaning drops it
            } else {
                mManager.removeResource(r);
            }
            mManager.eraseIdle(id);
            mManager.updateBitrate(id, {0, 0});
        }
        // The final counts of 28, 0 and 3 hold only if every place still held is given back here.
        for (auto type : held) mManager.unRegisterType(type);
    };
    auto vpuUser = [&]() {
        for (int i = 0; i < 100; i++) {
            // While the initializer is held, commits take the path that reaches the driver, in
            // competition with those of the workers.
            auto vpu = mManager.getVpuInitializer();
            mManager.commitResources();
            mManager.putVpuInitializer(vpu);
        }
    };
    auto watcher = [&]() {
        while (!done) {
            const uint32_t d = mManager.getTypeCount(RESOURCE_TYPE_DECODER);
            const uint32_t e = mManager.getTypeCount(RESOURCE_TYPE_ENCODER);
            const uint32_t s = mManager.getTypeCount(RESOURCE_TYPE_SECURE);
            // Read one at a time, so only each bound is exact; a wrapped counter shows as huge.
            if (d > 32 || e > 32 || s > 4) violations++;
            // A worker has at most two entries: one dropped in round 4, say, and the one added in
            // round 5 before its commit cleans the list. Eight workers give 16.
            if (mManager.getResourceEntryCount() > kWorkers * 2u) violations++;
        }
    };

    std::vector<std::thread> threads;
    // Kept out of the vector, since it runs until done is set and joining it with the others would
    // hang.
    std::thread watch(watcher);
    for (int t = 0; t < kWorkers; t++) threads.emplace_back(worker, t);
    threads.emplace_back(vpuUser);
    for (auto& thread : threads) thread.join();
    done = true;
    watch.join();
    // Closed only after the joins, as the workers write their reports to it.
    close(devNull);

    EXPECT_EQ(violations.load(), 0u);
    EXPECT_GT(admitted.load(), 0u);
    EXPECT_GT(refused.load(), 0u) << "the limit was reached";
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_DECODER), 28u);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_ENCODER), 0u);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_SECURE), 3u);
    // These are warnings, written from level 1 on, so at level 2 their absence proves something.
    EXPECT_FALSE(mLog.contains(kRmTag, "registered count for type 0 is already 0"));
    EXPECT_TRUE(rmLines("unknown resource").empty());

    // Everything added was removed or dropped: one cleaning leaves the list empty.
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(mManager.getResourceEntryCount(), 0u);
    EXPECT_EQ(totalPpsUnlocked(mManager), 0u);
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock0) << "every bitrate entry was forgotten";
    EXPECT_FALSE(mManager.isVpuActive());
    for (uint32_t i = 0; i < 28; i++) mManager.unRegisterType(RESOURCE_TYPE_DECODER);
    for (uint32_t i = 0; i < 3; i++) mManager.unRegisterType(RESOURCE_TYPE_SECURE);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_DECODER), 0u);
}

}  // namespace
}  // namespace zq7test
