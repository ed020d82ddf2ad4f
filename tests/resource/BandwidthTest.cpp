// Bandwidth sums of the non-idle live resources, as the commit logs and traces them.

#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using BandwidthTest = ResourceManagerTest;

// Returns the newest value of each bandwidth counter in the order of the bw array that
// totalBWUnlocked() fills: read average, read peak, write average, write peak.
std::vector<int32_t> lastCounters() {
    std::vector<int32_t> values;
    for (const char* name :
         {"readAvgBWInKbps", "readPeakBWInKbps", "writeAvgBWInKbps", "writePeakBWInKbps"}) {
        auto all = TraceMarkers::counter(name);
        // Several commits may have written a counter, so the newest value counts; -1 marks one
        // with no value at all.
        values.push_back(all.empty() ? -1 : all.back());
    }
    return values;
}

TEST_F(BandwidthTest, sumsLeaveIdleInstancesOutAndWrapAt32Bits) {
    auto a = addFake(1);
    a->setReadBW(100, 200);
    a->setWriteBW(300, 400);
    auto b = addFake(2);
    b->setReadBW(0xFFFFFFF0u, 5);
    b->setWriteBW(7, 0xFFFFFFFFu);
    auto idle = addFake(3);
    idle->setReadBW(1000000, 1000000);
    idle->setWriteBW(1000000, 1000000);
    mManager.updateIdle(3, true);
    // The commit inside addFake() already asked this resource for its figures, so the call counts
    // must restart here for the two zero checks below to mean anything.
    idle->resetCalls();
    TraceMarkers::setHalTagEnabled(true);
    mLog.clear();

    EXPECT_TRUE(mManager.commitResources());
    // 100 + 0xFFFFFFF0 wraps to 84; 400 + 0xFFFFFFFF wraps to 399.
    EXPECT_EQ(lastCounters(), (std::vector<int32_t>{84, 205, 307, 399}));
    EXPECT_EQ(rmLines("total BW"),
              std::vector<std::string>{
                      "total BW read avg 84Kbps peak 205Kbps write avg 307Kbps peak 399Kbps"});
    EXPECT_EQ(idle->calls(FakeResource::Call::GetReadBW), 0u);
    EXPECT_EQ(idle->calls(FakeResource::Call::GetWriteBW), 0u);

    mManager.updateIdle(3, false);
    EXPECT_TRUE(mManager.commitResources());
    // The same figures plus 1000000 each, so waking the instance is enough to bring it back into
    // the sum: 84 becomes 1000084.
    EXPECT_EQ(lastCounters(), (std::vector<int32_t>{1000084, 1000205, 1000307, 1000399}));
}

TEST_F(BandwidthTest, writeBandwidthIsAskedWithTheReadFiguresStillInPlace) {
    auto first = addFake(1);
    first->setReadBW(11, 22);
    first->setWriteBW(33, 44);
    auto lazy = addFake(2);  // leaves its write outputs alone
    lazy->setReadBW(5, 6);
    lazy->setWritesWriteBW(false);
    uint32_t bw[4];
    // The read figures are still in the variables handed to getWriteBW(), so a resource that
    // writes nothing there adds them to the write sums as well: 33 + 5 = 38 on average and 44 + 6
    // = 50 at peak.
    totalBWUnlocked(mManager, bw);
    EXPECT_EQ(lazy->lastWriteBWInAvg(), 5u);
    EXPECT_EQ(lazy->lastWriteBWInPeak(), 6u);
    EXPECT_EQ(first->lastWriteBWInAvg(), 11u) << "each resource starts from zero, then reads";
    EXPECT_EQ(bw[0], 16u);
    EXPECT_EQ(bw[1], 28u);
    EXPECT_EQ(bw[2], 38u);
    EXPECT_EQ(bw[3], 50u);
}

TEST_F(BandwidthTest, noLiveOrOnlyIdleOrExpiredResourcesSumToZero) {
    // Filled with ones so that the zeros must come from the call and not from the initial values.
    uint32_t bw[4] = {1, 1, 1, 1};
    totalBWUnlocked(mManager, bw);
    EXPECT_EQ(std::vector<uint32_t>(bw, bw + 4), std::vector<uint32_t>(4, 0u)) << "no resources";

    auto idle = addFake(1);
    idle->setReadBW(9, 9);
    mManager.updateIdle(1, true);
    auto gone = addFake(2);
    gone->setReadBW(9, 9);
    // The manager's entry does not keep the resource alive, so this leaves an expired entry in the
    // list.
    gone.reset();
    bw[0] = 1;
    totalBWUnlocked(mManager, bw);
    EXPECT_EQ(std::vector<uint32_t>(bw, bw + 4), std::vector<uint32_t>(4, 0u))
            << "idle and expired";
    EXPECT_EQ(mManager.getResourceEntryCount(), 2u) << "the sum removes no entry";
}

TEST_F(BandwidthTest, countersAreNotWrittenWithTheHalTagOff) {
    auto a = addFake(1);
    a->setReadBW(1, 2);
    TraceMarkers::clear();
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_TRUE(TraceMarkers::markers().empty());
    // Any other tag does not count.
    TraceMarkers::setEnabledTags(~uint64_t(1u << 11));
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_TRUE(TraceMarkers::markers().empty());
}

}  // namespace
}  // namespace zq7test
