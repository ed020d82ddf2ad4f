// The SDK entry points and the recorder's control functions.

#include <cstdio>

#include "perfetto/tracing/tracing.h"
#include "perfetto_host/recorder.h"
#include "recorder_impl.h"
#include "session_observers.h"

namespace perfetto {

// Forwards the SDK's tracing calls and the host's recording controls to the single Recorder
// instance, so both sides work on the same state and nothing is kept here. Registration, events
// and descriptors go in through the perfetto half; the perfetto_host half starts, stops and
// queries the recording. Only starting, which also tells the session observers, and stopping to a
// file, which also writes the trace out, add steps of their own.
void Tracing::Initialize(const TracingInitArgs& args) {
    perfetto_host::Recorder::Instance().OnInitialize(args);
}

bool Tracing::IsInitialized() {
    return perfetto_host::Recorder::Instance().IsInitialized();
}

namespace internal {

bool RegisterTrackEventRegistry(const TrackEventCategoryRegistry* registry) {
    return perfetto_host::Recorder::Instance().Register(registry);
}

void WriteTrackEvent(const TrackEventCategoryRegistry* registry, size_t category_index,
                     const TrackEventRecord& record) {
    perfetto_host::Recorder::Instance().Write(registry, category_index, record);
}

void WriteTrackDescriptor(const TrackEventCategoryRegistry* registry, uint64_t uuid,
                          const protos::gen::TrackDescriptor& desc) {
    perfetto_host::Recorder::Instance().WriteDescriptor(registry, uuid, desc);
}

uint64_t ProcessTrackUuid() {
    return perfetto_host::Recorder::Instance().ProcessUuid();
}

}  // namespace internal
}  // namespace perfetto

namespace perfetto_host {

bool StartRecording(const RecordingConfig& config) {
    std::vector<SessionInstance> started;
    if (!Recorder::Instance().Start(config, &started)) return false;
    // Runs on the calling thread once Start has succeeded, so observers hear only of instances
    // Start listed, and a refused start notifies nobody.
    NotifySessionStarted(started);
    return true;
}

bool IsRecording() {
    return Recorder::Instance().IsRecording();
}

std::string StopRecording() {
    std::string trace;
    // The result is dropped: a caller sees a failed stop only through what the string holds.
    Recorder::Instance().Stop(&trace);
    return trace;
}

bool StopRecordingToFile(const std::string& path) {
    std::string trace;
    if (!Recorder::Instance().Stop(&trace)) return false;
    FILE* file = fopen(path.c_str(), "wb");
    // The recording has already stopped here, so false does not mean it is still running.
    if (file == nullptr) return false;
    const bool written = fwrite(trace.data(), 1, trace.size(), file) == trace.size();
    // fclose comes first so that a short write still closes the file; it also flushes buffered
    // bytes, so its failure counts as a failed write.
    return fclose(file) == 0 && written;
}

bool LastStopTimedOut() {
    return Recorder::Instance().LastStopTimedOut();
}

bool LastRecordingOutputFailed() {
    return Recorder::Instance().LastOutputFailed();
}

uint64_t WrittenEventCount() {
    return Recorder::Instance().WrittenEventCount();
}

bool WaitForEvents(uint64_t count, std::chrono::milliseconds timeout) {
    return Recorder::Instance().WaitForEvents(count, timeout);
}

InitRecord GetInitRecord() {
    return Recorder::Instance().GetInitRecord();
}

}  // namespace perfetto_host
