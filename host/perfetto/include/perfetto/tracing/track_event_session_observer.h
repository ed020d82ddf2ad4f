#pragma once

// Watching the track-event sessions of the process: TrackEvent::AddSessionObserver(observer).
//
// Here a session is a recording of the in-process recorder, and each recording takes one
// instance of the data source (perfetto_host/recorder.h). OnStart runs once it has started,
// OnStop when StopRecording() begins, on the stopping thread, while events are still taken in.
// An observer may hold the stop: all observers of one stop share its StopArgs, the first to call
// HandleStopAsynchronously() gets a closure, and the recorder stops once it has run, or after the
// recording's data_source_stop_timeout_ms (5 s by default), whichever is first. The instance is
// let go only when the closure runs: until then, even after the recording ended, the data source
// stays enabled and the instance taken, as with the SDK. The closure may run on any thread, once.

#include <cstdint>
#include <functional>

#include "perfetto/base/export.h"

namespace perfetto {

class PERFETTO_EXPORT_COMPONENT DataSourceBase {
  public:
    struct SetupArgs {
        uint32_t internal_instance_index = 0;
    };
    struct StartArgs {
        uint32_t internal_instance_index = 0;
    };
    class PERFETTO_EXPORT_COMPONENT StopArgs {
      public:
        virtual ~StopArgs();
        // Defers the stop until the returned closure runs; an empty closure if another observer
        // took it first.
        virtual std::function<void()> HandleStopAsynchronously() const = 0;
        uint32_t internal_instance_index = 0;
    };
    struct ClearIncrementalStateArgs {
        uint32_t internal_instance_index = 0;
    };
};

class PERFETTO_EXPORT_COMPONENT TrackEventSessionObserver {
  public:
    virtual ~TrackEventSessionObserver();
    virtual void OnSetup(const DataSourceBase::SetupArgs&) {}
    virtual void OnStart(const DataSourceBase::StartArgs&) {}
    virtual void OnStop(const DataSourceBase::StopArgs&) {}
    virtual void WillClearIncrementalState(const DataSourceBase::ClearIncrementalStateArgs&) {}
};

namespace internal {
class TrackEventCategoryRegistry;
// Adds or removes `observer` of the sessions that record `registry`'s data source. False if it
// is already there (add) or not there (remove).
PERFETTO_EXPORT_COMPONENT bool AddTrackEventSessionObserver(
        const TrackEventCategoryRegistry* registry, TrackEventSessionObserver* observer);
PERFETTO_EXPORT_COMPONENT void RemoveTrackEventSessionObserver(
        const TrackEventCategoryRegistry* registry, TrackEventSessionObserver* observer);
}  // namespace internal

}  // namespace perfetto
