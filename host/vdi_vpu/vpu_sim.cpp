// Host VPU simulator: the driver operations of vendor/zq7_vdi_vpu.h against one simulated VPU.

#include <cstdio>
#include <cstring>

#include <utils/Mutex.h>

#include "zq7_vpu_sim.h"

namespace zq7sim {
namespace {

// Plays the VPU driver on the host: one process-wide simulator holds the power state, accepted
// votes, call counters and last arguments. Tests set it up and read it back through the vpuSim
// functions, while the C functions at the end stand for the driver. A driver call that returns a
// status first counts itself and picks up an injected status, records arguments, and answers with
// the first refusal that applies: bad argument, injected status, wrong power state. Only a call
// that passes these checks changes the simulated VPU.
struct Injection {
    int32_t status = 0;
    bool once = false;
    bool armed = false;
};

// Every entry point takes `lock` for its whole run, so the simulator's calls are atomic with
// respect to each other. A leaf lock: nothing is taken under it.
struct Simulator {
    android::Mutex lock;
    VpuSimState state GUARDED_BY(lock);
    Injection injections[static_cast<size_t>(VpuOp::Count)] GUARDED_BY(lock);
    uint32_t revision GUARDED_BY(lock) = kDefaultRevision;
    uint32_t productId GUARDED_BY(lock) = kDefaultProductId;
    // Written under `lock` (numberOfVCores atomically too); read by the library through the
    // pointer VPU_GetAttr hands out, without it, as the driver's record is.
    VpuAttr attr = {};

    // No other thread can see the simulator yet.
    Simulator() NO_THREAD_SAFETY_ANALYSIS { resetLocked(); }

    // Also brings the VPU down and drops counters, recorded arguments and armed injections, so
    // nothing carries over from one test to the next.
    void resetLocked() REQUIRES(lock) {
        state = VpuSimState();
        for (auto& injection : injections) injection = Injection();
        revision = kDefaultRevision;
        productId = kDefaultProductId;
        attr = VpuAttr();
        attr.productId = kDefaultProductId;
        attr.productNumber = 0x5137;
        // Seven bytes: the six letters and the terminating NUL.
        std::memcpy(attr.productName, "ZQ7VPU", 7);
        attr.maxClockHz = 600000000;
        // Has to follow the reset of `state` above, which puts the core count back to its default
        // of 1.
        attr.numberOfVCores = state.coreCount;
    }

    // Counts the call and answers with an injected status, if one is armed (0 otherwise).
    int32_t enter(VpuOp op) REQUIRES(lock) {
        // Counted before any check, so refused calls show up in the counters too.
        state.calls[index(op)]++;
        Injection& injection = injections[index(op)];
        if (!injection.armed) return 0;
        // Read before the slot is cleared: `injection` refers to the slot itself, so a one-shot
        // status would otherwise come back as 0.
        int32_t status = injection.status;
        if (injection.once) injection = Injection();
        return status;
    }
};

Simulator& sim() {
    static Simulator* simulator = new Simulator();  // lives for the whole process
    return *simulator;
}

}  // namespace

const char* name(VpuOp op) {
    switch (op) {
        case VpuOp::Memset:
            return "osal_memset";
        case VpuOp::Init:
            return "VPU_Init";
        case VpuOp::DeInit:
            return "VPU_DeInit";
        case VpuOp::GetAttr:
            return "VPU_GetAttr";
        case VpuOp::GetVersionInfo:
            return "VPU_GetVersionInfo";
        case VpuOp::SetClockFreq:
            return "vdi_set_clock_freq";
        case VpuOp::SetBandwidth:
            return "vdi_set_bandwidth";
        case VpuOp::Coredump:
            return "vdi_coredump";
        // With no default case, a compiler that checks enum switches can point out a new operation
        // that has no name here. Count and values outside the enum end at "?".
        case VpuOp::Count:
            break;
    }
    return "?";
}

void vpuSimReset() {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    s.resetLocked();
}

VpuSimState vpuSimState() {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    // The copy is made before the guard releases the lock, so its fields all belong to the same
    // moment.
    return s.state;
}

void vpuSimSetCoreCount(uint32_t cores) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    s.state.coreCount = cores;
    // Atomic because the library may read this field through the VPU_GetAttr pointer without the
    // lock. Relaxed order is enough for a lone value: the reader sees the old or the new count,
    // with no promise about other fields.
    __atomic_store_n(&s.attr.numberOfVCores, cores, __ATOMIC_RELAXED);
}

void vpuSimSetVersion(uint32_t revision, uint32_t productId) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    // These two values answer VPU_GetVersionInfo only; the record behind VPU_GetAttr keeps its own
    // productId.
    s.revision = revision;
    s.productId = productId;
}

void vpuSimFailOnce(VpuOp op, int32_t status) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    // Replaces whatever was armed for `op`, including a lasting injection, which does not come
    // back once this one is spent.
    s.injections[index(op)] = Injection{status, true, true};
}

void vpuSimFailAlways(VpuOp op, int32_t status) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    // A status of 0 leaves the slot unarmed, which also cancels a one-shot injection still waiting
    // there.
    s.injections[index(op)] = Injection{status, false, status != 0};
}

}  // namespace zq7sim

using zq7sim::kStatusInvalidArgument;
using zq7sim::kStatusNotInitialised;
using zq7sim::sim;
using zq7sim::Simulator;
using zq7sim::VpuOp;

extern "C" {

void* osal_memset(void* dst, int32_t value, size_t count) {
    {
        // The lock covers just the counting, so a long fill does not hold up other calls. The
        // status from enter() is dropped: an injection here changes nothing in the result.
        Simulator& s = sim();
        android::Mutex::Autolock guard(s.lock);
        s.enter(VpuOp::Memset);
    }
    if (dst == nullptr) return nullptr;
    return std::memset(dst, value, count);
}

int32_t VPU_Init(VpuInitParam* param, uint32_t coreIdx) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    int32_t injected = s.enter(VpuOp::Init);
    s.state.lastCoreIdx = coreIdx;
    // enter() has already spent a one-shot injection by now, even though the caller sees the
    // argument error instead.
    if (param == nullptr || coreIdx != 0) return kStatusInvalidArgument;
    // Stored ahead of the two refusals below, so a refused or repeated VPU_Init still shows its
    // parameters in the snapshot.
    s.state.lastInitParam = *param;
    s.state.haveInitParam = true;
    if (injected != 0) return injected;
    if (s.state.initialised) return ZQ7_VPU_ALREADY_INITIALISED;
    s.state.initialised = true;
    return 0;
}

int32_t VPU_DeInit(uint32_t coreIdx) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    int32_t injected = s.enter(VpuOp::DeInit);
    s.state.lastCoreIdx = coreIdx;
    if (coreIdx != 0) return kStatusInvalidArgument;
    if (injected != 0) return injected;
    if (!s.state.initialised) return kStatusNotInitialised;
    s.state.initialised = false;
    // Votes do not survive a shutdown, but the record of them does: after an accepted vote of
    // 300000000, clockHz drops to 0 while lastClockHz stays at 300000000.
    s.state.clockHz = 0;
    s.state.readAvgKbps = s.state.readPeakKbps = s.state.writeAvgKbps = s.state.writePeakKbps = 0;
    return 0;
}

const VpuAttr* VPU_GetAttr(uint32_t coreIdx) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    s.enter(VpuOp::GetAttr);  // the record cannot be refused; an injection is only counted
    s.state.lastCoreIdx = coreIdx;
    // The record is part of the never-deleted simulator, so the pointer stays valid after the lock
    // is released. There is no power check: the record can be read before VPU_Init.
    return coreIdx == 0 ? &s.attr : nullptr;
}

int32_t VPU_GetVersionInfo(uint32_t coreIdx, uint32_t* versionInfo, uint32_t* revision,
                           uint32_t* productId) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    int32_t injected = s.enter(VpuOp::GetVersionInfo);
    s.state.lastCoreIdx = coreIdx;
    if (coreIdx != 0) return kStatusInvalidArgument;
    if (injected != 0) return injected;
    if (!s.state.initialised) return kStatusNotInitialised;
    // A null output is skipped, so a caller can ask for just the values it needs.
    if (versionInfo != nullptr) *versionInfo = s.attr.fwVersion;
    if (revision != nullptr) *revision = s.revision;
    if (productId != nullptr) *productId = s.productId;
    return 0;
}

int32_t vdi_set_clock_freq(uint32_t coreIdx, uint32_t clockHz) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    int32_t injected = s.enter(VpuOp::SetClockFreq);
    s.state.lastCoreIdx = coreIdx;
    // Kept apart from clockHz: this holds what was asked for, even if the vote is refused below.
    s.state.lastClockHz = clockHz;
    if (coreIdx != 0) return kStatusInvalidArgument;
    if (injected != 0) return injected;
    if (!s.state.initialised) return kStatusNotInitialised;
    s.state.clockHz = clockHz;
    return 0;
}

int32_t vdi_set_bandwidth(uint32_t coreIdx, uint32_t readAvgKbps, uint32_t readPeakKbps,
                          uint32_t writeAvgKbps, uint32_t writePeakKbps) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    int32_t injected = s.enter(VpuOp::SetBandwidth);
    s.state.lastCoreIdx = coreIdx;
    // This order is the index order of lastBandwidth: 0 read average, 1 read peak, 2 write
    // average, 3 write peak.
    uint32_t votes[4] = {readAvgKbps, readPeakKbps, writeAvgKbps, writePeakKbps};
    std::memcpy(s.state.lastBandwidth, votes, sizeof(votes));
    if (coreIdx != 0) return kStatusInvalidArgument;
    if (injected != 0) return injected;
    if (!s.state.initialised) return kStatusNotInitialised;
    s.state.readAvgKbps = readAvgKbps;
    s.state.readPeakKbps = readPeakKbps;
    s.state.writeAvgKbps = writeAvgKbps;
    s.state.writePeakKbps = writePeakKbps;
    return 0;
}

int32_t vdi_coredump(uint32_t coreIdx, const VpuDumpDesc* desc, const char* reason) {
    Simulator& s = sim();
    android::Mutex::Autolock guard(s.lock);
    int32_t injected = s.enter(VpuOp::Coredump);
    s.state.lastCoreIdx = coreIdx;
    // A null descriptor leaves the one from an earlier call in place, whereas a null reason is
    // stored as an empty string.
    if (desc != nullptr) s.state.lastDumpDesc = *desc;
    s.state.lastDumpReason = reason != nullptr ? reason : "";
    if (coreIdx != 0 || desc == nullptr || desc->virtAddr == 0 || desc->size == 0) {
        return kStatusInvalidArgument;
    }
    if (injected != 0) return injected;
    if (!s.state.initialised) return kStatusNotInitialised;
    // A readable snapshot, NUL-terminated, cut to the buffer.
    char* out = reinterpret_cast<char*>(static_cast<uintptr_t>(desc->virtAddr));
    // These are calls, not accepted votes: three clock votes of which one was refused print as 3.
    uint32_t votes = s.state.calls[zq7sim::index(VpuOp::SetClockFreq)];
    uint32_t bwVotes = s.state.calls[zq7sim::index(VpuOp::SetBandwidth)];
    // snprintf() stops at the buffer size but returns the full length, so a cut snapshot still
    // succeeds. With a size of 16 the buffer gets the 15 characters "ZQ7 VPU coredum" and a NUL,
    // and the call returns 0.
    int n = std::snprintf(out, desc->size,
                          "ZQ7 VPU coredump\n"
                          "reason: %s\n"
                          "clock: %u Hz\n"
                          "bandwidth: read %u/%u write %u/%u kbps\n"
                          "cores: %u\n"
                          "counters: init %u clock-votes %u bandwidth-votes %u coredumps %u\n",
                          s.state.lastDumpReason.c_str(), s.state.clockHz, s.state.readAvgKbps,
                          s.state.readPeakKbps, s.state.writeAvgKbps, s.state.writePeakKbps,
                          s.state.coreCount, s.state.calls[zq7sim::index(VpuOp::Init)], votes,
                          bwVotes, s.state.coredumps + 1);
    if (n < 0) return kStatusInvalidArgument;
    // Raised only after the text is written, which is why the text prints the count plus one: the
    // first snapshot says 1 and so includes itself.
    s.state.coredumps++;
    return 0;
}

}  // extern "C"
