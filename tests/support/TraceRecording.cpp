#include "TraceRecording.h"

#include <cstdio>
#include <memory>

#if ZQ7_PERFETTO_REAL_SDK
#include <perfetto.h>
#else
#include "perfetto_host/recorder.h"
#endif

namespace tracetest {

bool stopRecordingToFile(const std::string& path) {
    if (!isRecording()) return false;
    const std::string trace = stopRecording();
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = fwrite(trace.data(), 1, trace.size(), file) == trace.size();
    return fclose(file) == 0 && written;
}

#if ZQ7_PERFETTO_REAL_SDK

namespace {

constexpr uint32_t kBufferKb = 64 * 1024;

std::unique_ptr<perfetto::TracingSession>& session() {
    static auto* running = new std::unique_ptr<perfetto::TracingSession>();
    return *running;
}

// The in-process service, beside the system backend that the library asks for. Both are set up
// when the test program starts, before any library call: only the first set-up of a process
// chooses what a writer does when the shared buffer is full (here it waits, so that a test never
// loses an event to a slow service), and the system backend keeps a watch on the service's
// socket open while no service runs, which must exist before a test counts descriptors.
bool connectInProcess() {
    static const bool connected = [] {
        perfetto::TracingInitArgs args;
        args.backends = perfetto::kInProcessBackend | perfetto::kSystemBackend;
        args.shmem_size_hint_kb = 4096;
        args.track_event_buffer_exhausted_policy = perfetto::BufferExhaustedPolicy::kStall;
        perfetto::Tracing::Initialize(args);
        // A round trip through the SDK's thread, which has then made its first attempt.
        perfetto::Tracing::NewTrace(perfetto::kInProcessBackend)->QueryServiceStateBlocking();
        return true;
    }();
    return connected;
}

const bool gConnectedAtStart = connectInProcess();

}  // namespace

bool startRecording(const std::vector<std::string>& categories) {
    return startRecording(categories, 0);
}

bool startRecording(const std::vector<std::string>& categories, uint32_t stopTimeoutMs) {
    if (session() != nullptr) return false;
    connectInProcess();
    perfetto::protos::gen::TrackEventConfig trackEvent;
    bool all = false;
    for (const std::string& category : categories) {
        trackEvent.add_enabled_categories(category);
        all = all || category == "*";
    }
    if (!all) trackEvent.add_disabled_categories("*");
    // Absolute boot-clock timestamps, as the host recorder writes them.
    trackEvent.set_disable_incremental_timestamps(true);

    perfetto::TraceConfig config;
    if (stopTimeoutMs != 0) config.set_data_source_stop_timeout_ms(stopTimeoutMs);
    auto* buffer = config.add_buffers();
    buffer->set_size_kb(kBufferKb);
    buffer->set_fill_policy(perfetto::TraceConfig::BufferConfig::DISCARD);
    auto* source = config.add_data_sources()->mutable_config();
    source->set_name("track_event");
    source->set_track_event_config_raw(trackEvent.SerializeAsString());

    std::unique_ptr<perfetto::TracingSession> started =
            perfetto::Tracing::NewTrace(perfetto::kInProcessBackend);
    if (started == nullptr) return false;
    started->Setup(config);
    started->StartBlocking();
    session() = std::move(started);
    return true;
}

bool isRecording() {
    return session() != nullptr;
}

std::string stopRecording() {
    std::unique_ptr<perfetto::TracingSession> stopping = std::move(session());
    if (stopping == nullptr) return std::string();
    // Takes in what threads still running have written but not yet committed.
    stopping->FlushBlocking();
    stopping->StopBlocking();
    const std::vector<char> bytes = stopping->ReadTraceBlocking();
    return std::string(bytes.begin(), bytes.end());
}

uint32_t categoryRegistrations(const std::string& category) {
    connectInProcess();
    std::unique_ptr<perfetto::TracingSession> query =
            perfetto::Tracing::NewTrace(perfetto::kInProcessBackend);
    const perfetto::TracingSession::QueryServiceStateCallbackArgs result =
            query->QueryServiceStateBlocking();
    perfetto::protos::gen::TracingServiceState state;
    if (!result.success ||
        !state.ParseFromArray(result.service_state_data.data(), result.service_state_data.size())) {
        return 0;
    }
    uint32_t count = 0;
    for (const auto& source : state.data_sources()) {
        if (source.ds_descriptor().name() != "track_event") continue;
        perfetto::protos::gen::TrackEventDescriptor descriptor;
        descriptor.ParseFromString(source.ds_descriptor().track_event_descriptor_raw());
        for (const auto& available : descriptor.available_categories()) {
            if (available.name() == category) ++count;
        }
    }
    return count;
}

bool recordsThroughTheRealSdk() {
    return true;
}

bool tracingSetUp(TracingSetUp*) {
    return false;
}

#else  // the host layer

bool startRecording(const std::vector<std::string>& categories) {
    return startRecording(categories, 0);
}

bool startRecording(const std::vector<std::string>& categories, uint32_t stopTimeoutMs) {
    perfetto_host::RecordingConfig config;
    config.enabled_categories = categories;
    config.data_source_stop_timeout_ms = stopTimeoutMs;
    return perfetto_host::StartRecording(config);
}

bool isRecording() {
    return perfetto_host::IsRecording();
}

std::string stopRecording() {
    return perfetto_host::StopRecording();
}

uint32_t categoryRegistrations(const std::string& category) {
    const perfetto_host::InitRecord init = perfetto_host::GetInitRecord();
    for (const std::string& registered : init.registered_categories) {
        if (registered == category) return init.register_calls;
    }
    return 0;
}

bool recordsThroughTheRealSdk() {
    return false;
}

bool tracingSetUp(TracingSetUp* setUp) {
    const perfetto_host::InitRecord init = perfetto_host::GetInitRecord();
    setUp->initializeCalls = init.initialize_calls;
    setUp->backends = init.backends;
    setUp->shmemSizeHintKb = init.shmem_size_hint_kb;
    setUp->categories = init.registered_categories;
    return true;
}

#endif

}  // namespace tracetest
