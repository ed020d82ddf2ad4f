#pragma once

// `--trace FILE`: records a Perfetto trace of the run in this process. The library's trace
// workers write the firmware slices ("PreProc", "VCoreIdc1", "VCoreIdc2" tracks); this unit adds
// the simulated VPU's clock and bandwidth as counter tracks in its own category "zq7sim", with
// the two candidates of every clock vote (the pixel-load choice and the bitrate floor, from the
// manager's record). The trace streams into a temporary file beside FILE as the run goes (the
// real SDK's in-process service writes it every 100 ms, the host recorder 64 KiB at a time per
// writing thread), so memory does not grow with the run; FILE is replaced only once the trace is
// complete.
//
//   TraceFile trace;
//   if (!trace.start(path, error)) ...          // before the library's first ZQ7Trace
//   RunResult result = player.run();
//   if (!trace.finish(result, player.traceEpochNs(), error)) ...
//
// Single-threaded: start and finish on the thread that runs the player.

#include <cstdint>
#include <memory>
#include <string>

#include "model/Timeline.h"

namespace zq7tool {

class TraceFile {
  public:
    TraceFile();
    ~TraceFile();  // abandons a recording that was not finished
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Sets tracing up and starts a recording with every category enabled, to end in `path`.
    bool start(const std::string& path, std::string& error);
    // Writes the counter tracks (scenario time t at epochNs + t), stops the recording and puts
    // the trace in place.
    bool finish(const RunResult& result, uint64_t epochNs, std::string& error);
    // Stops a recording that is not to be written; leaves no file.
    void abandon();

  private:
    struct Recording;
    std::unique_ptr<Recording> mRecording;
};

// The trace's clock (CLOCK_BOOTTIME) now, in nanoseconds.
uint64_t traceClockNs();

}  // namespace zq7tool
