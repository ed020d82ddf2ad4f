#pragma once

// A trace recorded inside the test process, on whichever Perfetto SDK the build uses: the host
// layer's recorder, or the real SDK's in-process tracing service. Track events only. The one
// place in the tests that knows which SDK that is: everything else asks here.
//
// Threads: one recording at a time, started and stopped from one thread. Events of
// threads that are still running when the recording stops are in it if they were written
// before the stop began.

#include <cstdint>
#include <string>
#include <vector>

namespace tracetest {

// Starts a recording of the track-event categories `categories`: exact names, "*" for all, or
// none (the data source is then active but writes nothing). False if one already runs or the
// SDK refuses.
bool startRecording(const std::vector<std::string>& categories);
// The same with a limit, in ms, for how long its stop waits for the data sources that hold it
// (the config's data_source_stop_timeout_ms; the service's default is 5000).
bool startRecording(const std::vector<std::string>& categories, uint32_t stopTimeoutMs);
bool isRecording();
// Stops the running recording and returns its trace; empty if none runs.
std::string stopRecording();
// Stops the running recording and writes its trace to `path`; false if none runs or the file
// cannot be written.
bool stopRecordingToFile(const std::string& path);

// How often the track-event category `category` has been registered with tracing in this
// process, each registration of the same registry counted: with the real SDK, the times the
// track-event data source advertises it to the in-process service; with the host layer, the
// registrations the process made, if one of them had it.
uint32_t categoryRegistrations(const std::string& category);

// True when the recordings are the real SDK's (its service's packets, interning, its own
// timing of category checks); false on the host layer.
bool recordsThroughTheRealSdk();

// What the process asked of tracing: Tracing::Initialize() calls, the backends and shared
// buffer size of the first, and the categories registered. Only the host layer can tell: on
// the real SDK the recording helper itself sets tracing up first, so that the library's own
// set-up shows only against the platform's service (tests/trace/real_service_test.sh), and this
// returns false.
struct TracingSetUp {
    uint32_t initializeCalls = 0;
    uint32_t backends = 0;
    uint32_t shmemSizeHintKb = 0;
    std::vector<std::string> categories;
};
bool tracingSetUp(TracingSetUp* setUp);

}  // namespace tracetest
