#pragma once

// When the simulated VPU firmware works on a frame, and the timing records it reports for it.
//
// A frame is a host command: the firmware starts it once the command has reached it and the
// engines it needs are free, runs the pre-processing engine (VP9 and AV1 only: the pre-entropy
// stage) and one VCore, and completes it. Stage lengths come from the platform table at the
// clock in force when the frame starts:
//
//   VCore          width x height / ppsPerCore of the OPP row of that clock, or
//                  (bitrate / fps) x getCyclePerKbits(HW_ENGINE_CORE) cycles if that is longer
//                  (the core's bitstream work overlaps its pixel work)
//   pre-processing ((bitrate / fps) x getCyclePerKbits(HW_ENGINE_PRE_ENT) + preEntFwInCycle / fps)
//                  cycles
//
// A decoder runs pre-processing before the VCore, an encoder after it. Frames use whichever VCore
// is free first. Before the first clock vote the firmware runs at the first OPP row's clock, and
// its records say clockHz 0 ("not given").
//
// Single-threaded: the player owns one model and calls it on its own thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "ZQ7Trace.h"
#include "model/Scenario.h"

namespace zq7tool {

constexpr SimTime kHostCommandUs = 20;  // host command reaches the firmware
constexpr SimTime kCompletionUs = 5;    // completion interrupt reaches the host

struct FrameTiming {
    SimTime hostCmdStart = 0;
    SimTime vpuStart = 0;
    SimTime vpuEnd = 0;
    SimTime hostCmdEnd = 0;
    uint32_t core = 0;  // 0-based VCore
    SimTime vcoreStart = 0;
    SimTime vcoreEnd = 0;
    bool hasPreProc = false;
    SimTime preProcStart = 0;
    SimTime preProcEnd = 0;
    uint32_t clockHz = 0;  // as reported: 0 before the first vote
};

// Maps scenario time to firmware ticks so that the trace front end's conversion (ticks of
// 256 cycles at the record's clock, counted from the trace base) lands each tick at its time.
struct TickBase {
    SimTime at = 0;
    uint32_t tick = 0;
};

class FirmwareModel {
  public:
    explicit FirmwareModel(uint32_t cores);

    // The VPU was restarted: its engines are idle.
    void reset();

    FrameTiming schedule(SimTime arrival, const SessionConfig& config, uint32_t bitrateKbps,
                         uint32_t clockHz);

    // A base for a trace that starts with `frame` (at its VCore end, the tick the library takes
    // its base from): every tick of the frame, and of each of `alsoOnIt` (frames already sent
    // that will be traced on this base, each at its own clock), stays above 0.
    static TickBase baseFor(const FrameTiming& frame,
                            const std::vector<const FrameTiming*>& alsoOnIt = {});
    static uint32_t tickAt(const TickBase& base, SimTime t, uint32_t clockHz);
    // Whether every tick of `frame` on `base` is within the 32-bit counter, above 0: the trace
    // workers would place a tick that wrapped some 1800 s away.
    static bool ticksFit(const FrameTiming& frame, const TickBase& base);

    // The two records the firmware reports for a frame: the VCore record (coreIdc 1 or 2) and
    // the pre-processing record, empty when the codec has no pre-processing stage.
    static std::unique_ptr<TraceData> vcoreRecord(const FrameTiming& frame, int64_t recordId,
                                                  const TickBase& base);
    static std::unique_ptr<TraceData> preProcRecord(const FrameTiming& frame, int64_t recordId,
                                                    const TickBase& base);

  private:
    std::vector<SimTime> mVCoreFree;
    SimTime mPreProcFree = 0;
};

}  // namespace zq7tool
