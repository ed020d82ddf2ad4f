// ZQ7ResourceManager: state, registration by kind, the list of live resources, admission by load
// and idle flags. The commit and the votes are in ZQ7ResourceCommit.cpp, the report in
// ZQ7ResourceDump.cpp, the shared initializer and the reset in ZQ7ResourceVpu.cpp.

#include "ZQ7ResourceManager.h"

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
        ZQ7_LOGW(kTag, "registerType: invalid resource type %d", static_cast<int>(type));
        return false;
    }
    android::Mutex::Autolock typeLock(mTypeCountLock);
    const uint32_t total = mTypeCount[RESOURCE_TYPE_DECODER] + mTypeCount[RESOURCE_TYPE_ENCODER] +
                           mTypeCount[RESOURCE_TYPE_SECURE];
    switch (registrationLimit(total, mTypeCount[RESOURCE_TYPE_SECURE],
                              type == RESOURCE_TYPE_SECURE)) {
        case RegistrationLimit::TOTAL:
            ZQ7_LOGI(kTag, "total registered count %d >= limit(%d)", static_cast<int>(total),
                     static_cast<int>(kMaxRegistered));
            break;
        case RegistrationLimit::SECURE:
            ZQ7_LOGI(kTag, "total registered secure count %d >= limit(%d)",
                     static_cast<int>(mTypeCount[RESOURCE_TYPE_SECURE]),
                     static_cast<int>(kMaxSecure));
            break;
        case RegistrationLimit::NONE:
            mTypeCount[type]++;
            return true;
    }

    // Refused: leave the whole picture in the log.
    {
        android::Mutex::Autolock resourceLock(mResourceLock);
        cleanExpiredResourceLocked();
        dumpResourcesLocked(-1, true);
    }
    printTypeCountLocked();
    return false;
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
    if (cleaned != 0) {
        ZQ7_LOGW(kTag, "cleaned %d expired resources", static_cast<int>(cleaned));
    }
}

// --- Admission -----------------------------------------------------------------------------------

int32_t ZQ7ResourceManager::validateAvailableResources() {
    HalTraceSection section("validateAvailableResources");
    android::Mutex::Autolock lock(mResourceLock);
    cleanExpiredResourceLocked();
    return validateAvailableResourcesLocked();
}

int32_t ZQ7ResourceManager::validateAvailableResourcesLocked() {
    if (mResources.empty()) {
        mLastAdmission = ZQ7AdmissionRecord{};
        return 0;
    }

    // Idle instances count: they may wake up at any time.
    uint64_t totalPixelRate = 0;
    uint32_t totalMemory = 0;
    // Admission must not be fooled by a sum that wraps: a saturated sum is still over the limit.
    for (auto& entry : mResources) {
        std::shared_ptr<ZQ7Resource> resource = entry.lock();
        if (!resource) continue;
        totalPixelRate = zq7::saturatingAdd(totalPixelRate, resource->getPixelRate());
        totalMemory = zq7::saturatingAdd(totalMemory, resource->getInternalMemory());
    }
    const AdmissionLimit exceeded = admissionLimit(totalPixelRate, totalMemory);
    const int32_t status = exceeded == AdmissionLimit::NONE ? 0 : kStatusNoMemory;
    mLastAdmission = ZQ7AdmissionRecord{totalPixelRate, totalMemory, status};
    if (exceeded == AdmissionLimit::PIXEL_RATE) {
        ZQ7_LOGE(kTag, "total pixels rate (%lu) > limit (%d)",
                 static_cast<unsigned long>(totalPixelRate), static_cast<int>(kMaxPixelRate));
    } else if (exceeded == AdmissionLimit::INTERNAL_MEMORY) {
        ZQ7_LOGE(kTag, "total required intenal memory (%u) > limit (%u)",
                 static_cast<unsigned>(totalMemory), static_cast<unsigned>(kMaxInternalMemory));
    }
    if (status != 0) dumpResourcesLocked(-1, true);
    return status;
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
