// ZQ7ResourceManager: the shared VPU initializer (hand-out, give-back) and the VPU reset.
//
// The manager keeps a weak reference to the one owning reference of the live initializer; every
// holder gets a handle of its own whose release drops its share of that owner. Releasing a share
// and testing for a live instance both happen under one process-wide lifetime lock, held for the
// whole teardown, so a new bring-up never starts while the previous instance is still being torn
// down, whichever thread (and whichever lock) its last holder let go on. The VPU is one device
// per process, hence one lock per process.
//
// Lock order: the manager's mVpuLock (when the manager holds it) before the lifetime lock. Under
// the lifetime lock the bring-up and the teardown run, and with them the trace base lock
// (ZQ7Trace::resetBase) and whatever the driver, the logging library and the DMA-BUF heap take
// inside their calls; none of those calls back into the manager.

#include <memory>
#include <string>

#include "ZQ7ResourceManager.h"
#include "ZQ7VpuInitializer.h"
#include "base/ZQ7CoreIndex.h"
#include "base/ZQ7LogGate.h"
#include "base/ZQ7StaticMutex.h"
#include "zq7_vdi_vpu.h"

namespace {

constexpr const char* kTag = "ZQ7_ResourceManager";

// Never destroyed: a holder may drop its handle during process exit.
ZQ7StaticMutex gLifetimeLock;

// Drops one share of the owning reference; the last one tears the VPU down, inside the lock.
void releaseShare(std::shared_ptr<ZQ7VpuInitializer>& owner) EXCLUDES(gLifetimeLock) {
    ZQ7StaticMutex::Autolock lifetime(gLifetimeLock);
    owner.reset();
}

// What a holder's handle does when the holder lets go of it.
struct ShareRelease {
    std::shared_ptr<ZQ7VpuInitializer> owner;
    void operator()(ZQ7VpuInitializer* /*instance*/) { releaseShare(owner); }
};

std::shared_ptr<ZQ7VpuInitializer> handOut(std::shared_ptr<ZQ7VpuInitializer> owner) {
    ZQ7VpuInitializer* instance = owner.get();
    return std::shared_ptr<ZQ7VpuInitializer>(instance, ShareRelease{std::move(owner)});
}

}  // namespace

std::shared_ptr<ZQ7VpuInitializer> ZQ7ResourceManager::getVpuInitializer() {
    android::Mutex::Autolock vpuLock(mVpuLock);
    std::shared_ptr<ZQ7VpuInitializer> owner;
    {
        ZQ7StaticMutex::Autolock lifetime(gLifetimeLock);
        owner = mVpuInitializer.lock();
        if (owner) {
            if (owner->mErrorState) {
                ZQ7_LOGW(kTag, "VPU in error state before SSR finishes");
                owner.reset();  // under the lifetime lock: may be the last share
                return nullptr;
            }
        } else {
            bool ok = false;
            auto created = std::make_shared<ZQ7VpuInitializer>(ok);
            if (!ok) return nullptr;  // destroyed here; mVpuInitializer stays as it was
            mVpuInitializer = created;
            owner = std::move(created);
        }
    }
    return handOut(std::move(owner));
}

void ZQ7ResourceManager::putVpuInitializer(std::shared_ptr<ZQ7VpuInitializer>& initializer) {
    android::Mutex::Autolock vpuLock(mVpuLock);
    initializer.reset();  // the last reference tears the VPU down here
}

void ZQ7ResourceManager::triggerVpuReset(const std::string& reason) {
    // Kept to the very end, after the notifications.
    std::shared_ptr<VpuDumpBufferInfo> buffer;
    {
        android::Mutex::Autolock vpuLock(mVpuLock);
        std::shared_ptr<ZQ7VpuInitializer> owner = mVpuInitializer.lock();
        if (!owner) {
            ZQ7_LOGW(kTag, "VPU reset without VPU initialized");
            return;
        }
        if (!owner->mErrorState) {
            // Only the first trigger on an instance dumps: later ones would overwrite the state
            // the VPU had when it went wrong.
            owner->mErrorState = true;
            buffer = owner->getDmaBufferInfo();
            if (buffer) {
                VpuDumpDesc desc = {};
                desc.size = buffer->size;
                desc.fd = static_cast<uint32_t>(buffer->fd);
                desc.virtAddr = reinterpret_cast<uintptr_t>(buffer->virtAddr);
                (void)vdi_coredump(zq7::kCoreIdx, &desc, reason.c_str());
            }
        }
        // No reference survives past here: a resource's onVpuReset() may give the last holder's
        // back, and the teardown must then happen under mVpuLock, inside its putVpuInitializer.
        releaseShare(owner);
    }

    {
        android::Mutex::Autolock resourceLock(mResourceLock);
        ZQ7_LOGI(kTag, "Trigger SSR. size %zu", mResources.size());
        for (const std::weak_ptr<ZQ7Resource>& entry : mResources) {
            std::shared_ptr<ZQ7Resource> resource = entry.lock();
            if (!resource) continue;  // no control block, or being destroyed
            resource->onVpuReset();
        }
    }

    buffer.reset();
}
