// A simulated codec session as the resource manager sees it.

#include "SessionResource.h"

#include <utility>

namespace zq7tool {

// Answers the resource manager's questions about one session from its spec and present frame rate.
// The constructor and setFrameRate both derive mPps from the pixel rate, while the bandwidth
// getters and dump ask currentBandwidth afresh on each call. A VPU reset goes on to the callback
// given at construction.
SessionResource::SessionResource(const SessionSpec& spec, int32_t id, std::function<void()> onReset)
    : mSpec(spec), mId(id), mOnReset(std::move(onReset)), mFps(spec.fps) {
    mPps = ppsFromPixelRate(pixelRate(spec.width, spec.height, spec.fps));
}

void SessionResource::setFrameRate(double fps) {
    // mSpec.fps is left untouched, so mFps alone carries the new rate; mPps has to follow it here
    // or getters and dump would disagree.
    mFps = fps;
    mPps = ppsFromPixelRate(pixelRate(mSpec.width, mSpec.height, fps));
}

void SessionResource::getReadBW(uint32_t& avg, uint32_t& peak) {
    Bandwidth bw = currentBandwidth();
    avg = bw.readAvgKbps;
    peak = bw.readPeakKbps;
}

void SessionResource::getWriteBW(uint32_t& avg, uint32_t& peak) {
    Bandwidth bw = currentBandwidth();
    avg = bw.writeAvgKbps;
    peak = bw.writePeakKbps;
}

void SessionResource::onVpuReset() {
    // Calling an empty std::function throws, so a session built without a callback ignores the
    // reset.
    if (mOnReset) mOnReset();
}

std::ostream& SessionResource::dump(std::ostream& os) {
    Bandwidth bw = currentBandwidth();
    os << "    " << mSpec.name << " (id " << mId << "): " << kindName(mSpec.kind) << " "
       << codecName(mSpec.codec) << " " << mSpec.width << "x" << mSpec.height << " " << mFps
       << " fps, pps " << mPps << ", pixel rate " << getPixelRate() << ", internal memory "
       << getInternalMemory() << ", read " << bw.readAvgKbps << "/" << bw.readPeakKbps << " write "
       << bw.writeAvgKbps << "/" << bw.writePeakKbps << " Kbps";
    return os;
}

}  // namespace zq7tool
