#pragma once

// The ZQ7Resource of one simulated codec session: its answers follow from the session's
// parameters through the load model (LoadModel.h).
//
// Threads: the manager calls it on the player's thread, with the manager's resource lock held;
// the player changes the current load between manager calls on the same thread. So it needs no
// lock, and onVpuReset() only hands the notification to the owner's callback, which may give the
// initializer back (putVpuInitializer) and nothing else.

#include <functional>
#include <ostream>

#include "ZQ7Resource.h"
#include "model/LoadModel.h"

namespace zq7tool {

class SessionResource : public ZQ7Resource {
  public:
    SessionResource(const SessionConfig& config, int32_t id, std::function<void()> onReset);

    // The processing load the manager sees at its next commit: the measured frame rate once
    // there is one, the nominal rate before.
    void setFrameRate(double fps);
    uint32_t pps() const { return mPps; }
    // Only for the report line: the manager keeps the idle flag itself.
    void setIdle(bool idle) { mIdle = idle; }
    Bandwidth currentBandwidth() const { return bandwidth(mConfig.kind, mPps); }

    uint32_t getPps() override { return mPps; }
    void getReadBW(uint32_t& avg, uint32_t& peak) override;
    void getWriteBW(uint32_t& avg, uint32_t& peak) override;
    bool canUseLowOpp() override { return mConfig.lowOpp; }
    int32_t getId() override { return mId; }
    uint32_t getInternalMemory() override { return internalMemory(mConfig.width, mConfig.height); }
    void onVpuReset() override;
    uint64_t getPixelRate() override {
        return pixelRate(mConfig.width, mConfig.height, mConfig.fps);
    }
    std::ostream& dump(std::ostream& os) override;

  private:
    const SessionConfig& mConfig;
    const int32_t mId;
    std::function<void()> mOnReset;
    double mFps;
    uint32_t mPps;
    bool mIdle = false;
};

}  // namespace zq7tool
