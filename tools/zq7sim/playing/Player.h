#pragma once

// Plays a scenario in virtual time against the real library, as a component store and its codec
// components would, and records what happened and what the library decided.
//
//   Player player(scenario, PlayerOptions{});
//   RunResult result = player.run();
//
// The player is the component store: it creates the one ZQ7ResourceManager, sets dynamic clock
// scaling, sets the simulated VPU's core count, and asks for the resource report. Each session
// is a codec component with a SessionResource, its own FrameRate and (while a trace is recorded)
// its own ZQ7Trace:
//
//   start    registerType -> getVpuInitializer -> addResource -> validateAvailableResources
//            (refused: removeResource, putVpuInitializer, unRegisterType) -> updateBitrate
//   frames   FrameRate::get with the frame's timestamp; a measured rate that changes the load
//            commits; the firmware's records go to ZQ7Trace::TraceEvent
//   idle     updateIdle + commitResources, both ways
//   bitrate  updateBitrate
//   reset    one running session calls triggerVpuReset; every session's onVpuReset gives its
//            initializer back; at its next frame each gets one again (the first brings the VPU
//            up anew) and commits
//   stop     updateBitrate(0), removeResource, putVpuInitializer, unRegisterType, eraseIdle
//
// Events at the same instant run in this order: frames completing, the final report, stops,
// idle ends, idle starts, bitrate changes, resets, starts, reports, frames arriving.
//
// Threads: run() on one thread. libraryLog() may be called from any thread (the library logs
// from its trace workers too). The host VPU simulator is process-wide: run() resets it first, and
// two players must not run at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/Scenario.h"
#include "model/Timeline.h"

class ZQ7Trace;

namespace zq7tool {

struct PlayerOptions {
    // More report times, besides the scenario's report events.
    std::vector<SimTime> reportTimes;
    // Sessions create a ZQ7Trace and pass their frames' records to it.
    bool firmwareTrace = false;
    // Called after each TraceEvent() with the session's trace object: the player runs faster
    // than real time, and this is where it waits for whoever writes the trace.
    std::function<void(ZQ7Trace&)> paceTrace;
    // Takes each timeline event as it happens, in the timeline's order, and says whether the
    // result's timeline keeps it too; unset, the result keeps every event. Called under the
    // player's timeline lock, on the thread that runs the player or on a library thread that
    // logs, and never after run() returned: it must not call the player.
    std::function<bool(const TimelineEvent&)> timeline;
    // The same for the VPU's series: each sample once no later step can change it, in order, on
    // the thread that runs the player.
    std::function<bool(const VpuSample&)> series;
};

class Player {
  public:
    Player(const Scenario& scenario, PlayerOptions options);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Plays the whole scenario once.
    RunResult run();

    // A line the library logged while the player runs; it joins the timeline at the current
    // scenario time.
    void libraryLog(int priority, const char* tag, const char* message);

    // The boot time (ns) that scenario time 0 corresponds to in a recorded trace. Valid after
    // run(): fixed by the first firmware record (the library takes its trace base from the boot
    // clock then), or the boot clock at the start of the run when no record was traced.
    uint64_t traceEpochNs() const { return mEpochNs; }

  private:
    class Impl;
    std::unique_ptr<Impl> mImpl;
    uint64_t mEpochNs = 0;
};

}  // namespace zq7tool
