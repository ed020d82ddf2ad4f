// ZQ7Trace: the front end that routes firmware records to the engine workers.

#include "ZQ7Trace.h"

#include <pthread.h>
#include <sched.h>

#include "base/ZQ7LogGate.h"
#include "trace/ZQ7TraceBase.h"
#include "trace/ZQ7TraceCategories.h"
#include "trace/ZQ7TraceDrain.h"

namespace {

constexpr const char* kTag = "ZQ7_Trace";
constexpr int32_t kWorkerPriority = -10;  // the platform's video priority
constexpr uint32_t kShmemSizeHintKb = 1024;

// Creates and starts one worker; null if its thread cannot be started, so that nothing is
// queued where no thread drains it.
android::sp<ZQ7Trace::VCoreThread> startWorker(const char* name, const ZQ7TraceBase& base) {
    android::sp<ZQ7Trace::VCoreThread> worker = new ZQ7Trace::VCoreThread(base.time, base.tick);
#if defined(__ANDROID__)
    const android::status_t status = worker->run(name, kWorkerPriority, 0);
#else
    // The host's libutils names threads only on Android. A new thread starts with its
    // creator's name, so lend this thread the worker's name while run() creates it.
    char ownName[16] = {};
    pthread_getname_np(pthread_self(), ownName, sizeof(ownName));
    pthread_setname_np(pthread_self(), name);
    const android::status_t status = worker->run(name, kWorkerPriority, 0);
    pthread_setname_np(pthread_self(), ownName);
#endif
    if (status != android::OK) {
        ZQ7_LOGE(kTag, "Failed to start trace worker %s: %d", name, status);
        return nullptr;
    }
    return worker;
}

// The stop marker is queued behind the backlog and ends the thread once it has written it.
void stopWorker(const android::sp<ZQ7Trace::VCoreThread>& worker) {
    if (worker == nullptr) return;
    worker->TraceEvent(nullptr);  // wakes an idle worker
    worker->join();
    // android::Thread's join() returns as soon as the loop has ended, while the thread still
    // holds a strong reference of its own on the way out. Wait until it has let go, so that the
    // worker is destroyed by its owner and none of its code runs after the front end is gone.
    while (worker->getStrongCount() > 1) sched_yield();
}

// Once per process: the SDK adds its backends again at each Initialize() and appends the
// category registry again at each Register(), and a media process creates a trace object per
// codec instance for its whole life.
void connectTracingOnce() {
    static const bool connected = [] {
        perfetto::TracingInitArgs args;
        args.backends = perfetto::kSystemBackend;
        args.shmem_size_hint_kb = kShmemSizeHintKb;
        perfetto::Tracing::Initialize(args);
        const bool registered = perfetto::TrackEvent::Register();
        installTraceStopWatch();
        return registered;
    }();
    (void)connected;
}

}  // namespace

ZQ7Trace::ZQ7Trace() : mThreadsStarted(false) {
    connectTracingOnce();
}

ZQ7Trace::~ZQ7Trace() {
    stopWorker(mPreProcThread);
    stopWorker(mVCoreIdc1Thread);
    stopWorker(mVCoreIdc2Thread);
    mPreProcThread.clear();
    mVCoreIdc2Thread.clear();
    mVCoreIdc1Thread.clear();
}

size_t ZQ7Trace::pendingRecords() const {
    size_t pending = 0;
    for (const auto* worker : {&mPreProcThread, &mVCoreIdc1Thread, &mVCoreIdc2Thread}) {
        if (*worker != nullptr) pending += (*worker)->pendingRecords();
    }
    return pending;
}

uint64_t ZQ7Trace::droppedRecords() const {
    uint64_t dropped = 0;
    for (const auto* worker : {&mPreProcThread, &mVCoreIdc1Thread, &mVCoreIdc2Thread}) {
        if (*worker != nullptr) dropped += (*worker)->droppedRecords();
    }
    return dropped;
}

bool ZQ7Trace::IsTraceEnabled() {
    return perfetto::TrackEvent::IsEnabled();
}

void ZQ7Trace::TraceEvent(std::unique_ptr<TraceData> first, std::unique_ptr<TraceData> second) {
    if (!IsTraceEnabled()) return;
    if (!mThreadsStarted) {
        const ZQ7TraceBase base = takeTraceBase(first.get());
        mPreProcThread = startWorker("PreProc", base);
        mVCoreIdc1Thread = startWorker("VCoreIdc1", base);
        mVCoreIdc2Thread = startWorker("VCoreIdc2", base);
        mThreadsStarted = true;
    }
    // An empty record is not queued: a worker ends at the first empty record it takes, so only
    // the destructor's stop marker may be one.
    if (second != nullptr && mPreProcThread != nullptr) {
        mPreProcThread->TraceEvent(std::move(second));
    }
    if (first == nullptr) return;
    const android::sp<VCoreThread>* target = nullptr;
    if (first->coreIdc == 1) {
        target = &mVCoreIdc1Thread;
    } else if (first->coreIdc == 2) {
        target = &mVCoreIdc2Thread;
    }
    if (target != nullptr && *target != nullptr) (*target)->TraceEvent(std::move(first));
}
