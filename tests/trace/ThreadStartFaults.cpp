#include "ThreadStartFaults.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <utils/Thread.h>

#include <atomic>
#include <mutex>

namespace {
std::atomic<int> gFailuresLeft{0};
std::atomic<int> gFailures{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::mutex gRunsLock;
std::vector<std::string> gRuns;  // guarded by gRunsLock
}  // namespace

namespace threadfaults {

void failNextThreadStarts(int count) {
    gFailures.store(0);
    gFailuresLeft.store(count);
}

int failedThreadStarts() {
    return gFailures.load();
}

std::vector<std::string> takeThreadRuns() {
    std::lock_guard<std::mutex> guard(gRunsLock);
    return std::move(gRuns);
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

// Called through the worker's virtual table or directly: either way the dynamic linker binds it
// to this definition first. The next one, libutils' own, takes the object as first argument.
android::status_t android::Thread::run(const char* name, int32_t priority, size_t stack) {
    using RunFn = android::status_t (*)(android::Thread*, const char*, int32_t, size_t);
    static const RunFn real =
            reinterpret_cast<RunFn>(dlsym(RTLD_NEXT, "_ZN7android6Thread3runEPKcim"));
    {
        std::lock_guard<std::mutex> guard(gRunsLock);
        gRuns.push_back(std::string(name != nullptr ? name : "") + " " + std::to_string(priority) +
                        " " + std::to_string(stack));
    }
    return real(this, name, priority, stack);
}
