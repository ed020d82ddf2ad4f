// A host program that knows nothing of the recorder: run with PERFETTO_HOST_TRACE_FILE (and
// PERFETTO_HOST_TRACE_CATEGORIES) set, it leaves a trace of itself behind when it exits.

#define PERFETTO_TRACK_EVENT_NAMESPACE probe
#include <perfetto.h>

#include <pthread.h>

#include <string>
#include <thread>

PERFETTO_DEFINE_CATEGORIES(perfetto::Category("probe.on"), perfetto::Category("probe.off"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

int main() {
    // Registering before tracing is set up does nothing.
    const bool early = probe::TrackEvent::Register();
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kSystemBackend;
    perfetto::Tracing::Initialize(args);
    const bool late = probe::TrackEvent::Register();

    const std::string verdict = std::string("early=") + (early ? "1" : "0") +
                                " late=" + (late ? "1" : "0") +
                                " enabled=" + (probe::TrackEvent::IsEnabled() ? "1" : "0");
    TRACE_EVENT_INSTANT("probe.on", perfetto::DynamicString{verdict}, uint64_t{1000});
    TRACE_EVENT_INSTANT("probe.off", "hidden", uint64_t{1001});
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "ProbeWorker");
        TRACE_EVENT_BEGIN("probe.on", "work", uint64_t{2000});
        TRACE_COUNTER("probe.on", perfetto::CounterTrack("probe depth"), uint64_t{2500}, 3);
        TRACE_EVENT_END("probe.on", uint64_t{3000});
    });
    worker.join();
    return 0;  // the trace is written at exit
}
