// A completed frame's firmware records, fed to its session's ZQ7Trace on the trace's time base.

#include "playing/PlayerImpl.h"

#include <vector>

#include "writing/TraceFile.h"

namespace zq7tool {

void Player::Impl::traceFrame(Session& s, const InFlight& frame) {
    if (!s.trace || !s.trace->IsTraceEnabled()) return;
    // Session 2, frame 45: record 2000045.
    int64_t recordId =
            static_cast<int64_t>(s.index + 1) * 1000000 + static_cast<int64_t>(frame.frame);
    bool takesBase = false;
    if (!s.traceStarted) {
        const ZQ7Trace::TimeBase base = ZQ7Trace::timeBase();
        if (base.time == 0 && base.tick == 0) {
            // Every session that has not traced yet takes this base too, with the frames it has
            // on the VPU now: some began before this one, at a higher clock.
            std::vector<const FrameTiming*> alsoOnIt;
            for (const Session& other : mSessions) {
                if (other.traceStarted) continue;
                for (const InFlight& f : other.inFlight) alsoOnIt.push_back(&f.timing);
            }
            mTickBase = FirmwareModel::baseFor(frame.timing, alsoOnIt);
            uint64_t atNs = static_cast<uint64_t>(mTickBase.at) * 1000;
            uint64_t now = traceClockNs();
            if (!mEpochKnown && now >= atNs) {
                // The library takes this base itself, from the boot clock of this moment.
                takesBase = true;
            } else {
                // The boot clock has moved on by real time, not scenario time: a base taken from
                // it now would shift this session against the others. Give the base the library
                // would have taken had the run been real.
                mEpochKnown = true;
                ZQ7Trace::setBase(mEpochNs + atNs, mTickBase.tick);
            }
        }
        s.tickBase = mTickBase;
        s.traceStarted = true;
    }
    if (!FirmwareModel::ticksFit(frame.timing, s.tickBase)) {
        // Its slices would land where the counter wrapped to: the trace cannot be whole.
        mResult.framesNotTraced++;
        return;
    }
    s.trace->TraceEvent(FirmwareModel::vcoreRecord(frame.timing, recordId, s.tickBase),
                        FirmwareModel::preProcRecord(frame.timing, recordId, s.tickBase));
    if (mOptions.paceTrace) mOptions.paceTrace(*s.trace);
    if (takesBase) {
        mEpochNs = ZQ7Trace::timeBase().time - static_cast<uint64_t>(mTickBase.at) * 1000;
        mEpochKnown = true;
    }
}

}  // namespace zq7tool
