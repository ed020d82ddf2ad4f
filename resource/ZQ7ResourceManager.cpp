// ZQ7ResourceManager: state, registration by kind, the list of live resources, admission by load
// and idle flags. The commit and the votes are in ZQ7ResourceCommit.cpp, the report in
// ZQ7ResourceDump.cpp, the shared initializer and the reset in ZQ7ResourceVpu.cpp.

#include "ZQ7ResourceManager.h"

#include <android-base/stringprintf.h>

#include "base/ZQ7LogGate.h"
#include "base/ZQ7Saturating.h"
#include "resource/ZQ7ResourceManagerPriv.h"

using namespace zq7rm;

namespace {

bool isValidType(ZQ7ResourceType type) {
    return type >= RESOURCE_TYPE_DECODER && type <= RESOURCE_TYPE_SECURE;
}

}  // namespace

ZQ7ResourceManager::ZQ7ResourceManager()
    : mTypeCount{0, 0, 0},
      mClockRate(0),
      mClockRatePps(0),
      mClockRateBitrate(0),
      mDynamicClockScaling(false) {}

void ZQ7ResourceManager::setDynamicClockScaling(bool enabled) {
    android::Mutex::Autolock lock(mResourceLock);
    mDynamicClockScaling = enabled;
}

// --- Registration --------------------------------------------------------------------------------

bool ZQ7ResourceManager::registerType(ZQ7ResourceType type) {
    if (!isValidType(type)) {
        // The type indexes the counters: refuse before touching any of them.
        android::Mutex::Autolock resourceLock(mResourceLock);
        recordRefusalLocked(ZQ7AdmissionLimit::INVALID_TYPE, static_cast<uint32_t>(type),
                            kTypeCount);
        ZQ7_LOGW(kTag, "%s", refusalLine(mLastAdmission).c_str());
        return false;
    }
    android::Mutex::Autolock typeLock(mTypeCountLock);
    const uint32_t total = mTypeCount[RESOURCE_TYPE_DECODER] + mTypeCount[RESOURCE_TYPE_ENCODER] +
                           mTypeCount[RESOURCE_TYPE_SECURE];
    const uint32_t secure = mTypeCount[RESOURCE_TYPE_SECURE];
    const ZQ7AdmissionLimit refusedBy =
            registrationLimit(total, secure, type == RESOURCE_TYPE_SECURE);
    if (refusedBy == ZQ7AdmissionLimit::NONE) {
        mTypeCount[type]++;
        return true;
    }

    // Refused: the reason in the record and, with the whole picture, in the log.
    {
        android::Mutex::Autolock resourceLock(mResourceLock);
        if (refusedBy == ZQ7AdmissionLimit::REGISTERED_COUNT) {
            recordRefusalLocked(refusedBy, total, kMaxRegistered);
        } else {
            recordRefusalLocked(refusedBy, secure, kMaxSecure);
        }
        ZQ7_LOGI(kTag, "%s", refusalLine(mLastAdmission).c_str());
        cleanExpiredResourceLocked();
        dumpResourcesLocked(-1, true);
    }
    printTypeCountLocked();
    return false;
}

void ZQ7ResourceManager::recordRefusalLocked(ZQ7AdmissionLimit refusedBy, uint64_t value,
                                             uint64_t limit) {
    mLastAdmission.refusedBy = refusedBy;
    mLastAdmission.value = value;
    mLastAdmission.limit = limit;
}

// The one place of the refusal lines' words: the log and refusalLine() both take them from here.
std::string ZQ7ResourceManager::refusalLine(const ZQ7AdmissionRecord& record) {
    using android::base::StringPrintf;
    switch (record.refusedBy) {
        case ZQ7AdmissionLimit::NONE:
            break;
        case ZQ7AdmissionLimit::INVALID_TYPE:
            // The type as the caller gave it, negative ones included.
            return StringPrintf("registerType: invalid resource type %d",
                                static_cast<int>(static_cast<int32_t>(record.value)));
        case ZQ7AdmissionLimit::REGISTERED_COUNT:
            return StringPrintf("total registered count %d >= limit(%d)",
                                static_cast<int>(record.value), static_cast<int>(record.limit));
        case ZQ7AdmissionLimit::SECURE_COUNT:
            return StringPrintf("total registered secure count %d >= limit(%d)",
                                static_cast<int>(record.value), static_cast<int>(record.limit));
        case ZQ7AdmissionLimit::PIXEL_RATE:
            return StringPrintf("total pixels rate (%lu) > limit (%d)",
                                static_cast<unsigned long>(record.value),
                                static_cast<int>(record.limit));
        case ZQ7AdmissionLimit::INTERNAL_MEMORY:
            return StringPrintf("total required intenal memory (%u) > limit (%u)",
                                static_cast<unsigned>(record.value),
                                static_cast<unsigned>(record.limit));
    }
    return std::string();
}

void ZQ7ResourceManager::unRegisterType(ZQ7ResourceType type) {
    if (!isValidType(type)) {
        ZQ7_LOGW(kTag, "unRegisterType: invalid resource type %d", static_cast<int>(type));
        return;
    }
    android::Mutex::Autolock lock(mTypeCountLock);
    if (mTypeCount[type] == 0) {
        ZQ7_LOGW(kTag, "registered count for type %d is already 0", static_cast<int>(type));
        return;
    }
    mTypeCount[type]--;
}

bool ZQ7ResourceManager::isEncoderPresent() {
    android::Mutex::Autolock lock(mTypeCountLock);
    return mTypeCount[RESOURCE_TYPE_ENCODER] != 0;
}

void ZQ7ResourceManager::printTypeCountLocked() {
    for (int type = 0; type < kTypeCount; type++) {
        ZQ7_LOGI(kTag, "type count[%d] = %d", type, static_cast<int>(mTypeCount[type]));
    }
}

// --- Live resources ------------------------------------------------------------------------------
//
// Every walk over mResources takes a strong reference for the duration of one entry only and
// skips entries that no longer yield an object; only the cleaning below removes entries.

bool ZQ7ResourceManager::addResource(std::weak_ptr<ZQ7Resource> resource) {
    android::Mutex::Autolock lock(mResourceLock);
    // Held until the commit has returned, so the new resource is alive for it.
    std::shared_ptr<ZQ7Resource> strong = resource.lock();
    if (!strong) {
        ZQ7_LOGW(kTag, "can't add expired resource");
        return false;
    }
    cleanExpiredResourceLocked();
    mResources.push_back(resource);
    ZQ7_LOGD(kTag, "add resource %p. size %zu", static_cast<void*>(strong.get()),
             mResources.size());
    commitResourcesLocked();
    strong.reset();
    return true;
}

void ZQ7ResourceManager::removeResource(std::weak_ptr<ZQ7Resource> resource) {
    android::Mutex::Autolock lock(mResourceLock);
    std::shared_ptr<ZQ7Resource> strong = resource.lock();
    if (!strong) {
        ZQ7_LOGW(kTag, "can't remove expired resource");
        cleanExpiredResourceLocked();
        return;
    }
    cleanExpiredResourceLocked();

    // Matched by object address: one entry per call, the first one.
    bool removed = false;
    for (auto it = mResources.begin(); it != mResources.end(); ++it) {
        std::shared_ptr<ZQ7Resource> entry = it->lock();
        if (!entry) continue;
        const bool same = entry.get() == strong.get();
        entry.reset();
        if (same) {
            mResources.erase(it);
            removed = true;
            break;
        }
    }

    if (removed) {
        ZQ7_LOGD(kTag, "remove resource %p. size %zu", static_cast<void*>(strong.get()),
                 mResources.size());
        commitResourcesLocked();
    } else {
        ZQ7_LOGW(kTag, "unknown resource %p", static_cast<void*>(strong.get()));
    }
    strong.reset();
}

void ZQ7ResourceManager::cleanExpiredResourceLocked() {
    const size_t before = mResources.size();
    mResources.remove_if([](const std::weak_ptr<ZQ7Resource>& entry) { return entry.expired(); });
    const size_t cleaned = before - mResources.size();
    if (cleaned != 0) logCleaned(cleaned);
}

// --- Admission -----------------------------------------------------------------------------------

int32_t ZQ7ResourceManager::validateAvailableResources() {
    HalTraceSection section("validateAvailableResources");
    android::Mutex::Autolock lock(mResourceLock);
    return checkAdmissionLocked(true);
}

int32_t ZQ7ResourceManager::validateAvailableResourcesLocked() {
    return checkAdmissionLocked(false);
}

int32_t ZQ7ResourceManager::checkAdmissionLocked(bool clean) {
    // Idle instances count: they may wake up at any time. Admission must not be fooled by a sum
    // that wraps: a saturated sum is still over the limit. One pass: an expired entry is
    // dropped where the cleaning before the check would have dropped it, and no resource is
    // called for it.
    uint64_t totalPixelRate = 0;
    uint32_t totalMemory = 0;
    size_t cleaned = 0;
    for (auto it = mResources.begin(); it != mResources.end();) {
        std::shared_ptr<ZQ7Resource> resource = it->lock();
        if (!resource) {
            if (clean) {  // a reference that cannot be locked has expired
                it = mResources.erase(it);
                ++cleaned;
            } else {
                ++it;
            }
            continue;
        }
        totalPixelRate = zq7::saturatingAdd(totalPixelRate, resource->getPixelRate());
        totalMemory = zq7::saturatingAdd(totalMemory, resource->getInternalMemory());
        ++it;
    }
    if (cleaned != 0) logCleaned(cleaned);
    if (mResources.empty()) {
        mLastAdmission = ZQ7AdmissionRecord{};
        return 0;
    }

    const ZQ7AdmissionLimit exceeded = admissionLimit(totalPixelRate, totalMemory);
    if (exceeded == ZQ7AdmissionLimit::NONE) {
        mLastAdmission = ZQ7AdmissionRecord{totalPixelRate, totalMemory, 0};
        return 0;
    }
    const bool pixels = exceeded == ZQ7AdmissionLimit::PIXEL_RATE;
    mLastAdmission = ZQ7AdmissionRecord{totalPixelRate,
                                        totalMemory,
                                        kStatusNoMemory,
                                        exceeded,
                                        pixels ? totalPixelRate : totalMemory,
                                        pixels ? kMaxPixelRate : kMaxInternalMemory};
    ZQ7_LOGE(kTag, "%s", refusalLine(mLastAdmission).c_str());
    dumpResourcesLocked(-1, true);
    return kStatusNoMemory;
}

// --- Idle flags ----------------------------------------------------------------------------------

bool ZQ7ResourceManager::isIdleLocked(int32_t id) {
    if (mIdleCount == 0) return false;
    auto it = mIdleMap.find(id);
    return it != mIdleMap.end() && it->second;
}

int32_t ZQ7ResourceManager::updateIdle(int32_t id, bool idle) {
    android::Mutex::Autolock lock(mResourceLock);
    bool& flag = mIdleMap[id];
    if (flag != idle) {
        if (idle) {
            ++mIdleCount;
        } else {
            --mIdleCount;
        }
    }
    flag = idle;
    return 0;
}

int32_t ZQ7ResourceManager::eraseIdle(int32_t id) {
    android::Mutex::Autolock lock(mResourceLock);
    auto it = mIdleMap.find(id);
    if (it == mIdleMap.end()) return 0;
    if (it->second) --mIdleCount;
    mIdleMap.erase(it);
    return 0;
}

// --- State
// -----------------------------------------------------------------------------------------

bool ZQ7ResourceManager::isVpuActiveLocked() {
    // No strong reference: taking one could make this thread the last holder.
    return !mVpuInitializer.expired();
}

bool ZQ7ResourceManager::isVpuActive() {
    android::Mutex::Autolock lock(mVpuLock);
    return isVpuActiveLocked();
}

uint32_t ZQ7ResourceManager::getClockRate() {
    android::Mutex::Autolock lock(mResourceLock);
    return mClockRate;
}

uint32_t ZQ7ResourceManager::getClockRatePps() {
    android::Mutex::Autolock lock(mResourceLock);
    return mClockRatePps;
}

uint32_t ZQ7ResourceManager::getClockRateBitrate() {
    android::Mutex::Autolock lock(mResourceLock);
    return mClockRateBitrate;
}

uint32_t ZQ7ResourceManager::getTypeCount(ZQ7ResourceType type) {
    if (!isValidType(type)) return 0;
    android::Mutex::Autolock lock(mTypeCountLock);
    return mTypeCount[type];
}

size_t ZQ7ResourceManager::getResourceEntryCount() {
    android::Mutex::Autolock lock(mResourceLock);
    return mResources.size();
}

bool ZQ7ResourceManager::isDynamicClockScaling() {
    android::Mutex::Autolock lock(mResourceLock);
    return mDynamicClockScaling;
}

ZQ7CommitRecord ZQ7ResourceManager::getLastCommit() {
    android::Mutex::Autolock lock(mResourceLock);
    return mLastCommit;
}

ZQ7AdmissionRecord ZQ7ResourceManager::getLastAdmission() {
    android::Mutex::Autolock lock(mResourceLock);
    return mLastAdmission;
}
