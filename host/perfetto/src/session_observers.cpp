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

// What one stop waits for: the closures handed out and not yet run.
struct StopWait {
    std::mutex lock;
    std::condition_variable done;
    int pending = 0;
};

class HostStopArgs : public DataSourceBase::StopArgs {
  public:
    explicit HostStopArgs(std::shared_ptr<StopWait> wait) : mWait(std::move(wait)) {}

    std::function<void()> HandleStopAsynchronously() const override {
        // Once the stop has been taken, later calls get an empty std::function, which throws
        // std::bad_function_call if invoked.
        if (mTaken) return std::function<void()>();
        mTaken = true;
        {
            std::lock_guard<std::mutex> guard(mWait->lock);
            mWait->pending++;
        }
        // Copies of the returned closure share this flag, so running it twice, or running two
        // copies, still lowers `pending` only once.
        auto ran = std::make_shared<std::once_flag>();
        // The closure owns the counter instead of pointing at these arguments, which live on the
        // notifier's stack; run after the timeout, it still finds valid memory.
        std::shared_ptr<StopWait> wait = mWait;
        return [wait, ran] {
            std::call_once(*ran, [&wait] {
                std::lock_guard<std::mutex> guard(wait->lock);
                wait->pending--;
                wait->done.notify_all();
            });
        };
    }

  private:
    std::shared_ptr<StopWait> mWait;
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

std::vector<TrackEventSessionObserver*> snapshot() {
    Observers& all = observers();
    std::lock_guard<std::mutex> guard(all.lock);
    std::vector<TrackEventSessionObserver*> result;
    // An observer added under two registries has two entries and is therefore called twice.
    for (const auto& entry : all.list) result.push_back(entry.second);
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

void NotifySessionStarted() {
    for (perfetto::TrackEventSessionObserver* observer : perfetto::snapshot()) {
        observer->OnStart(perfetto::DataSourceBase::StartArgs{});
    }
}

void NotifySessionStopping() {
    auto wait = std::make_shared<perfetto::StopWait>();
    // One stop, one set of arguments for all observers: the first to ask holds the stop.
    const perfetto::HostStopArgs args(wait);
    for (perfetto::TrackEventSessionObserver* observer : perfetto::snapshot()) {
        observer->OnStop(args);
    }
    std::unique_lock<std::mutex> lock(wait->lock);
    // The predicate is tested before sleeping, so this returns at once if nobody held the stop or
    // the closure has already run.
    wait->done.wait_for(lock, std::chrono::seconds(5), [&wait] { return wait->pending == 0; });
}

}  // namespace perfetto_host
