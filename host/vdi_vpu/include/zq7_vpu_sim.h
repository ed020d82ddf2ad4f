#pragma once

// Control of the host VPU simulator (libzq7_vdi_vpu on the host), for tests and tools.
//
// The simulator implements the driver operations of vendor/zq7_vdi_vpu.h against one simulated VPU:
// VPU_Init brings it up (a second VPU_Init answers ZQ7_VPU_ALREADY_INITIALISED until VPU_DeInit),
// accepted votes become its current clock and bandwidth, and vdi_coredump writes a text snapshot
// of it into the described buffer. Everything here is thread-safe.
//
// Usage:
//   zq7sim::vpuSimReset();                                   // defaults, between tests
//   zq7sim::vpuSimSetCoreCount(2);
//   zq7sim::vpuSimFailOnce(zq7sim::VpuOp::SetClockFreq, -5); // the next clock vote is refused
//   ...
//   EXPECT_EQ(zq7sim::vpuSimState().calls[zq7sim::index(zq7sim::VpuOp::SetClockFreq)], 1u);

#include <cstddef>
#include <cstdint>
#include <string>

#include "zq7_vdi_vpu.h"

namespace zq7sim {

enum class VpuOp : uint32_t {
    Memset,
    Init,
    DeInit,
    GetAttr,
    GetVersionInfo,
    SetClockFreq,
    SetBandwidth,
    Coredump,
    Count
};

constexpr size_t index(VpuOp op) {
    return static_cast<size_t>(op);
}
const char* name(VpuOp op);

// Defaults after a reset.
constexpr uint32_t kDefaultCoreCount = 1;
constexpr uint32_t kDefaultRevision = 0x20240601;
constexpr uint32_t kDefaultProductId = 4;

// Snapshot of the simulated VPU and of what the library asked of it.
struct VpuSimState {
    bool initialised = false;
    uint32_t coreCount = kDefaultCoreCount;
    uint32_t clockHz = 0;      // last accepted clock vote
    uint32_t readAvgKbps = 0;  // last accepted bandwidth vote
    uint32_t readPeakKbps = 0;
    uint32_t writeAvgKbps = 0;
    uint32_t writePeakKbps = 0;
    uint32_t calls[static_cast<size_t>(VpuOp::Count)] = {};  // every call, accepted or not
    uint32_t coredumps = 0;                                  // snapshots actually written
    // Last arguments, whatever the answer was.
    bool haveInitParam = false;
    VpuInitParam lastInitParam = {};
    uint32_t lastCoreIdx = 0;
    uint32_t lastClockHz = 0;
    uint32_t lastBandwidth[4] = {};
    VpuDumpDesc lastDumpDesc = {};
    std::string lastDumpReason;
};

void vpuSimReset();
VpuSimState vpuSimState();

void vpuSimSetCoreCount(uint32_t cores);
void vpuSimSetVersion(uint32_t revision, uint32_t productId);
// Make the next call of `op` return `status` (once), or every call from now on. A status of 0
// given to vpuSimFailAlways restores normal answers. An injected status replaces the operation's
// effect: a refused vote is not stored, a refused VPU_Init does not bring the VPU up. For
// VPU_GetVersionInfo the status is returned and the outputs are left untouched.
void vpuSimFailOnce(VpuOp op, int32_t status);
void vpuSimFailAlways(VpuOp op, int32_t status);

// Status codes of the simulator's own refusals.
constexpr int32_t kStatusInvalidArgument = -22;  // null record, bad descriptor, core index not 0
constexpr int32_t kStatusNotInitialised = -19;   // vote or coredump while the VPU is down

}  // namespace zq7sim
