// The manager's record of its last commit and of its last admission check: every figure as the
// commit computed it, against figures worked out here by hand.

#include <cstdint>
#include <string>

#include "ResourceTestSupport.h"
#include "ZQ7VpuInitializer.h"

namespace zq7test {
namespace {

using CommitRecordTest = ResourceManagerTest;

TEST_F(CommitRecordTest, freshManagerRecordsNothing) {
    const ZQ7CommitRecord r = mManager.getLastCommit();
    EXPECT_EQ(r.totalPps, 0u);
    EXPECT_EQ(r.coreCount, 0u);
    EXPECT_EQ(r.ppsClockHz, 0u);
    EXPECT_EQ(r.bitrateClockHz, 0u);
    EXPECT_EQ(r.clockHz, 0u);
    EXPECT_EQ(r.clockSetBy, ZQ7ClockTerm::NONE);
    EXPECT_FALSE(r.clockVoted);
    EXPECT_FALSE(r.bandwidthVoted);
    const ZQ7AdmissionRecord a = mManager.getLastAdmission();
    EXPECT_EQ(a.pixelRate, 0u);
    EXPECT_EQ(a.internalMemory, 0u);
    EXPECT_EQ(a.status, 0);
}

TEST_F(CommitRecordTest, pixelPartTellsTheLoadItsRowAndTheLowOppStep) {
    struct Case {
        const char* name;
        uint32_t cores;
        bool dynamicClockScaling;
        uint32_t pps[2];  // of two resources; 0 for the second leaves it out
        bool canUseLowOpp;
        // Expected:
        uint32_t loadRow;
        uint64_t loadRowCapacity;
        bool within;
        bool lowOppAllowed;
        uint32_t oppRow;
        uint32_t ppsClockHz;
    };
    const Case cases[] = {
            {"idle VPU", 1, false, {0, 0}, false, 0, 125337600, true, false, 0, 150000000},
            {"row 1 on one core",
             1,
             false,
             {125337600, 0},
             false,
             1,
             250675200,
             true,
             false,
             1,
             300000000},
            {"two cores double it",
             2,
             false,
             {300000000, 0},
             false,
             1,
             501350400,
             true,
             false,
             1,
             300000000},
            {"low OPP steps down",
             1,
             true,
             {300000000, 0},
             true,
             2,
             376012800,
             true,
             true,
             1,
             300000000},
            {"low OPP never below row 0",
             1,
             true,
             {1000, 0},
             true,
             0,
             125337600,
             true,
             true,
             0,
             150000000},
            {"second active instance ends it",
             1,
             true,
             {200000000, 1},
             true,
             1,
             250675200,
             true,
             false,
             1,
             300000000},
            {"beyond the last row",
             1,
             true,
             {501350400, 0},
             true,
             3,
             501350400,
             false,
             true,
             3,
             600000000},
            {"no cores", 0, false, {1, 0}, false, 3, 0, false, false, 3, 600000000},
    };
    for (const Case& c : cases) {
        zq7sim::vpuSimSetCoreCount(c.cores);
        ZQ7ResourceManager manager;
        manager.setDynamicClockScaling(c.dynamicClockScaling);
        auto a = std::make_shared<FakeResource>(1);
        a->setPps(c.pps[0]);
        a->setCanUseLowOpp(c.canUseLowOpp);
        auto b = std::make_shared<FakeResource>(2);
        b->setPps(c.pps[1]);
        b->setCanUseLowOpp(c.canUseLowOpp);
        ASSERT_TRUE(manager.addResource(a)) << c.name;
        if (c.pps[1] != 0) {
            ASSERT_TRUE(manager.addResource(b)) << c.name;
        }

        const ZQ7CommitRecord r = manager.getLastCommit();
        EXPECT_EQ(r.totalPps, uint64_t(c.pps[0]) + c.pps[1]) << c.name;
        EXPECT_EQ(r.coreCount, c.cores) << c.name;
        EXPECT_EQ(r.loadRow, c.loadRow) << c.name;
        EXPECT_EQ(r.loadRowCapacity, c.loadRowCapacity) << c.name;
        EXPECT_EQ(r.withinCapability, c.within) << c.name;
        EXPECT_EQ(r.lowOppAllowed, c.lowOppAllowed) << c.name;
        EXPECT_EQ(r.lowOppApplied, c.oppRow != c.loadRow) << c.name;
        EXPECT_EQ(r.oppRow, c.oppRow) << c.name;
        EXPECT_EQ(r.ppsClockHz, c.ppsClockHz) << c.name;
        EXPECT_EQ(r.ppsClockHz, manager.getClockRatePps()) << c.name;
        // No VPU is up: the clock is chosen but not voted.
        EXPECT_FALSE(r.clockVoted) << c.name;
        EXPECT_FALSE(r.bandwidthVoted) << c.name;
    }
}

TEST_F(CommitRecordTest, idleInstancesAreLeftOutOfTheRecordedLoadAndBandwidth) {
    auto busy = addFake(1, 125337600);
    busy->setReadBW(10, 20);
    busy->setWriteBW(30, 40);
    auto idle = addFake(2, 125337600);
    idle->setReadBW(1000, 2000);
    idle->setWriteBW(3000, 4000);
    mManager.updateIdle(2, true);
    ASSERT_TRUE(mManager.commitResources());

    const ZQ7CommitRecord r = mManager.getLastCommit();
    EXPECT_EQ(r.totalPps, 125337600u);
    EXPECT_EQ(r.oppRow, 1u);
    EXPECT_EQ(r.readAvgKbps, 10u);
    EXPECT_EQ(r.readPeakKbps, 20u);
    EXPECT_EQ(r.writeAvgKbps, 30u);
    EXPECT_EQ(r.writePeakKbps, 40u);
}

TEST_F(CommitRecordTest, bitrateUpdateRefillsTheFloorAndTheVoteButNotThePixelPart) {
    auto resource = addFake(1, 125337600);  // row 1, 300 MHz
    const ZQ7CommitRecord committed = mManager.getLastCommit();
    ASSERT_EQ(committed.ppsClockHz, 300000000u);
    ASSERT_EQ(committed.bitrateClockHz, 150000000u);
    EXPECT_EQ(committed.bitrateRow, 0u);
    EXPECT_EQ(committed.clockHz, 300000000u);
    EXPECT_EQ(committed.clockSetBy, ZQ7ClockTerm::PIXEL_LOAD);

    // 61440 kbit/s with 400000 pre-entropy cycles: 61440 x 977 = 60026880 on the core,
    // 61440 x 4883 + 400000 = 300411520 before entropy coding, so the floor is 400 MHz.
    ASSERT_TRUE(mManager.updateBitrate(1, ZQ7BitrateInfo{61440, 400000}));
    ZQ7CommitRecord r = mManager.getLastCommit();
    EXPECT_EQ(r.coreCycles, 60026880u);
    EXPECT_EQ(r.preEntropyCycles, 300411520u);
    EXPECT_EQ(r.bitrateClockHz, 400000000u);
    EXPECT_EQ(r.bitrateRow, 2u);
    EXPECT_EQ(r.clockHz, 400000000u);
    EXPECT_EQ(r.clockSetBy, ZQ7ClockTerm::BITRATE_FLOOR);
    EXPECT_EQ(r.totalPps, committed.totalPps);
    EXPECT_EQ(r.oppRow, committed.oppRow);

    // A second stream that leaves the floor where it is: the sums move, the vote does not.
    ASSERT_FALSE(mManager.updateBitrate(2, ZQ7BitrateInfo{1000, 0}));
    r = mManager.getLastCommit();
    EXPECT_EQ(r.coreCycles, 60026880u + 977000u);
    EXPECT_EQ(r.preEntropyCycles, 300411520u);
    EXPECT_EQ(r.clockSetBy, ZQ7ClockTerm::BITRATE_FLOOR);

    // Equal candidates: a load of row 2 (400 MHz) meets the 400 MHz floor.
    resource->setPps(250675200);
    ASSERT_TRUE(mManager.commitResources());
    r = mManager.getLastCommit();
    EXPECT_EQ(r.ppsClockHz, 400000000u);
    EXPECT_EQ(r.clockHz, 400000000u);
    EXPECT_EQ(r.clockSetBy, ZQ7ClockTerm::BOTH);
}

class CommitRecordVoteTest : public ResourceManagerTest {
  protected:
    void SetUp() override {
        ResourceManagerTest::SetUp();
        mVpu = mManager.getVpuInitializer();
        ASSERT_TRUE(mVpu);
    }
    void TearDown() override {
        mManager.putVpuInitializer(mVpu);
        ResourceManagerTest::TearDown();
    }

    std::shared_ptr<ZQ7VpuInitializer> mVpu;
};

TEST_F(CommitRecordVoteTest, votesAndTheDriversStatusesAreRecorded) {
    auto resource = addFake(1, 125337600);
    resource->setReadBW(1, 2);
    resource->setWriteBW(3, 4);
    ASSERT_TRUE(mManager.commitResources());
    ZQ7CommitRecord r = mManager.getLastCommit();
    EXPECT_TRUE(r.clockVoted);
    EXPECT_EQ(r.clockStatus, 0);
    EXPECT_EQ(r.clockHz, zq7sim::vpuSimState().lastClockHz);
    EXPECT_TRUE(r.bandwidthVoted);
    EXPECT_EQ(r.bandwidthStatus, 0);
    EXPECT_EQ(r.readAvgKbps, 1u);
    EXPECT_EQ(r.writePeakKbps, 4u);

    zq7sim::vpuSimFailOnce(zq7sim::VpuOp::SetClockFreq, -5);
    zq7sim::vpuSimFailOnce(zq7sim::VpuOp::SetBandwidth, -7);
    EXPECT_FALSE(mManager.commitResources());
    r = mManager.getLastCommit();
    EXPECT_TRUE(r.clockVoted);
    EXPECT_EQ(r.clockStatus, -5);
    EXPECT_TRUE(r.bandwidthVoted);
    EXPECT_EQ(r.bandwidthStatus, -7);

    // Without a VPU the next commit votes nothing, and says so.
    mManager.putVpuInitializer(mVpu);
    ASSERT_TRUE(mManager.commitResources());
    r = mManager.getLastCommit();
    EXPECT_FALSE(r.clockVoted);
    EXPECT_EQ(r.clockStatus, 0);
    EXPECT_FALSE(r.bandwidthVoted);
    EXPECT_EQ(r.bandwidthStatus, 0);
}

TEST_F(CommitRecordTest, admissionRecordHoldsTheSaturatedSumsAndTheResult) {
    struct Case {
        const char* name;
        uint64_t pixelRate[2];
        uint32_t memory[2];
        // Expected:
        uint64_t pixelSum;
        uint32_t memorySum;
        int32_t status;
    };
    const Case cases[] = {
            {"fits", {1000, 2000}, {10, 20}, 3000, 30, 0},
            {"pixel rate at the limit", {1061683200, 0}, {0, 0}, 1061683200, 0, 0},
            {"pixel rate over", {1061683200, 1}, {0, 0}, 1061683201, 0, 12},
            {"memory over", {0, 0}, {905744, 1}, 0, 905745, 12},
            {"sums saturate", {UINT64_MAX, 5}, {UINT32_MAX, 5}, UINT64_MAX, UINT32_MAX, 12},
    };
    for (const Case& c : cases) {
        ZQ7ResourceManager manager;
        auto a = std::make_shared<FakeResource>(1);
        auto b = std::make_shared<FakeResource>(2);
        a->setPixelRate(c.pixelRate[0]);
        b->setPixelRate(c.pixelRate[1]);
        a->setInternalMemory(c.memory[0]);
        b->setInternalMemory(c.memory[1]);
        ASSERT_TRUE(manager.addResource(a));
        ASSERT_TRUE(manager.addResource(b));
        EXPECT_EQ(manager.validateAvailableResources(), c.status) << c.name;
        const ZQ7AdmissionRecord r = manager.getLastAdmission();
        EXPECT_EQ(r.pixelRate, c.pixelSum) << c.name;
        EXPECT_EQ(r.internalMemory, c.memorySum) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;

        // An empty list is admitted with nothing summed.
        manager.removeResource(a);
        manager.removeResource(b);
        EXPECT_EQ(manager.validateAvailableResources(), 0) << c.name;
        EXPECT_EQ(manager.getLastAdmission().pixelRate, 0u) << c.name;
        EXPECT_EQ(manager.getLastAdmission().status, 0) << c.name;
    }
}

}  // namespace
}  // namespace zq7test
