/*
 * Wraps the standard mutex in types that clang's thread-safety analysis can follow: MutexLock
 * holds a Mutex for one scope, and the PH_ macros state which lock a field or function needs.
 */
#pragma once

// A std::mutex with clang's lock annotations, so that the recorder's GUARDED_BY fields are
// checked under -Wthread-safety.

#include <mutex>

#if defined(__clang__)
#define PH_ANNOTATION(x) __attribute__((x))
#else
// Compilers other than clang see no attributes, so the macros check nothing there.
#define PH_ANNOTATION(x)
#endif
#define PH_CAPABILITY(x) PH_ANNOTATION(capability(x))
#define PH_SCOPED_CAPABILITY PH_ANNOTATION(scoped_lockable)
#define PH_GUARDED_BY(x) PH_ANNOTATION(guarded_by(x))
#define PH_ACQUIRE(...) PH_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PH_RELEASE(...) PH_ANNOTATION(release_capability(__VA_ARGS__))
#define PH_REQUIRES(...) PH_ANNOTATION(requires_capability(__VA_ARGS__))
#define PH_EXCLUDES(...) PH_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace perfetto_host {

class PH_CAPABILITY("mutex") Mutex {
  public:
    void Lock() PH_ACQUIRE() { mMutex.lock(); }
    void Unlock() PH_RELEASE() { mMutex.unlock(); }

  private:
    std::mutex mMutex;
};

class PH_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) PH_ACQUIRE(mutex) : mMutex(mutex) { mMutex.Lock(); }
    ~MutexLock() PH_RELEASE() { mMutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    // Held by reference, so the Mutex must outlive the guard.
    Mutex& mMutex;
};

}  // namespace perfetto_host
