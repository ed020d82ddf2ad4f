#pragma once

// What a run of a scenario produced: the timeline of what happened and what the library decided,
// the simulated VPU's clock and bandwidth over time, each session's outcome and the resource
// reports. The player fills it in; the outputs (text, JSON, SVG, trace counters) only read it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "LoadModel.h"
#include "Scenario.h"

namespace zq7tool {

// One thing that happened. `lines` is what a person reads (the first line, then continuation
// lines); `data` carries the same facts as named fields for machines.
struct TimelineEntry {
    SimTime t = 0;
    std::string who;   // a session's name, "VPU" or "store"
    std::string what;  // start, register, vpu, admission, bitrate, clock, bandwidth, idle, resume,
                       // framerate, reset, recovery, stop, report, log
    std::vector<std::string> lines;
    nlohmann::json data = nlohmann::json::object();
};

// The simulated VPU as the driver saw it after a step: up or down, the clock and bandwidth it
// last accepted (0 while down).
struct VpuSample {
    SimTime t = 0;
    bool up = false;
    uint32_t clockHz = 0;
    Bandwidth bandwidth;
};

using Span = std::pair<SimTime, SimTime>;

struct SessionOutcome {
    std::string name;
    bool admitted = false;
    std::string refusedBy;  // "registration", "vpu" or "admission" when refused
    std::string refusal;    // the reason, in words
    SimTime refusedAt = 0;
    uint64_t framesDone = 0;
    uint64_t framesDropped = 0;      // the session already had its queue of frames in flight
    uint64_t framesLostInReset = 0;  // in flight when the VPU was reset
    uint64_t framesSkipped = 0;      // arrived while the session waited for the VPU to return
    SimTime maxLatencyUs = 0;        // host command to completion
    double totalLatencyUs = 0;
    uint32_t resets = 0;
    std::vector<Span> running;  // admitted and holding a place on the VPU
    std::vector<Span> idle;
    std::vector<Span> recovering;  // notified of a reset, not yet back
};

struct ResourceReport {
    SimTime t = 0;
    bool final = false;
    std::string text;  // the manager's report, as written to a descriptor
};

struct VpuTotals {
    uint32_t bringUps = 0;
    uint32_t teardowns = 0;
    uint32_t coredumps = 0;
    uint32_t clockVotes = 0;
    uint32_t bandwidthVotes = 0;
    uint32_t peakClockHz = 0;
};

struct RunResult {
    std::vector<TimelineEntry> timeline;
    std::vector<VpuSample> series;
    std::vector<SessionOutcome> sessions;  // in scenario order
    std::vector<ResourceReport> reports;
    VpuTotals vpu;
};

}  // namespace zq7tool
