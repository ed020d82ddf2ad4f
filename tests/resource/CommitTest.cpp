// The load commit without an active VPU: the OPP choice from the pixel load and the core count,
// the low-OPP rule, the bitrate floor, and what reaches the log, the trace and the driver.

#include <string>

#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using CommitTest = ResourceManagerTest;
using zq7sim::VpuOp;

// Builds the line for the chosen row. The row passed in is the final one, after any low-OPP step,
// and the capacity printed is for one core, not multiplied by the core count.
std::string selectLine(uint64_t pps, int row, bool lowOpp) {
    // Pairs each row's per-core capacity with its clock, so a row number is all a case has to
    // give.
    static const uint32_t kRows[4][2] = {
            {kPps0, kClock0}, {kPps1, kClock1}, {kPps2, kClock2}, {kPps3, kClock3}};
    return "totalPps " + std::to_string(pps) + " select opp[" + std::to_string(row) +
           "] ppsPerCore " + std::to_string(kRows[row][0]) + " clock rate " +
           std::to_string(kRows[row][1]) + " useLowOpp " + (lowOpp ? "1" : "0");
}

// A row is taken when its capacity times the core count is strictly above the load. On two cores,
// 250675199 still fits row 0, whose capacity is 2 x 125337600 = 250675200, and one pixel more
// moves to row 1.
TEST_F(CommitTest, pixelLoadSelectsTheFirstRowWhoseCapacityExceedsIt) {
    struct Case {
        uint32_t cores;
        uint32_t pps[2];  // of two active resources
        int row;
        // Expected when even the last row's capacity is not above the load. With no cores each
        // capacity is 0, so a load of 0 already exceeds it.
        bool exceeds;
    };
    const Case cases[] = {
            {1, {0, 0}, 0, false},
            {1, {kPps0 - 1, 0}, 0, false},
            {1, {kPps0, 0}, 1, false},  // equal to a capacity: the next row
            {1, {kPps1 - 1, 0}, 1, false},
            {1, {kPps1, 0}, 2, false},
            {1, {kPps2, 0}, 3, false},
            {1, {kPps3 - 1, 0}, 3, false},
            {1, {kPps3, 0}, 3, true},
            {1, {kPps3, kPps3}, 3, true},
            {2, {kPps1 - 1, 0}, 0, false},
            {2, {kPps1, 0}, 1, false},
            {2, {kPps2, kPps2 - 1}, 2, false},
            {2, {kPps3, kPps3 - 1}, 3, false},
            {2, {kPps3, kPps3}, 3, true},
            {0, {0, 0}, 3, true},  // no cores: no capacity at all
            {0, {1, 0}, 3, true},
            // Capacities and load beyond 32 bits: 16 cores, 6000000000 pixels/s is row 2.
            {16, {3000000000u, 3000000000u}, 2, false},
            {16, {4100000000u, 0}, 2, false},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.cores) + " cores, load " +
                                 std::to_string(uint64_t(c.pps[0]) + c.pps[1]);
        zq7sim::vpuSimSetCoreCount(c.cores);
        // For 16 cores, row 1 ends at 4010803200 and row 2 at 6016204800. Both loads of those
        // cases lie between them, and both pass 32 bits either in the load or in the capacity, so
        // a 32-bit product or sum could choose another row.
        ZQ7ResourceManager manager;
        auto a = std::make_shared<FakeResource>(1);
        auto b = std::make_shared<FakeResource>(2);
        a->setPps(c.pps[0]);
        b->setPps(c.pps[1]);
        ASSERT_TRUE(manager.addResource(a));
        ASSERT_TRUE(manager.addResource(b));
        // Each addResource() has committed and logged as well; the indexed lines below must belong
        // to this one commit.
        mLog.clear();
        EXPECT_TRUE(manager.commitResources()) << name;

        const uint64_t total = uint64_t(c.pps[0]) + c.pps[1];
        const uint32_t clocks[] = {kClock0, kClock1, kClock2, kClock3};
        EXPECT_EQ(manager.getClockRatePps(), clocks[c.row]) << name;
        auto lines = rmLog();
        // Stops before the indexing below when the log is too short.
        ASSERT_GE(lines.size(), 2u) << name;
        EXPECT_EQ(lines[0], "commit resources total pps " + std::to_string(total) + " core num " +
                                    std::to_string(c.cores))
                << name;
        // The capability line, when there is one, sits between the load line and the choice, so
        // the index of the choice depends on the case.
        size_t next = 1;
        if (c.exceeds) {
            EXPECT_EQ(lines[next++],
                      "total pps " + std::to_string(total) + " exceeds HW capability")
                    << name;
        }
        EXPECT_EQ(lines[next], selectLine(total, c.row, false)) << name;
        EXPECT_EQ(rmLines("total pps").size(), c.exceeds ? 1u : 0u) << name;
    }
}

// The step down needs scaling switched on, exactly one active instance, and that instance's
// consent. It then takes one row off, except at row 0 and for a load beyond the last row.
TEST_F(CommitTest, lowOppRuleStepsALoneWillingInstanceDownOneRow) {
    struct Case {
        const char* name;
        bool scaling;
        uint32_t pps[2];  // 0 for an absent second resource
        bool canLow[2];
        bool secondIdle;
        // The row after the step. A load of 250675200 needs row 2, so a stepped case expects row 1
        // here.
        int row;
        // Tells that the rule allowed the step, not that the row changed: it is logged as 1 at row
        // 0 and beyond the last row too.
        bool lowOpp;
        // The first active instance is asked as it is met. A second active one ends the rule by
        // its presence, so its own answer is not needed.
        uint32_t asked[2];  // canUseLowOpp() calls
    };
    // clang-format off
    const Case cases[] = {
        // name                                 scaling pps         canUseLowOpp   2nd idle row lowOpp asked
        {"scaling off: never asked",            false,  {kPps1, 0}, {true, true},  false,   2,  false, {0, 0}},
        {"one willing instance",                true,   {kPps1, 0}, {true, true},  false,   1,  true,  {1, 0}},
        {"row 1 steps down to row 0",           true,   {kPps0, 0}, {true, true},  false,   0,  true,  {1, 0}},
        {"row 0 is never stepped below",        true,   {1000, 0},  {true, true},  false,   0,  true,  {1, 0}},
        {"unwilling instance",                  true,   {kPps1, 0}, {false, true}, false,   2,  false, {1, 0}},
        {"two active: the second is not asked", true,   {kPps1, 1}, {true, true},  false,   2,  false, {1, 0}},
        {"second idle: a lone active instance", true,   {kPps1, 1}, {true, true},  true,    1,  true,  {1, 0}},
        {"beyond the last row: no step down",   true,   {kPps3, 0}, {true, true},  false,   3,  true,  {1, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        ZQ7ResourceManager manager;
        manager.setDynamicClockScaling(c.scaling);
        std::shared_ptr<FakeResource> r[2];
        for (int i = 0; i < 2; i++) {
            // The ids are 10 and 11, so updateIdle(11, ...) below concerns the second resource.
            r[i] = std::make_shared<FakeResource>(10 + i);
            r[i]->setPps(c.pps[i]);
            r[i]->setCanUseLowOpp(c.canLow[i]);
        }
        ASSERT_TRUE(manager.addResource(r[0]));
        if (c.pps[1] != 0) {
            ASSERT_TRUE(manager.addResource(r[1]));
        }
        manager.updateIdle(11, c.secondIdle);
        // The commits made by addResource() have asked too, so the counts restart here to cover
        // one commit.
        r[0]->resetCalls();
        r[1]->resetCalls();
        mLog.clear();

        EXPECT_TRUE(manager.commitResources()) << c.name;
        const uint32_t clocks[] = {kClock0, kClock1, kClock2, kClock3};
        EXPECT_EQ(manager.getClockRatePps(), clocks[c.row]) << c.name;
        // An idle resource drops out of the load as well as out of the count of active instances.
        const uint64_t total = uint64_t(c.pps[0]) + (c.secondIdle ? 0 : c.pps[1]);
        EXPECT_EQ(rmLines("totalPps "),
                  std::vector<std::string>{selectLine(total, c.row, c.lowOpp)})
                << c.name;
        // Runs over both resources even when the second was not added; its expected count is then
        // 0.
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(r[i]->calls(FakeResource::Call::CanUseLowOpp), c.asked[i])
                    << c.name << ", resource " << i;
        }
    }
}

TEST_F(CommitTest, noResourceOrOnlyIdleOnesSelectRowZero) {
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(mManager.getClockRatePps(), kClock0);

    // Counted, this load would reach the last row's capacity; as an idle one it leaves the choice
    // at row 0.
    auto idle = addFake(5, kPps3);
    mManager.updateIdle(5, true);
    idle->resetCalls();
    mLog.clear();
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(mManager.getClockRatePps(), kClock0);
    EXPECT_EQ(rmLines("totalPps "), (std::vector<std::string>{selectLine(0, 0, false)}));
    // Idle instances are skipped before they are asked, not asked and then discarded.
    EXPECT_EQ(idle->calls(FakeResource::Call::GetPps), 0u);
}

TEST_F(CommitTest, firstCommitLogsEachStepInOrderAndVotesNothingWithoutAVpu) {
    auto resource = std::make_shared<FakeResource>(1);
    // Equal to the capacity of row 2, so the choice is row 3.
    resource->setPps(kPps2);
    resource->setReadBW(10, 20);
    resource->setWriteBW(30, 40);
    ASSERT_TRUE(mManager.addResource(resource));  // this manager's first commit

    // Load and core count, choice, bitrate floor, clock, bandwidth.
    const std::vector<std::string> expected = {
            "add resource " + pointerText(resource.get()) + ". size 1",
            "commit resources total pps 376012800 core num 1",
            selectLine(kPps2, 3, false),
            "preEntTotalCycle 0 coreTotalCycle 0 mClockRateBitrate 0->150000000",
            "skip setting clock due to no active vpu",
            "total BW read avg 10Kbps peak 20Kbps write avg 30Kbps peak 40Kbps",
            "skip setting bandwidth due to no active vpu",
    };
    // Compares the whole log, so an added, missing or reordered step fails here. The floor is
    // settled before the clock, because the clock is the larger of both candidates.
    EXPECT_EQ(rmLog(), expected);
    EXPECT_EQ(driverCalls(VpuOp::GetAttr), 1u);
    EXPECT_EQ(mManager.getClockRatePps(), kClock3);
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock0) << "the first commit sets the floor";

    mLog.clear();
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(driverCalls(VpuOp::GetAttr), 2u) << "the record is read on every commit";
    EXPECT_TRUE(rmLines("preEntTotalCycle").empty()) << "the floor did not move";
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), 0u);
    EXPECT_EQ(driverCalls(VpuOp::SetBandwidth), 0u);
    // Stays 0 since no vote reached the driver. getClockRatePps() and getClockRateBitrate() hold
    // the candidates, this one does not follow them without a vote.
    EXPECT_EQ(mManager.getClockRate(), 0u);
}

TEST_F(CommitTest, commitIsOneTraceSectionAndWritesTheBandwidthCounters) {
    auto a = addFake(1);
    a->setReadBW(100, 200);
    a->setWriteBW(300, 400);
    TraceMarkers::clear();
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_TRUE(TraceMarkers::markers().empty()) << "tag off: no marker";

    TraceMarkers::setHalTagEnabled(true);
    EXPECT_TRUE(mManager.commitResources());
    // commitResources() writes one section around its work; the empty name at the end of the list
    // below is the marker that closes it, after the four counters.
    EXPECT_EQ(TraceMarkers::sections("commitResources"), 1u);
    // Written without an active VPU too; no clock counter without an accepted vote.
    EXPECT_EQ(TraceMarkers::counter("readAvgBWInKbps"), std::vector<int32_t>{100});
    EXPECT_EQ(TraceMarkers::counter("readPeakBWInKbps"), std::vector<int32_t>{200});
    EXPECT_EQ(TraceMarkers::counter("writeAvgBWInKbps"), std::vector<int32_t>{300});
    EXPECT_EQ(TraceMarkers::counter("writePeakBWInKbps"), std::vector<int32_t>{400});
    EXPECT_TRUE(TraceMarkers::counter("hv8 clock").empty());

    std::vector<std::string> names;
    for (auto& m : TraceMarkers::markers()) names.push_back(m.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"commitResources", "readAvgBWInKbps", "readPeakBWInKbps",
                                        "writeAvgBWInKbps", "writePeakBWInKbps", ""}));

    // addResource's commit has no section of its own, only the counters.
    TraceMarkers::clear();
    auto second = addFake(2);
    EXPECT_EQ(TraceMarkers::sections("commitResources"), 0u);
    // Shows that a commit did run inside addResource(), so the missing section is not simply a
    // missing commit.
    EXPECT_EQ(TraceMarkers::counter("readAvgBWInKbps").size(), 1u);
}

// Holds the only owner of another resource and lets go of it when first asked for its load.
class ReleasingResource : public FakeResource {
  public:
    using FakeResource::FakeResource;
    // Set once both resources are in the list. Until then the reset in getPps() does nothing, so
    // the commits made while adding pass without effect.
    std::shared_ptr<FakeResource> held;
    uint32_t getPps() override {
        // Runs while the commit is adding up the load, before it gets to the bandwidth sum.
        held.reset();
        return FakeResource::getPps();
    }
};

TEST_F(CommitTest, aResourceLetGoDuringACommitCountsInBothSumsAndGoesWhenItEnds) {
    // The commit resolves its resources once: both sums come from the same set, and the one let
    // go in between lives until the commit is over.
    auto releasing = std::make_shared<ReleasingResource>(1);
    releasing->setPps(kPps0);
    releasing->setReadBW(10, 20);
    auto other = std::make_shared<FakeResource>(2);
    other->setPps(kPps1);
    other->setReadBW(100, 200);
    // Watches the resource without owning it, so the check after the commit is not itself what
    // keeps it alive.
    const std::weak_ptr<FakeResource> otherSeen = other;
    // Added first, so that it lets go of the other before that one is asked for its load.
    ASSERT_TRUE(mManager.addResource(releasing));
    ASSERT_TRUE(mManager.addResource(other));
    // Moving leaves the local pointer empty, which makes this member the one owner outside the
    // commit.
    releasing->held = std::move(other);

    mLog.clear();
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_TRUE(otherSeen.expired()) << "destroyed once the commit ended";
    // The load is 125337600 + 250675200 = 376012800, and the bandwidth below is 10 + 100 and 20 +
    // 200: the released resource is in both sums.
    EXPECT_EQ(rmLines("commit resources total pps"),
              std::vector<std::string>{"commit resources total pps " +
                                       std::to_string(kPps0 + kPps1) + " core num 1"});
    EXPECT_EQ(rmLines("total BW"),
              std::vector<std::string>{
                      "total BW read avg 110Kbps peak 220Kbps write avg 0Kbps peak 0Kbps"});
}

// The ids of the resources asked for their load, in the order the manager asked.
std::vector<int32_t> gPpsAsked;
// Notes the order across all resources, which the call counts kept by each fake cannot show.
void notePpsAsked(int32_t id, FakeResource::Call call) {
    if (call == FakeResource::Call::GetPps) gPpsAsked.push_back(id);
}

TEST_F(CommitTest, everyLiveEntryCountsOnceInListOrderAlsoPastTheRegistrationLimit) {
    // Registration stops at 32 instances, but nothing stops a component adding more resources:
    // a commit must count them all, whatever it keeps on hand for the first 32.
    for (size_t count : {1u, 31u, 32u, 33u, 40u}) {
        ZQ7ResourceManager manager;
        std::vector<std::shared_ptr<FakeResource>> resources;
        uint64_t pps = 0;
        uint32_t readAvg = 0;
        std::vector<int32_t> expectedOrder;
        // One more than wanted is added, because one expires before the commit under test; the
        // total on entry is count + 1.
        for (size_t i = 0; i < count + 1; i++) {
            auto r = std::make_shared<FakeResource>(static_cast<int32_t>(i));
            // Each load differs from the others, so leaving one resource out or counting one twice
            // alters the sum.
            r->setPps(static_cast<uint32_t>(1000 + i));
            r->setReadBW(static_cast<uint32_t>(i + 1), 0);
            ASSERT_TRUE(manager.addResource(r)) << count;
            resources.push_back(r);
        }
        // One more than `count`, with the one in the middle gone: it is skipped and cleaned.
        resources.erase(resources.begin() + static_cast<std::ptrdiff_t>(count / 2));
        for (auto& r : resources) {
            pps += r->getPps();
            uint32_t avg = 0, peak = 0;
            r->getReadBW(avg, peak);
            readAvg += avg;
            expectedOrder.push_back(r->getId());
            // Working out the expected sums has called the same getters, so the counts are cleared
            // before the commit.
            r->resetCalls();
        }
        gPpsAsked.clear();
        // Installed after the loop above, whose own getPps() calls would otherwise be noted in the
        // order as well.
        FakeResource::setObserver(notePpsAsked);
        mLog.clear();
        EXPECT_TRUE(manager.commitResources()) << count;
        // The observer belongs to the class, not to one resource, so it is removed before later
        // calls can add to the list.
        FakeResource::setObserver(nullptr);

        EXPECT_EQ(gPpsAsked, expectedOrder) << count;
        EXPECT_EQ(manager.getLastCommit().totalPps, pps) << count;
        EXPECT_EQ(manager.getLastCommit().readAvgKbps, readAvg) << count;
        // The commit drops the expired entry, taking the list from count + 1 to count.
        EXPECT_EQ(manager.getResourceEntryCount(), count) << count;
        EXPECT_EQ(rmLines("cleaned"), std::vector<std::string>{"cleaned 1 expired resources"})
                << count;
        for (auto& r : resources) {
            // One call for each live resource, also for those past the 32nd, so none is asked
            // twice.
            EXPECT_EQ(r->calls(FakeResource::Call::GetReadBW), 1u) << count;
        }
    }
}

}  // namespace
}  // namespace zq7test
