// The Perfetto trace of a run: the recorder, the VPU counter tracks, the file.

// The library owns the SDK's default category namespace; the simulator's own category lives in
// a namespace of its own.
#define PERFETTO_TRACK_EVENT_NAMESPACE zq7sim_perfetto
#include <perfetto.h>
#include <perfetto_host/recorder.h>

#include "TraceFile.h"

#include <variant>

#include "OutputFile.h"

// Records a run as a Perfetto trace and adds counter tracks for the simulated VPU to it. start
// opens the recording; finish turns the samples and clock votes of the result into counters, stops
// the recording and hands its bytes to the file writer; abandon stops it and drops the bytes.
// mRecording ties the three together, so finish fails without a successful start before it.
PERFETTO_DEFINE_CATEGORIES(
        perfetto::Category("zq7sim").SetDescription("simulated VPU clock and bandwidth"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

namespace zq7tool {

bool TraceFile::start(std::string& error) {
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kSystemBackend;
    perfetto::Tracing::Initialize(args);
    // Registration has to follow Initialize and come before the recording starts, or the counters
    // of this category would not be captured.
    zq7sim_perfetto::TrackEvent::Register();
    perfetto_host::RecordingConfig config;
    config.enabled_categories = {"*"};
    // mRecording is set only past this check, so an object that never got a recording cannot stop
    // one started elsewhere.
    if (!perfetto_host::StartRecording(config)) {
        error = "a trace recording is already running in this process";
        return false;
    }
    mRecording = true;
    return true;
}

bool TraceFile::finish(const RunResult& result, uint64_t epochNs, const std::string& path,
                       std::string& error) {
    if (!mRecording) {
        error = "no trace recording was started";
        return false;
    }
    // Scenario microseconds become nanoseconds on the trace clock: t = 2500 with an epoch of
    // 1000000 gives 3500000.
    auto ts = [epochNs](SimTime t) { return epochNs + static_cast<uint64_t>(t) * 1000; };
    // The counters carry explicit past timestamps, so they can be written after the run, but only
    // while the recording is still open.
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
        // get_if gives null for an event of another kind, which has no candidates to plot.
        if (vote == nullptr) continue;
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU clock pixel-load choice").set_unit_name("Hz"),
                      ts(e.t), static_cast<int64_t>(vote->why.ppsClockHz));
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack("VPU clock bitrate floor").set_unit_name("Hz"),
                      ts(e.t), static_cast<int64_t>(vote->why.bitrateClockHz));
    }
    // Cleared before the write, so a failed write leaves nothing to stop; the recording is over
    // and finish cannot be retried.
    mRecording = false;
    std::string trace = perfetto_host::StopRecording();
    return writeFileWhole(path, trace, error);
}

void TraceFile::abandon() {
    // Without the check, a call after finish would stop a recording this object no longer holds.
    if (mRecording) perfetto_host::StopRecording();
    mRecording = false;
}

}  // namespace zq7tool
