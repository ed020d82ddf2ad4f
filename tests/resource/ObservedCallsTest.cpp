// What only the order of calls, the locks held at each, or a caller's view shows: the driver,
// allocator and logging-library calls of bring-up, reset and teardown; the order in which each
// resource is asked; the log lines against the calls they describe; and results that no state
// of the manager reveals.

#include <functional>

#include "CallRecorder.h"
#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using ObservedCalls = ResourceManagerTest;
using Calls = std::vector<std::string>;
using zq7sim::VpuOp;

// Attaches a CallRecorder to one manager and compares the recorded calls, in full or filtered by
// prefix, with the exact sequence expected. The suffix of a line names the locks held at that
// call: T for type count, R for resource, V for VPU. A recorder starts after the setup, or is
// cleared between steps, so that a list covers just the action under test. The last tests need no
// recorder: they check answers of the ...Locked operations and the sizes of the idle and bitrate
// maps.
const std::string kVersionLine = "log ZQ7_VpuInitializer: VPU revision " +
                                 std::to_string(static_cast<int>(zq7sim::kDefaultRevision)) +
                                 " productId 4 [V]";

TEST_F(ObservedCalls, bringUpAndTeardownCallThePlatformInOrderUnderTheVpuLockAlone) {
    CallRecorder recorder(&mManager);
    auto vpu = mManager.getVpuInitializer();
    ASSERT_NE(vpu, nullptr);
    EXPECT_EQ(recorder.calls(),
              (Calls{"InitLog [V]", "osal_memset 20 [V]", "VPU_Init [V]", "VPU_GetVersionInfo [V]",
                     kVersionLine, "ZQ7Trace::resetBase [V]",
                     "BufferAllocator::Alloc system 6291456 [V]", "mmap coredump buffer [V]"}));
    recorder.clear();
    auto second = mManager.getVpuInitializer();
    EXPECT_EQ(recorder.calls(), Calls{}) << "a second holder shares the instance";
    mManager.putVpuInitializer(second);
    EXPECT_EQ(recorder.calls(), Calls{});
    mManager.putVpuInitializer(vpu);
    EXPECT_EQ(recorder.calls(), (Calls{"munmap coredump buffer [V]", "close coredump buffer [V]",
                                       "VPU_DeInit [V]", "DeInitLog [V]"}));
}

TEST_F(ObservedCalls, aFailedBringUpStopsAfterVpuInitAndItsLine) {
    // Arms a single failure, so the next VPU_Init answers -5. The expected list then has no
    // version query, no allocation and no VPU_DeInit, as no initialized VPU exists to close.
    zq7sim::vpuSimFailOnce(VpuOp::Init, -5);
    CallRecorder recorder(&mManager);
    EXPECT_EQ(mManager.getVpuInitializer(), nullptr);
    EXPECT_EQ(recorder.calls(),
              (Calls{"InitLog [V]", "osal_memset 20 [V]", "VPU_Init [V]",
                     "log ZQ7_VpuInitializer: VPU_Init failed with code -5 [V]",
                     "log ZQ7_VpuInitializer: skip because VPU is not inited [V]"}));
}

TEST_F(ObservedCalls, resetDumpsUnderTheVpuLockAndNotifiesUnderTheResourceLockAlone) {
    auto vpu = mManager.getVpuInitializer();
    auto a = addFake(1);
    auto b = addFake(2);
    // The component gives its reference back from the notification: the last one, so the
    // teardown runs there, under both locks.
    a->setOnVpuReset([this, &vpu] { mManager.putVpuInitializer(vpu); });
    CallRecorder recorder(&mManager);
    mManager.triggerVpuReset("watchdog");
    EXPECT_EQ(
            recorder.calls(),
            (Calls{"vdi_coredump watchdog [V]", "log ZQ7_ResourceManager: Trigger SSR. size 2 [R]",
                   "onVpuReset #1 [R]", "munmap coredump buffer [RV]", "close coredump buffer [RV]",
                   "VPU_DeInit [RV]", "DeInitLog [RV]", "onVpuReset #2 [R]"}));
}

TEST_F(ObservedCalls, commitAsksEachResourceInListOrderAndVotesUnderBothLocks) {
    auto vpu = mManager.getVpuInitializer();
    mManager.setDynamicClockScaling(true);
    auto a = addFake(1, kPps0);
    // An idle instance is asked for its id and nothing else. If its kPps3 counted, the total would
    // be 626688001 instead of 125337601, and row 1 would no longer be the choice.
    auto idle = addFake(2, kPps3);
    auto b = addFake(3, 1);
    // Lets the low-OPP walk pass instance 1. Instance 3, the second active one, then ends it with
    // useLowOpp 0 before its own canUseLowOpp is asked.
    a->setCanUseLowOpp(true);
    mManager.updateIdle(2, true);
    CallRecorder recorder(&mManager);
    ASSERT_TRUE(mManager.commitResources());
    EXPECT_EQ(
            recorder.calls({"get", "can", "VPU_", "vdi_", "log"}),
            (Calls{// pixel load
                   "getId #1 [R]", "getPps #1 [R]", "getId #2 [R]", "getId #3 [R]", "getPps #3 [R]",
                   // low-OPP rule: a second active instance ends the question
                   "getId #1 [R]", "canUseLowOpp #1 [R]", "getId #2 [R]", "getId #3 [R]",
                   "VPU_GetAttr [R]",
                   "log ZQ7_ResourceManager: commit resources total pps 125337601 core num 1 [R]",
                   "log ZQ7_ResourceManager: totalPps 125337601 select opp[1] ppsPerCore "
                   "250675200 clock rate 300000000 useLowOpp 0 [R]",
                   "log ZQ7_ResourceManager: commit clock rate 300000000 [RV]",
                   "vdi_set_clock_freq 300000000 [RV]",
                   // bandwidth
                   "getId #1 [R]", "getReadBW #1 [R]", "getWriteBW #1 [R]", "getId #2 [R]",
                   "getId #3 [R]", "getReadBW #3 [R]", "getWriteBW #3 [R]",
                   "log ZQ7_ResourceManager: total BW read avg 0Kbps peak 0Kbps write avg 0Kbps "
                   "peak 0Kbps [R]",
                   "vdi_set_bandwidth 0/0 0/0 [RV]"}));
    mManager.removeResource(a);
    mManager.removeResource(idle);
    mManager.removeResource(b);
    mManager.putVpuInitializer(vpu);
}

// The public operations' HAL trace sections enclose the whole operation, the lock included: a
// section begun under the lock would leave the time spent waiting for it out of the trace.
TEST_F(ObservedCalls, halTraceSectionsBeginBeforeTheResourceLockAndEndAfterIt) {
    struct Case {
        const char* section;
        std::function<void(ZQ7ResourceManager&)> run;
        const char* underTheLock;  // a call the operation makes under the lock
    };
    const Case cases[] = {
            {"commitResources", [](ZQ7ResourceManager& m) { EXPECT_TRUE(m.commitResources()); },
             "VPU_GetAttr [R]"},
            {"validateAvailableResources",
             [](ZQ7ResourceManager& m) { EXPECT_EQ(m.validateAvailableResources(), 0); },
             "getPixelRate #1 [R]"},
    };
    auto a = addFake(1);
    a->setPixelRate(1);
    TraceMarkers::setHalTagEnabled(true);
    for (const Case& c : cases) {
        CallRecorder recorder(&mManager);
        c.run(mManager);
        const std::string inner(c.underTheLock);
        EXPECT_EQ(recorder.calls({"atrace_begin", "atrace_end", inner.substr(0, inner.find(' '))}),
                  (Calls{std::string("atrace_begin ") + c.section + " []", inner, "atrace_end []"}))
                << c.section;
    }
}

TEST_F(ObservedCalls, admissionAndTheReportAskUnderTheResourceLockAndARefusalUnderBoth) {
    auto a = addFake(1);
    a->setPixelRate(1);
    a->setDumpText("a");
    CallRecorder recorder(&mManager);
    EXPECT_EQ(mManager.validateAvailableResources(), 0);
    EXPECT_EQ(recorder.calls({"get", "dump"}),
              (Calls{"getPixelRate #1 [R]", "getInternalMemory #1 [R]"}));

    // A refused registration writes the report while it still holds the type count lock.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));
    recorder.clear();
    EXPECT_FALSE(mManager.registerType(RESOURCE_TYPE_SECURE));
    const Calls asked = recorder.calls({"dump", "getPps", "log ZQ7_ResourceManager: type"});
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "dump #1 [TR]");
    // The resource lock is already released here, but the type count lock is still held, so the
    // printed counters are those that led to the refusal.
    EXPECT_EQ(asked.back(), "log ZQ7_ResourceManager: type count[2] = 4 [T]");
    for (int i = 0; i < 4; i++) mManager.unRegisterType(RESOURCE_TYPE_SECURE);
}

TEST_F(ObservedCalls, aBitrateUpdateVotesTheHigherOfTheFloorAndThePixelChoice) {
    auto vpu = mManager.getVpuInitializer();
    auto a = addFake(1, kPps1);  // row 2: 400 MHz
    CallRecorder recorder(&mManager);
    // 160000 kbps lifts the floor from 150 to 300 MHz: moved, but the pixel choice is higher.
    EXPECT_TRUE(mManager.updateBitrate(1, {160000, 0}));
    // The result of updateBitrate tells that the floor moved, not that the rate changed: the
    // higher of 300 and 400 MHz is 400 MHz, as already voted when the resource was added.
    EXPECT_EQ(recorder.calls({"vdi_"}), Calls{"vdi_set_clock_freq 400000000 [RV]"});
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock1);
    mManager.removeResource(a);
    mManager.putVpuInitializer(vpu);
}

TEST_F(ObservedCalls, theClockVoteAnswersTheDriversStatusOnlyWhileAVpuIsActive) {
    EXPECT_EQ(setClockRateUnlocked(mManager, kClock1), 0) << "skipped without a VPU";
    auto vpu = mManager.getVpuInitializer();
    EXPECT_EQ(setClockRateUnlocked(mManager, kClock1), 0);
    zq7sim::vpuSimFailOnce(VpuOp::SetClockFreq, -5);
    EXPECT_EQ(setClockRateUnlocked(mManager, kClock2), -5);
    EXPECT_EQ(mManager.getClockRate(), kClock1);
    mManager.putVpuInitializer(vpu);
}

// In these four states the answer is false when scaling is off or when an active instance cannot
// use the lower row. Setting and clearing the idle flag of one instance shows that its activity
// decides.
TEST_F(ObservedCalls, theLowOppRuleAllowsTheLowerRowWithNoActiveInstance) {
    EXPECT_FALSE(useLowOppUnlocked(mManager)) << "dynamic clock scaling off";
    mManager.setDynamicClockScaling(true);
    EXPECT_TRUE(useLowOppUnlocked(mManager)) << "no instance";
    auto a = addFake(1);
    mManager.updateIdle(1, true);
    EXPECT_TRUE(useLowOppUnlocked(mManager)) << "only an idle instance";
    mManager.updateIdle(1, false);
    EXPECT_FALSE(useLowOppUnlocked(mManager)) << "one active instance that cannot";
}

// Guards against lookups that insert: operator[] of a standard map creates a missing entry, so a
// map read that way would grow with the ids asked about.
TEST_F(ObservedCalls, lookupsLeaveNoEntryBehind) {
    auto a = addFake(1, kPps0);
    auto b = addFake(2, kPps0);
    mManager.updateIdle(1, true);
    mManager.updateBitrate(1, {1000, 0});
    ASSERT_EQ(idleMapSize(mManager), 1u);
    ASSERT_EQ(bitrateMapSize(mManager), 1u);
    // Every walk reads instance 2's idle flag, which was never set.
    ASSERT_TRUE(mManager.commitResources());
    mManager.dumpResources(-1, true);
    EXPECT_EQ(mManager.validateAvailableResources(), 0);
    EXPECT_EQ(idleMapSize(mManager), 1u) << "reading an unset idle flag";
    // A load of {0, 0} forgets the id. Storing it as a value for the unknown id 3 would make the
    // size 2.
    mManager.updateBitrate(3, {0, 0});
    EXPECT_EQ(bitrateMapSize(mManager), 1u) << "forgetting an unknown id's bitrate";
    mManager.eraseIdle(1);
    mManager.updateBitrate(1, {0, 0});
    EXPECT_EQ(idleMapSize(mManager), 0u);
    EXPECT_EQ(bitrateMapSize(mManager), 0u);
}

}  // namespace
}  // namespace zq7test
