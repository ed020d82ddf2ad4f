// The logged loads on another VPU, through the manager.

#include "logcat/LogcatWhatIf.h"

#include <android/log.h>

#include <algorithm>
#include <memory>

#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "zq7_vpu_sim.h"

namespace zq7tool {
namespace {

// The logged load as one component.
class LoggedLoad : public ZQ7Resource {
  public:
    uint64_t pps = 0;
    bool lowOpp = true;
    // The summed load is 64-bit but this answer is 32-bit, so it saturates instead of wrapping:
    // 5000000000 comes back as 4294967295, not 705032704. getPixelRate() still gives the full
    // value.
    uint32_t getPps() override {
        return static_cast<uint32_t>(std::min<uint64_t>(pps, UINT32_MAX));
    }
    void getReadBW(uint32_t& avg, uint32_t& peak) override { avg = peak = 0; }
    void getWriteBW(uint32_t& avg, uint32_t& peak) override { avg = peak = 0; }
    bool canUseLowOpp() override { return lowOpp; }
    int32_t getId() override { return 1; }
    uint32_t getInternalMemory() override { return 0; }
    void onVpuReset() override {}
    uint64_t getPixelRate() override { return pps; }
    std::ostream& dump(std::ostream& os) override { return os << "    logged load " << pps; }
};

void silent(const struct __android_logger_data*, const char*) {}

// Walks one process's timeline in order, with a simulated VPU and manager of its own, and appends
// one WhatIfClock per clock vote.
void playProcess(LoggedProcess& p, const VpuConfig& vpu) {
    zq7sim::vpuSimReset();
    zq7sim::vpuSimSetCoreCount(vpu.cores);
    auto manager = std::make_unique<ZQ7ResourceManager>();
    manager->setDynamicClockScaling(vpu.dynamicClockScaling);
    std::shared_ptr<ZQ7VpuInitializer> initializer = manager->getVpuInitializer();
    auto load = std::make_shared<LoggedLoad>();
    bool added = false;
    // Only the value 1 counts as scaling on; with any other value the load always permits the low
    // OPP.
    const bool deviceScaled = p.dynamicClockScaling == 1;
    const auto& table = getOppTable();
    for (const TimelineEvent& e : p.run.timeline) {
        if (const auto* vote = std::get_if<ClockVote>(&e.body)) {
            const ZQ7CommitRecord& why = vote->why;
            load->pps = why.totalPps;
            load->lowOpp = deviceScaled ? why.lowOppAllowed : true;
            // The load is changed in place before this point. The first vote registers it, later
            // ones only recommit, and a refused registration is tried again at the next vote.
            if (!added) {
                added = manager->addResource(load);
            } else {
                manager->commitResources();
            }
            const ZQ7CommitRecord chosen = manager->getLastCommit();
            WhatIfClock k;
            k.t = e.t;
            k.deviceHz = why.clockHz;
            k.deviceRow =
                    why.clockSetBy == ZQ7ClockTerm::BITRATE_FLOOR ? why.bitrateRow : why.oppRow;
            // The higher of the replayed load clock and the device's bitrate clock wins. With 200
            // MHz for the load and 300 MHz for the bitrate, hz is 300 MHz, row is bitrateRow and
            // lowOpp is false; on a tie the load's row is kept.
            k.hz = std::max(chosen.ppsClockHz, why.bitrateClockHz);
            k.row = k.hz == chosen.ppsClockHz ? chosen.oppRow : why.bitrateRow;
            k.lowOpp = chosen.lowOppApplied && k.hz == chosen.ppsClockHz;
            if (k.row >= table.size()) k.row = static_cast<uint32_t>(table.size() - 1);
            p.whatIf.clocks.push_back(k);
        } else if (const auto* r = std::get_if<Registration>(&e.body)) {
            // Refusals are counted from the device's log, not from the replayed manager's answers.
            if (!r->admitted) ++p.whatIf.refusals;
        } else if (const auto* a = std::get_if<Admission>(&e.body)) {
            if (a->status != 0) ++p.whatIf.refusals;
        }
    }
    if (added) manager->removeResource(load);
    if (initializer) manager->putVpuInitializer(initializer);
}

}  // namespace

void playWhatIf(LogTimeline& log, const VpuConfig& vpu, const std::string& source) {
    __android_log_set_logger(silent);
    for (LoggedProcess& p : log.processes) {
        // Starting from an empty result keeps a repeated call from appending to earlier clocks and
        // refusals.
        p.whatIf = WhatIf{};
        p.whatIf.given = true;
        p.whatIf.cores = vpu.cores;
        p.whatIf.dynamicClockScaling = vpu.dynamicClockScaling;
        p.whatIf.vpuSource = source;
        playProcess(p, vpu);
    }
    __android_log_set_logger(__android_log_stderr_logger);
}

}  // namespace zq7tool
