#include "ThreadStartFaults.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>

namespace {
std::atomic<int> gFailuresLeft{0};
std::atomic<int> gFailures{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
}  // namespace

namespace threadfaults {

void failNextThreadStarts(int count) {
    gFailures.store(0);
    gFailuresLeft.store(count);
}

int failedThreadStarts() {
    return gFailures.load();
}

}  // namespace threadfaults

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    int left = gFailuresLeft.load();
    while (left > 0) {
        if (gFailuresLeft.compare_exchange_weak(left, left - 1)) {
            gFailures.fetch_add(1);
            return EAGAIN;
        }
    }
    static const CreateFn real = [] {
        // Under a sanitizer the next definition can be libc's, which would skip the
        // sanitizer's own interceptor that registers the new thread: prefer that one.
        if (void* intercepted = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create")) {
            return reinterpret_cast<CreateFn>(intercepted);
        }
        return reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    }();
    return real(thread, attr, start, arg);
}
