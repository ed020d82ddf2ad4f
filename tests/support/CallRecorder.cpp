/*
 * Keeps one process-wide list of strings, to which note() appends each reported call together with
 * the manager's locks held at that moment. The constructor sets up the list, the watched manager
 * and the fakes' observer before it raises gActive; the destructor lowers gActive first, then
 * takes them down. The private locks and maps are reached through member pointers fetched by tag,
 * which is also how the two size functions read the maps.
 */
#include "CallRecorder.h"

#include <atomic>
#include <mutex>

#include "FakeResource.h"
#include "ZQ7ResourceManager.h"

namespace zq7test {
namespace {

// The manager's locks and maps are private: an explicit instantiation may name private members,
// and hands out pointers to them.
template <typename Tag, typename Tag::type Member>
struct PrivateMember {
    // Defines the get() that the tag only declares. As a friend, it is found by argument-dependent
    // lookup on the tag, so callers write get(Tag{}).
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
    // tryLock() returns 0 when it takes the lock, so any other result counts as held.
    if (lock.tryLock() != 0) return true;
    // Undoes the probe's own acquisition; otherwise the manager would block on its next use of
    // this lock.
    lock.unlock();
    return false;
}

std::mutex gLock;
std::vector<std::string>* gCalls = nullptr;  // guarded by gLock; null while nothing records
std::atomic<ZQ7ResourceManager*> gManager{nullptr};
std::atomic<bool> gActive{false};

// The letters are added in the fixed order T, R, V, so tests can compare entries as plain strings.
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

// Runs on the thread that called the fake, before the fake answers, so the probe sees that
// caller's locks.
void noteFakeCall(int32_t id, FakeResource::Call call) {
    CallRecorder::note(std::string(callName(call)) + " #" + std::to_string(id));
}

}  // namespace

CallRecorder::CallRecorder(ZQ7ResourceManager* manager) {
    std::lock_guard<std::mutex> guard(gLock);
    delete gCalls;
    gCalls = new std::vector<std::string>();
    gManager = manager;
    FakeResource::setObserver(noteFakeCall);
    // Raised last, so a note() that sees it finds the list and the manager in place.
    gActive = true;
}

CallRecorder::~CallRecorder() {
    // Lowered first, to turn new notes away; one already past that check finds gCalls null and
    // drops its entry.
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
            // An entry shorter than the prefix does not match, and an empty prefix matches every
            // entry.
            if (call.compare(0, prefix.size(), prefix) == 0) {
                result.push_back(call);
                // An entry that matches two prefixes is still listed once.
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
    // Built before gLock is taken, so the lock covers the append alone.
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
