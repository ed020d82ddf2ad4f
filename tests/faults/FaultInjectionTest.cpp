// Every driver operation, the coredump buffer's allocation and its mapping failing at each point
// of a codec instance's life: bring-up, votes, coredump and teardown. One table: each row is a
// fault injected for the whole of one phase; it lists what that fault changes against a clean
// run (state and log lines), and every row checks that nothing leaks and that the VPU comes back
// once the fault is gone.

#include <android/log.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BufferAllocator/BufferAllocatorControl.h"
#include "FakeResource.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7VpuInitializer.h"
#include "Zq7TestSupport.h"
#include "zq7_log.h"
#include "zq7_log_control.h"
#include "zq7_vdi_vpu.h"
#include "zq7_vpu_sim.h"

namespace {

using zq7sim::VpuOp;
using zq7test::FakeResource;

constexpr int32_t kFault = -71;
constexpr char kRm[] = "ZQ7_ResourceManager";
constexpr char kInit[] = "ZQ7_VpuInitializer";

enum class Phase { BringUp, Votes, Coredump, Teardown, Count };

const char* name(Phase phase) {
    switch (phase) {
        case Phase::BringUp:
            return "bring-up";
        case Phase::Votes:
            return "votes";
        case Phase::Coredump:
            return "coredump";
        case Phase::Teardown:
            return "teardown";
        default:
            return "?";
    }
}

// What can go wrong: each driver operation of the simulator answering kFault (the first
// values, one per VpuOp), the allocation failing, the buffer refusing to be mapped, and a driver
// that is already up when the library brings it up.
enum class Fault : uint32_t {
    AllocFail = static_cast<uint32_t>(VpuOp::Count),
    AllocUnmappable,
    AlreadyInitialised,
    Count
};

constexpr Fault fails(VpuOp op) {
    return static_cast<Fault>(op);
}

const char* name(Fault fault) {
    switch (fault) {
        case Fault::AllocFail:
            return "Alloc fails";
        case Fault::AllocUnmappable:
            return "mmap fails";
        case Fault::AlreadyInitialised:
            return "VPU already initialised";
        default:
            return zq7sim::name(static_cast<VpuOp>(fault));
    }
}

void inject(Fault fault) {
    switch (fault) {
        case Fault::AllocFail:
            zq7host::allocatorFaultAlways(zq7host::AllocFault::Fail);
            break;
        case Fault::AllocUnmappable:
            zq7host::allocatorFaultAlways(zq7host::AllocFault::Unmappable);
            break;
        case Fault::AlreadyInitialised: {
            // Someone else brought the driver up: the library's VPU_Init answers 12 (or, when the
            // library has it up already, this call does).
            VpuInitParam param = {};
            param.enable = 1;
            VPU_Init(&param, 0);
            break;
        }
        default:
            zq7sim::vpuSimFailAlways(static_cast<VpuOp>(fault), kFault);
            break;
    }
}

void clear(Fault fault) {
    switch (fault) {
        case Fault::AllocFail:
        case Fault::AllocUnmappable:
            zq7host::allocatorFaultAlways(zq7host::AllocFault::None);
            break;
        case Fault::AlreadyInitialised:
            break;
        default:
            zq7sim::vpuSimFailAlways(static_cast<VpuOp>(fault), 0);
            break;
    }
}

struct Line {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const Line& other) const {
        return priority == other.priority && tag == other.tag && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& os, const Line& line) {
    return os << line.priority << " " << line.tag << ": \"" << line.text << "\"";
}

const Line kRevision{ANDROID_LOG_INFO, kInit, "VPU revision 539231745 productId 4"};
const Line kTriggerSsr{ANDROID_LOG_INFO, kRm, "Trigger SSR. size 1"};

Line clockRefused(uint32_t rate) {
    return {ANDROID_LOG_WARN, kRm,
            "set clock rate " + std::to_string(rate) + " fails " + std::to_string(kFault)};
}
const Line kBandwidthRefused{ANDROID_LOG_WARN, kRm,
                             "set bandwidth fails " + std::to_string(kFault)};

const Line kInErrorState{ANDROID_LOG_WARN, kRm, "VPU in error state before SSR finishes"};

// The outcome of one life, as a clean run has it; each row changes what its fault changes.
struct Outcome {
    bool initializer = true;               // bring-up handed out an initializer
    bool buffer = true;                    // with a coredump buffer
    uint32_t clockAfterVotes = 400000000;  // accepted clock: the 400 MHz bitrate floor
    bool commitResult = true;              // commitResources() in the votes phase
    bool bandwidthAccepted = true;         // the votes phase's bandwidth reached the VPU
    uint32_t coredumpCalls = 1;
    uint32_t coredumpsWritten = 1;
    uint32_t resetNotifications = 1;
    uint32_t clockAfterTeardown = 150000000;  // row 0 once the load and the floor are gone
    bool vpuUpAfterTeardown = false;          // the simulated VPU itself
    uint32_t logStartsLeft = 0;  // InitLog calls not matched by DeInitLog after teardown
    // Every info, warning and error line of the two units, in order, phase by phase; recovery
    // is the clean bring-up and teardown that follows the faulty life.
    std::vector<Line> bringUpLines = {kRevision};
    std::vector<Line> voteLines = {};
    std::vector<Line> coredumpLines = {kTriggerSsr, kInErrorState};
    std::vector<Line> teardownLines = {};
    std::vector<Line> recoveryLines = {kRevision};

    std::vector<Line> lines() const {
        std::vector<Line> all;
        for (const auto* part :
             {&bringUpLines, &voteLines, &coredumpLines, &teardownLines, &recoveryLines}) {
            all.insert(all.end(), part->begin(), part->end());
        }
        return all;
    }
};

struct Row {
    Phase phase;
    Fault fault;
    std::function<void(Outcome&)> changes;
};

// Faults that change something, with what they change. Every other (phase, fault) pair must
// leave the clean outcome: the operation is not called in that phase, or it cannot fail.
const std::vector<Row>& effectiveRows() {
    static const std::vector<Row> rows = {
            {Phase::BringUp, fails(VpuOp::Init),
             [](Outcome& o) {
                 o.initializer = false;
                 o.buffer = false;
                 o.clockAfterVotes = 0;  // no VPU: nothing is voted
                 o.bandwidthAccepted = false;
                 o.coredumpCalls = 0;
                 o.coredumpsWritten = 0;
                 o.resetNotifications = 0;
                 o.clockAfterTeardown = 0;
                 o.logStartsLeft = 1;  // InitLog ran; an instance that never came up is not stopped
                 o.bringUpLines = {{ANDROID_LOG_ERROR, kInit, "VPU_Init failed with code -71"},
                                   {ANDROID_LOG_INFO, kInit, "skip because VPU is not inited"}};
                 o.coredumpLines = {{ANDROID_LOG_WARN, kRm, "VPU reset without VPU initialized"}};
             }},
            {Phase::BringUp, Fault::AlreadyInitialised,
             [](Outcome& o) {
                 o.bringUpLines = {{ANDROID_LOG_WARN, kInit, "vpu init called before"}, kRevision};
             }},
            {Phase::BringUp, fails(VpuOp::GetVersionInfo),
             [](Outcome& o) {
                 o.bringUpLines = {{ANDROID_LOG_INFO, kInit, "VPU revision 0 productId 0"}};
             }},
            {Phase::BringUp, Fault::AllocFail,
             [](Outcome& o) {
                 o.buffer = false;
                 o.coredumpCalls = 0;  // nothing to dump into; marking and notifying go on
                 o.coredumpsWritten = 0;
                 o.bringUpLines = {kRevision,
                                   {ANDROID_LOG_ERROR, kInit,
                                    "allocate coredump buf with size 6291456 fails"}};
             }},
            {Phase::BringUp, Fault::AllocUnmappable,
             [](Outcome& o) {
                 o.buffer = false;
                 o.coredumpCalls = 0;
                 o.coredumpsWritten = 0;
                 o.bringUpLines = {kRevision,
                                   {ANDROID_LOG_ERROR, kInit, "Failed to mmap dma to virt_addr"}};
             }},
            {Phase::Votes, fails(VpuOp::SetClockFreq),
             [](Outcome& o) {
                 o.clockAfterVotes = 0;
                 o.voteLines = {clockRefused(300000000), clockRefused(400000000),
                                clockRefused(400000000)};
             }},
            {Phase::Votes, fails(VpuOp::SetBandwidth),
             [](Outcome& o) {
                 o.commitResult = false;
                 o.bandwidthAccepted = false;
                 o.voteLines = {kBandwidthRefused, kBandwidthRefused};
             }},
            {Phase::Coredump, fails(VpuOp::Coredump),
             [](Outcome& o) {
                 o.coredumpsWritten =
                         0;  // the status is not looked at; marking and notifying go on
             }},
            {Phase::Teardown, fails(VpuOp::SetClockFreq),
             [](Outcome& o) {
                 o.clockAfterTeardown = 400000000;  // the last accepted rate stays
                 o.teardownLines = {clockRefused(400000000), clockRefused(150000000)};
             }},
            {Phase::Teardown, fails(VpuOp::SetBandwidth),
             [](Outcome& o) { o.teardownLines = {kBandwidthRefused}; }},
            {Phase::Teardown, fails(VpuOp::DeInit),
             [](Outcome& o) {
                 o.vpuUpAfterTeardown =
                         true;  // the driver refused; the library let go all the same
                 o.teardownLines = {{ANDROID_LOG_ERROR, kInit, "VPU_DeInit failed with code -71"}};
                 o.recoveryLines = {{ANDROID_LOG_WARN, kInit, "vpu init called before"}, kRevision};
             }},
    };
    return rows;
}

class FaultInjectionTest : public zq7test::Zq7Test {
  protected:
    void SetUp() override {
        Zq7Test::SetUp();
        gMinLogSev = 2;  // errors, warnings and info: the lines a fault changes
    }

    std::vector<Line> lines() {
        std::vector<Line> result;
        for (const auto& line : mLog.lines()) {
            if (line.priority >= ANDROID_LOG_INFO && (line.tag == kRm || line.tag == kInit)) {
                result.push_back({line.priority, line.tag, line.text});
            }
        }
        return result;
    }

    // One codec instance's life with `fault` injected for the whole of `faulty`, then a clean
    // bring-up and teardown.
    void live(Phase faulty, Fault fault, const Outcome& expected) {
        const std::string row = std::string(name(fault)) + " during " + name(faulty);
        SCOPED_TRACE(row);
        zq7test::resetHostStandIns();
        gMinLogSev = 2;
        mLog.clear();
        const int descriptors = zq7test::openDescriptorCount();
        const int mappings = zq7test::bufferMappingCount();

        ZQ7ResourceManager manager;
        auto resource = std::make_shared<FakeResource>(1);
        resource->setPps(125337600);  // row 1: 300 MHz on one core
        resource->setReadBW(10, 20);
        resource->setWriteBW(30, 40);
        resource->setDumpText("fault row component");
        std::shared_ptr<ZQ7VpuInitializer> vpu;

        auto during = [&](Phase phase, const std::function<void()>& steps) {
            if (phase == faulty) inject(fault);
            steps();
            if (phase == faulty) clear(fault);
        };

        ASSERT_TRUE(manager.registerType(RESOURCE_TYPE_DECODER));
        during(Phase::BringUp, [&] { vpu = manager.getVpuInitializer(); });
        EXPECT_EQ(vpu != nullptr, expected.initializer);
        EXPECT_EQ(vpu != nullptr && vpu->getDmaBufferInfo() != nullptr, expected.buffer);
        EXPECT_EQ(manager.isVpuActive(), expected.initializer);

        bool committed = false;
        during(Phase::Votes, [&] {
            EXPECT_TRUE(manager.addResource(resource));
            manager.updateBitrate(1, {400000, 0});  // 390.8 M cycles: a 400 MHz floor
            committed = manager.commitResources();
        });
        EXPECT_EQ(manager.getClockRate(), expected.clockAfterVotes);
        EXPECT_EQ(committed, expected.commitResult);
        {
            const zq7sim::VpuSimState sim = zq7sim::vpuSimState();
            // One bandwidth vote per commit, reaching the driver only while a VPU is active.
            EXPECT_EQ(sim.calls[zq7sim::index(VpuOp::SetBandwidth)],
                      expected.initializer ? 2u : 0u);
            EXPECT_EQ(sim.readAvgKbps, expected.bandwidthAccepted ? 10u : 0u);
            EXPECT_EQ(sim.writePeakKbps, expected.bandwidthAccepted ? 40u : 0u);
        }

        during(Phase::Coredump, [&] { manager.triggerVpuReset("fault row"); });
        {
            const zq7sim::VpuSimState sim = zq7sim::vpuSimState();
            EXPECT_EQ(sim.calls[zq7sim::index(VpuOp::Coredump)], expected.coredumpCalls);
            EXPECT_EQ(sim.coredumps, expected.coredumpsWritten);
            if (expected.coredumpCalls > 0) {
                EXPECT_EQ(sim.lastDumpDesc.size, 6291456u);
                EXPECT_EQ(sim.lastDumpReason, "fault row");
            }
            if (expected.coredumpsWritten > 0) {
                // The VPU state landed in the initializer's own buffer.
                auto buffer = vpu->getDmaBufferInfo();
                ASSERT_NE(buffer, nullptr);
                EXPECT_EQ(std::string(static_cast<const char*>(buffer->virtAddr), 34),
                          "ZQ7 VPU coredump\nreason: fault row");
            }
        }
        EXPECT_EQ(resource->calls(FakeResource::Call::OnVpuReset), expected.resetNotifications);
        if (expected.initializer) {
            EXPECT_EQ(manager.getVpuInitializer(), nullptr) << "no hand-out during a reset";
        }

        during(Phase::Teardown, [&] {
            manager.removeResource(resource);
            manager.updateBitrate(1, {0, 0});
            manager.putVpuInitializer(vpu);
        });
        EXPECT_EQ(vpu, nullptr);
        EXPECT_FALSE(manager.isVpuActive());
        EXPECT_EQ(manager.getClockRate(), expected.clockAfterTeardown);
        EXPECT_EQ(zq7sim::vpuSimState().initialised, expected.vpuUpAfterTeardown);
        EXPECT_EQ(zq7log::initCount() - zq7log::deInitCount(), expected.logStartsLeft);
        EXPECT_EQ(manager.getResourceEntryCount(), 0u);
        manager.unRegisterType(RESOURCE_TYPE_DECODER);

        // Nothing of the faulty life is left: descriptors, mappings, allocators.
        EXPECT_EQ(zq7test::openDescriptorCount(), descriptors);
        EXPECT_EQ(zq7test::bufferMappingCount(), mappings);
        EXPECT_EQ(zq7host::allocatorStats().allocatorsAlive, 0u);

        // With the fault gone the VPU comes back, with its buffer, and goes down again.
        std::shared_ptr<ZQ7VpuInitializer> again = manager.getVpuInitializer();
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->getDmaBufferInfo(), nullptr);
        manager.putVpuInitializer(again);
        EXPECT_FALSE(zq7sim::vpuSimState().initialised);
        EXPECT_EQ(zq7test::openDescriptorCount(), descriptors);
        EXPECT_EQ(zq7test::bufferMappingCount(), mappings);

        EXPECT_EQ(lines(), expected.lines());
    }
};

TEST_F(FaultInjectionTest, everyFaultAtEveryPhaseGivesItsStateAndMessagesAndLeaksNothing) {
    int injected = 0;
    for (int p = 0; p < static_cast<int>(Phase::Count); p++) {
        for (int f = 0; f < static_cast<int>(Fault::Count); f++) {
            const Phase phase = static_cast<Phase>(p);
            const Fault fault = static_cast<Fault>(f);
            Outcome expected;
            for (const Row& row : effectiveRows()) {
                if (row.phase == phase && row.fault == fault) row.changes(expected);
            }
            live(phase, fault, expected);
            injected++;
        }
    }
    std::printf("faults injected: %d (%zu with an effect)\n", injected, effectiveRows().size());
}

}  // namespace
