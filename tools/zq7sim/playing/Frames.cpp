// Frames in the player: arriving at the frame rate, queued on the firmware model, completing.

#include "playing/PlayerImpl.h"

#include <algorithm>

namespace zq7tool {
namespace {

// Frames a session keeps queued on the VPU; the next one is dropped.
constexpr size_t kMaxFramesInFlight = 4;

}  // namespace

void Player::Impl::frameArrival(Session& s, uint64_t frame, uint64_t generation) {
    if (s.state != State::Running || s.idle || generation != s.arrivalGeneration) return;
    SimTime next = frameTime(s, frame + 1);
    if (next < s.config->stop) push(next, ItemType::FrameArrival, s.index, frame + 1, generation);
    SessionOutcome& o = outcome(s);

    // Every input buffer's timestamp goes to the estimator, also one the VPU cannot take now.
    int32_t measured = s.frameRate->get(static_cast<uint64_t>(mNow - s.config->start));
    if (measured > 0 && measured != s.measuredFps) {
        s.measuredFps = measured;
        uint32_t before = s.resource->pps();
        s.resource->setFrameRate(measured);
        if (s.resource->pps() != before) {
            Notes notes = step([&] {
                mManager->commitResources();
                return true;
            });
            add(event(s.config->name, FrameRateMeasured{measured, s.resource->pps()}));
            add(std::move(notes));
        }
    }

    if (s.recovering && (mNow < s.recoverAt || !recover(s))) {
        o.framesSkipped++;
        return;
    }
    if (s.inFlight.size() >= kMaxFramesInFlight) {
        o.framesDropped++;
        // Said once for a stretch of drops less than a second apart.
        if (s.lastDrop < 0 || mNow - s.lastDrop > kUsPerSecond) {
            add(event(s.config->name, FallingBehind{kMaxFramesInFlight}));
        }
        s.lastDrop = mNow;
        return;
    }
    FrameTiming timing = mFirmware.schedule(mNow, *s.config, s.bitrateKbps, mClockHz);
    s.inFlight.push_back(InFlight{frame, timing});
    push(timing.vpuEnd, ItemType::FrameDone, s.index, frame, s.generation);
}

void Player::Impl::frameDone(Session& s, uint64_t generation) {
    if (generation != s.generation || s.inFlight.empty()) return;
    complete(s, s.inFlight.front());
    s.inFlight.pop_front();
}

void Player::Impl::complete(Session& s, const InFlight& frame) {
    SessionOutcome& o = outcome(s);
    o.framesDone++;
    SimTime latency = frame.timing.hostCmdEnd - frame.timing.hostCmdStart;
    o.maxLatencyUs = std::max(o.maxLatencyUs, latency);
    o.totalLatencyUs += static_cast<double>(latency);
    traceFrame(s, frame);
}

}  // namespace zq7tool
