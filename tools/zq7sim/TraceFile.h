#pragma once

// `--trace FILE`: records a Perfetto trace of the run through the host recorder. The library's
// trace workers write the firmware slices ("PreProc", "VCoreIdc1", "VCoreIdc2" tracks); this
// unit adds the simulated VPU's clock and bandwidth as counter tracks in its own category
// "zq7sim", with the two candidates of every clock vote (the pixel-load choice and the bitrate
// floor, from the manager's record), and writes the file whole or not at all.
//
//   TraceFile trace;
//   if (!trace.start(error)) ...
//   RunResult result = player.run();
//   if (!trace.finish(result, player.traceEpochNs(), path, error)) ...
//
// Single-threaded: start and finish on the thread that runs the player.

#include <cstdint>
#include <string>

#include "Timeline.h"

namespace zq7tool {

class TraceFile {
  public:
    // Sets tracing up and starts a recording with every category enabled.
    bool start(std::string& error);
    // Writes the counter tracks (scenario time t at epochNs + t), stops the recording and
    // writes the trace to `path` through a temporary file beside it.
    bool finish(const RunResult& result, uint64_t epochNs, const std::string& path,
                std::string& error);
    // Stops a recording that is not to be written.
    void abandon();

  private:
    bool mRecording = false;
};

}  // namespace zq7tool
