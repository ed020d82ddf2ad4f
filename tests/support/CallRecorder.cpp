#include "CallRecorder.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include <BufferAllocator/BufferAllocator.h>

#include "FakeResource.h"
#include "ZQ7ResourceManager.h"
#include "zq7_log.h"
#include "zq7_vdi_vpu.h"

namespace zq7test {
namespace {

// The manager's locks and maps are private: an explicit instantiation may name private members,
// and hands out pointers to them.
template <typename Tag, typename Tag::type Member>
struct PrivateMember {
    friend typename Tag::type get(Tag) { return Member; }
};
struct TypeCountLock {
    using type = android::Mutex ZQ7ResourceManager::*;
    friend type get(TypeCountLock);
};
struct ResourceLock {
    using type = android::Mutex ZQ7ResourceManager::*;
    friend type get(ResourceLock);
};
struct VpuLock {
    using type = android::Mutex ZQ7ResourceManager::*;
    friend type get(VpuLock);
};
struct IdleMap {
    using type = std::unordered_map<int32_t, bool> ZQ7ResourceManager::*;
    friend type get(IdleMap);
};
struct BitrateMap {
    using type = std::unordered_map<int32_t, ZQ7BitrateInfo> ZQ7ResourceManager::*;
    friend type get(BitrateMap);
};
template struct PrivateMember<TypeCountLock, &ZQ7ResourceManager::mTypeCountLock>;
template struct PrivateMember<ResourceLock, &ZQ7ResourceManager::mResourceLock>;
template struct PrivateMember<VpuLock, &ZQ7ResourceManager::mVpuLock>;
template struct PrivateMember<IdleMap, &ZQ7ResourceManager::mIdleMap>;
template struct PrivateMember<BitrateMap, &ZQ7ResourceManager::mBitrateMap>;

// A non-recursive lock that this thread cannot take is held, by this thread when no other uses
// the manager.
bool held(android::Mutex& lock) NO_THREAD_SAFETY_ANALYSIS {
    if (lock.tryLock() != 0) return true;
    lock.unlock();
    return false;
}

std::mutex gLock;
std::vector<std::string>* gCalls = nullptr;  // guarded by gLock; null while nothing records
std::atomic<ZQ7ResourceManager*> gManager{nullptr};
std::atomic<bool> gActive{false};

std::string locksHeld() {
    ZQ7ResourceManager* manager = gManager.load();
    std::string locks = " [";
    if (manager != nullptr) {
        if (held(manager->*get(TypeCountLock{}))) locks += 'T';
        if (held(manager->*get(ResourceLock{}))) locks += 'R';
        if (held(manager->*get(VpuLock{}))) locks += 'V';
    }
    return locks + "]";
}

const char* callName(FakeResource::Call call) {
    switch (call) {
        case FakeResource::Call::GetPps:
            return "getPps";
        case FakeResource::Call::GetReadBW:
            return "getReadBW";
        case FakeResource::Call::GetWriteBW:
            return "getWriteBW";
        case FakeResource::Call::CanUseLowOpp:
            return "canUseLowOpp";
        case FakeResource::Call::GetId:
            return "getId";
        case FakeResource::Call::GetInternalMemory:
            return "getInternalMemory";
        case FakeResource::Call::OnVpuReset:
            return "onVpuReset";
        case FakeResource::Call::GetPixelRate:
            return "getPixelRate";
        case FakeResource::Call::Dump:
            return "dump";
        case FakeResource::Call::Count:
            break;
    }
    return "?";
}

void noteFakeCall(int32_t id, FakeResource::Call call) {
    CallRecorder::note(std::string(callName(call)) + " #" + std::to_string(id));
}

// The next definition of an interposed function: the host stand-in's.
template <typename Fn>
Fn next(const char* symbol) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

CallRecorder::CallRecorder(ZQ7ResourceManager* manager) {
    std::lock_guard<std::mutex> guard(gLock);
    delete gCalls;
    gCalls = new std::vector<std::string>();
    gManager = manager;
    FakeResource::setObserver(noteFakeCall);
    gActive = true;
}

CallRecorder::~CallRecorder() {
    gActive = false;
    FakeResource::setObserver(nullptr);
    std::lock_guard<std::mutex> guard(gLock);
    gManager = nullptr;
    delete gCalls;
    gCalls = nullptr;
}

std::vector<std::string> CallRecorder::calls() const {
    std::lock_guard<std::mutex> guard(gLock);
    return gCalls != nullptr ? *gCalls : std::vector<std::string>();
}

std::vector<std::string> CallRecorder::calls(std::initializer_list<std::string> prefixes) const {
    std::vector<std::string> result;
    for (const std::string& call : calls()) {
        for (const std::string& prefix : prefixes) {
            if (call.compare(0, prefix.size(), prefix) == 0) {
                result.push_back(call);
                break;
            }
        }
    }
    return result;
}

void CallRecorder::clear() {
    std::lock_guard<std::mutex> guard(gLock);
    if (gCalls != nullptr) gCalls->clear();
}

void CallRecorder::note(const std::string& what) {
    if (!gActive.load()) return;
    const std::string entry = what + locksHeld();
    std::lock_guard<std::mutex> guard(gLock);
    if (gCalls != nullptr) gCalls->push_back(entry);
}

size_t idleMapSize(ZQ7ResourceManager& manager) NO_THREAD_SAFETY_ANALYSIS {
    return (manager.*get(IdleMap{})).size();
}

size_t bitrateMapSize(ZQ7ResourceManager& manager) NO_THREAD_SAFETY_ANALYSIS {
    return (manager.*get(BitrateMap{})).size();
}

}  // namespace zq7test

using zq7test::CallRecorder;

// The platform entry points the library calls, interposed: noted, then passed on.
extern "C" {

void* osal_memset(void* dst, int32_t value, size_t count) {
    static const auto real = zq7test::next<void* (*)(void*, int32_t, size_t)>("osal_memset");
    CallRecorder::note("osal_memset " + std::to_string(count));
    return real(dst, value, count);
}

int32_t VPU_Init(VpuInitParam* param, uint32_t coreIdx) {
    static const auto real = zq7test::next<int32_t (*)(VpuInitParam*, uint32_t)>("VPU_Init");
    CallRecorder::note("VPU_Init");
    return real(param, coreIdx);
}

int32_t VPU_DeInit(uint32_t coreIdx) {
    static const auto real = zq7test::next<int32_t (*)(uint32_t)>("VPU_DeInit");
    CallRecorder::note("VPU_DeInit");
    return real(coreIdx);
}

const VpuAttr* VPU_GetAttr(uint32_t coreIdx) {
    static const auto real = zq7test::next<const VpuAttr* (*)(uint32_t)>("VPU_GetAttr");
    CallRecorder::note("VPU_GetAttr");
    return real(coreIdx);
}

int32_t VPU_GetVersionInfo(uint32_t coreIdx, uint32_t* versionInfo, uint32_t* revision,
                           uint32_t* productId) {
    static const auto real = zq7test::next<int32_t (*)(uint32_t, uint32_t*, uint32_t*, uint32_t*)>(
            "VPU_GetVersionInfo");
    CallRecorder::note("VPU_GetVersionInfo");
    return real(coreIdx, versionInfo, revision, productId);
}

int32_t vdi_set_clock_freq(uint32_t coreIdx, uint32_t clockHz) {
    static const auto real = zq7test::next<int32_t (*)(uint32_t, uint32_t)>("vdi_set_clock_freq");
    CallRecorder::note("vdi_set_clock_freq " + std::to_string(clockHz));
    return real(coreIdx, clockHz);
}

int32_t vdi_set_bandwidth(uint32_t coreIdx, uint32_t readAvgKbps, uint32_t readPeakKbps,
                          uint32_t writeAvgKbps, uint32_t writePeakKbps) {
    static const auto real =
            zq7test::next<int32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
                    "vdi_set_bandwidth");
    CallRecorder::note("vdi_set_bandwidth " + std::to_string(readAvgKbps) + "/" +
                       std::to_string(readPeakKbps) + " " + std::to_string(writeAvgKbps) + "/" +
                       std::to_string(writePeakKbps));
    return real(coreIdx, readAvgKbps, readPeakKbps, writeAvgKbps, writePeakKbps);
}

int32_t vdi_coredump(uint32_t coreIdx, const VpuDumpDesc* desc, const char* reason) {
    static const auto real =
            zq7test::next<int32_t (*)(uint32_t, const VpuDumpDesc*, const char*)>("vdi_coredump");
    CallRecorder::note(std::string("vdi_coredump ") + (reason != nullptr ? reason : ""));
    return real(coreIdx, desc, reason);
}

void InitLog(void) {
    static const auto real = zq7test::next<void (*)()>("InitLog");
    CallRecorder::note("InitLog");
    real();
}

void DeInitLog(void) {
    static const auto real = zq7test::next<void (*)()>("DeInitLog");
    CallRecorder::note("DeInitLog");
    real();
}

}  // extern "C"

// A member function is interposed like any other symbol; the next one is called with the object
// as its first argument, as the ABI passes it.
int BufferAllocator::Alloc(const std::string& heap_name, size_t len, unsigned int heap_flags,
                           size_t legacy_align) {
    using AllocFn = int (*)(BufferAllocator*, const std::string&, size_t, unsigned int, size_t);
    static const auto real = zq7test::next<AllocFn>(
            "_ZN15BufferAllocator5AllocERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEmjm");
    CallRecorder::note("BufferAllocator::Alloc " + heap_name + " " + std::to_string(len));
    return real(this, heap_name, len, heap_flags, legacy_align);
}
