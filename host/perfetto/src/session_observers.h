#pragma once

// Telling the session observers (track_event_session_observer.h) of the recorder's sessions.

namespace perfetto_host {

// After a recording has started.
void NotifySessionStarted();
// Before a running recording stops, on the stopping thread: returns once every observer that
// held the stop has let it go, or after 5 s.
void NotifySessionStopping();

}  // namespace perfetto_host
