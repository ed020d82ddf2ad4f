// The clock and bandwidth votes that reach the driver while a VPU is active.

#include "ResourceTestSupport.h"
#include "ZQ7VpuInitializer.h"

namespace zq7test {
namespace {

using zq7sim::VpuOp;

// Holds a VPU during each test, so that the votes of a commit reach the simulated driver instead
// of being skipped. SetUp takes the reference after the base fixture is ready and clears the
// bring-up lines from the log; TearDown gives it back before the base cleans up. Adding or
// removing a resource commits by itself, so the expected driver call counts include those commits.
class VoteTest : public ResourceManagerTest {
  protected:
    void SetUp() override {
        ResourceManagerTest::SetUp();
        mVpu = mManager.getVpuInitializer();
        ASSERT_TRUE(mVpu);
        ASSERT_TRUE(mManager.isVpuActive());
        mLog.clear();
    }
    void TearDown() override {
        mManager.putVpuInitializer(mVpu);
        ResourceManagerTest::TearDown();
    }

    std::shared_ptr<ZQ7VpuInitializer> mVpu;
};

TEST_F(VoteTest, withNothingLeftRowZeroAndZeroBandwidthAreVoted) {
    auto resource = addFake(1, kPps1);
    resource->setReadBW(5, 6);
    resource->setWriteBW(7, 8);
    EXPECT_TRUE(mManager.commitResources());
    // Proves that nonzero values had arrived, so that the zeros below come from the removal.
    ASSERT_EQ(zq7sim::vpuSimState().lastBandwidth[3], 8u);

    mManager.removeResource(resource);
    auto state = zq7sim::vpuSimState();
    EXPECT_EQ(state.lastClockHz, kClock0);
    EXPECT_EQ(std::vector<uint32_t>(state.lastBandwidth, state.lastBandwidth + 4),
              std::vector<uint32_t>(4, 0u));
    // Three commits: the addition, the explicit one and the removal. The first voted zeros, as the
    // bandwidth was set afterwards.
    EXPECT_EQ(driverCalls(VpuOp::SetBandwidth), 3u);
    EXPECT_TRUE(TraceMarkers::counter("hv8 clock").empty()) << "tag off: no counter";
}

TEST_F(VoteTest, acceptedVotesSetTheClockAndTheBandwidth) {
    TraceMarkers::setHalTagEnabled(true);
    auto a = std::make_shared<FakeResource>(1);
    // A load equal to a row's capacity already takes the next row: 125337600 gives 300 MHz, not
    // 150. The figures are set before the addition, so that its one commit votes them.
    a->setPps(kPps0);
    a->setReadBW(1, 2);
    a->setWriteBW(3, 4);
    ASSERT_TRUE(mManager.addResource(a));

    auto state = zq7sim::vpuSimState();
    EXPECT_EQ(state.clockHz, kClock1);
    EXPECT_EQ((std::vector<uint32_t>{state.readAvgKbps, state.readPeakKbps, state.writeAvgKbps,
                                     state.writePeakKbps}),
              (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(mManager.getClockRate(), kClock1);
    EXPECT_EQ(TraceMarkers::counter("hv8 clock"), std::vector<int32_t>{int32_t(kClock1)});
    EXPECT_EQ(rmLines("commit clock rate"),
              std::vector<std::string>{"commit clock rate 300000000"});
    EXPECT_TRUE(rmLines("skip setting").empty());

    // The same rate again is still sent.
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), 2u);
    EXPECT_EQ(driverCalls(VpuOp::SetBandwidth), 2u);
    EXPECT_EQ(zq7sim::vpuSimState().lastClockHz, kClock1);
}

TEST_F(VoteTest, bitrateFloorAboveThePixelChoiceIsWhatGetsVoted) {
    auto resource = addFake(1, 1000);
    EXPECT_EQ(zq7sim::vpuSimState().lastClockHz, kClock0);
    EXPECT_TRUE(mManager.updateBitrate(1, {61440, 400000}));
    EXPECT_EQ(zq7sim::vpuSimState().lastClockHz, kClock2) << "the floor moved: voted at once";
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), 2u);
    // The slightly higher bitrate still needs the 400 MHz row, so the update reports no move and
    // sends nothing.
    EXPECT_FALSE(mManager.updateBitrate(1, {61441, 400000}));
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), 2u) << "the floor stayed: no vote";
    EXPECT_TRUE(mManager.commitResources());
    // The load of 1000 alone would choose 150 MHz; the stored floor of 400 MHz also holds for an
    // ordinary commit.
    EXPECT_EQ(zq7sim::vpuSimState().lastClockHz, kClock2);
    EXPECT_EQ(mManager.getClockRate(), kClock2);
}

TEST_F(VoteTest, refusedClockVoteKeepsTheLastAcceptedRate) {
    auto a = addFake(1, 1000);
    ASSERT_EQ(mManager.getClockRate(), kClock0);
    a->setPps(kPps3);
    TraceMarkers::setHalTagEnabled(true);
    mLog.clear();
    zq7sim::vpuSimFailOnce(VpuOp::SetClockFreq, -5);
    EXPECT_TRUE(mManager.commitResources()) << "the clock refusal does not fail the commit";
    EXPECT_EQ(mManager.getClockRate(), kClock0);
    EXPECT_TRUE(rmLogged("set clock rate 600000000 fails -5", ANDROID_LOG_WARN));
    // The tag is on, so the empty counter means that a refused rate is not traced.
    EXPECT_TRUE(TraceMarkers::counter("hv8 clock").empty());
    EXPECT_EQ(driverCalls(VpuOp::SetBandwidth), 2u) << "the bandwidth step still runs";

    // The armed failure is used up and the load is unchanged, so this commit sends 600 MHz again
    // and succeeds.
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(mManager.getClockRate(), kClock3) << "the next commit votes again";
}

TEST_F(VoteTest, refusedBandwidthVoteFailsTheCommitOnly) {
    auto a = addFake(1, 1000);
    zq7sim::vpuSimFailOnce(VpuOp::SetBandwidth, -7);
    mLog.clear();
    EXPECT_FALSE(mManager.commitResources());
    EXPECT_TRUE(rmLogged("set bandwidth fails -7", ANDROID_LOG_WARN));
    EXPECT_EQ(mManager.getClockRate(), kClock0) << "the clock vote stands";

    // Armed again for the commit inside addResource, which uses it up; that is why the explicit
    // commit below succeeds.
    zq7sim::vpuSimFailOnce(VpuOp::SetBandwidth, -7);
    EXPECT_TRUE(mManager.addResource(std::make_shared<FakeResource>(2)))
            << "addResource ignores the commit's result";
    EXPECT_TRUE(mManager.commitResources());
}

TEST_F(VoteTest, clockRateOutlivesTheVpuAndTheReportShowsIt) {
    auto resource = addFake(1, kPps1);
    ASSERT_EQ(mManager.getClockRate(), kClock2);
    mManager.putVpuInitializer(mVpu);
    EXPECT_FALSE(mManager.isVpuActive());
    mLog.clear();
    // Without a VPU the votes are skipped, which counts as success. The rate stays at the last
    // accepted 400 MHz instead of falling to zero.
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_TRUE(rmLogged("skip setting clock due to no active vpu"));
    EXPECT_EQ(mManager.getClockRate(), kClock2);

    PipeCapture pipe;
    mManager.dumpResources(pipe.writeFd(), false);
    // read() closes the writing end first; otherwise it would wait for an end of file that never
    // comes.
    EXPECT_NE(pipe.read().find("\n    VPU Frequency (Hz): 400000000\n"), std::string::npos);
}

}  // namespace
}  // namespace zq7test
