// A simulated codec session as the resource manager sees it.

#include "playing/SessionResource.h"

#include <utility>

namespace zq7tool {

// The config is kept by reference, so it must outlive this object.
SessionResource::SessionResource(const SessionConfig& config, int32_t id,
                                 std::function<void()> onReset)
    : mConfig(config), mId(id), mOnReset(std::move(onReset)), mFps(config.fps) {
    mPps = ppsFromPixelRate(pixelRate(config.width, config.height, config.fps));
}

// Bandwidth follows the new rate, because it is computed from mPps on each call. getPixelRate()
// does not: it stays at the configured rate.
void SessionResource::setFrameRate(double fps) {
    mFps = fps;
    mPps = ppsFromPixelRate(pixelRate(mConfig.width, mConfig.height, fps));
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

// An empty callback is allowed and ignored; calling an empty std::function would throw.
void SessionResource::onVpuReset() {
    if (mOnReset) mOnReset();
}

// The fps and pps printed are the current ones, while the pixel rate comes from the configured
// fps, so the figures can differ once a rate has been measured.
std::ostream& SessionResource::dump(std::ostream& os) {
    Bandwidth bw = currentBandwidth();
    os << "    " << mConfig.name << " (id " << mId << "): " << kindName(mConfig.kind) << " "
       << codecName(mConfig.codec) << " " << mConfig.width << "x" << mConfig.height << " " << mFps
       << " fps, pps " << mPps << ", pixel rate " << getPixelRate() << ", internal memory "
       << getInternalMemory() << ", read " << bw.readAvgKbps << "/" << bw.readPeakKbps << " write "
       << bw.writeAvgKbps << "/" << bw.writePeakKbps << " Kbps" << (mIdle ? ", idle" : "");
    return os;
}

}  // namespace zq7tool
