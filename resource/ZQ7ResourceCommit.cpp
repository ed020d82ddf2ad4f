// ZQ7ResourceManager: the load commit, the clock choice (pixel load and bitrate floor), the clock
// vote, and the bandwidth sums and vote.

#include <android-base/stringprintf.h>
#include <cutils/trace.h>

#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "base/ZQ7CoreIndex.h"
#include "base/ZQ7LogGate.h"
#include "resource/ZQ7ResourceManagerPriv.h"
#include "zq7_vdi_vpu.h"

using namespace zq7rm;

// Strong references to the live resources in list order, taken once for all the walks of one
// commit: one reference count step up and one down per resource, not one per walk. Up to
// kMaxRegistered of them live on the stack; only a list longer than that allocates. A resource
// whose last other owner lets go during the commit is destroyed when the commit ends, as a
// walk's own reference would destroy it. Also notes whether any idle flag is set: while none is,
// the walks need no idle lookup by id.
//
// With `clean`, the same pass unlinks the expired entries, as cleanExpiredResourceLocked() would
// have done just before it, and logs how many: the public commit walks the list once.
class ZQ7ResourceManager::LiveResources {
  public:
    LiveResources(std::list<std::weak_ptr<ZQ7Resource>>& entries, bool anyIdle, bool clean)
        : mAnyIdle(anyIdle) {
        size_t cleaned = 0;
        for (auto it = entries.begin(); it != entries.end();) {
            if (hold(*it)) {
                ++it;
            } else if (clean) {  // a reference that cannot be locked has expired
                it = entries.erase(it);
                ++cleaned;
            } else {
                ++it;
            }
        }
        if (!mMoreRaw.empty()) mRaw = mMoreRaw.data();
        if (cleaned != 0) logCleaned(cleaned);
    }
    ~LiveResources() {
        for (size_t i = std::min(mCount, kInline); i > 0; i--) mInline[i - 1].held.~shared_ptr();
    }
    LiveResources(const LiveResources&) = delete;
    LiveResources& operator=(const LiveResources&) = delete;

    bool anyIdle() const { return mAnyIdle; }
    ZQ7Resource* const* begin() const { return mRaw; }
    ZQ7Resource* const* end() const { return mRaw + mCount; }

  private:
    static constexpr size_t kInline = kMaxRegistered;

    // A strong reference built in place: no empty reference to fill, none to release after.
    union Slot {
        Slot() {}
        ~Slot() {}
        std::shared_ptr<ZQ7Resource> held;
    };

    // Takes a strong reference to the entry's resource; false when it yields none.
    bool hold(const std::weak_ptr<ZQ7Resource>& entry) {
        if (mCount < kInline) {
            std::shared_ptr<ZQ7Resource>& held =
                    *new (&mInline[mCount].held) std::shared_ptr<ZQ7Resource>(entry.lock());
            if (!held) {
                held.~shared_ptr();
                return false;
            }
            mInlineRaw[mCount++] = held.get();
            return true;
        }
        std::shared_ptr<ZQ7Resource> held = entry.lock();
        if (!held) return false;
        if (mMoreRaw.empty()) mMoreRaw.assign(mInlineRaw, mInlineRaw + kInline);
        // By const reference: the rvalue overload instantiates emplace_back, whose name (its
        // return type first) the version script's ZQ7* would let out of the library.
        ZQ7Resource* const raw = held.get();
        mMoreRaw.push_back(raw);
        mMoreHeld.push_back(std::move(held));
        mCount++;
        return true;
    }

    const bool mAnyIdle;
    size_t mCount = 0;
    ZQ7Resource* const* mRaw = mInlineRaw;  // mCount of them, in list order
    ZQ7Resource* mInlineRaw[kInline];
    Slot mInline[kInline];  // the first min(mCount, kInline) are built
    // Past kInline: every raw pointer, and the references beyond the inline ones.
    std::vector<ZQ7Resource*> mMoreRaw;
    std::vector<std::shared_ptr<ZQ7Resource>> mMoreHeld;
};

bool ZQ7ResourceManager::commitResources() {
    HalTraceSection section("commitResources");
    android::Mutex::Autolock lock(mResourceLock);
    const LiveResources live(mResources, mIdleCount != 0, true);
    return commitResourcesLocked(live);
}

uint64_t ZQ7ResourceManager::getTotalPpsLocked() {
    return getTotalPpsLocked(LiveResources(mResources, mIdleCount != 0, false));
}

uint64_t ZQ7ResourceManager::getTotalPpsLocked(const LiveResources& live) {
    const bool anyIdle = live.anyIdle();
    uint64_t totalPps = 0;
    for (ZQ7Resource* resource : live) {
        const int32_t id = resource->getId();
        if (anyIdle && isIdleLocked(id)) continue;
        totalPps += resource->getPps();
    }
    return totalPps;
}

bool ZQ7ResourceManager::useLowOppLocked() {
    if (!mDynamicClockScaling) return false;
    return useLowOppLocked(LiveResources(mResources, mIdleCount != 0, false));
}

bool ZQ7ResourceManager::useLowOppLocked(const LiveResources& live) {
    if (!mDynamicClockScaling) return false;
    const bool anyIdle = live.anyIdle();
    bool activeSeen = false;
    for (ZQ7Resource* resource : live) {
        const int32_t id = resource->getId();
        if (anyIdle && isIdleLocked(id)) continue;
        // Only a lone active instance may step down; a second one ends the question.
        if (activeSeen) return false;
        if (!resource->canUseLowOpp()) return false;
        activeSeen = true;
    }
    return true;
}

bool ZQ7ResourceManager::commitResourcesLocked() {
    return commitResourcesLocked(LiveResources(mResources, mIdleCount != 0, false));
}

bool ZQ7ResourceManager::commitResourcesLocked(const LiveResources& live) {
    const uint64_t totalPps = getTotalPpsLocked(live);
    const bool useLowOpp = useLowOppLocked(live);

    // Read on every commit, also before the VPU is up; the driver keeps the record readable.
    const VpuAttr* attr = VPU_GetAttr(zq7::kCoreIdx);
    const uint32_t coreNum = attr != nullptr ? attr->numberOfVCores : 0;
    ZQ7_LOGD(kTag, "commit resources total pps %llu core num %d",
             static_cast<unsigned long long>(totalPps), static_cast<int>(coreNum));

    // The lowest row whose capacity exceeds the load; capacities are 64-bit so that many cores
    // cannot wrap them.
    const std::vector<ZQ7OppTable>& table = getOppTable();
    size_t selected = table.size() - 1;
    size_t loadRow = selected;
    bool withinCapability = false;
    for (size_t i = 0; i < table.size(); i++) {
        const uint64_t capacity = static_cast<uint64_t>(table[i].ppsPerCore) * coreNum;
        if (capacity > totalPps) {
            selected = (useLowOpp && i > 0) ? i - 1 : i;
            loadRow = i;
            withinCapability = true;
            break;
        }
    }
    mLastCommit.totalPps = totalPps;
    mLastCommit.withinCapability = withinCapability;
    if (!withinCapability) ZQ7_LOGD(kTag, "%s", capabilityLine(mLastCommit).c_str());

    const ZQ7OppTable& row = table[selected];
    mClockRatePps = row.clockRate;
    mLastCommit.coreCount = coreNum;
    mLastCommit.loadRow = static_cast<uint32_t>(loadRow);
    mLastCommit.loadRowCapacity = static_cast<uint64_t>(table[loadRow].ppsPerCore) * coreNum;
    mLastCommit.lowOppAllowed = useLowOpp;
    mLastCommit.lowOppApplied = selected != loadRow;
    mLastCommit.oppRow = static_cast<uint32_t>(selected);
    mLastCommit.ppsClockHz = row.clockRate;
    ZQ7_LOGD(kTag, "totalPps %llu select opp[%d] ppsPerCore %d clock rate %d useLowOpp %d",
             static_cast<unsigned long long>(totalPps), static_cast<int>(selected),
             static_cast<int>(row.ppsPerCore), static_cast<int>(row.clockRate), useLowOpp ? 1 : 0);

    updateClockByBitrateLocked();
    voteChosenClockLocked();
    return voteBandwidthLocked(live);
}

// The words of the commit's line for a load beyond the last row; the log takes them from here.
std::string ZQ7ResourceManager::capabilityLine(const ZQ7CommitRecord& record) {
    if (record.withinCapability) return std::string();
    return android::base::StringPrintf("total pps %llu exceeds HW capability",
                                       static_cast<unsigned long long>(record.totalPps));
}

void ZQ7ResourceManager::voteChosenClockLocked() {
    const uint32_t rate = std::max(mClockRatePps, mClockRateBitrate);
    mLastCommit.clockHz = rate;
    mLastCommit.clockSetBy = mClockRatePps > mClockRateBitrate   ? ZQ7ClockTerm::PIXEL_LOAD
                             : mClockRateBitrate > mClockRatePps ? ZQ7ClockTerm::BITRATE_FLOOR
                                                                 : ZQ7ClockTerm::BOTH;
    setClockRateLocked(rate);
}

int32_t ZQ7ResourceManager::setClockRateLocked(uint32_t rate) {
    android::Mutex::Autolock lock(mVpuLock);
    if (!isVpuActiveLocked()) {
        ZQ7_LOGD_EARLY(kTag, "skip setting clock due to no active vpu");
        mLastCommit.clockVoted = false;
        mLastCommit.clockStatus = 0;
        return 0;
    }
    ZQ7_LOGD(kTag, "commit clock rate %d", static_cast<int>(rate));
    const int32_t status = vdi_set_clock_freq(zq7::kCoreIdx, rate);
    mLastCommit.clockVoted = true;
    mLastCommit.clockStatus = status;
    if (status < 0) {
        ZQ7_LOGW(kTag, "set clock rate %d fails %d", static_cast<int>(rate), status);
        return status;
    }
    mClockRate = rate;
    atrace_int(ATRACE_TAG_HAL, "hv8 clock", static_cast<int32_t>(rate));
    return 0;
}

// --- Bitrate floor -------------------------------------------------------------------------------

bool ZQ7ResourceManager::updateBitrate(int32_t id, ZQ7BitrateInfo info) {
    android::Mutex::Autolock lock(mResourceLock);
    if (info.bitrate != 0) {
        mBitrateMap[id] = info;
    } else {
        mBitrateMap.erase(id);
    }
    const bool changed = updateClockByBitrateLocked();
    if (changed) voteChosenClockLocked();
    return changed;
}

bool ZQ7ResourceManager::updateClockByBitrateLocked() {
    const uint32_t coreCyclePerKbits = getCyclePerKbits(HW_ENGINE_CORE);
    const uint32_t preEntCyclePerKbits = getCyclePerKbits(HW_ENGINE_PRE_ENT);
    uint64_t coreTotalCycle = 0;
    uint64_t preEntTotalCycle = 0;
    for (const auto& entry : mBitrateMap) {
        const ZQ7BitrateInfo& info = entry.second;
        // Each stream's term is 32-bit, as the firmware figures are.
        coreTotalCycle += static_cast<uint32_t>(info.bitrate * coreCyclePerKbits);
        if (info.preEntFwInCycle != 0) {
            preEntTotalCycle += static_cast<uint32_t>(info.bitrate * preEntCyclePerKbits +
                                                      info.preEntFwInCycle);
        }
    }
    const uint64_t total = std::max(coreTotalCycle, preEntTotalCycle);
    mLastCommit.coreCycles = coreTotalCycle;
    mLastCommit.preEntropyCycles = preEntTotalCycle;

    // The lowest clock above the cycle rate, else the highest row.
    const std::vector<ZQ7OppTable>& table = getOppTable();
    size_t row = table.size() - 1;
    for (size_t i = 0; i + 1 < table.size(); i++) {
        if (table[i].clockRate > total) {
            row = i;
            break;
        }
    }
    const uint32_t rate = table[row].clockRate;

    mLastCommit.bitrateRow = static_cast<uint32_t>(row);
    mLastCommit.bitrateClockHz = rate;
    if (rate == mClockRateBitrate) return false;
    ZQ7_LOGD(kTag, "preEntTotalCycle %lld coreTotalCycle %lld mClockRateBitrate %d->%d",
             static_cast<long long>(preEntTotalCycle), static_cast<long long>(coreTotalCycle),
             static_cast<int>(mClockRateBitrate), static_cast<int>(rate));
    mClockRateBitrate = rate;
    return true;
}

// --- Bandwidth -----------------------------------------------------------------------------------

void ZQ7ResourceManager::getTotalBWLocked(uint32_t& readAvg, uint32_t& readPeak, uint32_t& writeAvg,
                                          uint32_t& writePeak) {
    getTotalBWLocked(LiveResources(mResources, mIdleCount != 0, false), readAvg, readPeak, writeAvg,
                     writePeak);
}

void ZQ7ResourceManager::getTotalBWLocked(const LiveResources& live, uint32_t& readAvg,
                                          uint32_t& readPeak, uint32_t& writeAvg,
                                          uint32_t& writePeak) {
    // Summed in locals: the out-parameters could alias what a resource writes.
    const bool anyIdle = live.anyIdle();
    uint32_t readAvgSum = 0;
    uint32_t readPeakSum = 0;
    uint32_t writeAvgSum = 0;
    uint32_t writePeakSum = 0;
    for (ZQ7Resource* resource : live) {
        uint32_t avg = 0;
        uint32_t peak = 0;
        const int32_t id = resource->getId();
        if (anyIdle && isIdleLocked(id)) continue;
        resource->getReadBW(avg, peak);
        readAvgSum += avg;
        readPeakSum += peak;
        // The same two variables, not zeroed again.
        resource->getWriteBW(avg, peak);
        writeAvgSum += avg;
        writePeakSum += peak;
    }
    readAvg = readAvgSum;
    readPeak = readPeakSum;
    writeAvg = writeAvgSum;
    writePeak = writePeakSum;
}

bool ZQ7ResourceManager::voteBandwidthLocked() {
    return voteBandwidthLocked(LiveResources(mResources, mIdleCount != 0, false));
}

bool ZQ7ResourceManager::voteBandwidthLocked(const LiveResources& live) {
    uint32_t readAvg;
    uint32_t readPeak;
    uint32_t writeAvg;
    uint32_t writePeak;
    getTotalBWLocked(live, readAvg, readPeak, writeAvg, writePeak);
    mLastCommit.readAvgKbps = readAvg;
    mLastCommit.readPeakKbps = readPeak;
    mLastCommit.writeAvgKbps = writeAvg;
    mLastCommit.writePeakKbps = writePeak;
    ZQ7_LOGD(kTag, "total BW read avg %dKbps peak %dKbps write avg %dKbps peak %dKbps",
             static_cast<int>(readAvg), static_cast<int>(readPeak), static_cast<int>(writeAvg),
             static_cast<int>(writePeak));
    atrace_int(ATRACE_TAG_HAL, "readAvgBWInKbps", static_cast<int32_t>(readAvg));
    atrace_int(ATRACE_TAG_HAL, "readPeakBWInKbps", static_cast<int32_t>(readPeak));
    atrace_int(ATRACE_TAG_HAL, "writeAvgBWInKbps", static_cast<int32_t>(writeAvg));
    atrace_int(ATRACE_TAG_HAL, "writePeakBWInKbps", static_cast<int32_t>(writePeak));

    android::Mutex::Autolock lock(mVpuLock);
    if (!isVpuActiveLocked()) {
        ZQ7_LOGD_EARLY(kTag, "skip setting bandwidth due to no active vpu");
        mLastCommit.bandwidthVoted = false;
        mLastCommit.bandwidthStatus = 0;
        return true;
    }
    const int32_t status = vdi_set_bandwidth(zq7::kCoreIdx, readAvg, readPeak, writeAvg, writePeak);
    mLastCommit.bandwidthVoted = true;
    mLastCommit.bandwidthStatus = status;
    if (status < 0) {
        ZQ7_LOGW(kTag, "set bandwidth fails %d", status);
        return false;
    }
    return true;
}
