#pragma once

// A process-wide mutex for a file-local lock, annotated for clang's thread-safety analysis like
// android::Mutex. It is initialised as constant data (no static initializer runs for it) and has
// nothing to destroy, so it stays usable while the process exits: a holder that lets go of its
// last reference during exit still finds its lock. Non-recursive.
//
//   ZQ7StaticMutex gLock;
//   int gValue GUARDED_BY(gLock);
//   void set(int v) EXCLUDES(gLock) { ZQ7StaticMutex::Autolock lock(gLock); gValue = v; }

#include <pthread.h>
#include <utils/Mutex.h>

class CAPABILITY("mutex") ZQ7StaticMutex {
  public:
    constexpr ZQ7StaticMutex() = default;
    ZQ7StaticMutex(const ZQ7StaticMutex&) = delete;
    ZQ7StaticMutex& operator=(const ZQ7StaticMutex&) = delete;

    void lock() ACQUIRE() { pthread_mutex_lock(&mMutex); }
    void unlock() RELEASE() { pthread_mutex_unlock(&mMutex); }

    class SCOPED_CAPABILITY Autolock {
      public:
        explicit Autolock(ZQ7StaticMutex& mutex) ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
        ~Autolock() RELEASE() { mMutex.unlock(); }
        Autolock(const Autolock&) = delete;
        Autolock& operator=(const Autolock&) = delete;

      private:
        ZQ7StaticMutex& mMutex;
    };

  private:
    pthread_mutex_t mMutex = PTHREAD_MUTEX_INITIALIZER;
};
