// The host VPU simulator behaves as the library expects of the driver.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Zq7TestSupport.h"
#include "zq7_vdi_vpu.h"
#include "zq7_vpu_sim.h"

namespace {

using zq7sim::index;
using zq7sim::VpuOp;

// Exercises the simulated VPU through the driver's C calls and compares each status with the state
// the simulator records. Clock votes need a successful VPU_Init first, while the attribute record
// can be read without one. Failures are injected per operation, either for one call or until
// cleared, and calls are counted per operation whether they succeed or not. The tests rely on
// starting with the VPU down and the counters at zero.
class VpuSimulatorTest : public zq7test::Zq7Test {};

TEST_F(VpuSimulatorTest, initTwiceAnswers12UntilDeInit) {
    VpuInitParam param = {};
    param.enable = 1;
    EXPECT_EQ(VPU_Init(&param, 0), 0);
    EXPECT_TRUE(zq7sim::vpuSimState().initialised);
    EXPECT_EQ(VPU_Init(&param, 0), ZQ7_VPU_ALREADY_INITIALISED);
    EXPECT_EQ(VPU_DeInit(0), 0);
    EXPECT_FALSE(zq7sim::vpuSimState().initialised);
    EXPECT_EQ(VPU_Init(&param, 0), 0);
    // Counts the accepted call, the refused repeat and the one after VPU_DeInit.
    EXPECT_EQ(zq7sim::vpuSimState().calls[index(VpuOp::Init)], 3u);
    EXPECT_EQ(zq7sim::vpuSimState().lastInitParam.enable, 1u);
}

TEST_F(VpuSimulatorTest, deInitOfADownVpuFails) {
    EXPECT_LT(VPU_DeInit(0), 0);
}

TEST_F(VpuSimulatorTest, attributeRecordIsReadableBeforeInitWithCoreCountAtOffset40) {
    const VpuAttr* attr = VPU_GetAttr(0);
    ASSERT_NE(attr, nullptr);
    uint32_t cores = 0;
    // Reads by byte offset instead of by field name, which pins the binary layout: moving the
    // field would fail here even though code using the name still compiled. memcpy avoids
    // alignment and aliasing trouble.
    std::memcpy(&cores, reinterpret_cast<const char*>(attr) + 40, sizeof(cores));
    EXPECT_EQ(cores, zq7sim::kDefaultCoreCount);
    zq7sim::vpuSimSetCoreCount(2);
    std::memcpy(&cores, reinterpret_cast<const char*>(VPU_GetAttr(0)) + 40, sizeof(cores));
    EXPECT_EQ(cores, 2u);
    zq7sim::vpuSimSetCoreCount(0);
    // Zero is kept as a real count and is not replaced by the default.
    EXPECT_EQ(VPU_GetAttr(0)->numberOfVCores, 0u);
}

TEST_F(VpuSimulatorTest, votesAreStoredOnlyWhenAccepted) {
    EXPECT_EQ(vdi_set_clock_freq(0, 300000000), zq7sim::kStatusNotInitialised);
    VpuInitParam param = {};
    ASSERT_EQ(VPU_Init(&param, 0), 0);
    EXPECT_EQ(vdi_set_clock_freq(0, 300000000), 0);
    EXPECT_EQ(vdi_set_bandwidth(0, 1, 2, 3, 4), 0);
    zq7sim::vpuSimFailOnce(VpuOp::SetClockFreq, -5);
    EXPECT_EQ(vdi_set_clock_freq(0, 600000000), -5);
    EXPECT_EQ(vdi_set_clock_freq(0, 400000000), 0);  // the injection was for one call only
    zq7sim::vpuSimFailAlways(VpuOp::SetBandwidth, -7);
    EXPECT_EQ(vdi_set_bandwidth(0, 9, 9, 9, 9), -7);
    EXPECT_EQ(vdi_set_bandwidth(0, 8, 8, 8, 8), -7);
    // A status of 0 ends the standing failure, so the next vote is accepted.
    zq7sim::vpuSimFailAlways(VpuOp::SetBandwidth, 0);
    EXPECT_EQ(vdi_set_bandwidth(0, 5, 6, 7, 8), 0);

    zq7sim::VpuSimState state = zq7sim::vpuSimState();
    EXPECT_EQ(state.clockHz, 400000000u);
    EXPECT_EQ(state.lastClockHz, 400000000u);
    // The vote before VPU_Init and the injected failure are included: 1 refused, 1 accepted, 1
    // failed, 1 accepted.
    EXPECT_EQ(state.calls[index(VpuOp::SetClockFreq)], 4u);
    EXPECT_EQ(state.calls[index(VpuOp::SetBandwidth)], 4u);
    // From the last vote 5, 6, 7, 8, the first figure is the read average and the last the write
    // peak. The earlier 9s and 8s were rejected.
    EXPECT_EQ(state.readAvgKbps, 5u);
    EXPECT_EQ(state.writePeakKbps, 8u);
}

TEST_F(VpuSimulatorTest, versionQueryReportsTheConfiguredVersion) {
    VpuInitParam param = {};
    ASSERT_EQ(VPU_Init(&param, 0), 0);
    // Set after VPU_Init, so the query must report the values current at the time of the call.
    zq7sim::vpuSimSetVersion(77, 3);
    uint32_t revision = 0, productId = 0;
    // A null pointer is accepted for an output the caller does not want.
    EXPECT_EQ(VPU_GetVersionInfo(0, nullptr, &revision, &productId), 0);
    EXPECT_EQ(revision, 77u);
    EXPECT_EQ(productId, 3u);
}

TEST_F(VpuSimulatorTest, coredumpWritesAReadableSnapshotIntoAMemfdBuffer) {
    VpuInitParam param = {};
    ASSERT_EQ(VPU_Init(&param, 0), 0);
    ASSERT_EQ(vdi_set_clock_freq(0, 400000000), 0);
    ASSERT_EQ(vdi_set_bandwidth(0, 100, 200, 300, 400), 0);

    const size_t size = 64 * 1024;
    int fd = memfd_create("coredump", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A new memfd has length 0, and touching the mapping without this would raise SIGBUS. The
    // added bytes read as zero.
    ASSERT_EQ(ftruncate(fd, size), 0);
    void* addr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(addr, MAP_FAILED);

    VpuDumpDesc desc = {};
    desc.size = size;
    desc.fd = static_cast<uint64_t>(fd);
    // The descriptor carries both the fd and this address, two routes to the same shared memory.
    desc.virtAddr = reinterpret_cast<uintptr_t>(addr);
    EXPECT_EQ(vdi_coredump(0, &desc, "watchdog"), 0);

    // The string ends at the first zero byte, which the zero-filled buffer supplies after the
    // dumped text.
    std::string text(static_cast<const char*>(addr));
    EXPECT_NE(text.find("reason: watchdog\n"), std::string::npos) << text;
    EXPECT_NE(text.find("clock: 400000000 Hz\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bandwidth: read 100/200 write 300/400 kbps\n"), std::string::npos) << text;
    EXPECT_EQ(zq7sim::vpuSimState().coredumps, 1u);
    EXPECT_EQ(zq7sim::vpuSimState().lastDumpReason, "watchdog");
    munmap(addr, size);
    close(fd);
}

TEST_F(VpuSimulatorTest, badInputGetsANegativeStatus) {
    EXPECT_EQ(VPU_Init(nullptr, 0), zq7sim::kStatusInvalidArgument);
    VpuInitParam param = {};
    // The parameter block is valid here, so the refusal comes from the second argument, which is 0
    // in the successful calls.
    EXPECT_EQ(VPU_Init(&param, 1), zq7sim::kStatusInvalidArgument);
    EXPECT_EQ(vdi_coredump(0, nullptr, "x"), zq7sim::kStatusInvalidArgument);
    VpuDumpDesc empty = {};
    // The VPU was never brought up in this test, yet the status reports the arguments.
    EXPECT_EQ(vdi_coredump(0, &empty, nullptr), zq7sim::kStatusInvalidArgument);
    // Refused dumps do not raise this counter.
    EXPECT_EQ(zq7sim::vpuSimState().coredumps, 0u);
    EXPECT_EQ(osal_memset(nullptr, 0, 20), nullptr);
}

TEST_F(VpuSimulatorTest, injectedInitFailureLeavesTheVpuDown) {
    zq7sim::vpuSimFailOnce(VpuOp::Init, -3);
    VpuInitParam param = {};
    EXPECT_EQ(VPU_Init(&param, 0), -3);
    EXPECT_FALSE(zq7sim::vpuSimState().initialised);
    // Returns 0 and not ZQ7_VPU_ALREADY_INITIALISED, so the failed attempt left nothing half set
    // up and the injection was used up.
    EXPECT_EQ(VPU_Init(&param, 0), 0);
}

TEST_F(VpuSimulatorTest, resetRestoresDefaults) {
    VpuInitParam param = {};
    ASSERT_EQ(VPU_Init(&param, 0), 0);
    zq7sim::vpuSimSetCoreCount(3);
    // Left pending on purpose: no clock vote is made before the reset, so only the final vote can
    // show whether the reset removed it.
    zq7sim::vpuSimFailAlways(VpuOp::SetClockFreq, -1);
    zq7sim::vpuSimReset();
    zq7sim::VpuSimState state = zq7sim::vpuSimState();
    EXPECT_FALSE(state.initialised);
    EXPECT_EQ(state.coreCount, zq7sim::kDefaultCoreCount);
    EXPECT_EQ(VPU_GetAttr(0)->numberOfVCores, zq7sim::kDefaultCoreCount);
    EXPECT_EQ(state.calls[index(VpuOp::Init)], 0u);
    // The reset also took the VPU down, and without this call the vote below would be refused as
    // not initialised.
    ASSERT_EQ(VPU_Init(&param, 0), 0);
    EXPECT_EQ(vdi_set_clock_freq(0, 1), 0);
}

}  // namespace
