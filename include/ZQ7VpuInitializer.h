#pragma once

// ZQ7VpuInitializer: one bring-up of the VPU and its teardown.
//
// Construction starts the logging library, initialises the VPU through the driver, records the
// VPU's version, clears the firmware trace time base and sets up a 6 MiB coredump buffer from
// the "system" DMA-BUF heap; destruction tears it all down again. Components never construct one
// themselves: they share the instance that ZQ7ResourceManager::getVpuInitializer() hands out.
//
// Threads: no lock of its own. The manager constructs it under its mVpuLock and the process-wide
// VPU lifetime lock; the destructor runs on whichever thread drops the last reference, under the
// lifetime lock (lock order: ZQ7ResourceManager.h). The constructor takes the trace base lock
// through ZQ7Trace::resetBase().
//
// Ownership: the initializer owns the coredump buffer's descriptor and mapping (mCoredumpBuffer:
// a unique_fd and a scoped mapping). The record handed out describes them and owns nothing; it
// is valid only while the initializer lives, even for a copy that outlives it: the teardown sets
// the record's fd to -1 and virtAddr to null.
//
// Failures: a failed VPU_Init leaves the VPU, the trace base and the heap untouched; a failed
// buffer allocation or mapping leaves no descriptor or mapping behind; a failed VPU_DeInit is
// logged and the teardown goes on.

#include <cstdint>
#include <memory>

#include "ZQ7Export.h"

// The coredump buffer as the driver's dump descriptor needs it. Plain record: closing and
// unmapping is the initializer's job.
struct VpuDumpBufferInfo {
    uint32_t size;   // bytes, 6291456
    int32_t fd;      // DMA-BUF descriptor
    void* virtAddr;  // shared read-write mapping in this process
};

class ZQ7_EXPORT ZQ7VpuInitializer {
  public:
    // Brings the VPU up. `ok` is false when VPU_Init failed (nothing else was set up then; the
    // caller discards the instance), true otherwise, also when only the coredump buffer failed.
    explicit ZQ7VpuInitializer(bool& ok);
    ~ZQ7VpuInitializer();
    ZQ7VpuInitializer(const ZQ7VpuInitializer&) = delete;
    ZQ7VpuInitializer& operator=(const ZQ7VpuInitializer&) = delete;

    // The coredump buffer, or empty when its allocation or mapping failed.
    std::shared_ptr<VpuDumpBufferInfo> getDmaBufferInfo();

    bool isInited() const { return mInited; }
    bool isProductIdIs4() const { return mProductIdIs4; }

  private:
    friend class ZQ7ResourceManager;  // sets and reads mErrorState under its VPU lock
    class CoredumpBuffer;             // the descriptor and the mapping, with their release

    bool mErrorState;    // a VPU reset was triggered on this instance; never cleared
    bool mInited;        // the VPU was initialised for this instance
    bool mProductIdIs4;  // VPU_GetVersionInfo reported product id 4
    std::shared_ptr<VpuDumpBufferInfo> mDmaBufferInfo;  // describes mCoredumpBuffer, or empty
    std::unique_ptr<CoredumpBuffer> mCoredumpBuffer;    // empty when mDmaBufferInfo is
};
