#pragma once

// `--trace FILE`: records a Perfetto trace of the run in this process. The library's trace
// workers write the firmware slices ("PreProc", "VCoreIdc1", "VCoreIdc2" tracks); this unit adds
// the simulated VPU's clock and bandwidth as counter tracks in its own category "zq7sim", with
// the two candidates of every clock vote (the pixel-load choice and the bitrate floor, from the
// manager's record).
//
// Complete or failed, never silently short. The player plays faster than real time, so nothing
// downstream of it may be left to keep up on its own:
//  - pace() holds the player while a session's workers have more than kMaxPendingRecords
//    records to write, and (real SDK) while the service's buffer holds more than a quarter of
//    its size not yet written out, so neither the library's queues nor the buffer grow with the
//    run or the machine's load;
//  - the trace is written through a pipe by a thread of this unit, which checks every write: a
//    full disk or an I/O error fails finish() with the file's name and the reason, whoever
//    produced the bytes (the real SDK's service writes its file itself and only logs a failure);
//  - finish() reads the service's statistics: any data it lost (overwritten, discarded, dropped
//    by a writer) fails finish() too, with the counts; the file stays, for a look at what
//    survived.
// The writers drop rather than wait when a buffer is full (the SDK's kDrop): the library's
// workers also write into a system recording when one runs through traced, and a service that
// stops draining must not stall or abort this process. The in-process recording never gets
// there, being paced. Incremental state is cleared every second, so a packet lost from a system
// recording costs only itself.
//
// The trace streams into a temporary file beside FILE as the run goes, so memory does not grow
// with the run; FILE is replaced only once the trace is complete.
//
//   TraceFile trace;
//   if (!trace.start(path, error)) ...          // before the library's first ZQ7Trace
//   options.paceTrace = [&](ZQ7Trace& t) { trace.pace(t); };
//   RunResult result = player.run();
//   if (!trace.finish(scenario, result, player.traceEpochNs(), error)) ...
//
// Threads: start, pace, finish and abandon on the thread that runs the player; the writing
// thread is this unit's own and ends in finish() or abandon().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/Scenario.h"
#include "model/Timeline.h"

class ZQ7Trace;

namespace zq7tool {

// One logged HAL process, as addLoggedProcess() writes it.
struct LoggedProcessTrace {
    size_t index = 0;  // its place in the log, which tells two processes of one pid apart
    int32_t pid = 0;
    std::string name;
    const RunResult& run;
    const RunResult* whatIf = nullptr;
    uint64_t epochNs = 0;
};

class TraceFile {
  public:
    // Records a session's workers may have queued before the player waits for them: a few
    // batches of the size that wakes a worker at once (ZQ7Trace.h, "Waking").
    static constexpr size_t kMaxPendingRecords = 3 * 128;

    TraceFile();
    ~TraceFile();  // abandons a recording that was not finished
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Sets tracing up and starts a recording with every category enabled, to end in `path`.
    bool start(const std::string& path, std::string& error);
    // After a session handed records to `trace`: returns once its workers and the trace's writer
    // have room again. Does nothing without a recording.
    void pace(ZQ7Trace& trace);
    // Writes the counter tracks (scenario time t at epochNs + t), among them one per session of
    // `scenario` named by sessionTrackName(), stops the recording and puts
    // the trace in place. False with one line in `error` when the trace could not be written
    // (nothing is left at `path` then; also when `result` has frames it could not trace) or lost
    // data (the file stays).
    bool finish(const Scenario& scenario, const RunResult& result, uint64_t epochNs,
                std::string& error);
    // Stops a recording that is not to be written; leaves no file.
    void abandon();
    // Before finish(), for a log read back (zq7sim logcat): one HAL process as a process track
    // of its own (its pid and name), with its clock, load, OPP row, bitrate floor and bandwidth
    // (and the what-if run's, named "what-if VPU clock" and so on) as counter tracks under it,
    // and an instant on it per refusal, reset and report, at epochNs + t on the log's clock.
    // Does nothing without a recording.
    void addLoggedProcess(const LoggedProcessTrace& process);

  private:
    struct Recording;
    std::unique_ptr<Recording> mRecording;
};

// The counter track that names session `index` (0-based) of a scenario, 1 while it runs frames:
// "session 1: dec, secure-decoder vp9 3113x1176". Its number is the one in its engine tracks'
// record ids (number x 1000000 + frame), which is how a report finds whose engines they are.
std::string sessionTrackName(size_t index, const SessionConfig& session);

// The trace's clock (CLOCK_BOOTTIME) now, in nanoseconds.
uint64_t traceClockNs();

}  // namespace zq7tool
