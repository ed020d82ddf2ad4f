// The simulated firmware's frame timing and the records it reports (see FirmwareModel.h).

#include "playing/FirmwareModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ZQ7Opp.h"

namespace zq7tool {
namespace {

// A core or the pre-processing engine takes its next command this long after finishing one, so
// that one engine's slices never touch.
constexpr SimTime kEngineTurnaroundUs = 4;
// Firmware set-up inside a VCore run before its first stage and after its last.
constexpr SimTime kStageMarginUs = 2;

// The readers' bounds keep one stage to seconds; the cap only keeps a conversion defined.
constexpr double kMaxStageUs = static_cast<double>(kMaxDuration);

SimTime ceilUs(double seconds) {
    double us = std::ceil(seconds * kUsPerSecond);
    return std::max<SimTime>(1, static_cast<SimTime>(std::min(us, kMaxStageUs)));
}

const ZQ7OppTable& rowForClock(uint32_t clockHz) {
    const auto& table = getOppTable();
    const ZQ7OppTable* row = &table.front();
    for (const auto& r : table) {
        if (r.clockRate <= clockHz) row = &r;
    }
    return *row;
}

}  // namespace

FirmwareModel::FirmwareModel(uint32_t cores) : mVCoreFree(std::max<uint32_t>(cores, 1), 0) {}

void FirmwareModel::reset() {
    std::fill(mVCoreFree.begin(), mVCoreFree.end(), 0);
    mPreProcFree = 0;
}

FrameTiming FirmwareModel::schedule(SimTime arrival, const SessionConfig& config,
                                    uint32_t bitrateKbps, uint32_t clockHz) {
    FrameTiming f;
    f.clockHz = clockHz;
    double clock = clockHz != 0 ? clockHz : getOppTable().front().clockRate;
    const ZQ7OppTable& row = rowForClock(static_cast<uint32_t>(clock));
    double frameKbits = bitrateKbps / config.fps;
    double pixels = static_cast<double>(config.width) * config.height;

    // The core's bitstream work overlaps its pixel work, as the clock choice assumes (the
    // higher of the two clocks, not their sum).
    SimTime vcoreUs = ceilUs(std::max(pixels / row.ppsPerCore,
                                      frameKbits * getCyclePerKbits(HW_ENGINE_CORE) / clock));
    vcoreUs += 4 * kStageMarginUs;
    f.hasPreProc = hasPreEntropyStage(config.codec);
    SimTime preProcUs = 0;
    if (f.hasPreProc) {
        uint32_t preEnt = preEntropyCycles(config.codec);
        preProcUs = ceilUs(
                (frameKbits * getCyclePerKbits(HW_ENGINE_PRE_ENT) + preEnt / config.fps) / clock);
    }

    f.hostCmdStart = arrival;
    SimTime ready = arrival + kHostCommandUs;
    auto core = std::min_element(mVCoreFree.begin(), mVCoreFree.end());
    f.core = static_cast<uint32_t>(core - mVCoreFree.begin());
    bool preProcFirst = f.hasPreProc && config.kind != SessionKind::Encoder;
    if (preProcFirst) {
        f.preProcStart = std::max(ready, mPreProcFree);
        f.preProcEnd = f.preProcStart + preProcUs;
        ready = f.preProcEnd;
    }
    f.vcoreStart = std::max(ready, *core);
    f.vcoreEnd = f.vcoreStart + vcoreUs;
    *core = f.vcoreEnd + kEngineTurnaroundUs;
    if (f.hasPreProc && !preProcFirst) {
        f.preProcStart = std::max(f.vcoreEnd, mPreProcFree);
        f.preProcEnd = f.preProcStart + preProcUs;
    }
    if (f.hasPreProc) mPreProcFree = f.preProcEnd + kEngineTurnaroundUs;
    f.vpuStart = f.hasPreProc ? std::min(f.preProcStart, f.vcoreStart) : f.vcoreStart;
    f.vpuEnd = f.hasPreProc ? std::max(f.preProcEnd, f.vcoreEnd) : f.vcoreEnd;
    f.hostCmdEnd = f.vpuEnd + kCompletionUs;
    return f;
}

namespace {

double clockOf(uint32_t clockHz) {
    return clockHz != 0 ? clockHz : getOppTable().front().clockRate;
}

// Ticks from `t` to `base.at` at `clockHz`, unrounded (negative when `t` is later).
double ticksBefore(const TickBase& base, SimTime t, uint32_t clockHz) {
    return static_cast<double>(base.at - t) / kUsPerSecond * clockOf(clockHz) / 256.0;
}

// What tickAt() gives before it is cut to the counter's 32 bits.
int64_t wideTickAt(const TickBase& base, SimTime t, uint32_t clockHz) {
    return static_cast<int64_t>(base.tick) - std::llround(ticksBefore(base, t, clockHz));
}

}  // namespace

TickBase FirmwareModel::baseFor(const FrameTiming& frame,
                                const std::vector<const FrameTiming*>& alsoOnIt) {
    TickBase base;
    base.at = frame.vcoreEnd;
    // A frame's earliest tick is its host command's; each frame counts at its own clock, so a
    // frame sent earlier at a higher clock may need more ticks than the first one.
    double needed = ticksBefore(base, frame.hostCmdStart, frame.clockHz);
    for (const FrameTiming* f : alsoOnIt) {
        needed = std::max(needed, ticksBefore(base, f->hostCmdStart, f->clockHz));
    }
    // The counter is 32 bits and wraps: a long wait for the core wraps it, as the firmware's would.
    base.tick = static_cast<uint32_t>(static_cast<uint64_t>(std::ceil(needed)) + 1024);
    return base;
}

uint32_t FirmwareModel::tickAt(const TickBase& base, SimTime t, uint32_t clockHz) {
    // The firmware counter is 32 bits wide and wraps; ticksFit() says whether a frame's do.
    return static_cast<uint32_t>(wideTickAt(base, t, clockHz));
}

bool FirmwareModel::ticksFit(const FrameTiming& frame, const TickBase& base) {
    // Ticks rise with time at the frame's one clock: its first and last tick bound the rest.
    return wideTickAt(base, frame.hostCmdStart, frame.clockHz) > 0 &&
           wideTickAt(base, frame.hostCmdEnd, frame.clockHz) <= UINT32_MAX;
}

std::unique_ptr<TraceData> FirmwareModel::vcoreRecord(const FrameTiming& f, int64_t recordId,
                                                      const TickBase& base) {
    auto record = std::make_unique<TraceData>();
    record->coreIdc = static_cast<int32_t>(f.core % 2) + 1;
    record->clockHz = f.clockHz;
    record->recordId = recordId;
    auto tick = [&](SimTime t) { return tickAt(base, t, f.clockHz); };
    // Two stages inside the core's run; the split is nominal.
    SimTime first = f.vcoreStart + kStageMarginUs;
    SimTime last = f.vcoreEnd - kStageMarginUs;
    SimTime split = first + (last - kStageMarginUs - first) * 3 / 4;
    record->ticks = {
            {"hostCmdStartTick", tick(f.hostCmdStart)},
            {"vpuStartTick", tick(f.vcoreStart)},
            {"reconStartTick", tick(first)},
            {"reconEndTick", tick(split)},
            {"filterStartTick", tick(split + kStageMarginUs)},
            {"filterEndTick", tick(last)},
            {"vpuEndTick", tick(f.vcoreEnd)},
            {"hostCmdEndTick", tick(f.hostCmdEnd)},
    };
    return record;
}

std::unique_ptr<TraceData> FirmwareModel::preProcRecord(const FrameTiming& f, int64_t recordId,
                                                        const TickBase& base) {
    if (!f.hasPreProc) return nullptr;
    auto record = std::make_unique<TraceData>();
    record->coreIdc = 0;  // not read in a second record
    record->clockHz = f.clockHz;
    record->recordId = recordId;
    record->ticks = {
            {"preProcStartTick", tickAt(base, f.preProcStart, f.clockHz)},
            {"preProcEndTick", tickAt(base, f.preProcEnd, f.clockHz)},
    };
    return record;
}

}  // namespace zq7tool
