// ZQ7VpuInitializer on its own: the bring-up sequence, the teardown, and every failure on the
// way, with the descriptors and mappings of the process counted before and after.

#include <android-base/properties.h>
#include <android/log.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BufferAllocator/BufferAllocatorControl.h"
#include "CallRecorder.h"
#include "ZQ7Trace.h"
#include "ZQ7VpuInitializer.h"
#include "Zq7TestSupport.h"
#include "zq7_log.h"
#include "zq7_log_control.h"
#include "zq7_vpu_sim.h"

namespace {

using zq7sim::index;
using zq7sim::VpuOp;
using zq7test::driverCalls;

// Runs ZQ7VpuInitializer against a simulated VPU driver, a host buffer allocator and a captured
// log, and checks both what it reports and what it leaves behind. Where teardown matters, the
// initializer lives in an inner block, so its destructor has run by the time the checks after the
// block do. The simulator counters, the log level, the trace base and the "ro.debuggable" property
// are shared by the whole process. The fixture therefore sets starting values, and table-driven
// tests reset whatever they compare before each case. Faults are armed right before the
// construction or destruction that is to meet them.
constexpr const char* kTag = "ZQ7_VpuInitializer";
// 6 MiB (6 x 1048576). The expected log text and call strings further down spell the same number
// out, so they must change together with it.
constexpr uint32_t kBufferSize = 6291456;

// Takes the process's descriptor and mapping counts before each test, so that a leak shows up as a
// difference and not as an absolute number that depends on the host.
class VpuInitializerTest : public zq7test::Zq7Test {
  protected:
    void SetUp() override {
        Zq7Test::SetUp();
        android::base::SetProperty("ro.debuggable", "");
        // Non-zero on purpose: bring-up is expected to clear both values, which would go unnoticed
        // if they started at 0.
        ZQ7Trace::mBaseTime = 123456789;
        ZQ7Trace::mBaseTick = 4242;
        // Counted last, after the base fixture's own setup, so that anything it opened belongs to
        // the baseline.
        mFdsBefore = zq7test::openDescriptorCount();
        mMapsBefore = zq7test::bufferMappingCount();
    }
    void TearDown() override {
        // The property outlives the test that set it; a "1" left behind would turn on the firmware
        // log parameters elsewhere.
        android::base::SetProperty("ro.debuggable", "");
        Zq7Test::TearDown();
    }

    size_t logged(const std::string& text, int priority = -1) const {
        return mLog.count(kTag, text, priority);
    }
    // Also usable while an initializer is still alive, provided it holds no coredump buffer.
    // Descriptors and mappings are compared with the baseline, live allocators with zero.
    void expectNothingLeft(const char* when) const {
        EXPECT_EQ(zq7test::openDescriptorCount(), mFdsBefore) << "descriptors " << when;
        EXPECT_EQ(zq7test::bufferMappingCount(), mMapsBefore) << "mappings " << when;
        EXPECT_EQ(zq7host::allocatorStats().allocatorsAlive, 0u) << "allocator " << when;
    }

    int mFdsBefore = 0;
    int mMapsBefore = 0;
};

TEST_F(VpuInitializerTest, bringUpInitialisesTheVpuAndMapsASharedCoredumpBuffer) {
    // Declared outside the block so that this reference outlives the initializer and shows what
    // teardown does to the shared record.
    std::shared_ptr<VpuDumpBufferInfo> buffer;
    {
        bool ok = false;
        ZQ7VpuInitializer initializer(ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(initializer.isInited());
        EXPECT_TRUE(initializer.isProductIdIs4());  // the simulator reports product 4

        // A snapshot by value: it does not follow later driver calls, so the state is fetched
        // again after teardown.
        zq7sim::VpuSimState sim = zq7sim::vpuSimState();
        EXPECT_TRUE(sim.initialised);
        EXPECT_EQ(sim.calls[index(VpuOp::Memset)], 1u);
        EXPECT_EQ(sim.calls[index(VpuOp::Init)], 1u);
        EXPECT_EQ(sim.calls[index(VpuOp::GetVersionInfo)], 1u);
        EXPECT_EQ(sim.calls[index(VpuOp::DeInit)], 0u);
        EXPECT_EQ(sim.lastCoreIdx, 0u);
        EXPECT_EQ(zq7log::initCount(), 1u);
        EXPECT_EQ(zq7log::deInitCount(), 0u);
        EXPECT_EQ(logged("VPU revision " +
                                 std::to_string(static_cast<int>(zq7sim::kDefaultRevision)) +
                                 " productId 4",
                         ANDROID_LOG_INFO),
                  1u);
        // SetUp stored 123456789 and 4242, so zeroes here prove that the bring-up cleared them.
        EXPECT_EQ(ZQ7Trace::mBaseTime, 0u);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 0u);

        zq7host::AllocatorStats alloc = zq7host::allocatorStats();
        EXPECT_EQ(alloc.allocCalls, 1u);
        EXPECT_EQ(alloc.lastHeapName, "system");
        EXPECT_EQ(alloc.lastLength, kBufferSize);
        EXPECT_EQ(alloc.lastFlags, 0u);
        EXPECT_EQ(alloc.allocatorsAlive, 0u) << "the allocator goes at the end of construction";

        buffer = initializer.getDmaBufferInfo();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer, initializer.getDmaBufferInfo()) << "a copy of the same record";
        EXPECT_EQ(buffer->size, kBufferSize);
        ASSERT_GE(buffer->fd, 0);
        ASSERT_NE(buffer->virtAddr, nullptr);
        // Exactly one more of each: whatever else the bring-up may have opened or mapped must be
        // gone by the end of construction.
        EXPECT_EQ(zq7test::openDescriptorCount(), mFdsBefore + 1);
        EXPECT_EQ(zq7test::bufferMappingCount(), mMapsBefore + 1);

        // Read-write over the whole length, and shared: what is written through the mapping is
        // what the descriptor holds.
        char* bytes = static_cast<char*>(buffer->virtAddr);
        // Touches both ends of the buffer, offsets 0 to 3 and 6291455, so a mapping shorter than
        // the buffer would not pass.
        std::memcpy(bytes, "head", 4);
        bytes[kBufferSize - 1] = 'z';
        char head[4] = {};
        char tail = 0;
        // Reads through the descriptor at explicit offsets, independent of the mapping and of the
        // file position.
        ASSERT_EQ(pread(buffer->fd, head, sizeof(head), 0), 4);
        ASSERT_EQ(pread(buffer->fd, &tail, 1, kBufferSize - 1), 1);
        // The four bytes have no terminating null, hence the explicit length.
        EXPECT_EQ(std::string(head, 4), "head");
        EXPECT_EQ(tail, 'z');
        EXPECT_TRUE(mLog.lines(kTag).size() == 1u) << "only the version line on success";
    }
    // Fetched after the destructor ran; the earlier snapshot still says initialised.
    zq7sim::VpuSimState sim = zq7sim::vpuSimState();
    EXPECT_FALSE(sim.initialised);
    EXPECT_EQ(sim.calls[index(VpuOp::DeInit)], 1u);
    EXPECT_EQ(zq7log::deInitCount(), 1u);
    expectNothingLeft("after teardown");
    // The copy outlived the initializer: it no longer names the closed descriptor or the
    // removed mapping.
    EXPECT_EQ(buffer->fd, -1);
    EXPECT_EQ(buffer->virtAddr, nullptr);
    // Teardown clears only the descriptor and the address in the shared record; the size stays
    // readable for a remaining holder.
    EXPECT_EQ(buffer->size, kBufferSize);
}

// Both words need a debuggable build and a non-zero gLogFw. The UART word is a flag, not a copy:
// gUartThread 7 gives 1, and with gLogFw 0 it stays 0 even when gUartThread is 1.
TEST_F(VpuInitializerTest, parameterRecordCarriesTheFirmwareLogOnlyOnDebuggableBuilds) {
    struct Case {
        const char* name;
        const char* debuggable;  // value of "ro.debuggable"
        uint32_t logFw;
        uint32_t uartThread;
        uint32_t word0;  // expected
        uint32_t word4;
    } cases[] = {
            {"property unset", "", 5, 1, 0, 0},
            {"not debuggable", "0", 5, 1, 0, 0},
            {"not debuggable, false", "false", 3, 0, 0, 0},
            {"debuggable, no firmware log", "1", 0, 1, 0, 0},
            {"debuggable, firmware log", "1", 5, 0, 5, 0},
            {"debuggable, firmware log via UART thread", "1", 5, 7, 5, 1},
            {"debuggable as 'true', widest value", "true", 0xffffffffu, 1, 0xffffffffu, 1},
            {"not a bool", "maybe", 5, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Drops the parameter record of the previous case, which could otherwise be mistaken for
        // this one's.
        zq7sim::vpuSimReset();
        android::base::SetProperty("ro.debuggable", c.debuggable);
        gLogFw = c.logFw;
        gUartThread = c.uartThread;
        {
            bool ok = false;
            ZQ7VpuInitializer initializer(ok);
            ASSERT_TRUE(ok) << c.name;
        }
        zq7sim::VpuSimState sim = zq7sim::vpuSimState();
        // Five of the eight cases expect two zeroes, which a record that was never received could
        // match as well.
        ASSERT_TRUE(sim.haveInitParam) << c.name;
        EXPECT_EQ(sim.lastInitParam.fwLogSetting, c.word0) << c.name;
        EXPECT_EQ(sim.lastInitParam.reserved1, 0u) << c.name;
        EXPECT_EQ(sim.lastInitParam.enable, 1u) << c.name;
        EXPECT_EQ(sim.lastInitParam.reserved3, 0u) << c.name;
        EXPECT_EQ(sim.lastInitParam.fwLogToUartThread, c.word4) << c.name;
    }
}

TEST_F(VpuInitializerTest, logValuesAreReadAfterTheLoggingLibraryStarted) {
    // The host logging library takes its values from the environment when InitLog runs: only a
    // read made after InitLog sees them.
    android::base::SetProperty("ro.debuggable", "1");
    // Starting from 0, the 9 and the 1 expected below can only have come from the environment.
    gLogFw = 0;
    gUartThread = 0;
    setenv("ZQ7_LOG_FW", "9", 1);
    setenv("ZQ7_LOG_UART", "1", 1);
    {
        bool ok = false;
        ZQ7VpuInitializer initializer(ok);
        EXPECT_TRUE(ok);
    }
    // Removed before the checks, since the environment is process-wide and a later InitLog would
    // pick the values up again.
    unsetenv("ZQ7_LOG_FW");
    unsetenv("ZQ7_LOG_UART");
    EXPECT_EQ(zq7sim::vpuSimState().lastInitParam.fwLogSetting, 9u);
    EXPECT_EQ(zq7sim::vpuSimState().lastInitParam.fwLogToUartThread, 1u);
}

// Status 12 from VPU_Init means that the VPU is already up. It gives a warning instead of an
// error, and the rest of the bring-up runs as usual.
TEST_F(VpuInitializerTest, vpuAlreadyInitialisedCountsAsSuccess) {
    VpuInitParam earlier = {};
    ASSERT_EQ(VPU_Init(&earlier, 0), 0);  // someone brought the VPU up before us
    {
        bool ok = false;
        ZQ7VpuInitializer initializer(ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(initializer.isInited());
        EXPECT_EQ(logged("vpu init called before", ANDROID_LOG_WARN), 1u);
        EXPECT_EQ(driverCalls(VpuOp::GetVersionInfo), 1u);
        EXPECT_TRUE(initializer.isProductIdIs4());
        EXPECT_EQ(ZQ7Trace::mBaseTime, 0u);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 0u);
        EXPECT_NE(initializer.getDmaBufferInfo(), nullptr);
        EXPECT_EQ(logged("VPU_Init failed with code 12"), 0u);
    }
    // The initializer shuts the VPU down even though it was not the one that first brought it up.
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u);
    EXPECT_EQ(zq7log::deInitCount(), 1u);
    expectNothingLeft("after teardown");
}

TEST_F(VpuInitializerTest, failedVpuInitSetsUpNothingAndTearsDownNothing) {
    // 11 and 13 are the neighbours of the accepted status 12, and -12 is its negative; none of
    // them may pass as "already initialised".
    const int32_t codes[] = {-1, -12, 1, 11, 13, zq7sim::kStatusInvalidArgument};
    for (int32_t code : codes) {
        const std::string name = "VPU_Init returning " + std::to_string(code);
        // Every counter checked below is an exact number, so each code starts from a fresh
        // simulator, allocator, logging library and log.
        zq7sim::vpuSimReset();
        zq7host::allocatorReset();
        zq7log::reset();
        // The skip line is logged at info level, which needs a severity setting of at least 2 (see
        // linesFollowTheLogLevel).
        gMinLogSev = 4;
        mLog.clear();
        // Two different non-zero values, so that both a reset and a mix-up of the two would show.
        ZQ7Trace::mBaseTime = 77;
        ZQ7Trace::mBaseTick = 88;
        zq7sim::vpuSimFailOnce(VpuOp::Init, code);
        {
            bool ok = true;  // the constructor must write false itself
            ZQ7VpuInitializer initializer(ok);
            EXPECT_FALSE(ok) << name;
            EXPECT_FALSE(initializer.isInited()) << name;
            EXPECT_FALSE(initializer.isProductIdIs4()) << name;
            EXPECT_EQ(initializer.getDmaBufferInfo(), nullptr) << name;
            EXPECT_EQ(
                    logged("VPU_Init failed with code " + std::to_string(code), ANDROID_LOG_ERROR),
                    1u)
                    << name;
            EXPECT_EQ(driverCalls(VpuOp::GetVersionInfo), 0u) << name;
            EXPECT_EQ(zq7host::allocatorStats().allocCalls, 0u) << name;
            EXPECT_EQ(zq7host::allocatorStats().allocatorsAlive, 0u) << name;
            EXPECT_EQ(ZQ7Trace::mBaseTime, 77u) << name << ": trace base untouched";
            EXPECT_EQ(ZQ7Trace::mBaseTick, 88u) << name << ": trace base untouched";
            // The logging library starts before VPU_Init is tried, so it is counted even though
            // the bring-up failed.
            EXPECT_EQ(zq7log::initCount(), 1u) << name;
        }
        // Written by the destructor, hence checked after the block. The driver and the logging
        // library get no shutdown call on this path.
        EXPECT_EQ(logged("skip because VPU is not inited", ANDROID_LOG_INFO), 1u) << name;
        EXPECT_EQ(driverCalls(VpuOp::DeInit), 0u) << name;
        EXPECT_EQ(zq7log::deInitCount(), 0u) << name;
        expectNothingLeft(name.c_str());
    }
}

// The coredump buffer is optional: without it construction still reports success, getDmaBufferInfo
// returns null, and teardown still shuts down the driver and the logging library.
TEST_F(VpuInitializerTest, coredumpBufferFailureLeavesAUsableVpuWithoutBuffer) {
    struct Case {
        const char* name;
        zq7host::AllocFault fault;
        const char* message;
    } cases[] = {
            {"allocation fails", zq7host::AllocFault::Fail,
             "allocate coredump buf with size 6291456 fails"},
            {"mapping fails", zq7host::AllocFault::Unmappable, "Failed to mmap dma to virt_addr"},
    };
    for (const Case& c : cases) {
        zq7sim::vpuSimReset();
        zq7host::allocatorReset();
        zq7log::reset();
        gMinLogSev = 4;
        mLog.clear();
        // Armed after the allocator reset and anew for each case, so that the single allocation of
        // this bring-up meets it.
        zq7host::allocatorFaultOnce(c.fault, -12);
        {
            bool ok = false;
            ZQ7VpuInitializer initializer(ok);
            EXPECT_TRUE(ok) << c.name;
            EXPECT_TRUE(initializer.isInited()) << c.name;
            EXPECT_EQ(initializer.getDmaBufferInfo(), nullptr) << c.name;
            EXPECT_EQ(logged(c.message, ANDROID_LOG_ERROR), 1u) << c.name;
            EXPECT_EQ(zq7host::allocatorStats().allocCalls, 1u) << c.name;
            // The refused descriptor is closed at once, not at teardown.
            expectNothingLeft(c.name);
        }
        EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u) << c.name;
        EXPECT_EQ(zq7log::deInitCount(), 1u) << c.name;
        EXPECT_FALSE(zq7sim::vpuSimState().initialised) << c.name;
        expectNothingLeft(c.name);
    }
}

// Orders the platform fixes: the trace base is cleared before the coredump buffer is allocated,
// and the buffer is unmapped before its descriptor is closed, both before the driver goes.
TEST_F(VpuInitializerTest, theCoredumpBufferComesAfterTheTraceBaseAndIsUnmappedBeforeItIsClosed) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char* name;
        zq7host::AllocFault fault;
        Calls bringUp;
        Calls teardown;
    };
    // A failed mapping moves the close from teardown into bring-up, and a failed allocation leaves
    // nothing to close. In both cases only VPU_DeInit remains for teardown.
    const Case cases[] = {
            {"a buffer",
             zq7host::AllocFault::None,
             {"ZQ7Trace::resetBase []", "BufferAllocator::Alloc system 6291456 []",
              "mmap coredump buffer []"},
             {"munmap coredump buffer []", "close coredump buffer []", "VPU_DeInit []"}},
            {"mapping fails",
             zq7host::AllocFault::Unmappable,
             {"ZQ7Trace::resetBase []", "BufferAllocator::Alloc system 6291456 []",
              "mmap coredump buffer failed []", "close coredump buffer []"},
             {"VPU_DeInit []"}},
            {"allocation fails",
             zq7host::AllocFault::Fail,
             {"ZQ7Trace::resetBase []", "BufferAllocator::Alloc system 6291456 []"},
             {"VPU_DeInit []"}},
    };
    // Narrows the recording to the calls whose order matters here, so that anything else recorded
    // cannot upset the exact comparison.
    const auto bufferCalls = [](const zq7test::CallRecorder& recorder) {
        return recorder.calls({"ZQ7Trace::resetBase", "BufferAllocator::", "mmap", "munmap",
                               "close", "VPU_DeInit"});
    };
    for (const Case& c : cases) {
        // The simulator needs no reset: the previous case's teardown has already shut the VPU
        // down, and no driver call counts are compared.
        zq7host::allocatorReset();
        zq7host::allocatorFaultOnce(c.fault, -12);
        // Created before the initializer and outside its block, so that it sees both the
        // constructor's and the destructor's calls.
        zq7test::CallRecorder recorder;
        {
            bool ok = false;
            ZQ7VpuInitializer initializer(ok);
            ASSERT_TRUE(ok) << c.name;
            EXPECT_EQ(bufferCalls(recorder), c.bringUp) << c.name << ": bring-up";
            // Separates the phases: what is recorded from here on belongs to teardown.
            recorder.clear();
        }
        EXPECT_EQ(bufferCalls(recorder), c.teardown) << c.name << ": teardown";
        expectNothingLeft(c.name);
    }
}

TEST_F(VpuInitializerTest, failedDeInitIsLoggedAndTheTeardownGoesOn) {
    {
        bool ok = false;
        ZQ7VpuInitializer initializer(ok);
        ASSERT_TRUE(ok);
        ASSERT_NE(initializer.getDmaBufferInfo(), nullptr);
        // Armed as the last step in the block, so the destructor's VPU_DeInit is the call that
        // fails.
        zq7sim::vpuSimFailOnce(VpuOp::DeInit, -5);
    }
    EXPECT_EQ(logged("VPU_DeInit failed with code -5", ANDROID_LOG_ERROR), 1u);
    // The failed call is not repeated, and the logging library and the buffer are still released.
    EXPECT_EQ(driverCalls(VpuOp::DeInit), 1u);
    EXPECT_EQ(zq7log::deInitCount(), 1u);
    expectNothingLeft("after a failed VPU_DeInit");
}

// The whole 32-bit id counts: 0x104 is 260, whose low byte is 4, so a comparison cut to 8 bits
// would wrongly accept it.
TEST_F(VpuInitializerTest, productIdIs4OnlyWhenTheDriverReportsIt) {
    struct Case {
        const char* name;
        uint32_t productId;
        int32_t versionStatus;  // injected into VPU_GetVersionInfo; 0 for none
        bool expected;
        const char* line;
    } cases[] = {
            {"product 4", 4, 0, true, "VPU revision 7 productId 4"},
            {"product 3", 3, 0, false, "VPU revision 7 productId 3"},
            {"product 0x104", 0x104, 0, false, "VPU revision 7 productId 260"},
            // The status is not examined: the outputs keep their zeroes.
            {"query fails", 4, -5, false, "VPU revision 0 productId 0"},
    };
    for (const Case& c : cases) {
        zq7sim::vpuSimReset();
        mLog.clear();
        zq7sim::vpuSimSetVersion(7, c.productId);
        if (c.versionStatus != 0) zq7sim::vpuSimFailOnce(VpuOp::GetVersionInfo, c.versionStatus);
        bool ok = false;
        // Destroyed at the end of each pass, before the next case resets the simulator.
        ZQ7VpuInitializer initializer(ok);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(initializer.isProductIdIs4(), c.expected) << c.name;
        EXPECT_EQ(logged(c.line, ANDROID_LOG_INFO), 1u) << c.name;
    }
}

// Errors appear at every tested level, warnings from 1 and info lines from 2. The two blocks
// together give one warning, two info lines and two errors when nothing is held back.
TEST_F(VpuInitializerTest, linesFollowTheLogLevel) {
    struct Case {
        uint32_t minLogSev;
        size_t warnings;  // "vpu init called before"
        size_t infos;     // the version line and the skip line
        size_t errors;    // "VPU_Init failed ..." and the buffer failure
    } cases[] = {{0, 0, 0, 2}, {1, 1, 0, 2}, {2, 1, 2, 2}, {4, 1, 2, 2}};
    for (const Case& c : cases) {
        const std::string name = "gMinLogSev " + std::to_string(c.minLogSev);
        zq7sim::vpuSimReset();
        mLog.clear();
        {
            // A bring-up over an already initialised VPU, with no coredump buffer ...
            VpuInitParam earlier = {};
            ASSERT_EQ(VPU_Init(&earlier, 0), 0);
            zq7host::allocatorFaultOnce(zq7host::AllocFault::Fail);
            // Set just before construction and kept for the second block, so both initializers run
            // at the level under test.
            gMinLogSev = c.minLogSev;
            bool ok = false;
            ZQ7VpuInitializer initializer(ok);
        }
        {
            // ... and one that fails.
            zq7sim::vpuSimFailOnce(VpuOp::Init, -1);
            // This bring-up adds the VPU_Init error and, from its destructor, the skip line; the
            // first one adds the allocation error, the warning and the version line.
            bool ok = false;
            ZQ7VpuInitializer initializer(ok);
        }
        size_t warnings = 0, infos = 0, errors = 0;
        // Counts by priority and not by text, so an unexpected extra line also breaks the totals.
        for (const zq7test::LogLine& line : mLog.lines(kTag)) {
            if (line.priority == ANDROID_LOG_WARN) warnings++;
            if (line.priority == ANDROID_LOG_INFO) infos++;
            if (line.priority == ANDROID_LOG_ERROR) errors++;
        }
        EXPECT_EQ(warnings, c.warnings) << name;
        EXPECT_EQ(infos, c.infos) << name;
        EXPECT_EQ(errors, c.errors) << name;
    }
}

}  // namespace
