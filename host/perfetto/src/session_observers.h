#pragma once

// Telling the session observers (track_event_session_observer.h) of the recorder's sessions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace perfetto {
namespace internal {
class TrackEventCategoryRegistry;
}  // namespace internal
}  // namespace perfetto

namespace perfetto_host {

// One data source instance of a recording: the data source of `registry`, its slot `index`.
struct SessionInstance {
    const perfetto::internal::TrackEventCategoryRegistry* registry;
    uint32_t index;
};

// After a recording has started: the observers of each instance's registry.
void NotifySessionStarted(const std::vector<SessionInstance>& instances);

// Before a running recording stops, on the stopping thread: tells the observers of each
// instance's registry, and lets go of each instance through `release` once its observers have:
// at once if none held it, else when the one that did runs its closure (any thread, even after
// this returned). Returns true once every instance is let go, false after `timeout` with some
// still held.
bool NotifySessionStopping(const std::vector<SessionInstance>& instances,
                           std::chrono::milliseconds timeout,
                           const std::function<void(const SessionInstance&)>& release);

}  // namespace perfetto_host
