// The manager's shared VPU initializer: hand-out, give-back, VPU reset, the votes that an active
// VPU lets through, and all of it from many threads at once.

#include <android/log.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BufferAllocator/BufferAllocatorControl.h"
#include "FakeResource.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7VpuInitializer.h"
#include "Zq7TestSupport.h"
#include "zq7_log.h"
#include "zq7_log_control.h"
#include "zq7_vpu_sim.h"

namespace {

using zq7sim::index;
using zq7sim::VpuOp;
using zq7test::driverCalls;
using zq7test::FakeResource;

// Drives one ZQ7ResourceManager per test against a simulated VPU driver and checks what reaches
// that driver and what is left open afterwards. A get brings the VPU up or shares the live
// instance. The last release tears it down, and a reset marks the instance so that it is refused
// until its holders are gone. The tests read the result from the simulator's call counters, the
// captured log and the process's own descriptor and mapping counts. Those counters run on through
// a test, so a second bring-up reads as 2. The final test mixes these operations on eight threads
// and checks the totals after joining them.
constexpr const char* kManagerTag = "ZQ7_ResourceManager";
constexpr const char* kInitializerTag = "ZQ7_VpuInitializer";
// 6291456 bytes is 6 * 1024 * 1024. The reset test expects this size in the descriptor handed to
// the driver.
constexpr uint32_t kBufferSize = 6291456;

// Gives each test a fresh manager together with a baseline of open descriptors and buffer
// mappings. GoogleTest constructs the fixture before it calls SetUp, so anything the manager's
// constructor opens is already part of the baseline.
class SharedInitializerTest : public zq7test::Zq7Test {
  protected:
    // The base SetUp has to run before the counting. Anything it opened afterwards would show up
    // as a leak in expectNothingLeft.
    void SetUp() override {
        Zq7Test::SetUp();
        mFdsBefore = zq7test::openDescriptorCount();
        mMapsBefore = zq7test::bufferMappingCount();
    }

    // Counts captured lines under the manager's tag that contain the text. -1 is not an Android
    // log priority, so the default cannot be mistaken for a real one. Callers use it where the
    // level was already checked or does not matter.
    size_t logged(const std::string& text, int priority = -1) const {
        return mLog.count(kManagerTag, text, priority);
    }
    // Compares with the baseline from SetUp, so call it when no initializer is held: a live one
    // with its coredump buffer accounts for one extra mapping and one extra descriptor. The text
    // in `when` tells apart several calls within one test.
    void expectNothingLeft(const char* when) const {
        EXPECT_EQ(zq7test::openDescriptorCount(), mFdsBefore) << "descriptors " << when;
        EXPECT_EQ(zq7test::bufferMappingCount(), mMapsBefore) << "buffer mappings " << when;
    }
    // A live resource of the manager, held by the test.
    std::shared_ptr<FakeResource> addResource(int32_t id) {
        // The test has to keep the returned pointer for as long as the resource should be
        // notified. Dropping it is how a test makes an entry whose resource is gone.
        auto resource = std::make_shared<FakeResource>(id);
        EXPECT_TRUE(mManager.addResource(resource));
        return resource;
    }

    ZQ7ResourceManager mManager;
    int mFdsBefore = 0;
    int mMapsBefore = 0;
};

// Follows the number of holders through 1, 2, 1, 0 and back to 1, checking the driver and logging
// library counters at each step. Bring-up belongs to the step from 0 to 1 and teardown to the step
// from 1 to 0; the steps between must leave both counters alone.
TEST_F(SharedInitializerTest, firstGetBringsUpHoldersShareItLastPutTearsDownNextGetStartsAgain) {
    EXPECT_FALSE(mManager.isVpuActive());

    std::shared_ptr<ZQ7VpuInitializer> first = mManager.getVpuInitializer();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isInited());
    EXPECT_TRUE(mManager.isVpuActive());
    EXPECT_EQ(driverCalls(VpuOp::Init), 1u);
    EXPECT_EQ(zq7log::initCount(), 1u);
    EXPECT_EQ(zq7test::bufferMappingCount(), mMapsBefore + 1);

    std::shared_ptr<ZQ7VpuInitializer> second = mManager.getVpuInitializer();
    EXPECT_EQ(second.get(), first.get()) << "the second holder shares the instance";
    EXPECT_EQ(driverCalls(VpuOp::Init), 1u) << "no second VPU_Init";
    EXPECT_EQ(zq7log::initCount(), 1u);

    // The put takes the caller's pointer by reference and empties it. A pointer left set would
    // still count as a holder and keep the VPU up after the last put.
    mManager.putVpuInitializer(first);
    EXPECT_EQ(first, nullptr) << "put leaves the caller's pointer empty";
    EXPECT_TRUE(mManager.isVpuActive()) << "one holder is left";
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 0u);
    EXPECT_NE(second->getDmaBufferInfo(), nullptr) << "the buffer lives on with the instance";

    mManager.putVpuInitializer(second);
    EXPECT_EQ(second, nullptr);
    EXPECT_FALSE(mManager.isVpuActive());
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u);
    EXPECT_EQ(zq7log::deInitCount(), 1u);
    EXPECT_FALSE(zq7sim::vpuSimState().initialised);
    // The mapping count was one above the baseline while the instance lived, so returning to the
    // baseline shows that this buffer was unmapped and not just forgotten.
    expectNothingLeft("after the last put");

    std::shared_ptr<ZQ7VpuInitializer> again = mManager.getVpuInitializer();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(driverCalls(VpuOp::Init), 2u) << "a new bring-up";
    EXPECT_EQ(mLog.count(kInitializerTag, "vpu init called before"), 0u)
            << "the previous teardown had finished";
    mManager.putVpuInitializer(again);
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 2u);
    expectNothingLeft("at the end");
}

// The teardown hangs on the last shared_ptr going away, not on the call to putVpuInitializer. This
// can pass only if the manager keeps no owning reference of its own, since such a reference would
// hold the VPU up after the reset below.
TEST_F(SharedInitializerTest, holderThatDropsItsReferenceWithoutPutAlsoTearsDown) {
    std::shared_ptr<ZQ7VpuInitializer> holder = mManager.getVpuInitializer();
    ASSERT_NE(holder, nullptr);
    holder.reset();
    EXPECT_FALSE(mManager.isVpuActive());
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u);
    expectNothingLeft("after the holder's own release");
}

// An empty pointer is tried both before the first hand-out and while somebody holds the instance.
// In the second case it must not be taken for a holder leaving, or the VPU would go down under the
// real holder.
TEST_F(SharedInitializerTest, putOfAnEmptyPointerChangesNothing) {
    std::shared_ptr<ZQ7VpuInitializer> none;
    mManager.putVpuInitializer(none);  // nothing ever handed out
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 0u);

    std::shared_ptr<ZQ7VpuInitializer> holder = mManager.getVpuInitializer();
    ASSERT_NE(holder, nullptr);
    mManager.putVpuInitializer(none);
    EXPECT_TRUE(mManager.isVpuActive());
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 0u);
    EXPECT_EQ(zq7log::deInitCount(), 0u);
    mManager.putVpuInitializer(holder);
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u);
}

// A failed instance must not be remembered: if it were, the next get would hand out an unusable
// one or never try again. The skip line comes from its teardown, which has nothing to undo, so
// DeInit stays at 0.
TEST_F(SharedInitializerTest, failedBringUpReturnsEmptyAndTheNextCallTriesAgain) {
    zq7sim::vpuSimFailOnce(VpuOp::Init, -3);
    EXPECT_EQ(mManager.getVpuInitializer(), nullptr);
    EXPECT_FALSE(mManager.isVpuActive());
    EXPECT_EQ(mLog.count(kInitializerTag, "VPU_Init failed with code -3", ANDROID_LOG_ERROR), 1u);
    EXPECT_EQ(mLog.count(kInitializerTag, "skip because VPU is not inited"), 1u)
            << "the failed instance is discarded at once";
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 0u);
    expectNothingLeft("after the failed bring-up");

    std::shared_ptr<ZQ7VpuInitializer> holder = mManager.getVpuInitializer();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(driverCalls(VpuOp::Init), 2u);
    EXPECT_TRUE(mManager.isVpuActive());

    // A failed bring-up while the VPU is down again leaves it down, and no holder is disturbed.
    mManager.putVpuInitializer(holder);
    // The Init counter reaches 4 as one injected failure, one success and the two failures here.
    // Passing status 0 further down ends the injection, so the get after it succeeds.
    zq7sim::vpuSimFailAlways(VpuOp::Init, -1);
    EXPECT_EQ(mManager.getVpuInitializer(), nullptr);
    EXPECT_EQ(mManager.getVpuInitializer(), nullptr);
    EXPECT_EQ(driverCalls(VpuOp::Init), 4u) << "every call retries";
    zq7sim::vpuSimFailAlways(VpuOp::Init, 0);
    holder = mManager.getVpuInitializer();
    EXPECT_NE(holder, nullptr);
    mManager.putVpuInitializer(holder);
    expectNothingLeft("at the end");
}

// Two holders are needed to show that the reset mark stays with the instance until the last one
// leaves. With a and b held, the get is refused after the trigger and again after a's put. Once b
// is put back, the next get makes a new, unmarked instance.
TEST_F(SharedInitializerTest, resetDumpsOnceIntoTheBufferAndBlocksHandOutUntilTheLastHolderLetsGo) {
    std::shared_ptr<ZQ7VpuInitializer> a = mManager.getVpuInitializer();
    std::shared_ptr<ZQ7VpuInitializer> b = mManager.getVpuInitializer();
    ASSERT_NE(a, nullptr);
    std::shared_ptr<VpuDumpBufferInfo> buffer = a->getDmaBufferInfo();
    ASSERT_NE(buffer, nullptr);
    // Clears the first page so that the text found there later comes from the dump. The snapshot
    // is read as a C string and therefore ends at the first zero byte.
    std::memset(buffer->virtAddr, 0, 4096);

    mManager.triggerVpuReset("decoder timeout");
    zq7sim::VpuSimState sim = zq7sim::vpuSimState();
    EXPECT_EQ(sim.calls[index(VpuOp::Coredump)], 1u);
    EXPECT_EQ(sim.coredumps, 1u);
    EXPECT_EQ(sim.lastCoreIdx, 0u);
    EXPECT_EQ(sim.lastDumpReason, "decoder timeout");
    EXPECT_EQ(sim.lastDumpDesc.size, kBufferSize);
    EXPECT_EQ(sim.lastDumpDesc.fd, static_cast<uint64_t>(buffer->fd));
    EXPECT_EQ(sim.lastDumpDesc.reserved2, 0u);
    EXPECT_EQ(sim.lastDumpDesc.reserved3, 0u);
    EXPECT_EQ(sim.lastDumpDesc.virtAddr, reinterpret_cast<uintptr_t>(buffer->virtAddr));
    EXPECT_EQ(sim.lastDumpDesc.reserved5, 0u);
    // The snapshot landed in the mapping.
    const std::string snapshot(static_cast<const char*>(buffer->virtAddr));
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The dump has to start at the first byte of the mapping.
    EXPECT_EQ(snapshot.rfind("ZQ7 VPU coredump\nreason: decoder timeout\n", 0), 0u) << snapshot;
    EXPECT_NE(snapshot.find("coredumps 1\n"), std::string::npos) << snapshot;

    // In reset: nobody obtains the instance, and no new one is made while it lives.
    EXPECT_EQ(mManager.getVpuInitializer(), nullptr);
    EXPECT_EQ(logged("VPU in error state before SSR finishes", ANDROID_LOG_WARN), 1u);
    EXPECT_EQ(driverCalls(VpuOp::Init), 1u);
    EXPECT_TRUE(mManager.isVpuActive()) << "holders still have it";

    // A second trigger dumps nothing more.
    mManager.triggerVpuReset("again");
    EXPECT_EQ(driverCalls(VpuOp::Coredump), 1u);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer->virtAddr)), snapshot);

    mManager.putVpuInitializer(a);
    EXPECT_EQ(mManager.getVpuInitializer(), nullptr) << "one holder is left";
    // The counter is cumulative: one warning from the refused get with two holders and one from
    // the get with a single holder.
    EXPECT_EQ(logged("VPU in error state before SSR finishes"), 2u);
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 0u);

    mManager.putVpuInitializer(b);
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u);
    EXPECT_FALSE(mManager.isVpuActive());

    // A new instance, out of reset: it is handed out and dumps again on its first trigger.
    std::shared_ptr<ZQ7VpuInitializer> fresh = mManager.getVpuInitializer();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(driverCalls(VpuOp::Init), 2u);
    // The pointer returned here is a temporary that is gone at the end of the statement. `fresh`
    // is again the sole holder, and its put below tears the VPU down.
    EXPECT_EQ(mManager.getVpuInitializer(), fresh);
    mManager.triggerVpuReset("third");
    EXPECT_EQ(driverCalls(VpuOp::Coredump), 2u);
    EXPECT_EQ(zq7sim::vpuSimState().lastDumpReason, "third");
    mManager.putVpuInitializer(fresh);
    // This pointer owns just the buffer's record. The descriptor and the mapping already went with
    // the first instance, when b was put back.
    buffer.reset();
    expectNothingLeft("at the end");
}

// Separates the two halves of a reset. The coredump happens once per instance, while the
// notification goes out on each trigger. The holder is needed because a trigger without a live
// instance notifies nobody.
TEST_F(SharedInitializerTest, everyTriggerNotifiesEveryLiveResourceIdleOrNot) {
    std::shared_ptr<ZQ7VpuInitializer> holder = mManager.getVpuInitializer();
    ASSERT_NE(holder, nullptr);
    auto busy = addResource(1);
    auto idle = addResource(2);
    mManager.updateIdle(2, true);
    auto gone = addResource(3);
    gone.reset();              // its entry stays until the next cleaning operation
    FakeResource stranger(4);  // never added

    // Adding a resource and changing its idle state may already have called into it. Starting from
    // zero makes the totals below exact: two triggers give two OnVpuReset calls and a total of 2,
    // which leaves no room for another query.
    busy->resetCalls();
    idle->resetCalls();

    mManager.triggerVpuReset("first");
    EXPECT_EQ(logged("Trigger SSR. size 3", ANDROID_LOG_INFO), 1u) << "every entry is counted";
    EXPECT_EQ(busy->calls(FakeResource::Call::OnVpuReset), 1u);
    EXPECT_EQ(idle->calls(FakeResource::Call::OnVpuReset), 1u);
    EXPECT_EQ(stranger.calls(FakeResource::Call::OnVpuReset), 0u);

    mManager.triggerVpuReset("second");
    EXPECT_EQ(logged("Trigger SSR. size 3"), 2u);
    EXPECT_EQ(busy->calls(FakeResource::Call::OnVpuReset), 2u);
    EXPECT_EQ(idle->calls(FakeResource::Call::OnVpuReset), 2u);
    EXPECT_EQ(driverCalls(VpuOp::Coredump), 1u) << "the second trigger only notifies";
    EXPECT_EQ(busy->totalCalls(), 2u) << "a reset asks the resources nothing else";
    EXPECT_EQ(idle->totalCalls(), 2u) << "a reset asks the resources nothing else";
    mManager.putVpuInitializer(holder);
}

// Having had an instance once must make no difference, so the trigger is tried before any bring-up
// and again after a complete teardown. The resource is registered throughout, which shows that it
// is the missing instance that suppresses the notification.
TEST_F(SharedInitializerTest, triggerWithoutLiveInstanceOnlyWarns) {
    auto resource = addResource(1);
    struct Case {
        const char* name;
        bool bringUpAndTearDownFirst;
    } cases[] = {{"never brought up", false}, {"after teardown", true}};
    for (const Case& c : cases) {
        mLog.clear();
        if (c.bringUpAndTearDownFirst) {
            auto holder = mManager.getVpuInitializer();
            ASSERT_NE(holder, nullptr) << c.name;
            mManager.putVpuInitializer(holder);
        }
        mManager.triggerVpuReset("nobody home");
        EXPECT_EQ(logged("VPU reset without VPU initialized", ANDROID_LOG_WARN), 1u) << c.name;
        // The log was cleared before the optional bring-up and teardown. The single line therefore
        // also means that a successful get and put write nothing under the manager's tag.
        EXPECT_EQ(mLog.lines(kManagerTag).size(), 1u) << c.name << ": and nothing else";
        EXPECT_EQ(driverCalls(VpuOp::Coredump), 0u) << c.name;
        EXPECT_EQ(resource->calls(FakeResource::Call::OnVpuReset), 0u) << c.name;
    }
    // The next bring-up is not in reset.
    auto holder = mManager.getVpuInitializer();
    EXPECT_NE(holder, nullptr);
    mManager.putVpuInitializer(holder);
}

TEST_F(SharedInitializerTest, triggerWithoutCoredumpBufferStillMarksAndNotifies) {
    // Has to be armed before the get, because the buffer is allocated during bring-up. The fault
    // is used up by that one allocation.
    zq7host::allocatorFaultOnce(zq7host::AllocFault::Fail);
    std::shared_ptr<ZQ7VpuInitializer> holder = mManager.getVpuInitializer();
    ASSERT_NE(holder, nullptr) << "a VPU without coredump buffer is usable";
    // Without this precondition the zero coredump count below would prove nothing about the path
    // that has no buffer.
    ASSERT_EQ(holder->getDmaBufferInfo(), nullptr);
    auto resource = addResource(1);

    mManager.triggerVpuReset("no buffer");
    EXPECT_EQ(driverCalls(VpuOp::Coredump), 0u);
    EXPECT_EQ(resource->calls(FakeResource::Call::OnVpuReset), 1u);
    EXPECT_EQ(mManager.getVpuInitializer(), nullptr) << "marked as in reset";
    mManager.putVpuInitializer(holder);
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u);
    expectNothingLeft("at the end");
}

TEST_F(SharedInitializerTest, resourceMayGiveItsReferenceBackFromOnVpuReset) {
    // Two components, each holding the initializer, give it back when told of the reset. The
    // teardown happens inside the second one's put, while the notifications are still running.
    struct Component {
        std::shared_ptr<FakeResource> resource;
        std::shared_ptr<ZQ7VpuInitializer> vpu;
        uint32_t deInitsSeenAfterPut = 0;
        bool activeAfterPut = true;
    };
    Component components[2];
    for (int i = 0; i < 2; i++) {
        Component& c = components[i];
        c.vpu = mManager.getVpuInitializer();
        ASSERT_NE(c.vpu, nullptr);
        c.resource = addResource(i + 1);
        // Runs inside triggerVpuReset and calls back into the manager. The trigger therefore must
        // not hold a non-recursive lock that put or isVpuActive also takes, nor a reference of its
        // own, which would delay the teardown past the last put. Capturing c by reference works
        // because the array outlives the callbacks.
        c.resource->setOnVpuReset([this, &c] {
            mManager.putVpuInitializer(c.vpu);
            c.deInitsSeenAfterPut = driverCalls(VpuOp::DeInit);
            c.activeAfterPut = mManager.isVpuActive();
        });
    }
    std::shared_ptr<VpuDumpBufferInfo> buffer = components[0].vpu->getDmaBufferInfo();
    ASSERT_NE(buffer, nullptr);

    mManager.triggerVpuReset("watchdog");
    EXPECT_EQ(driverCalls(VpuOp::Coredump), 1u);
    EXPECT_EQ(components[0].vpu, nullptr);
    EXPECT_EQ(components[1].vpu, nullptr);
    // The expected values depend on the order of notification. Component 0, added first, gives up
    // one of two references and sees 0 DeInit calls. Component 1 then gives up the last one and
    // sees 1.
    EXPECT_EQ(components[0].deInitsSeenAfterPut, 0u) << "the other component still held it";
    EXPECT_TRUE(components[0].activeAfterPut);
    EXPECT_EQ(components[1].deInitsSeenAfterPut, 1u) << "torn down inside the last put";
    EXPECT_FALSE(components[1].activeAfterPut);
    EXPECT_EQ(zq7log::deInitCount(), 1u);
    // The buffer went with the instance; the copy the test kept names nothing any more.
    EXPECT_EQ(buffer->fd, -1);
    EXPECT_EQ(buffer->virtAddr, nullptr);
    buffer.reset();
    expectNothingLeft("after the reset");

    // The VPU restarts with the next get.
    std::shared_ptr<ZQ7VpuInitializer> restarted = mManager.getVpuInitializer();
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(driverCalls(VpuOp::Init), 2u);
    // The callbacks refer to the local array, so they are removed while it still exists.
    for (Component& c : components) c.resource->setOnVpuReset(nullptr);
    mManager.putVpuInitializer(restarted);
}

// Votes are computed with or without a VPU but sent just while one is active. The test goes
// through no VPU, an active VPU with injected refusals, and a VPU torn down again.
TEST_F(SharedInitializerTest, votesReachTheDriverOnlyWhileAVpuIsActive) {
    zq7test::TraceMarkers::setHalTagEnabled(true);
    auto resource = std::make_shared<FakeResource>(1);
    resource->setPps(1000);
    resource->setReadBW(100, 200);
    resource->setWriteBW(300, 400);

    // No VPU: computed, logged as skipped, nothing sent.
    ASSERT_TRUE(mManager.addResource(resource));
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), 0u);
    EXPECT_EQ(driverCalls(VpuOp::SetBandwidth), 0u);
    // Two skips, because addResource recomputes the votes just as the explicit commitResources
    // does. After the teardown at the end, a single commit gives one.
    EXPECT_EQ(logged("skip setting clock due to no active vpu"), 2u);
    EXPECT_EQ(logged("skip setting bandwidth due to no active vpu"), 2u);
    EXPECT_EQ(mManager.getClockRate(), 0u);
    EXPECT_TRUE(zq7test::TraceMarkers::counter("hv8 clock").empty());

    std::shared_ptr<ZQ7VpuInitializer> holder = mManager.getVpuInitializer();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), 0u)
            << "bringing the VPU up votes nothing by itself";

    // The rows build on each other and must stay in order. Row two is refused, so the rate stays
    // at 150000000 and no counter is published. Row three asks for the same and gets 300000000.
    // Row four votes that rate again and publishes a third value, though it has not changed. A
    // refused clock leaves the commit's result true, while a refused bandwidth turns it false.
    struct Step {
        const char* name;
        uint32_t pps;
        int32_t clockStatus;      // injected into the clock vote, 0 for none
        int32_t bandwidthStatus;  // injected into the bandwidth vote, 0 for none
        bool commitResult;
        uint32_t clockRate;  // mClockRate afterwards
        size_t hv8Counters;  // "hv8 clock" values published so far
    } steps[] = {
            {"accepted", 1000, 0, 0, true, 150000000, 1},
            {"clock refused", 125337600, -5, 0, true, 150000000, 1},
            {"clock accepted", 125337600, 0, 0, true, 300000000, 2},
            {"bandwidth refused", 125337600, 0, -7, false, 300000000, 3},
    };
    uint32_t clockVotes = 0;
    for (const Step& s : steps) {
        mLog.clear();
        resource->setPps(s.pps);
        if (s.clockStatus != 0) zq7sim::vpuSimFailOnce(VpuOp::SetClockFreq, s.clockStatus);
        if (s.bandwidthStatus != 0) {
            zq7sim::vpuSimFailOnce(VpuOp::SetBandwidth, s.bandwidthStatus);
        }
        EXPECT_EQ(mManager.commitResources(), s.commitResult) << s.name;
        zq7sim::VpuSimState sim = zq7sim::vpuSimState();
        // The increment happens here and the next line reuses the value, so each row must send
        // exactly one clock vote and one bandwidth vote. A refused clock vote does not keep the
        // bandwidth vote from being sent.
        EXPECT_EQ(sim.calls[index(VpuOp::SetClockFreq)], ++clockVotes) << s.name;
        EXPECT_EQ(sim.calls[index(VpuOp::SetBandwidth)], clockVotes) << s.name;
        EXPECT_EQ(mManager.getClockRate(), s.clockRate) << s.name;
        EXPECT_EQ(sim.clockHz, s.clockRate) << s.name << ": the driver's clock";
        std::vector<int32_t> hv8 = zq7test::TraceMarkers::counter("hv8 clock");
        // Must be an ASSERT: with an empty vector, the call to back() below would be undefined.
        // The smallest count in the table is 1.
        ASSERT_EQ(hv8.size(), s.hv8Counters) << s.name;
        EXPECT_EQ(static_cast<uint32_t>(hv8.back()), s.clockRate) << s.name;
        // The words are read average, read peak, write average and write peak, as set on the
        // resource above. They are compared for the refused vote too, since the simulator records
        // what was asked.
        const uint32_t expectedBandwidth[4] = {100, 200, 300, 400};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(sim.lastBandwidth[i], expectedBandwidth[i]) << s.name << " word " << i;
        }
        if (s.clockStatus != 0) {
            EXPECT_EQ(logged("set clock rate 300000000 fails " + std::to_string(s.clockStatus),
                             ANDROID_LOG_WARN),
                      1u)
                    << s.name;
        }
        if (s.bandwidthStatus != 0) {
            EXPECT_EQ(logged("set bandwidth fails " + std::to_string(s.bandwidthStatus),
                             ANDROID_LOG_WARN),
                      1u)
                    << s.name;
        } else {
            EXPECT_EQ(sim.readAvgKbps, 100u) << s.name;
            EXPECT_EQ(sim.writePeakKbps, 400u) << s.name;
        }
    }

    // Torn down: votes are skipped again, and the last accepted rate is kept.
    mManager.putVpuInitializer(holder);
    mLog.clear();
    // True again although the last commit had failed: a skipped vote does not count as a refusal.
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), clockVotes);
    EXPECT_EQ(driverCalls(VpuOp::SetBandwidth), clockVotes);
    EXPECT_EQ(logged("skip setting clock due to no active vpu"), 1u);
    EXPECT_EQ(mManager.getClockRate(), 300000000u);
}

// Components come and go on many threads: they get and give back the initializer (with put or by
// simply dropping it), commit, report bitrates and trigger resets, and some give their reference
// back from onVpuReset. Whatever the interleaving: no deadlock, no bring-up over a VPU that is
// still up, a live instance always finds the VPU initialised, at most one coredump per
// bring-up, and nothing left open at the end.
TEST_F(SharedInitializerTest, manyThreadsGetPutAndResetWhileCommitsRun) {
    gMinLogSev = 1;  // warnings only: the line that would tell of a second bring-up
    constexpr int kThreads = 8;
    constexpr int kIterations = 400;

    // Components that keep a reference and give it back when told of a reset.
    struct Holder {
        std::shared_ptr<FakeResource> resource;
        std::mutex lock;
        std::shared_ptr<ZQ7VpuInitializer> vpu;  // guarded by lock
    };
    Holder holders[2];
    for (int i = 0; i < 2; i++) {
        Holder& h = holders[i];
        h.resource = addResource(100 + i);
        h.resource->setPps(200000000);
        h.resource->setReadBW(10, 20);
        // Moves the reference out under the lock and gives it back after releasing it, so a
        // teardown in the put does not run with h.lock held. The move leaves h.vpu empty. A second
        // trigger arriving at the same time then puts an empty pointer, which changes nothing.
        h.resource->setOnVpuReset([this, &h] {
            std::shared_ptr<ZQ7VpuInitializer> mine;
            {
                std::lock_guard<std::mutex> guard(h.lock);
                mine = std::move(h.vpu);
            }
            mManager.putVpuInitializer(mine);
        });
    }

    std::atomic<uint32_t> handedOut{0};
    std::atomic<uint32_t> sawVpuDown{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread makes the sequence of operations the same on each run; only
            // the interleaving varies. The resource ids 0 to 7 stay clear of the holders' 100 and
            // 101.
            std::mt19937 random(1234 + t);
            auto own = std::make_shared<FakeResource>(t);
            own->setPps(50000000 * (t + 1));
            for (int i = 0; i < kIterations; i++) {
                switch (random() % 8) {
                    case 0:
                    case 1:
                    case 2: {
                        std::shared_ptr<ZQ7VpuInitializer> vpu = mManager.getVpuInitializer();
                        // An empty result is normal here: the instance is in reset and some holder
                        // has not let go yet.
                        if (!vpu) break;
                        handedOut++;
                        // Has to be checked while vpu is still held, since afterwards another
                        // thread may rightly take the VPU down.
                        if (!zq7sim::vpuSimState().initialised) sawVpuDown++;
                        mManager.commitResources();
                        if (random() % 2) {
                            mManager.putVpuInitializer(vpu);
                        } else {
                            vpu.reset();  // the holder's own release
                        }
                        break;
                    }
                    case 3: {
                        Holder& h = holders[random() % 2];
                        // The get comes before the lock, so h.lock is not held during a bring-up.
                        // The pointer is declared before the guard and so destroyed after it: if
                        // the holder already has a reference, the spare one is dropped with the
                        // lock released.
                        std::shared_ptr<ZQ7VpuInitializer> vpu = mManager.getVpuInitializer();
                        std::lock_guard<std::mutex> guard(h.lock);
                        if (!h.vpu) h.vpu = std::move(vpu);
                        break;
                    }
                    case 4:
                        // One operation in 32 is a reset, about 100 of the 3200 in total. This
                        // leaves instances time to be shared between resets.
                        if (random() % 4 == 0) mManager.triggerVpuReset("stress");
                        break;
                    case 5:
                        // The resource may already be registered, just as the removal below may
                        // find it absent. The results are ignored because both are expected in a
                        // random sequence.
                        mManager.addResource(own);
                        break;
                    case 6:
                        mManager.removeResource(own);
                        break;
                    case 7:
                        mManager.updateIdle(t, random() % 2);
                        mManager.updateBitrate(t, {static_cast<uint32_t>(random() % 300000), 0});
                        break;
                }
            }
            mManager.removeResource(own);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (Holder& h : holders) {
        std::lock_guard<std::mutex> guard(h.lock);
        // A reference stored after the last reset is still held here and would keep the VPU up. If
        // the pointer is empty, the put does nothing.
        mManager.putVpuInitializer(h.vpu);
    }

    // Guards against an empty pass: with no instance handed out, the check for a VPU that is down
    // would never have run.
    EXPECT_GT(handedOut.load(), 0u);
    EXPECT_EQ(sawVpuDown.load(), 0u) << "a holder found the VPU torn down";
    EXPECT_EQ(mLog.count(kInitializerTag, "vpu init called before"), 0u)
            << "a bring-up started before the previous teardown had finished";
    EXPECT_FALSE(mManager.isVpuActive());
    zq7sim::VpuSimState sim = zq7sim::vpuSimState();
    EXPECT_FALSE(sim.initialised);
    EXPECT_GT(sim.calls[index(VpuOp::Init)], 1u) << "the VPU went down and up again";
    // No failures are injected in this test, so each bring-up must be matched by exactly one
    // teardown.
    EXPECT_EQ(sim.calls[index(VpuOp::Init)], sim.calls[index(VpuOp::DeInit)]);
    EXPECT_LE(sim.calls[index(VpuOp::Coredump)], sim.calls[index(VpuOp::Init)])
            << "at most one coredump per bring-up";
    EXPECT_EQ(zq7log::initCount(), zq7log::deInitCount());
    expectNothingLeft("after the storm");
    for (Holder& h : holders) h.resource->setOnVpuReset(nullptr);
}

}  // namespace
