#pragma once

// What a run of a scenario produced: the timeline of what happened and what the library decided,
// the simulated VPU's clock and bandwidth over time, each session's outcome and the resource
// reports. The player fills it in with typed events that carry the library's own records; the
// outputs (Telling.h for the timeline's words and JSON facts, then text, JSON, SVG and trace)
// only read it.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ZQ7ResourceManager.h"
#include "model/LoadModel.h"
#include "model/Scenario.h"

namespace zq7tool {

// --- The timeline's events, one type per kind of thing that happens -------------------------

// A session starts, as the scenario describes it.
struct SessionStarted {
    SessionKind kind = SessionKind::Decoder;
    Codec codec = Codec::H264;
    uint32_t width = 0;
    uint32_t height = 0;
    double fps = 0;
    uint32_t bitrateKbps = 0;
    SimTime stop = 0;
};

// registerType's answer, with the counts by kind after it (decoder, encoder, secure).
struct Registration {
    bool admitted = false;
    std::string reason;  // why it was refused, in words
    uint32_t counts[3] = {0, 0, 0};
};

// getVpuInitializer gave a session nothing.
struct InitializerRefused {
    std::string reason;
};

// The simulated VPU came up, failed to come up, or went down.
struct VpuChanged {
    enum class State { Up, InitFailed, Down } state = State::Up;
};

// validateAvailableResources' answer, with the manager's record of the check.
struct Admission {
    int32_t status = 0;
    ZQ7AdmissionRecord checked;
    std::string reason;  // why it was refused, in words
    // Read back from a log, whose line gives only the sum that refused.
    bool fromLog = false;
};

// A clock vote reached the driver: the manager's record of the decision it came from.
struct ClockVote {
    ZQ7CommitRecord why;
};

// The candidate that set a voted clock (ZQ7CommitRecord::clockSetBy): "pixel load", "bitrate
// floor", "both" or "none".
inline const char* clockTermName(ZQ7ClockTerm term) {
    switch (term) {
        case ZQ7ClockTerm::PIXEL_LOAD:
            return "pixel load";
        case ZQ7ClockTerm::BITRATE_FLOOR:
            return "bitrate floor";
        case ZQ7ClockTerm::BOTH:
            return "both";
        case ZQ7ClockTerm::NONE:
            break;
    }
    return "none";
}

// A bandwidth vote reached the driver, with the sums the manager recorded.
struct BandwidthVote {
    ZQ7CommitRecord why;
};

// A commit that voted nothing, since no VPU is up.
struct NoVote {};

// updateBitrate, with the bitrate floor before and after.
struct BitrateReported {
    ZQ7BitrateInfo info = {0, 0};
    bool changed = false;
    uint32_t floorBeforeHz = 0;
    uint32_t floorAfterHz = 0;
    // Read back from a log, which has the floor's change but not the bitrate reported.
    bool fromLog = false;
};

// updateIdle(id, idle) and commitResources.
struct IdleChanged {
    int32_t id = 0;
    bool idle = false;
};

// FrameRate measured a rate that changes the session's load.
struct FrameRateMeasured {
    int32_t fps = 0;
    uint32_t pps = 0;
};

// The session's frames in flight fill its queue; new ones are dropped.
struct FallingBehind {
    size_t framesInFlight = 0;
};

// triggerVpuReset. With no VPU up (`vpuUp` false) nothing is dumped and no one is told.
struct ResetTriggered {
    std::string reason;
    bool vpuUp = false;
    bool coredump = false;
    std::string coredumpText;
    size_t notified = 0;
    SimTime recoverAfter = 0;
    // Read back from a log, which has neither the reason, the coredump nor the recovery time.
    bool fromLog = false;
};

// A session told of a reset asks for the VPU again.
struct Recovery {
    bool recovered = false;
};

// A session stops, with its frame counts.
struct SessionStopped {
    uint64_t framesDone = 0;
    uint64_t framesDropped = 0;
    uint64_t framesLostInReset = 0;
    uint64_t framesSkipped = 0;
};

// The resource report, line by line.
struct ReportWritten {
    bool final = false;
    std::vector<std::string> lines;
};

// A line the library logged.
struct LibraryLine {
    std::string priority;  // "E", "W", "I", "D", "V" or the number
    std::string tag;
    std::string message;
};

using EventBody = std::variant<SessionStarted, Registration, InitializerRefused, VpuChanged,
                               Admission, ClockVote, BandwidthVote, NoVote, BitrateReported,
                               IdleChanged, FrameRateMeasured, FallingBehind, ResetTriggered,
                               Recovery, SessionStopped, ReportWritten, LibraryLine>;

// One thing that happened, at scenario time `t`, to `who`: a session's name, "VPU", "store" or
// "log".
struct TimelineEvent {
    SimTime t = 0;
    std::string who;
    EventBody body;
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
    std::vector<TimelineEvent> timeline;
    std::vector<VpuSample> series;
    std::vector<SessionOutcome> sessions;  // in scenario order
    std::vector<ResourceReport> reports;
    VpuTotals vpu;
    // Completed frames whose firmware ticks could not be placed in the trace (the 32-bit
    // counter would have wrapped): a trace of the run would not be whole.
    uint64_t framesNotTraced = 0;
};

}  // namespace zq7tool
