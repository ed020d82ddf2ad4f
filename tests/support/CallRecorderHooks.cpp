// The platform entry points the library calls, interposed for CallRecorder: noted, then passed
// on to the next definition, the host stand-in's shared library. Only where the stand-ins are
// shared libraries (the CMake build); a build that links them into the test binary has no next
// definition to pass on to.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <string>

#include <BufferAllocator/BufferAllocator.h>

#include "CallRecorder.h"
#include "ZQ7Trace.h"
#include "zq7_log.h"
#include "zq7_vdi_vpu.h"

namespace {

template <typename Fn>
Fn next(const char* symbol) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

// The C library's `symbol`: under a sanitizer the next definition is libc's, which would skip the
// sanitizer's own interceptor (its descriptor and shadow-memory bookkeeping): prefer that one.
template <typename Fn>
Fn nextLibc(const char* symbol) {
    const std::string intercepted = std::string("__interceptor_") + symbol;
    if (void* fn = dlsym(RTLD_DEFAULT, intercepted.c_str())) return reinterpret_cast<Fn>(fn);
    return next<Fn>(symbol);
}

// The descriptor of the last buffer the allocator handed out, until it is closed or the driver
// is shut down, and where it was mapped: the coredump buffer, which teardown unmaps and closes
// before it shuts the driver down.
std::atomic<int> gBufferFd{-1};
std::atomic<void*> gBufferAddr{MAP_FAILED};

}  // namespace

using zq7test::CallRecorder;

extern "C" {

void* osal_memset(void* dst, int32_t value, size_t count) {
    static const auto real = next<void* (*)(void*, int32_t, size_t)>("osal_memset");
    CallRecorder::note("osal_memset " + std::to_string(count));
    return real(dst, value, count);
}

int32_t VPU_Init(VpuInitParam* param, uint32_t coreIdx) {
    static const auto real = next<int32_t (*)(VpuInitParam*, uint32_t)>("VPU_Init");
    CallRecorder::note("VPU_Init");
    return real(param, coreIdx);
}

int32_t VPU_DeInit(uint32_t coreIdx) {
    static const auto real = next<int32_t (*)(uint32_t)>("VPU_DeInit");
    CallRecorder::note("VPU_DeInit");
    const int buffer = gBufferFd.exchange(-1);
    if (buffer >= 0 && fcntl(buffer, F_GETFD) != -1) CallRecorder::note("coredump buffer open");
    return real(coreIdx);
}

const VpuAttr* VPU_GetAttr(uint32_t coreIdx) {
    static const auto real = next<const VpuAttr* (*)(uint32_t)>("VPU_GetAttr");
    CallRecorder::note("VPU_GetAttr");
    return real(coreIdx);
}

int32_t VPU_GetVersionInfo(uint32_t coreIdx, uint32_t* versionInfo, uint32_t* revision,
                           uint32_t* productId) {
    static const auto real =
            next<int32_t (*)(uint32_t, uint32_t*, uint32_t*, uint32_t*)>("VPU_GetVersionInfo");
    CallRecorder::note("VPU_GetVersionInfo");
    return real(coreIdx, versionInfo, revision, productId);
}

int32_t vdi_set_clock_freq(uint32_t coreIdx, uint32_t clockHz) {
    static const auto real = next<int32_t (*)(uint32_t, uint32_t)>("vdi_set_clock_freq");
    CallRecorder::note("vdi_set_clock_freq " + std::to_string(clockHz));
    return real(coreIdx, clockHz);
}

int32_t vdi_set_bandwidth(uint32_t coreIdx, uint32_t readAvgKbps, uint32_t readPeakKbps,
                          uint32_t writeAvgKbps, uint32_t writePeakKbps) {
    static const auto real = next<int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
            "vdi_set_bandwidth");
    CallRecorder::note("vdi_set_bandwidth " + std::to_string(readAvgKbps) + "/" +
                       std::to_string(readPeakKbps) + " " + std::to_string(writeAvgKbps) + "/" +
                       std::to_string(writePeakKbps));
    return real(coreIdx, readAvgKbps, readPeakKbps, writeAvgKbps, writePeakKbps);
}

int32_t vdi_coredump(uint32_t coreIdx, const VpuDumpDesc* desc, const char* reason) {
    static const auto real =
            next<int32_t (*)(uint32_t, const VpuDumpDesc*, const char*)>("vdi_coredump");
    CallRecorder::note(std::string("vdi_coredump ") + (reason != nullptr ? reason : ""));
    return real(coreIdx, desc, reason);
}

void InitLog(void) {
    static const auto real = next<void (*)()>("InitLog");
    CallRecorder::note("InitLog");
    real();
}

void DeInitLog(void) {
    static const auto real = next<void (*)()>("DeInitLog");
    CallRecorder::note("DeInitLog");
    real();
}

// The C library's calls on the coredump buffer: every process uses them, so only the buffer's are
// noted.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
    using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
    static const auto real = nextLibc<MmapFn>("mmap");
    void* mapped = real(addr, length, prot, flags, fd, offset);
    if (fd >= 0 && fd == gBufferFd.load()) {
        CallRecorder::note(mapped == MAP_FAILED ? "mmap coredump buffer failed"
                                                : "mmap coredump buffer");
        gBufferAddr = mapped;
    }
    return mapped;
}

int munmap(void* addr, size_t length) noexcept {
    static const auto real = nextLibc<int (*)(void*, size_t)>("munmap");
    void* buffer = addr;
    if (addr != MAP_FAILED && gBufferAddr.compare_exchange_strong(buffer, MAP_FAILED)) {
        CallRecorder::note("munmap coredump buffer");
    }
    return real(addr, length);
}

int close(int fd) {
    static const auto real = nextLibc<int (*)(int)>("close");
    int buffer = fd;
    if (fd >= 0 && gBufferFd.compare_exchange_strong(buffer, -1)) {
        CallRecorder::note("close coredump buffer");
    }
    return real(fd);
}

}  // extern "C"

// Clearing the firmware trace base, which the VPU bring-up does through the library's export.
void ZQ7Trace::resetBase() {
    static const auto real = next<void (*)()>("_ZN8ZQ7Trace9resetBaseEv");
    CallRecorder::note("ZQ7Trace::resetBase");
    real();
}

// A member function is interposed like any other symbol; the next one is called with the object
// as its first argument, as the ABI passes it.
int BufferAllocator::Alloc(const std::string& heap_name, size_t len, unsigned int heap_flags,
                           size_t legacy_align) {
    using AllocFn = int (*)(BufferAllocator*, const std::string&, size_t, unsigned int, size_t);
    static const auto real = next<AllocFn>(
            "_ZN15BufferAllocator5AllocERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEmjm");
    CallRecorder::note("BufferAllocator::Alloc " + heap_name + " " + std::to_string(len));
    const int fd = real(this, heap_name, len, heap_flags, legacy_align);
    if (fd >= 0) gBufferFd = fd;
    return fd;
}
