// The recording-stop watch and the list of workers it drains.

#include "trace/ZQ7TraceDrain.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/ZQ7StaticMutex.h"
#include "trace/ZQ7TraceCategories.h"

namespace {

// A leaf lock but for a worker's own locks (mMutex, its android::Thread lock), taken under it by
// drainTraceWorkers().
ZQ7StaticMutex gWorkersLock;
std::vector<ZQ7Trace::VCoreThread*>* gWorkers GUARDED_BY(gWorkersLock) = nullptr;

// Takes each stop of a track-event session asynchronously and hands it on once the workers have
// drained, so that what they were given before the stop is written into the session.
class ZQ7TraceStopWatch : public perfetto::TrackEventSessionObserver {
  public:
    void OnStop(const perfetto::DataSourceBase::StopArgs& args) override {
        // Empty when another watcher of the session took the stop first: the drain is then
        // asked for all the same, but cannot hold the stop.
        drainTraceWorkers(args.HandleStopAsynchronously());
    }
};

}  // namespace

void addTraceWorker(ZQ7Trace::VCoreThread* worker) {
    ZQ7StaticMutex::Autolock lock(gWorkersLock);
    if (gWorkers == nullptr) gWorkers = new std::vector<ZQ7Trace::VCoreThread*>();
    gWorkers->push_back(worker);
}

void removeTraceWorker(ZQ7Trace::VCoreThread* worker) {
    ZQ7StaticMutex::Autolock lock(gWorkersLock);
    if (gWorkers == nullptr) return;
    const auto it = std::find(gWorkers->begin(), gWorkers->end(), worker);
    if (it != gWorkers->end()) gWorkers->erase(it);
}

size_t ZQ7Trace::VCoreThread::liveWorkers() {
    ZQ7StaticMutex::Autolock lock(gWorkersLock);
    return gWorkers == nullptr ? 0 : gWorkers->size();
}

void drainTraceWorkers(std::function<void()> done) {
    auto drain = std::make_shared<ZQ7TraceDrain>(std::move(done));
    {
        ZQ7StaticMutex::Autolock lock(gWorkersLock);
        if (gWorkers != nullptr) {
            for (ZQ7Trace::VCoreThread* worker : *gWorkers) {
                drain->expect();
                worker->requestDrain(drain);
            }
        }
    }
    drain->arrive();
}

void installTraceStopWatch() {
    // Lives as long as the process: the SDK keeps the pointer.
    static auto* watch = new ZQ7TraceStopWatch();
    perfetto::TrackEvent::AddSessionObserver(watch);
}
