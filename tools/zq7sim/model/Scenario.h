#pragma once

// The scenario zq7sim plays: the VPU, the codec sessions that run on it and the timed events.
// A plain value, built by the parser (ScenarioParser.h) and only read afterwards.
//
// Times are microseconds from the start of the scenario (SimTime); the scenario file gives them
// in seconds.

#include <cstdint>
#include <string>
#include <vector>

#include "model/Codecs.h"

namespace zq7tool {

using SimTime = int64_t;  // microseconds of scenario time
constexpr SimTime kUsPerSecond = 1000000;

// Bounds the parser enforces, so that every figure the model derives fits its type.
constexpr SimTime kMaxDuration = 1800 * kUsPerSecond;  // the firmware tick counter wraps later
constexpr uint32_t kMaxCores = 2;                      // two VCore engines
constexpr uint32_t kMaxDimension = 8192;               // pixels
constexpr double kMaxFps = 960.0;                      // the frame-rate estimator's ceiling
constexpr double kMinFps = 0.1;  // a frame's fixed firmware cost is spread over its interval
// The firmware's cycle figures per stream are 32 bits: bitrate x 4883 + 400000 must fit.
constexpr uint32_t kMaxBitrateKbps = 800000;
// One frame's bitstream (bitrateKbps / fps), so that one frame's work stays seconds long.
constexpr double kMaxFrameKbits = 800000;
constexpr size_t kMaxSessions = 256;
constexpr uint64_t kMaxFrames = 5000000;  // over all sessions

enum class SessionKind { Decoder, Encoder, SecureDecoder };

// Every kind, in the order of SessionKind.
inline constexpr SessionKind kSessionKinds[] = {SessionKind::Decoder, SessionKind::Encoder,
                                                SessionKind::SecureDecoder};

const char* kindName(SessionKind kind);  // "decoder", "encoder", "secure-decoder"

struct IdleInterval {
    SimTime from = 0;  // the session stops sending frames and reports itself idle
    SimTime to = 0;    // it resumes
};

struct BitrateChange {
    SimTime at = 0;
    uint32_t bitrateKbps = 0;
};

struct SessionConfig {
    std::string name;
    SessionKind kind = SessionKind::Decoder;
    Codec codec = Codec::H264;
    uint32_t width = 0;   // pixels
    uint32_t height = 0;  // pixels
    double fps = 0;       // nominal frames per second
    uint32_t bitrateKbps = 0;
    SimTime start = 0;
    SimTime stop = 0;                           // > start
    bool lowOpp = false;                        // answer of canUseLowOpp()
    std::vector<IdleInterval> idle;             // ordered, disjoint, within [start, stop]
    std::vector<BitrateChange> bitrateChanges;  // ordered, within (start, stop)
};

enum class EventType {
    Reset,   // a component finds the VPU hung and triggers a VPU reset
    Report,  // the component store writes the resource report
};

// Every event type, in the order of EventType.
inline constexpr EventType kEventTypes[] = {EventType::Reset, EventType::Report};

const char* eventTypeName(EventType type);  // "reset", "report"

struct TimedEvent {
    SimTime at = 0;
    EventType type = EventType::Report;
    std::string reason;  // Reset only
    // Reset only: how long the sessions take to restart (the firmware reloads, the codecs
    // reconfigure) before their next frame asks for the VPU again.
    SimTime recoverAfter = 100000;
};

struct VpuConfig {
    uint32_t cores = 1;
    // Unless the file says, the platform's answer (supportDynamicClockScaling()).
    bool dynamicClockScalingGiven = false;
    bool dynamicClockScaling = false;
};

struct Scenario {
    std::string name;
    std::string description;
    std::string source;  // file name, or "built-in"
    VpuConfig vpu;
    SimTime duration = 0;  // the end: the latest stop or event unless the file gives one
    std::vector<SessionConfig> sessions;
    std::vector<TimedEvent> events;  // ordered by time
};

// Seconds as text with millisecond precision: "12.500".
std::string formatSeconds(SimTime t);

}  // namespace zq7tool
