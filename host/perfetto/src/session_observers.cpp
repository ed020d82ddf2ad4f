// Session observers of the track-event data source, told of the recorder's starts and stops.

#include "session_observers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "perfetto/tracing/track_event_session_observer.h"

namespace perfetto {

// Keeps a process-wide list of observers and tells them when a recording has started or is about
// to stop. Both notifications walk a copy of the list, so callbacks run without the list lock and
// may add or remove observers themselves. During a stop, an observer can take a closure from the
// arguments to delay it; the stopping thread then sleeps on a shared counter until that closure
// has run or the timeout passes.
DataSourceBase::StopArgs::~StopArgs() = default;
TrackEventSessionObserver::~TrackEventSessionObserver() = default;

namespace {

// What one stop waits for: the instances whose closure was handed out and has not run yet.
struct StopWait {
    std::mutex lock;
    std::condition_variable done;
    int pending = 0;
};

// The stop of one instance, shared by the observers of its data source.
class HostStopArgs : public DataSourceBase::StopArgs {
  public:
    HostStopArgs(std::shared_ptr<StopWait> wait, std::function<void()> release)
        : mWait(std::move(wait)), mRelease(std::move(release)) {}

    std::function<void()> HandleStopAsynchronously() const override {
        if (mTaken) return std::function<void()>();
        mTaken = true;
        {
            std::lock_guard<std::mutex> guard(mWait->lock);
            mWait->pending++;
        }
        auto ran = std::make_shared<std::once_flag>();
        std::shared_ptr<StopWait> wait = mWait;
        std::function<void()> release = mRelease;
        return [wait, ran, release] {
            std::call_once(*ran, [&wait, &release] {
                // Let go first: once the stop returns, the data source is off.
                release();
                std::lock_guard<std::mutex> guard(wait->lock);
                wait->pending--;
                wait->done.notify_all();
            });
        };
    }
    // On the stopping thread, after the observers.
    bool taken() const { return mTaken; }

  private:
    std::shared_ptr<StopWait> mWait;
    std::function<void()> mRelease;
    mutable bool mTaken = false;
};

struct Observers {
    std::mutex lock;
    std::vector<std::pair<const internal::TrackEventCategoryRegistry*, TrackEventSessionObserver*>>
            list;
};

Observers& observers() {
    // Never deleted, so the list and its lock stay usable during static destruction.
    static auto* all = new Observers();
    return *all;
}

// The observers of `registry`'s data source.
std::vector<TrackEventSessionObserver*> snapshot(
        const internal::TrackEventCategoryRegistry* registry) {
    Observers& all = observers();
    std::lock_guard<std::mutex> guard(all.lock);
    std::vector<TrackEventSessionObserver*> result;
    for (const auto& entry : all.list) {
        if (entry.first == registry) result.push_back(entry.second);
    }
    return result;
}

}  // namespace

namespace internal {

bool AddTrackEventSessionObserver(const TrackEventCategoryRegistry* registry,
                                  TrackEventSessionObserver* observer) {
    Observers& all = observers();
    std::lock_guard<std::mutex> guard(all.lock);
    const auto entry = std::make_pair(registry, observer);
    if (std::find(all.list.begin(), all.list.end(), entry) != all.list.end()) return false;
    all.list.push_back(entry);
    return true;
}

void RemoveTrackEventSessionObserver(const TrackEventCategoryRegistry* registry,
                                     TrackEventSessionObserver* observer) {
    Observers& all = observers();
    std::lock_guard<std::mutex> guard(all.lock);
    const auto entry =
            std::find(all.list.begin(), all.list.end(), std::make_pair(registry, observer));
    if (entry != all.list.end()) all.list.erase(entry);
}

}  // namespace internal
}  // namespace perfetto

namespace perfetto_host {

void NotifySessionStarted(const std::vector<SessionInstance>& instances) {
    for (const SessionInstance& instance : instances) {
        perfetto::DataSourceBase::StartArgs args;
        args.internal_instance_index = instance.index;
        for (perfetto::TrackEventSessionObserver* observer :
             perfetto::snapshot(instance.registry)) {
            observer->OnStart(args);
        }
    }
}

bool NotifySessionStopping(const std::vector<SessionInstance>& instances,
                           std::chrono::milliseconds timeout,
                           const std::function<void(const SessionInstance&)>& release) {
    auto wait = std::make_shared<perfetto::StopWait>();
    for (const SessionInstance& instance : instances) {
        // One stop, one set of arguments for the observers of the instance: the first to ask
        // holds it.
        perfetto::HostStopArgs args(wait, [release, instance] { release(instance); });
        args.internal_instance_index = instance.index;
        for (perfetto::TrackEventSessionObserver* observer :
             perfetto::snapshot(instance.registry)) {
            observer->OnStop(args);
        }
        if (!args.taken()) release(instance);
    }
    std::unique_lock<std::mutex> lock(wait->lock);
    return wait->done.wait_for(lock, timeout, [&wait] { return wait->pending == 0; });
}

}  // namespace perfetto_host
