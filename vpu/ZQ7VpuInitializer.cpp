// One VPU bring-up and its teardown: logging library, VPU_Init, version, trace base, coredump
// buffer.

#include "ZQ7VpuInitializer.h"

#include <android-base/properties.h>
#include <android-base/unique_fd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <BufferAllocator/BufferAllocator.h>

#include "ZQ7Trace.h"
#include "base/ZQ7CoreIndex.h"
#include "base/ZQ7LogGate.h"
#include "zq7_log.h"
#include "zq7_vdi_vpu.h"

namespace {

constexpr const char* kTag = "ZQ7_VpuInitializer";
constexpr uint32_t kCoredumpBufferSize = 6291456;  // 6 MiB
constexpr const char* kCoredumpHeap = "system";

}  // namespace

// The buffer's descriptor and its shared read-write mapping, which goes first: unmapped in the
// destructor's body, then closed with mFd.
class ZQ7VpuInitializer::CoredumpBuffer {
  public:
    CoredumpBuffer(android::base::unique_fd fd, size_t length)
        : mFd(std::move(fd)),
          mLength(length),
          mAddr(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mFd.get(), 0)) {}
    ~CoredumpBuffer() {
        if (mAddr != MAP_FAILED) munmap(mAddr, mLength);
    }
    CoredumpBuffer(const CoredumpBuffer&) = delete;
    CoredumpBuffer& operator=(const CoredumpBuffer&) = delete;

    int fd() const { return mFd.get(); }
    // MAP_FAILED when the mapping failed.
    void* addr() const { return mAddr; }

  private:
    const android::base::unique_fd mFd;
    const size_t mLength;
    void* const mAddr;
};

ZQ7VpuInitializer::ZQ7VpuInitializer(bool& ok)
    : mErrorState(false), mInited(false), mProductIdIs4(false), mDmaBufferInfo() {
    InitLog();

    VpuInitParam param;
    osal_memset(&param, 0, sizeof(param));
    param.enable = 1;
    // Firmware log only on debuggable builds, and only when the logging library asks for it.
    if (android::base::GetBoolProperty("ro.debuggable", false) && gLogFw != 0) {
        param.fwLogSetting = gLogFw;
        if (gUartThread != 0) param.fwLogToUartThread = 1;
    }

    int32_t status = VPU_Init(&param, zq7::kCoreIdx);
    if (status == ZQ7_VPU_ALREADY_INITIALISED) {
        ZQ7_LOGW(kTag, "vpu init called before");
    } else if (status != 0) {
        ok = false;
        ZQ7_LOGE(kTag, "VPU_Init failed with code %d", status);
        mInited = false;
        return;
    }

    uint32_t revision = 0;
    uint32_t productId = 0;
    (void)VPU_GetVersionInfo(zq7::kCoreIdx, nullptr, &revision, &productId);
    mProductIdIs4 = productId == 4;
    ZQ7_LOGI(kTag, "VPU revision %d productId %d", static_cast<int>(revision),
             static_cast<int>(productId));

    ok = true;

    // A restarted firmware counts ticks from scratch: the next trace takes a fresh base.
    ZQ7Trace::resetBase();

    {
        BufferAllocator allocator;
        int allocated = allocator.Alloc(kCoredumpHeap, kCoredumpBufferSize, 0);
        if (allocated < 0) {
            ZQ7_LOGE(kTag, "allocate coredump buf with size %zu fails",
                     static_cast<size_t>(kCoredumpBufferSize));
        } else {
            auto buffer = std::make_unique<CoredumpBuffer>(android::base::unique_fd(allocated),
                                                           kCoredumpBufferSize);
            if (buffer->addr() == MAP_FAILED) {
                ZQ7_LOGE(kTag, "Failed to mmap dma to virt_addr");
                // The descriptor is closed here, with the buffer.
            } else {
                mDmaBufferInfo = std::make_shared<VpuDumpBufferInfo>(
                        VpuDumpBufferInfo{kCoredumpBufferSize, buffer->fd(), buffer->addr()});
                mCoredumpBuffer = std::move(buffer);
            }
        }
    }  // the allocator goes; the buffer's descriptor stays open

    mInited = ok;
}

ZQ7VpuInitializer::~ZQ7VpuInitializer() {
    if (mInited) {
        if (mDmaBufferInfo) {
            mCoredumpBuffer.reset();  // unmapped, then closed
            // A copy of the record may outlive us: leave it pointing at nothing rather than at a
            // descriptor number the process may hand out again.
            mDmaBufferInfo->virtAddr = nullptr;
            mDmaBufferInfo->fd = -1;
        }
        int32_t status = VPU_DeInit(zq7::kCoreIdx);
        if (status != 0) ZQ7_LOGE(kTag, "VPU_DeInit failed with code %d", status);
        DeInitLog();
        mInited = false;
    } else {
        ZQ7_LOGI(kTag, "skip because VPU is not inited");
    }
    mDmaBufferInfo.reset();
    mCoredumpBuffer.reset();
}

std::shared_ptr<VpuDumpBufferInfo> ZQ7VpuInitializer::getDmaBufferInfo() {
    return mDmaBufferInfo;
}
