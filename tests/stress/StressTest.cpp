// Sixteen threads drive one resource manager, the shared VPU initializer and three trace objects
// at once for a bounded time; afterwards the manager, the simulated VPU, the trace output and the
// process (descriptors, buffer mappings, threads) must be as consistent as if the calls had come
// one by one. Meant for the plain build and, above all, for the ASan and TSan builds.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BufferAllocator/BufferAllocatorControl.h"
#include "FakeResource.h"
#include "ReportText.h"
#include "StressTrace.h"
#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7VpuInitializer.h"
#include "Zq7TestSupport.h"
#include "zq7_log.h"
#include "zq7_log_control.h"
#include "zq7_vpu_sim.h"

namespace {

using zq7test::FakeResource;
using Clock = std::chrono::steady_clock;

// How long the threads run. Every thread also stops early once it has done its share, so a slow
// (sanitized, emulated) build does less work rather than taking longer. What the end check needs
// to have happened is done by construction, however late the threads get going: each thread
// does its first round whatever the time, and the reset thread's own component holds the VPU
// through kWitnessedResets of the resets.
constexpr auto kRunTime = std::chrono::milliseconds(1500);
constexpr int kComponentThreads = 8;
constexpr uint64_t kMaxLifetimesPerComponentThread = 4000;
constexpr uint64_t kWitnessedResets = 2;
constexpr int32_t kWitnessId = 99000000;

const std::string kDumpBegin = std::string(zq7test::kReportBegin) + "\n";
const std::string kDumpEnd = std::string(zq7test::kReportEnd) + "\n";

// The lines a resource report is made of, with the fakes' descriptions of this test.
bool isReportLine(const std::string& line) {
    static const std::regex kLine(
            "Beginning of dump -- ZQ7ComponentStore: VPU Resources|"
            "  Active VPU components:|"
            "|"
            "    NONE|"
            "stress component [0-9]+|"
            "  VPU Status:|"
            "    Dynamic clock scaling: (enabled|disabled)|"
            "    VPU Frequency \\(Hz\\): [0-9]+|"
            "    VPU Total PPS: [0-9]+|"
            "    VPU Total (Read|Write) BW \\(Kbps\\): [0-9]+/[0-9]+ \\(average/peak\\)|"
            "End of dump -- ZQ7ComponentStore: VPU Resources");
    return std::regex_match(line, kLine);
}

// What the process starts once and keeps (the tracing connection; in sanitizer builds the
// runtime's background thread and its symbolizer, which a suppressed report starts), started
// before the test takes its baseline.
void warmUpProcess() {
    stresstrace::warmUp();
    zq7test::startSanitizerSymbolizer();
}

// What each open descriptor refers to, for the failure message.
std::string describeDescriptors() {
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return out;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) continue;
        out += std::string(entry->d_name) + " -> " + target + "\n";
    }
    closedir(dir);
    return out;
}

// What a codec component holds of the VPU: its reference to the shared initializer. The reset
// callback and the component's own thread both give it back, so it has a lock of its own, taken
// only around the manager's initializer calls (which take mVpuLock alone).
struct VpuHold {
    std::mutex lock;
    std::shared_ptr<ZQ7VpuInitializer> initializer;  // guarded by lock

    void take(ZQ7ResourceManager& manager) {
        std::lock_guard<std::mutex> guard(lock);
        if (!initializer) initializer = manager.getVpuInitializer();
    }
    void giveBack(ZQ7ResourceManager& manager) {
        std::lock_guard<std::mutex> guard(lock);
        manager.putVpuInitializer(initializer);
    }
    bool holds() {
        std::lock_guard<std::mutex> guard(lock);
        return initializer != nullptr;
    }
};

struct Counters {
    std::atomic<uint64_t> operations{0};
    std::atomic<uint64_t> lifetimes{0};
    std::atomic<uint64_t> registrationsRefused{0};
    std::atomic<uint64_t> initializersObtained{0};
    std::atomic<uint64_t> initializersRefused{0};
    std::atomic<uint64_t> resetsTriggered{0};
    std::atomic<uint64_t> givenBackFromReset{0};
    std::atomic<uint64_t> dumps{0};
    std::atomic<uint64_t> abandoned{0};
    std::atomic<uint64_t> admissionsRefused{0};
};

class StressTest : public zq7test::Zq7Test {
  protected:
    void SetUp() override {
        Zq7Test::SetUp();
        // Warnings and info lines (refusals, dumps to the log, resets) stay on; the debug lines
        // of every commit would only fill the capture.
        gMinLogSev = 2;
    }

    bool running() const { return Clock::now() < mDeadline; }
    void count() { mCounters.operations.fetch_add(1, std::memory_order_relaxed); }

    // One codec instance after another: register, take the VPU, add a resource, run a few
    // frames' worth of updates and commits, then take it all down again.
    void componentThread(int thread) {
        const ZQ7ResourceType kinds[] = {RESOURCE_TYPE_DECODER, RESOURCE_TYPE_ENCODER,
                                         RESOURCE_TYPE_SECURE};
        for (uint64_t n = 0; n == 0 || (running() && n < kMaxLifetimesPerComponentThread); n++) {
            const ZQ7ResourceType kind = kinds[(thread + n) % 3];
            const int32_t id = thread * 1000000 + static_cast<int32_t>(n);
            const bool registered = mManager.registerType(kind);
            count();
            if (!registered) mCounters.registrationsRefused++;

            auto hold = std::make_shared<VpuHold>();
            hold->take(mManager);
            count();
            if (hold->holds()) {
                mCounters.initializersObtained++;
            } else {
                mCounters.initializersRefused++;
            }

            auto resource = std::make_shared<FakeResource>(id);
            resource->setPps(20000000 + 1000 * thread);
            resource->setReadBW(100 + thread, 200 + thread);
            resource->setWriteBW(50 + thread, 80 + thread);
            // Now and then one instance alone asks for more than the VPU has: a refused admission.
            resource->setPixelRate(n % 17 == 3 ? 1100000000u : 30000000u);
            resource->setInternalMemory(1000);
            resource->setCanUseLowOpp(thread % 2 == 0);
            resource->setDumpText("stress component " + std::to_string(id));
            // A component gives its initializer back as soon as it hears of a reset.
            ZQ7ResourceManager* manager = &mManager;
            Counters* counters = &mCounters;
            std::weak_ptr<VpuHold> weakHold = hold;
            resource->setOnVpuReset([manager, counters, weakHold] {
                if (auto h = weakHold.lock()) {
                    if (h->holds()) counters->givenBackFromReset++;
                    h->giveBack(*manager);
                }
            });

            const bool twice = n % 7 == 0;
            EXPECT_TRUE(mManager.addResource(resource)) << "live resource " << id;
            if (twice) {
                EXPECT_TRUE(mManager.addResource(resource)) << "second entry of " << id;
            }
            count();
            mManager.updateIdle(id, n % 3 == 0);
            mManager.updateBitrate(id, {static_cast<uint32_t>(160000 + 10 * thread),
                                        n % 5 == 0 ? getVP9PreEntFwInCycle() : 0u});
            mManager.commitResources();
            const int32_t admission = mManager.validateAvailableResources();
            EXPECT_TRUE(admission == 0 || admission == 12) << "admission result " << admission;
            if (admission != 0) mCounters.admissionsRefused++;
            mManager.updateIdle(id, false);
            mManager.commitResources();
            mManager.updateBitrate(id, {static_cast<uint32_t>(170000 + 10 * thread), 0});
            count();

            if (n % 11 == 5) {
                // The owner lets go without removing: the entry expires and a later operation
                // cleans it.
                resource.reset();
                mCounters.abandoned++;
            } else {
                mManager.removeResource(resource);
                if (twice) mManager.removeResource(resource);
            }
            mManager.updateBitrate(id, {0, 0});
            mManager.eraseIdle(id);
            if (n % 13 == 0) hold->take(mManager);  // a second try after a reset
            hold->giveBack(mManager);
            if (registered) mManager.unRegisterType(kind);
            count();
            mCounters.lifetimes++;
        }
    }

    // Registers as many instances as it can (past the secure and the total limit), then gives
    // them all back.
    void registrationThread() {
        do {
            std::vector<ZQ7ResourceType> held;
            for (int i = 0; i < 40; i++) {
                const ZQ7ResourceType kind =
                        i % 2 == 0 ? RESOURCE_TYPE_SECURE : RESOURCE_TYPE_DECODER;
                if (mManager.registerType(kind)) {
                    held.push_back(kind);
                } else {
                    mCounters.registrationsRefused++;
                }
                count();
            }
            EXPECT_LE(held.size(), 32u) << "registrations held at once by one thread";
            mManager.isEncoderPresent();
            for (ZQ7ResourceType kind : held) mManager.unRegisterType(kind);
            count();
        } while (running());
    }

    // Resets the VPU now and then: once the component threads have made some progress. Every
    // fourth reset, and at least kWitnessedResets in all, comes while a component of this thread
    // holds the VPU, which it must give back from the notification.
    void resetThread() {
        uint64_t last = 0;
        uint64_t witnessed = 0;
        while (running() || witnessed < kWitnessedResets) {
            const uint64_t now = mCounters.lifetimes.load();
            if (running() && now < last + 25) {
                std::this_thread::yield();
                continue;
            }
            last = now;
            if (mCounters.resetsTriggered % 4 == 0 || !running()) {
                witnessedReset();
                witnessed++;
            } else {
                mManager.triggerVpuReset("stress reset " +
                                         std::to_string(mCounters.resetsTriggered++));
            }
            count();
        }
    }

    // A component that takes the VPU (waiting while a reset instance is still held elsewhere),
    // adds its resource, resets the VPU and removes the resource again.
    void witnessedReset() {
        auto hold = std::make_shared<VpuHold>();
        auto resource = std::make_shared<FakeResource>(kWitnessId);
        resource->setDumpText("stress component " + std::to_string(kWitnessId));
        bool gaveBack = false;
        resource->setOnVpuReset([this, hold, &gaveBack] {
            gaveBack = hold->holds();
            hold->giveBack(mManager);
        });
        for (hold->take(mManager); !hold->holds(); hold->take(mManager)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(mManager.addResource(resource));
        mManager.triggerVpuReset("stress reset " + std::to_string(mCounters.resetsTriggered++));
        EXPECT_TRUE(gaveBack) << "the notification reached the component holding the VPU";
        if (gaveBack) mCounters.givenBackFromReset++;
        mManager.removeResource(resource);
        hold->giveBack(mManager);
    }

    // Dumps the report into a pipe and reads it back whole each time.
    void dumpThread() {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        do {
            mManager.dumpResources(fds[1], false);
            count();
            std::string report;
            char chunk[4096];
            ssize_t got;
            while ((got = read(fds[0], chunk, sizeof(chunk))) > 0) report.append(chunk, got);
            mCounters.dumps++;
            ASSERT_EQ(report.rfind(kDumpBegin, 0), 0u) << report;
            ASSERT_GE(report.size(), kDumpEnd.size()) << report;
            ASSERT_EQ(report.compare(report.size() - kDumpEnd.size(), std::string::npos, kDumpEnd),
                      0)
                    << report;
            // Every line is one of the report's own, or one fake's description, whole: never
            // torn, interleaved with another dump or left from an earlier one.
            std::istringstream lines(report);
            std::string line;
            while (std::getline(lines, line)) {
                EXPECT_TRUE(isReportLine(line)) << "line \"" << line << "\" in\n" << report;
            }
        } while (running());
        close(fds[0]);
        close(fds[1]);
    }

    // Flips idle flags and bitrates of ids that may or may not be live, and commits.
    void flipperThread() {
        for (uint32_t n = 0; running(); n++) {
            const int32_t id = static_cast<int32_t>((n % kComponentThreads) * 1000000 + n % 50);
            mManager.updateIdle(id, n % 2 == 0);
            mManager.updateBitrate(id, {n % 4 == 0 ? 0u : 160000u + n % 100, 0});
            if (n % 4 == 1) mManager.commitResources();
            mManager.eraseIdle(id);
            mManager.updateBitrate(id, {0, 0});
            count();
        }
    }

    ZQ7ResourceManager mManager;
    Counters mCounters;
    Clock::time_point mDeadline;
};

TEST_F(StressTest, sixteenThreadsLeaveManagerVpuTraceAndProcessConsistent) {
    warmUpProcess();
    const int descriptorsBefore = zq7test::openDescriptorCount();
    const int bufferMappingsBefore = zq7test::bufferMappingCount();
    const int threadsBefore = zq7test::quiescentThreadCount();

    stresstrace::TraceStress trace;
    std::vector<std::thread> threads;
    mDeadline = Clock::now() + kRunTime;
    for (int i = 0; i < kComponentThreads; i++)
        threads.emplace_back([this, i] { componentThread(i); });
    threads.emplace_back([this] { registrationThread(); });
    threads.emplace_back([this] { resetThread(); });
    threads.emplace_back([this] { dumpThread(); });
    threads.emplace_back([this] { flipperThread(); });
    for (int i = 0; i < stresstrace::kFeederThreads; i++) {
        threads.emplace_back(
                [this, &trace, i] { trace.feeder(i, mDeadline, mCounters.operations); });
    }
    threads.emplace_back([this, &trace] { trace.recorder(mDeadline, mCounters.operations); });
    ASSERT_EQ(threads.size(), 16u);
    for (auto& thread : threads) thread.join();

    // The run did what it is meant to: every kind of operation happened, resets hit live VPUs
    // and components gave their initializer back from the notification (these happen by
    // construction; the component threads' own give-backs are counted too, but depend on timing).
    EXPECT_GT(mCounters.lifetimes.load(), 0u);
    EXPECT_GT(mCounters.resetsTriggered.load(), 0u);
    EXPECT_GT(mCounters.givenBackFromReset.load(), 0u);
    EXPECT_GT(mCounters.registrationsRefused.load(), 0u);
    EXPECT_GT(mCounters.dumps.load(), 0u);

    // Counters and lists: every registration was given back, every entry removed or expired.
    for (ZQ7ResourceType kind :
         {RESOURCE_TYPE_DECODER, RESOURCE_TYPE_ENCODER, RESOURCE_TYPE_SECURE}) {
        EXPECT_EQ(mManager.getTypeCount(kind), 0u) << "kind " << kind;
    }
    EXPECT_FALSE(mManager.isEncoderPresent());
    EXPECT_TRUE(mManager.commitResources());  // also cleans the abandoned entries
    EXPECT_EQ(mManager.getResourceEntryCount(), 0u);
    // Every report was forgotten: any one left (each is over 150 M cycles) would lift the floor
    // above row 0.
    EXPECT_EQ(mManager.getClockRateBitrate(), 150000000u);

    // The VPU: down, every bring-up torn down once, one coredump at most per reset.
    EXPECT_FALSE(mManager.isVpuActive());
    const zq7sim::VpuSimState sim = zq7sim::vpuSimState();
    EXPECT_FALSE(sim.initialised);
    EXPECT_GT(sim.calls[zq7sim::index(zq7sim::VpuOp::Init)], 1u)
            << "the VPU came back after resets";
    EXPECT_EQ(sim.calls[zq7sim::index(zq7sim::VpuOp::Init)],
              sim.calls[zq7sim::index(zq7sim::VpuOp::DeInit)]);
    EXPECT_EQ(zq7log::initCount(), zq7log::deInitCount());
    EXPECT_GT(sim.coredumps, 0u);
    EXPECT_LE(sim.coredumps, mCounters.resetsTriggered.load());
    EXPECT_LE(sim.coredumps, sim.calls[zq7sim::index(zq7sim::VpuOp::Init)]);
    EXPECT_EQ(zq7host::allocatorStats().allocatorsAlive, 0u);

    // After the storm the manager still computes from scratch: one fresh instance, reusing an id
    // that was idle before (its flag was erased), selects the row its load calls for and both
    // votes reach the driver.
    {
        auto vpu = mManager.getVpuInitializer();
        ASSERT_NE(vpu, nullptr);
        auto resource = std::make_shared<FakeResource>(0);
        resource->setPps(125337600);  // row 1 on one core
        resource->setReadBW(11, 22);
        resource->setWriteBW(33, 44);
        ASSERT_TRUE(mManager.addResource(resource));
        EXPECT_EQ(mManager.getClockRate(), 300000000u);
        const zq7sim::VpuSimState after = zq7sim::vpuSimState();
        EXPECT_EQ(after.clockHz, 300000000u);
        EXPECT_EQ(after.readAvgKbps, 11u);
        EXPECT_EQ(after.readPeakKbps, 22u);
        EXPECT_EQ(after.writeAvgKbps, 33u);
        EXPECT_EQ(after.writePeakKbps, 44u);
        mManager.removeResource(resource);
        mManager.putVpuInitializer(vpu);
        EXPECT_FALSE(mManager.isVpuActive());
    }

    // The trace: every event written belongs to a record that was handed over, none twice, and
    // a record accepted and drained within one recording has all its events in that recording.
    trace.check();
    EXPECT_EQ(ZQ7Trace::VCoreThread::liveWorkers(), 0u) << "workers outlived their trace object";

    const uint64_t operations = mCounters.operations.load();
    std::printf(
            "stress: %zu threads, %llu operations, %llu component lifetimes, %llu resets, "
            "%llu initializers given back from onVpuReset, %llu dumps, %s\n",
            threads.size(), static_cast<unsigned long long>(operations),
            static_cast<unsigned long long>(mCounters.lifetimes.load()),
            static_cast<unsigned long long>(mCounters.resetsTriggered.load()),
            static_cast<unsigned long long>(mCounters.givenBackFromReset.load()),
            static_cast<unsigned long long>(mCounters.dumps.load()), trace.summary().c_str());
    RecordProperty("operations", std::to_string(operations));

    // The process: nothing left open, mapped or running.
    EXPECT_EQ(zq7test::openDescriptorCount(), descriptorsBefore) << describeDescriptors();
    EXPECT_EQ(zq7test::bufferMappingCount(), bufferMappingsBefore);
    EXPECT_TRUE(zq7test::waitForThreadCount(threadsBefore))
            << zq7test::threadCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
