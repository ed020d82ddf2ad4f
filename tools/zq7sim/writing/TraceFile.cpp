// The Perfetto trace of a run: the recording, its pace, the VPU counter tracks, the file.

// The library owns the SDK's default category namespace; the simulator's own category lives in
// a namespace of its own.
#define PERFETTO_TRACK_EVENT_NAMESPACE zq7sim_perfetto
#include <perfetto.h>

#include "writing/TraceFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ZQ7Trace.h"
#include "writing/OutputFile.h"

#if !ZQ7_PERFETTO_REAL_SDK
#include <perfetto_host/recorder.h>
#endif

PERFETTO_DEFINE_CATEGORIES(
        perfetto::Category("zq7sim").SetDescription("simulated VPU clock and bandwidth"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

namespace zq7tool {
namespace {

// How long the player sleeps between two looks at what it waits for.
constexpr useconds_t kPendingPollUs = 100;

// Copies what the recorder writes into the pipe to the output file, checking every write. After
// a failed write it goes on reading, so that the recorder never blocks on a pipe nobody reads,
// and keeps the first failure's errno for finish().
class PipeWriter {
  public:
    // Takes the pipe's read end; writes to `outputFd`, which stays the caller's.
    PipeWriter(int readFd, int outputFd)
        : mReadFd(readFd), mOutputFd(outputFd), mThread([this] { run(); }) {}
    ~PipeWriter() { join(); }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // Returns once the pipe's last write end was closed and everything before it was written;
    // the errno of the first failure, or 0.
    int join() {
        if (mThread.joinable()) mThread.join();
        if (mReadFd >= 0) {
            close(mReadFd);
            mReadFd = -1;
        }
        return mError;
    }

  private:
    void run() {
        // A FIFO whose reader went away fails the write (EPIPE) instead of killing the process.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t n = read(mReadFd, buffer.data(), buffer.size());
            if (n == 0) return;
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno);
                return;
            }
            if (mError == 0 && !writeAll(mOutputFd, buffer.data(), static_cast<size_t>(n))) {
                fail(errno);
            }
        }
    }
    void fail(int error) {
        if (mError == 0) mError = error;
    }

    int mReadFd;
    const int mOutputFd;
    int mError = 0;  // the writing thread's until join()
    std::thread mThread;
};

// A pipe whose write end the recorder gets; false with `error` if there is none.
bool openPipe(int fds[2], const std::string& path, std::string& error) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = path + ": cannot set up the trace output (" + std::strerror(errno) + ")";
        return false;
    }
    // Fewer wake-ups of the writing thread; the system's limit may refuse it, which only costs
    // time.
    (void)fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
    return true;
}

std::string writeFailure(const std::string& path, int error) {
    return path + ": cannot write the trace (" + std::strerror(error) + ")";
}

// The recording's output: the file the trace ends in, and the thread that writes into it what
// the recorder writes into a pipe. False with `error` if either cannot be set up; `recorderFd`
// is the pipe's end for the recorder, the caller's to close.
template <typename Recording>
bool openOutput(Recording& recording, const std::string& path, int& recorderFd,
                std::string& error) {
    recording.path = path;
    if (!recording.file.open(path, error)) return false;
    int fds[2];
    if (!openPipe(fds, path, error)) return false;
    recording.writer = std::make_unique<PipeWriter>(fds[0], recording.file.fd());
    recorderFd = fds[1];
    return true;
}

}  // namespace

#if ZQ7_PERFETTO_REAL_SDK

namespace {

// The service's buffer, written into the pipe every period. The player waits while more than a
// quarter of it is not written out yet (kMaxUnwrittenBytes), so a period's data fits many times
// over whatever the machine's load; a ring, as a streamed trace must be.
constexpr uint32_t kBufferKb = 16 * 1024;
constexpr uint64_t kMaxUnwrittenBytes = kBufferKb * 1024ull / 4;
constexpr uint32_t kFileWritePeriodMs = 100;
constexpr uint32_t kSharedBufferKb = 4096;  // between the writers and the service
// Pages of that buffer, one writer's chunk each: every new chunk takes the SDK's lock, and with
// the default 4 KiB pages a few dozen busy workers spend their time there.
constexpr uint32_t kSharedPageKb = 32;
// Frames between two looks at the service's buffer: a few hundred KiB of trace at most, far less
// than the room kMaxUnwrittenBytes leaves.
constexpr uint32_t kFramesPerBufferCheck = 256;
constexpr useconds_t kBufferPollUs = 2000;
// A lost packet costs the rest of its sequence's incremental state until the next clearing.
constexpr uint32_t kIncrementalStateClearMs = 1000;

// The SDK's own log lines; only its errors reach the user.
void logSdkErrors(perfetto::LogMessageCallbackArgs message) {
    if (message.level == perfetto::base::kLogError) {
        std::fprintf(stderr, "zq7sim: perfetto: %s\n", message.message);
    }
}

// The service's figures for the one buffer of the recording; false if it did not answer.
bool bufferStats(perfetto::TracingSession& session, perfetto::protos::gen::TraceStats& stats) {
    perfetto::TracingSession::GetTraceStatsCallbackArgs answer = session.GetTraceStatsBlocking();
    return answer.success &&
           stats.ParseFromArray(answer.trace_stats_data.data(), answer.trace_stats_data.size()) &&
           !stats.buffer_stats().empty();
}

// What the statistics say was lost, as one phrase; empty if nothing was.
std::string lossIn(const perfetto::protos::gen::TraceStats& stats) {
    std::string loss;
    auto add = [&loss](uint64_t count, const char* what) {
        if (count == 0) return;
        if (!loss.empty()) loss += ", ";
        loss += std::to_string(count) + " " + what;
    };
    for (const auto& b : stats.buffer_stats()) {
        add(b.chunks_overwritten(), "chunks overwritten");
        add(b.chunks_discarded(), "chunks discarded");
        add(b.trace_writer_packet_loss(), "packets dropped by writers");
        add(b.patches_failed(), "patches failed");
        add(b.abi_violations(), "ABI violations");
    }
    add(stats.chunks_discarded(), "chunks discarded by the service");
    add(stats.patches_discarded(), "patches discarded by the service");
    add(stats.flushes_failed(), "failed flushes");
    return loss;
}

}  // namespace

struct TraceFile::Recording {
    std::string path;
    StreamedFile file;
    std::unique_ptr<PipeWriter> writer;
    std::unique_ptr<perfetto::TracingSession> session;
    uint32_t framesSinceCheck = 0;

    // Holds the player while the service's buffer has more than kMaxUnwrittenBytes not written
    // out yet, looking every kFramesPerBufferCheck frames.
    void waitForBuffer();
    // Stops the session; what its statistics say was lost, empty if nothing. The recorder
    // itself never fails here: the writing thread sees a failed write.
    std::string stop(bool& recorderFailed);
};

bool TraceFile::start(const std::string& path, std::string& error) {
    abandon();
    auto recording = std::make_unique<Recording>();
    int recorderFd = -1;
    if (!openOutput(*recording, path, recorderFd, error)) return false;
    // Recorded in process, so that the trace does not depend on a tracing service running on
    // this machine; set up before the library's own call, with the system backend that call
    // asks for: a backend added later, while worker threads already trace, would change the
    // SDK's backend list under them.
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kInProcessBackend | perfetto::kSystemBackend;
    args.shmem_size_hint_kb = kSharedBufferKb;
    args.shmem_page_size_hint_kb = kSharedPageKb;
    // Not kStall: the policy holds for a system recording too, and a traced that stops draining
    // would hold every worker, then abort the process. The in-process recording is paced.
    args.track_event_buffer_exhausted_policy = perfetto::BufferExhaustedPolicy::kDrop;
    args.log_message_callback = logSdkErrors;
    perfetto::Tracing::Initialize(args);
    zq7sim_perfetto::TrackEvent::Register();

    perfetto::protos::gen::TrackEventConfig trackEvent;
    trackEvent.add_enabled_categories("*");
    trackEvent.set_disable_incremental_timestamps(true);
    perfetto::TraceConfig config;
    auto* buffer = config.add_buffers();
    buffer->set_size_kb(kBufferKb);
    buffer->set_fill_policy(perfetto::TraceConfig::BufferConfig::RING_BUFFER);
    // The SDK's first buffer marks the first packet read from a sequence as following a loss
    // when the ring has overwritten every chunk of that sequence it had already written out:
    // nothing was lost, but the importer then skips the rest of the sequence up to the next
    // clearing of its incremental state (a session idle for longer than the ring takes to turn
    // over; a worker held back on a busy machine). The second keeps what it last read of each
    // sequence and flags only a real gap.
    buffer->set_experimental_mode(perfetto::TraceConfig::BufferConfig::TRACE_BUFFER_V2);
    auto* source = config.add_data_sources()->mutable_config();
    source->set_name("track_event");
    source->set_track_event_config_raw(trackEvent.SerializeAsString());
    config.set_write_into_file(true);
    config.set_file_write_period_ms(kFileWritePeriodMs);
    // No flushes while the run goes: the importer sorts a streamed trace in windows that end at
    // its flushes, and the counter tracks, written at the end, go back to the start of the run
    // (one run of ten lost 77 counter values as "sorter_push_event_out_of_order"). The writers'
    // chunks reach the service as they fill, and the stop flushes what is left.
    config.set_write_flush_mode(perfetto::TraceConfig::WRITE_FLUSH_DISABLED);
    config.mutable_incremental_state_config()->set_clear_period_ms(kIncrementalStateClearMs);

    recording->session = perfetto::Tracing::NewTrace(perfetto::kInProcessBackend);
    if (recording->session == nullptr) {
        close(recorderFd);
        error = "cannot start a trace recording";
        return false;
    }
    recording->session->Setup(config, recorderFd);  // the SDK keeps a duplicate
    close(recorderFd);
    recording->session->StartBlocking();
    mRecording = std::move(recording);
    return true;
}

void TraceFile::Recording::waitForBuffer() {
    if (++framesSinceCheck < kFramesPerBufferCheck) return;
    framesSinceCheck = 0;
    // The answer itself waits for the service's thread, which also writes the file.
    for (;;) {
        perfetto::protos::gen::TraceStats stats;
        if (!bufferStats(*session, stats)) return;
        const auto& b = stats.buffer_stats()[0];
        const uint64_t gone = b.bytes_read() + b.bytes_overwritten();
        if (b.bytes_written() <= gone + kMaxUnwrittenBytes) return;
        usleep(kBufferPollUs);
    }
}

namespace {
// Stops the session; the statistics of what it lost, read before the stop tears it down.
std::string stopSession(perfetto::TracingSession& session) {
    zq7sim_perfetto::TrackEvent::Flush();
    session.FlushBlocking();
    perfetto::protos::gen::TraceStats stats;
    std::string loss;
    if (bufferStats(session, stats)) loss = lossIn(stats);
    session.StopBlocking();
    return loss;
}
}  // namespace

std::string TraceFile::Recording::stop(bool& recorderFailed) {
    std::string loss = stopSession(*session);
    session.reset();  // closes the service's end of the pipe
    recorderFailed = false;
    return loss;
}

#else  // the host layer

struct TraceFile::Recording {
    std::string path;
    StreamedFile file;
    std::unique_ptr<PipeWriter> writer;
    int pipeFd = -1;  // the recorder's end, ours to close once it stopped
    ~Recording() {
        if (pipeFd >= 0) close(pipeFd);
    }

    // The host recorder writes on the workers' threads, which wait for the pipe: only the
    // queues need watching.
    void waitForBuffer() {}
    std::string stop(bool& recorderFailed) {
        perfetto_host::StopRecording();
        recorderFailed = perfetto_host::LastRecordingOutputFailed();
        close(pipeFd);
        pipeFd = -1;
        return "";
    }
};

bool TraceFile::start(const std::string& path, std::string& error) {
    abandon();
    auto recording = std::make_unique<Recording>();
    if (!openOutput(*recording, path, recording->pipeFd, error)) return false;
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kSystemBackend;
    perfetto::Tracing::Initialize(args);
    zq7sim_perfetto::TrackEvent::Register();
    perfetto_host::RecordingConfig config;
    config.enabled_categories = {"*"};
    config.output_fd = recording->pipeFd;
    if (!perfetto_host::StartRecording(config)) {
        error = "a trace recording is already running in this process";
        return false;
    }
    mRecording = std::move(recording);
    return true;
}

#endif

void TraceFile::pace(ZQ7Trace& trace) {
    if (mRecording == nullptr) return;
    while (trace.pendingRecords() > kMaxPendingRecords) usleep(kPendingPollUs);
    mRecording->waitForBuffer();
}

TraceFile::TraceFile() = default;

TraceFile::~TraceFile() {
    abandon();
}

std::string sessionTrackName(size_t index, const SessionConfig& session) {
    return "session " + std::to_string(index + 1) + ": " + session.name + ", " +
           kindName(session.kind) + " " + codecName(session.codec) + " " +
           std::to_string(session.width) + "x" + std::to_string(session.height);
}

namespace {

bool within(const std::vector<Span>& spans, SimTime t) {
    for (const Span& s : spans) {
        if (s.first <= t && t < s.second) return true;
    }
    return false;
}

// When `outcome`'s session ran frames: 1 from each start of a run or end of idling, 0 from each
// stop or idle start, from scenario time 0.
std::vector<std::pair<SimTime, int64_t>> activity(const SessionOutcome& outcome) {
    std::vector<SimTime> times = {0};
    for (const auto* spans : {&outcome.running, &outcome.idle}) {
        for (const Span& s : *spans) {
            times.push_back(s.first);
            times.push_back(s.second);
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<std::pair<SimTime, int64_t>> samples;
    for (SimTime t : times) {
        const int64_t active = within(outcome.running, t) && !within(outcome.idle, t) ? 1 : 0;
        if (samples.empty() || samples.back().second != active) samples.emplace_back(t, active);
    }
    return samples;
}

// The VPU series as its five counter tracks: each sample through `counter(name, unit, t, value)`,
// `name` a literal.
template <typename Counter>
void seriesCounters(const std::vector<VpuSample>& series, const Counter& counter) {
    for (const VpuSample& s : series) {
        counter("VPU clock", "Hz", s.t, s.clockHz);
        counter("VPU read bandwidth avg", "kbit/s", s.t, s.bandwidth.readAvgKbps);
        counter("VPU read bandwidth peak", "kbit/s", s.t, s.bandwidth.readPeakKbps);
        counter("VPU write bandwidth avg", "kbit/s", s.t, s.bandwidth.writeAvgKbps);
        counter("VPU write bandwidth peak", "kbit/s", s.t, s.bandwidth.writePeakKbps);
    }
}

// Track ids of logged processes, apart from anything else this process would number.
uint64_t loggedProcessTrackId(size_t index) {
    return (uint64_t{0x6c6f67} << 40) | index;  // "log"
}

// One logged run's counters under `process`, named `prefix` + "VPU clock" and so on, and an
// instant on it per refusal, reset and report (named "`prefix`: ..." when there is a prefix),
// at epochNs + t on the log's clock.
void addLoggedRun(const perfetto::Track& process, const std::string& prefix,
                  const RunResult& result, uint64_t epochNs) {
    auto at = [epochNs](SimTime t) { return epochNs + static_cast<uint64_t>(t) * 1000; };
    auto counter = [&](const char* name, const char* unit, SimTime t, uint64_t value) {
        const std::string track = prefix.empty() ? name : prefix + " " + name;
        TRACE_COUNTER(
                "zq7sim",
                perfetto::CounterTrack(perfetto::DynamicString{track}, process).set_unit_name(unit),
                at(t), static_cast<int64_t>(value));
    };
    seriesCounters(result.series, counter);
    for (const TimelineEvent& e : result.timeline) {
        std::string name;
        if (const auto* vote = std::get_if<ClockVote>(&e.body)) {
            counter("VPU total pps", "px/s", e.t, vote->why.totalPps);
            counter("VPU OPP row", "row", e.t, vote->why.oppRow);
            counter("VPU bitrate floor", "Hz", e.t, vote->why.bitrateClockHz);
        } else if (const auto* r = std::get_if<Registration>(&e.body)) {
            if (!r->admitted) name = "registerType refused: " + r->reason;
        } else if (const auto* a = std::get_if<Admission>(&e.body)) {
            if (a->status != 0) name = "admission refused: " + a->reason;
        } else if (std::holds_alternative<ResetTriggered>(e.body)) {
            name = "VPU reset";
        } else if (std::holds_alternative<ReportWritten>(e.body)) {
            name = "resource report";
        }
        if (name.empty()) continue;
        const std::string shown = prefix.empty() ? name : prefix + ": " + name;
        TRACE_EVENT_INSTANT("zq7sim", perfetto::DynamicString{shown}, process, at(e.t));
    }
}

}  // namespace

bool TraceFile::finish(const Scenario& scenario, const RunResult& result, uint64_t epochNs,
                       std::string& error) {
    if (mRecording == nullptr) {
        error = "no trace recording was started";
        return false;
    }
    // A sample of the counter track `name` (a literal) at scenario time `t`.
    auto counter = [epochNs](const char* name, const char* unit, SimTime t, uint64_t value) {
        TRACE_COUNTER("zq7sim",
                      perfetto::CounterTrack(perfetto::StaticString(name)).set_unit_name(unit),
                      epochNs + static_cast<uint64_t>(t) * 1000, static_cast<int64_t>(value));
    };
    seriesCounters(result.series, counter);
    // Each session named on a track of its own (its engine tracks carry its number in their
    // record ids), 1 while it runs frames.
    for (size_t i = 0; i < scenario.sessions.size() && i < result.sessions.size(); ++i) {
        const std::string name = sessionTrackName(i, scenario.sessions[i]);
        for (const auto& [t, active] : activity(result.sessions[i])) {
            TRACE_COUNTER("zq7sim", perfetto::CounterTrack(perfetto::DynamicString{name}),
                          epochNs + static_cast<uint64_t>(t) * 1000, active);
        }
    }
    // The two candidates of every clock vote, as the manager recorded them.
    for (const TimelineEvent& e : result.timeline) {
        const auto* vote = std::get_if<ClockVote>(&e.body);
        if (vote == nullptr) continue;
        counter("VPU clock pixel-load choice", "Hz", e.t, vote->why.ppsClockHz);
        counter("VPU clock bitrate floor", "Hz", e.t, vote->why.bitrateClockHz);
    }
    std::unique_ptr<Recording> recording = std::move(mRecording);
    bool recorderFailed = false;
    const std::string loss = recording->stop(recorderFailed);
    const int writeError = recording->writer->join();
    if (writeError != 0) {
        error = writeFailure(recording->path, writeError);
        return false;  // the file is discarded with the recording
    }
    if (recorderFailed) {
        error = recording->path + ": the trace recorder could not write the trace whole";
        return false;
    }
    if (result.framesNotTraced != 0) {
        error = recording->path + ": cannot write this run whole (the firmware ticks of " +
                std::to_string(result.framesNotTraced) + " frames pass the 32-bit counter's range)";
        return false;  // the file is discarded with the recording
    }
    if (!recording->file.commit(error)) return false;
    if (!loss.empty()) {
        error = recording->path + ": the trace lost data (" + loss + ")";
        return false;
    }
    return true;
}

void TraceFile::addLoggedProcess(const LoggedProcessTrace& process) {
    if (mRecording == nullptr) return;
    // Track(id) mixes the id with this process's cookie; the id tells apart two processes of
    // one pid (a log across a reboot).
    const perfetto::Track track(loggedProcessTrackId(process.index));
    perfetto::protos::gen::TrackDescriptor desc;
    desc.set_uuid(track.uuid);
    desc.mutable_process()->set_pid(process.pid);
    desc.mutable_process()->set_process_name(process.name);
    zq7sim_perfetto::TrackEvent::SetTrackDescriptor(track, desc);
    addLoggedRun(track, "", process.run, process.epochNs);
    if (process.whatIf != nullptr) {
        addLoggedRun(track, "what-if", *process.whatIf, process.epochNs);
    }
}

void TraceFile::abandon() {
    std::unique_ptr<Recording> recording = std::move(mRecording);
    if (recording == nullptr) return;
    bool recorderFailed = false;
    recording->stop(recorderFailed);
    recording->writer->join();
}

uint64_t traceClockNs() {
    struct timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace zq7tool
