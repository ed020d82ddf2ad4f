// The Perfetto trace of a run: the recording, the VPU counter tracks, the file.

// The library owns the SDK's default category namespace; the simulator's own category lives in
// a namespace of its own.
#define PERFETTO_TRACK_EVENT_NAMESPACE zq7sim_perfetto
#include <perfetto.h>

#include "writing/TraceFile.h"

#include <time.h>

#include <cstdio>
#include <variant>

#include "writing/OutputFile.h"

#if !ZQ7_PERFETTO_REAL_SDK
#include <perfetto_host/recorder.h>
#endif

PERFETTO_DEFINE_CATEGORIES(
        perfetto::Category("zq7sim").SetDescription("simulated VPU clock and bandwidth"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

namespace zq7tool {

#if ZQ7_PERFETTO_REAL_SDK

namespace {

// The service's buffer between two writes into the file: what the run writes in one period
// must fit, and it is most of the memory a long traced run holds.
constexpr uint32_t kBufferKb = 16 * 1024;
constexpr uint32_t kFileWritePeriodMs = 100;
constexpr uint32_t kSharedBufferKb = 4096;  // between the writers and the service
// Pages of that buffer, one writer's chunk each: every new chunk takes the SDK's lock, and with
// the default 4 KiB pages a few dozen busy workers spend their time there while their records
// pile up in the queues (a 32-session run of 10 minutes peaked at 217 MiB; 41 MiB with these).
constexpr uint32_t kSharedPageKb = 32;

// The SDK's own log lines; only its errors reach the user.
void logSdkErrors(perfetto::LogMessageCallbackArgs message) {
    if (message.level == perfetto::base::kLogError) {
        std::fprintf(stderr, "zq7sim: perfetto: %s\n", message.message);
    }
}

}  // namespace

struct TraceFile::Recording {
    StreamedFile file;
    std::unique_ptr<perfetto::TracingSession> session;
};

bool TraceFile::start(const std::string& path, std::string& error) {
    abandon();
    auto recording = std::make_unique<Recording>();
    if (!recording->file.open(path, error)) return false;
    // Recorded in process, so that the trace does not depend on a tracing service running on
    // this machine; set up before the library's own call, with the system backend that call
    // asks for: a backend added later, while worker threads already trace, would change the
    // SDK's backend list under them.
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kInProcessBackend | perfetto::kSystemBackend;
    args.shmem_size_hint_kb = kSharedBufferKb;
    args.shmem_page_size_hint_kb = kSharedPageKb;
    // The workers wait for room rather than drop events: the trace is complete.
    args.track_event_buffer_exhausted_policy = perfetto::BufferExhaustedPolicy::kStall;
    args.log_message_callback = logSdkErrors;
    perfetto::Tracing::Initialize(args);
    zq7sim_perfetto::TrackEvent::Register();

    perfetto::protos::gen::TrackEventConfig trackEvent;
    trackEvent.add_enabled_categories("*");
    trackEvent.set_disable_incremental_timestamps(true);
    perfetto::TraceConfig config;
    auto* buffer = config.add_buffers();
    buffer->set_size_kb(kBufferKb);
    // Drained into the file every period; a ring, as a streamed trace must be (what a period
    // does not fit would show as lost in the trace's statistics).
    buffer->set_fill_policy(perfetto::TraceConfig::BufferConfig::RING_BUFFER);
    auto* source = config.add_data_sources()->mutable_config();
    source->set_name("track_event");
    source->set_track_event_config_raw(trackEvent.SerializeAsString());
    config.set_write_into_file(true);
    config.set_file_write_period_ms(kFileWritePeriodMs);

    recording->session = perfetto::Tracing::NewTrace(perfetto::kInProcessBackend);
    if (recording->session == nullptr) {
        error = "cannot start a trace recording";
        return false;
    }
    recording->session->Setup(config, recording->file.fd());
    recording->session->StartBlocking();
    mRecording = std::move(recording);
    return true;
}

namespace {
void stopSession(perfetto::TracingSession& session) {
    zq7sim_perfetto::TrackEvent::Flush();
    session.FlushBlocking();
    session.StopBlocking();
}
}  // namespace

#else  // the host layer

struct TraceFile::Recording {
    StreamedFile file;
};

bool TraceFile::start(const std::string& path, std::string& error) {
    abandon();
    auto recording = std::make_unique<Recording>();
    if (!recording->file.open(path, error)) return false;
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kSystemBackend;
    perfetto::Tracing::Initialize(args);
    zq7sim_perfetto::TrackEvent::Register();
    perfetto_host::RecordingConfig config;
    config.enabled_categories = {"*"};
    config.output_fd = recording->file.fd();
    if (!perfetto_host::StartRecording(config)) {
        error = "a trace recording is already running in this process";
        return false;
    }
    mRecording = std::move(recording);
    return true;
}

#endif

TraceFile::TraceFile() = default;

TraceFile::~TraceFile() {
    abandon();
}

bool TraceFile::finish(const RunResult& result, uint64_t epochNs, std::string& error) {
    if (mRecording == nullptr) {
        error = "no trace recording was started";
        return false;
    }
    auto ts = [epochNs](SimTime t) { return epochNs + static_cast<uint64_t>(t) * 1000; };
    for (const VpuSample& s : result.series) {
        TRACE_COUNTER("zq7sim", perfetto::CounterTrack("VPU clock").set_unit_name("Hz"), ts(s.t),
                      static_cast<int64_t>(s.clockHz));
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU read bandwidth avg").set_unit_name("kbit/s"),
                      ts(s.t), static_cast<int64_t>(s.bandwidth.readAvgKbps));
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU read bandwidth peak").set_unit_name("kbit/s"),
                      ts(s.t), static_cast<int64_t>(s.bandwidth.readPeakKbps));
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU write bandwidth avg").set_unit_name("kbit/s"),
                      ts(s.t), static_cast<int64_t>(s.bandwidth.writeAvgKbps));
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU write bandwidth peak").set_unit_name("kbit/s"),
                      ts(s.t), static_cast<int64_t>(s.bandwidth.writePeakKbps));
    }
    // The two candidates of every clock vote, as the manager recorded them.
    for (const TimelineEvent& e : result.timeline) {
        const auto* vote = std::get_if<ClockVote>(&e.body);
        if (vote == nullptr) continue;
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU clock pixel-load choice").set_unit_name("Hz"),
                      ts(e.t), static_cast<int64_t>(vote->why.ppsClockHz));
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU clock bitrate floor").set_unit_name("Hz"),
                      ts(e.t), static_cast<int64_t>(vote->why.bitrateClockHz));
    }
    std::unique_ptr<Recording> recording = std::move(mRecording);
#if ZQ7_PERFETTO_REAL_SDK
    stopSession(*recording->session);
#else
    perfetto_host::StopRecording();
    if (perfetto_host::LastRecordingOutputFailed()) {
        error = "the trace could not be written whole";
        return false;
    }
#endif
    return recording->file.commit(error);
}

void TraceFile::abandon() {
    std::unique_ptr<Recording> recording = std::move(mRecording);
    if (recording == nullptr) return;
#if ZQ7_PERFETTO_REAL_SDK
    stopSession(*recording->session);
#else
    perfetto_host::StopRecording();
#endif
}

uint64_t traceClockNs() {
    struct timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace zq7tool
