// Idle flags: kept by instance id, read by the next commit's load sums.

#include <algorithm>
#include <vector>

#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using IdleTest = ResourceManagerTest;
using zq7sim::VpuOp;

TEST_F(IdleTest, noIdFlaggedOnANewManager) {
    for (int32_t id : {0, 7, -1, INT32_MAX}) EXPECT_FALSE(isIdleUnlocked(mManager, id)) << id;
    EXPECT_EQ(mManager.updateIdle(7, false), 0);
    EXPECT_FALSE(isIdleUnlocked(mManager, 7));
    EXPECT_EQ(mManager.updateIdle(7, true), 0);
    EXPECT_TRUE(isIdleUnlocked(mManager, 7));
    EXPECT_FALSE(isIdleUnlocked(mManager, 8));
    EXPECT_TRUE(rmLog().empty()) << "flags log nothing";
    EXPECT_EQ(driverCalls(VpuOp::GetAttr), 0u) << "and start no commit";
}

TEST_F(IdleTest, flagTakesEffectAtTheNextCommitOnly) {
    auto seven = addFake(7, kPps1);
    auto eight = addFake(8, 1000);
    ASSERT_EQ(mManager.getClockRatePps(), kClock2);

    mManager.updateIdle(7, true);
    EXPECT_EQ(mManager.getClockRatePps(), kClock2) << "no commit yet";
    seven->resetCalls();
    mManager.commitResources();
    EXPECT_EQ(mManager.getClockRatePps(), kClock0);
    EXPECT_EQ(seven->calls(FakeResource::Call::GetPps), 0u);
    EXPECT_EQ(seven->calls(FakeResource::Call::GetId), 2u) << "once for pixels, once for bandwidth";

    // Both ways of taking the flag back make the instance count again.
    for (bool erase : {false, true}) {
        mManager.updateIdle(7, true);
        mManager.commitResources();
        ASSERT_EQ(mManager.getClockRatePps(), kClock0);
        if (erase) {
            EXPECT_EQ(mManager.eraseIdle(7), 0);
        } else {
            EXPECT_EQ(mManager.updateIdle(7, false), 0);
        }
        mManager.commitResources();
        EXPECT_EQ(mManager.getClockRatePps(), kClock2) << (erase ? "eraseIdle" : "updateIdle");
    }
}

TEST_F(IdleTest, resourcesReportingTheSameIdShareOneFlag) {
    auto a = addFake(4, kPps0);
    auto b = addFake(4, kPps0);
    auto c = addFake(5, 1000);
    mManager.updateIdle(4, true);
    mManager.updateIdle(99, true);  // no resource reports it: no effect
    mManager.commitResources();
    EXPECT_EQ(totalPpsUnlocked(mManager), 1000u);
    EXPECT_EQ(mManager.eraseIdle(12345), 0) << "erasing an unknown id does nothing";
    EXPECT_TRUE(isIdleUnlocked(mManager, 4));
}

TEST_F(IdleTest, flagsSetAgainClearedAndErasedInAnyOrderLeaveExactlyTheIdleOnesOut) {
    // Each step, then the ids flagged idle after it: a flag set twice, cleared twice, erased
    // while clear or while set, or erased without ever being set must all leave the rest right.
    struct Step {
        enum { kSet, kClear, kErase } what;
        int32_t id;
        std::vector<int32_t> idle;
    };
    const Step kSteps[] = {
            {Step::kSet, 1, {1}},   {Step::kSet, 1, {1}},    {Step::kSet, 2, {1, 2}},
            {Step::kClear, 1, {2}}, {Step::kClear, 1, {2}},  {Step::kErase, 3, {2}},
            {Step::kErase, 1, {2}}, {Step::kSet, 3, {2, 3}}, {Step::kErase, 2, {3}},
            {Step::kClear, 3, {}},  {Step::kSet, 1, {1}},    {Step::kErase, 1, {}},
            {Step::kSet, 2, {2}},
    };
    const uint32_t kLoads[] = {0, 1000, 20000, 300000};  // by id, so that every subset differs
    std::vector<std::shared_ptr<FakeResource>> fakes;
    for (int32_t id = 1; id <= 3; ++id) fakes.push_back(addFake(id, kLoads[id]));
    int step = 0;
    for (const Step& s : kSteps) {
        if (s.what == Step::kSet) mManager.updateIdle(s.id, true);
        if (s.what == Step::kClear) mManager.updateIdle(s.id, false);
        if (s.what == Step::kErase) mManager.eraseIdle(s.id);
        uint64_t expected = 0;
        for (int32_t id = 1; id <= 3; ++id) {
            const bool idle = std::find(s.idle.begin(), s.idle.end(), id) != s.idle.end();
            EXPECT_EQ(isIdleUnlocked(mManager, id), idle) << "step " << step << ", id " << id;
            if (!idle) expected += kLoads[id];
        }
        EXPECT_EQ(totalPpsUnlocked(mManager), expected) << "step " << step;
        ++step;
    }
}

}  // namespace
}  // namespace zq7test
