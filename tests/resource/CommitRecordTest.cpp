// The manager's record of its last commit and of its last admission check: every figure as the
// commit computed it, against figures worked out here by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "ZQ7VpuInitializer.h"

namespace zq7test {
namespace {

using CommitRecordTest = ResourceManagerTest;

// The record before any check, and after the check of an empty list: every field 0.
void expectEmptyAdmission(const ZQ7AdmissionRecord& r, const std::string& why) {
    EXPECT_EQ(r.pixelRate, 0u) << why;
    EXPECT_EQ(r.internalMemory, 0u) << why;
    // A status of 0 alone does not prove an untouched record, since a check that admits real loads
    // also leaves 0; the sums above tell the two apart.
    EXPECT_EQ(r.status, 0) << why;
    EXPECT_EQ(r.refusedBy, ZQ7AdmissionLimit::NONE) << why;
    EXPECT_EQ(r.value, 0u) << why;
    EXPECT_EQ(r.limit, 0u) << why;
}

// A manager commits nothing when it is built, so even the clock of row 0 is absent until the first
// resource is added or a commit is asked for.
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
    expectEmptyAdmission(mManager.getLastAdmission(), "before any check");
}

TEST_F(CommitRecordTest, pixelPartTellsTheLoadItsRowAndTheLowOppStep) {
    struct Case {
        const char* name;
        uint32_t cores;
        bool dynamicClockScaling;
        // Each load fits 32 bits, but the recorded total is 64 bits wide and the expected sum is
        // widened to match.
        uint32_t pps[2];  // of two resources; 0 for the second leaves it out
        bool canUseLowOpp;
        // Expected:
        uint32_t loadRow;
        // Capacity of the row for all cores together: row 1 on two cores holds 2 x 250675200 =
        // 501350400 pixels/s. It belongs to the row chosen by load, before any low-OPP step.
        uint64_t loadRowCapacity;
        // False once the load reaches the last row's capacity. The last row is chosen all the
        // same, so row 3 by itself does not tell whether the load fits.
        bool within;
        bool lowOppAllowed;
        // The row after the low-OPP step, which sets ppsClockHz. A load of 300000000 on one core
        // needs row 2; with the step it runs at row 1 and 300 MHz.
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
        // Set before the resources are added, because each commit reads the core count from the
        // simulated driver.
        zq7sim::vpuSimSetCoreCount(c.cores);
        ZQ7ResourceManager manager;
        // Must come before addResource(), whose own commit fills the record examined below.
        manager.setDynamicClockScaling(c.dynamicClockScaling);
        auto a = std::make_shared<FakeResource>(1);
        a->setPps(c.pps[0]);
        a->setCanUseLowOpp(c.canUseLowOpp);
        auto b = std::make_shared<FakeResource>(2);
        b->setPps(c.pps[1]);
        b->setCanUseLowOpp(c.canUseLowOpp);
        ASSERT_TRUE(manager.addResource(a)) << c.name;
        // The second resource is created in each case but added only when it has a load, since an
        // active instance with load 0 would still end the low-OPP rule.
        if (c.pps[1] != 0) {
            ASSERT_TRUE(manager.addResource(b)) << c.name;
        }

        // This is the record of the commit made by the last addResource() call; the test asks for
        // no commit itself.
        const ZQ7CommitRecord r = manager.getLastCommit();
        EXPECT_EQ(r.totalPps, uint64_t(c.pps[0]) + c.pps[1]) << c.name;
        EXPECT_EQ(r.coreCount, c.cores) << c.name;
        EXPECT_EQ(r.loadRow, c.loadRow) << c.name;
        EXPECT_EQ(r.loadRowCapacity, c.loadRowCapacity) << c.name;
        EXPECT_EQ(r.withinCapability, c.within) << c.name;
        EXPECT_EQ(r.lowOppAllowed, c.lowOppAllowed) << c.name;
        // Allowed and applied are separate answers. At row 0 there is no lower row, and beyond the
        // last row no step is taken, so both cases are allowed yet not applied.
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
    // Counted in, this load would double the total to 250675200, the capacity of row 1, and push
    // the choice to row 2. Row 1 below therefore shows that it was left out of the choice as well
    // as the sum.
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
    // A copy, so the later comparisons see the figures as they were before the bitrate report.
    const ZQ7CommitRecord committed = mManager.getLastCommit();
    ASSERT_EQ(committed.ppsClockHz, 300000000u);
    ASSERT_EQ(committed.bitrateClockHz, 150000000u);
    EXPECT_EQ(committed.bitrateRow, 0u);
    EXPECT_EQ(committed.clockHz, 300000000u);
    // With no bitrate reported the floor is already 150 MHz, the clock of row 0. The final clock
    // is the larger of the two candidates, here the 300 MHz of the pixel load.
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
    // updateBitrate() works out the floor and the final clock again but does not ask the resources
    // for their load, so the pixel figures are still those of the last full commit.
    EXPECT_EQ(r.totalPps, committed.totalPps);
    EXPECT_EQ(r.oppRow, committed.oppRow);

    // A second stream that leaves the floor where it is: the sums move, the vote does not.
    ASSERT_FALSE(mManager.updateBitrate(2, ZQ7BitrateInfo{1000, 0}));
    r = mManager.getLastCommit();
    EXPECT_EQ(r.coreCycles, 60026880u + 977000u);
    // The new entry has no pre-entropy figure, so it adds nothing to this sum.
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

// Holds a VPU initializer for the length of the test, because a commit sends its clock and
// bandwidth votes to the driver only while a VPU is active.
class CommitRecordVoteTest : public ResourceManagerTest {
  protected:
    void SetUp() override {
        ResourceManagerTest::SetUp();
        mVpu = mManager.getVpuInitializer();
        // A fatal failure here keeps the test body from running without a VPU, where the vote
        // checks would fail for the wrong reason.
        ASSERT_TRUE(mVpu);
    }
    void TearDown() override {
        // Given back before the base fixture is torn down, while the manager is still in use.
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
    // The recorded clock is compared with what the simulated driver received, not with a second
    // figure from the manager.
    EXPECT_EQ(r.clockHz, zq7sim::vpuSimState().lastClockHz);
    EXPECT_TRUE(r.bandwidthVoted);
    EXPECT_EQ(r.bandwidthStatus, 0);
    EXPECT_EQ(r.readAvgKbps, 1u);
    EXPECT_EQ(r.writePeakKbps, 4u);

    // Both votes fail in one commit. The second status shows that a refused clock vote does not
    // stop the bandwidth vote, and each failure keeps its own code.
    zq7sim::vpuSimFailOnce(zq7sim::VpuOp::SetClockFreq, -5);
    zq7sim::vpuSimFailOnce(zq7sim::VpuOp::SetBandwidth, -7);
    EXPECT_FALSE(mManager.commitResources());
    r = mManager.getLastCommit();
    // Voted means that the driver was asked, so it stays true for a refused vote; the status tells
    // how the driver answered.
    EXPECT_TRUE(r.clockVoted);
    EXPECT_EQ(r.clockStatus, -5);
    EXPECT_TRUE(r.bandwidthVoted);
    EXPECT_EQ(r.bandwidthStatus, -7);

    // Without a VPU the next commit votes nothing, and says so.
    mManager.putVpuInitializer(mVpu);
    ASSERT_TRUE(mManager.commitResources());
    r = mManager.getLastCommit();
    EXPECT_FALSE(r.clockVoted);
    // The statuses go back to 0 with each commit, so the earlier -5 and -7 do not linger. A 0
    // therefore has to be read together with the voted flag.
    EXPECT_EQ(r.clockStatus, 0);
    EXPECT_FALSE(r.bandwidthVoted);
    EXPECT_EQ(r.bandwidthStatus, 0);
}

// The limits, 1061683200 for the pixel rate and 905744 for memory, are inclusive: a sum equal to
// the limit is admitted and one more is refused.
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
        // The returned pointers have to stay in scope: the manager's entries do not own the
        // resources, and expired ones would not be summed.
        const auto resources = addLoads(manager, c.pixelRate, c.memory);
        EXPECT_EQ(manager.validateAvailableResources(), c.status) << c.name;
        const ZQ7AdmissionRecord r = manager.getLastAdmission();
        EXPECT_EQ(r.pixelRate, c.pixelSum) << c.name;
        EXPECT_EQ(r.internalMemory, c.memorySum) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;

        // An empty list is admitted with nothing summed.
        for (const auto& resource : resources) manager.removeResource(resource);
        // Follows a refusal in three of the five cases, so the zeros also show that the earlier
        // sums, status and limit are cleared.
        EXPECT_EQ(manager.validateAvailableResources(), 0) << c.name;
        expectEmptyAdmission(manager.getLastAdmission(), c.name);
    }
}

// The first line the manager logged since the log was cleared, empty when there is none.
std::string firstRmLine(const std::vector<std::string>& lines) {
    // Calling front() on an empty vector is undefined, so the case without a line is handled
    // first.
    return lines.empty() ? std::string() : lines.front();
}

TEST_F(CommitRecordTest, refusalNamesTheLimitTheValuesComparedAndTheLineItLogged) {
    // Lies outside the values the cases register, -1 to 3, so it cannot be mistaken for one of the
    // types under test.
    constexpr int32_t kAdmissionCheck = -100;  // no registration: validateAvailableResources()
    struct Case {
        const char* name;
        // Indexed by the numeric value of ZQ7ResourceType, as the loop below casts the index
        // straight to the type.
        uint32_t registered[3];  // decoders, encoders, secure ones, before the refused call
        int32_t type;            // registered next, or kAdmissionCheck
        uint64_t pixelRate[2];   // of two resources, for an admission check
        uint32_t memory[2];
        // Expected:
        ZQ7AdmissionLimit refusedBy;
        // For a count this is the number already registered, without the refused one, and it is
        // refused at the limit: 32 against 32. For a sum it is the total itself, refused only
        // above the limit. For an invalid type it is the type as an unsigned number, so -1 shows
        // up as UINT32_MAX.
        uint64_t value;
        uint64_t limit;
        const char* line;  // the first line the refused call logged
    };
    // clang-format off
    const Case cases[] = {
        // name                          registered   type                   pixel rates           memory           refused by                            value       limit       line
        {"33rd decoder",                 {32, 0, 0},  RESOURCE_TYPE_DECODER, {0, 0},               {0, 0},          ZQ7AdmissionLimit::REGISTERED_COUNT,  32,         32,         "total registered count 32 >= limit(32)"},
        {"33rd of mixed kinds, encoder", {20, 10, 2}, RESOURCE_TYPE_ENCODER, {0, 0},               {0, 0},          ZQ7AdmissionLimit::REGISTERED_COUNT,  32,         32,         "total registered count 32 >= limit(32)"},
        {"secure at both: total first",  {28, 0, 4},  RESOURCE_TYPE_SECURE,  {0, 0},               {0, 0},          ZQ7AdmissionLimit::REGISTERED_COUNT,  32,         32,         "total registered count 32 >= limit(32)"},
        {"fifth secure",                 {3, 0, 4},   RESOURCE_TYPE_SECURE,  {0, 0},               {0, 0},          ZQ7AdmissionLimit::SECURE_COUNT,      4,          4,          "total registered secure count 4 >= limit(4)"},
        {"type past the kinds",          {1, 0, 0},   3,                     {0, 0},               {0, 0},          ZQ7AdmissionLimit::INVALID_TYPE,      3,          3,          "registerType: invalid resource type 3"},
        {"negative type",                {0, 0, 0},   -1,                    {0, 0},               {0, 0},          ZQ7AdmissionLimit::INVALID_TYPE,      UINT32_MAX, 3,          "registerType: invalid resource type -1"},
        {"pixel rate one over",          {0, 0, 0},   kAdmissionCheck,       {1061683200, 1},      {0, 0},          ZQ7AdmissionLimit::PIXEL_RATE,        1061683201, 1061683200, "total pixels rate (1061683201) > limit (1061683200)"},
        {"memory one over",              {0, 0, 0},   kAdmissionCheck,       {0, 0},               {905744, 1},     ZQ7AdmissionLimit::INTERNAL_MEMORY,   905745,     905744,     "total required intenal memory (905745) > limit (905744)"},
        {"both over: pixel rate first",  {0, 0, 0},   kAdmissionCheck,       {1061683200, 7},      {905744, 7},     ZQ7AdmissionLimit::PIXEL_RATE,        1061683207, 1061683200, "total pixels rate (1061683207) > limit (1061683200)"},
        {"memory sum saturates",         {0, 0, 0},   kAdmissionCheck,       {0, 0},               {UINT32_MAX, 5}, ZQ7AdmissionLimit::INTERNAL_MEMORY,   UINT32_MAX, 905744,     "total required intenal memory (4294967295) > limit (905744)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        ZQ7ResourceManager manager;
        for (int kind = 0; kind < 3; kind++) {
            for (uint32_t i = 0; i < c.registered[kind]; i++) {
                // The registrations that prepare a case must all be admitted; otherwise the call
                // under test would not meet the counts the case names.
                ASSERT_TRUE(manager.registerType(static_cast<ZQ7ResourceType>(kind))) << c.name;
            }
        }
        // Registration cases get two resources without load, which have no part in the registered
        // counts.
        const auto resources = addLoads(manager, c.pixelRate, c.memory);
        // Cleared after the preparation, so that the first line found belongs to the refused call.
        mLog.clear();

        if (c.type == kAdmissionCheck) {
            EXPECT_EQ(manager.validateAvailableResources(), 12) << c.name;
        } else {
            EXPECT_FALSE(manager.registerType(static_cast<ZQ7ResourceType>(c.type))) << c.name;
        }
        const ZQ7AdmissionRecord r = manager.getLastAdmission();
        // The order of the checks shows here: the total count comes before the secure count, and
        // the pixel rate before memory. A request that breaks two limits is reported under the
        // first.
        EXPECT_EQ(r.refusedBy, c.refusedBy) << c.name;
        EXPECT_EQ(r.value, c.value) << c.name;
        EXPECT_EQ(r.limit, c.limit) << c.name;
        EXPECT_EQ(firstRmLine(rmLog()), c.line) << c.name;
        // refusalLine() rebuilds the text from the record alone, so its wording and the logged one
        // have to change together.
        EXPECT_EQ(ZQ7ResourceManager::refusalLine(r), c.line) << c.name << ": the log's own words";
    }
}

TEST_F(CommitRecordTest, refusedRegistrationKeepsTheLastChecksSumsAndACheckThatAdmitsClearsIt) {
    auto resource = addFake(1);
    resource->setPixelRate(1000);
    resource->setInternalMemory(10);
    ASSERT_EQ(mManager.validateAvailableResources(), 0);
    // Four secure instances fill the secure limit while the total of 32 is far away, so the next
    // refusal can come only from the secure count.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));

    // Refused while nothing is logged: the record says why all the same.
    gMinLogSev = 0;
    mLog.clear();
    EXPECT_FALSE(mManager.registerType(RESOURCE_TYPE_SECURE));
    EXPECT_TRUE(rmLog().empty());
    ZQ7AdmissionRecord r = mManager.getLastAdmission();
    EXPECT_EQ(r.refusedBy, ZQ7AdmissionLimit::SECURE_COUNT);
    EXPECT_EQ(ZQ7ResourceManager::refusalLine(r), "total registered secure count 4 >= limit(4)");
    EXPECT_EQ(r.pixelRate, 1000u) << "the last check's sums stay";
    EXPECT_EQ(r.internalMemory, 10u);
    // A refused registration rewrites the reason, the value and the limit, but not the result of
    // the last load check. So status 0 can stand next to a reason other than NONE, and callers
    // have to read both.
    EXPECT_EQ(r.status, 0);

    // An admitted registration does not touch the record.
    EXPECT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER));
    // The reason therefore describes the last refusal, not the last call: it outlives later
    // registrations until a load check rewrites the record.
    EXPECT_EQ(mManager.getLastAdmission().refusedBy, ZQ7AdmissionLimit::SECURE_COUNT);

    // A check that admits rewrites all of it.
    resource->setPixelRate(2000);
    EXPECT_EQ(mManager.validateAvailableResources(), 0);
    r = mManager.getLastAdmission();
    EXPECT_EQ(r.refusedBy, ZQ7AdmissionLimit::NONE);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.limit, 0u);
    EXPECT_EQ(r.pixelRate, 2000u);
    // With the reason NONE there is no line to build, and the result is empty.
    EXPECT_EQ(ZQ7ResourceManager::refusalLine(r), "");

    // So does the check of an empty list, after a refused one.
    resource->setPixelRate(UINT64_MAX);
    EXPECT_EQ(mManager.validateAvailableResources(), 12);
    ASSERT_EQ(mManager.getLastAdmission().refusedBy, ZQ7AdmissionLimit::PIXEL_RATE);
    // The refused resource has to leave the list, or its load would be summed and refused again.
    mManager.removeResource(resource);
    EXPECT_EQ(mManager.validateAvailableResources(), 0);
    expectEmptyAdmission(mManager.getLastAdmission(), "an empty list after a refusal");
}

TEST_F(CommitRecordTest, capabilityLineIsTheCommitsOwnLineBeyondTheLastRowOnly) {
    struct Case {
        const char* name;
        uint32_t pps;
        const char* line;  // the commit's line, or "" within the last row's capacity
    };
    const Case cases[] = {
            {"within the last row", kPps3 - 1, ""},
            {"at the last row's capacity", kPps3, "total pps 501350400 exceeds HW capability"},
            {"far beyond", UINT32_MAX, "total pps 4294967295 exceeds HW capability"},
    };
    for (const Case& c : cases) {
        ZQ7ResourceManager manager;
        auto resource = std::make_shared<FakeResource>(1);
        resource->setPps(c.pps);
        ASSERT_TRUE(manager.addResource(resource));
        // addResource() has already committed this load and may have logged the line once, so the
        // log is cleared to count just the next commit.
        mLog.clear();
        // A load beyond the hardware does not make the commit fail; it is logged, and the last row
        // is used.
        ASSERT_TRUE(manager.commitResources()) << c.name;
        // rmLines() matches the start of a line, so the line beginning with \"commit resources
        // total pps\" is not picked up here.
        const std::vector<std::string> logged = rmLines("total pps ");
        EXPECT_EQ(logged.size(), *c.line == '\0' ? 0u : 1u) << c.name;
        EXPECT_EQ(ZQ7ResourceManager::capabilityLine(manager.getLastCommit()), c.line) << c.name;
        if (!logged.empty()) {
            EXPECT_EQ(logged[0], c.line) << c.name;
        }
    }
}

}  // namespace
}  // namespace zq7test
