// Scenario text -> Scenario, with the line and column of every fault (the reading and the
// checks of JSON with comments are CheckedJson's).

#include "reading/ScenarioParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "reading/CheckedJson.h"

namespace zq7tool {
namespace {

using namespace checkedjson;

// A limit or figure as the file would write it: 0.1, 960, 800000.
std::string number(double v) {
    // Ten significant digits without trailing zeros need far less than 32 characters, even with
    // sign, point and exponent.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.10g", v);
    return buffer;
}

// `v` in as few digits as read back as `v` (at least number()'s): the figure as it was written.
std::string asWritten(double v) {
    // Adds a digit until the text reads back as the same double: 0.688 is done at ten digits.
    // Seventeen are enough for every double, so the loop ends there at the latest.
    for (int digits = 10;; ++digits) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.*g", digits, v);
        if (digits == 17 || std::strtod(buffer, nullptr) == v) return buffer;
    }
}

// kbit/s in 1..kMaxBitrateKbps, and at most kMaxFrameKbits in one frame at `fps`.
uint32_t bitrate(const json& v, const std::string& path, double fps) {
    // The plain cap comes first. With both limits at 800000, as the help text gives them, the
    // per-frame test can fail only below 1 fps: at 0.5 fps, 400000 kbit/s just passes and 400001
    // makes 800002 kbit per frame.
    uint32_t kbps = positiveWhole(v, path, kMaxBitrateKbps);
    // Multiplied, not divided: 550400 kbit/s at 0.688 fps is exactly at the limit, but the
    // quotient of the two doubles lands just above it.
    if (kbps > kMaxFrameKbits * fps) {
        // A quotient that rounds to the limit in the line's digits is said to pass it.
        std::string perFrame = number(kbps / fps);
        // Compares the rounded text, the figure the user will see; otherwise the line could say
        // that 800000 is over a limit of 800000.
        if (std::stod(perFrame) <= kMaxFrameKbits) perFrame = "more than " + number(kMaxFrameKbits);
        fault(path, "makes " + perFrame + " kbit per frame at " + asWritten(fps) +
                            " fps, at most " + number(kMaxFrameKbits) +
                            " are allowed (bitrateKbps / fps)");
    }
    return kbps;
}

// A time of an object: its key, and what an error line calls it.
struct TimeKey {
    // Used for the lookup and for the path in the error line.
    const char* key;
    // Differs from the key for idle intervals: "to": 5 after "from": 10 is reported as the end not
    // coming after the beginning.
    const char* word;
};

// The times `first` and `last` of `v`, the last after the first.
std::pair<SimTime, SimTime> span(const json& v, const std::string& path, TimeKey first,
                                 TimeKey last) {
    SimTime from = seconds(required(v, path, first.key), childPath(path, first.key));
    SimTime to = seconds(required(v, path, last.key), childPath(path, last.key));
    // Equal times are refused too, so no session or idle interval has zero length.
    if (to <= from) {
        fault(childPath(path, last.key), std::string("the ") + last.word + " (" +
                                                 formatSeconds(to) + " s) must come after the " +
                                                 first.word + " (" + formatSeconds(from) + " s)");
    }
    return {from, to};
}

// An idle interval of session `s`, after those it has.
IdleInterval readIdle(const json& entry, const std::string& p, const SessionConfig& s) {
    IdleInterval interval;
    std::tie(interval.from, interval.to) = span(entry, p, {"from", "beginning"}, {"to", "end"});
    // Needs the session's start and stop to be read already. Both ends are inclusive: an idle
    // interval may begin at the start and end at the stop. As span() has put `to` after `from`,
    // testing the two outer sides is enough.
    if (interval.from < s.start || interval.to > s.stop) {
        fault(p, "must lie within the session's run, " + formatSeconds(s.start) + " s to " +
                         formatSeconds(s.stop) + " s");
    }
    // Comparing with the last interval is enough, since the accepted ones are in order and its end
    // is the latest. Touching is allowed: after 20 to 25, one from 25 passes and one from 24 is
    // refused.
    if (!s.idle.empty() && interval.from < s.idle.back().to) {
        fault(childPath(p, "from"), "must not begin before the previous idle interval ends (" +
                                            formatSeconds(s.idle.back().to) + " s)");
    }
    return interval;
}

// A bitrate change of session `s`, after those it has.
BitrateChange readBitrateChange(const json& entry, const std::string& p, const SessionConfig& s) {
    BitrateChange change;
    change.at = seconds(required(entry, p, "at"), childPath(p, "at"));
    change.bitrateKbps =
            bitrate(required(entry, p, "bitrateKbps"), childPath(p, "bitrateKbps"), s.fps);
    // Both ends are excluded here, unlike for idle intervals: the rate at the start is the
    // session's own bitrateKbps.
    if (change.at <= s.start || change.at >= s.stop) {
        fault(childPath(p, "at"), "must lie within the session's run, after " +
                                          formatSeconds(s.start) + " s and before " +
                                          formatSeconds(s.stop) + " s");
    }
    // Only an earlier time is refused; two changes at the same time keep their order in the file.
    if (!s.bitrateChanges.empty() && change.at < s.bitrateChanges.back().at) {
        fault(childPath(p, "at"), "must not come before the previous bitrate change (" +
                                          formatSeconds(s.bitrateChanges.back().at) + " s)");
    }
    return change;
}

// The order of reading matters: fps comes before the bitrate it limits, and start and stop come
// before the idle intervals and bitrate changes, which are checked against the fields already in
// `s`.
SessionConfig readSession(const json& v, const std::string& path) {
    expectObject(v, path);
    // Without this a misspelt optional key such as "lowOp" would go unnoticed and leave the
    // default in force.
    onlyKeys(v, path,
             {"name", "kind", "codec", "width", "height", "fps", "bitrateKbps", "start", "stop",
              "lowOpp", "idle", "bitrateChanges"});
    SessionConfig s;
    s.name = text(required(v, path, "name"), childPath(path, "name"), 40, false);
    s.kind = namedKind(required(v, path, "kind"), childPath(path, "kind"));
    s.codec = namedCodec(required(v, path, "codec"), childPath(path, "codec"));
    s.width = positiveWhole(required(v, path, "width"), childPath(path, "width"), kMaxDimension);
    s.height = positiveWhole(required(v, path, "height"), childPath(path, "height"), kMaxDimension);
    s.fps = positiveNumber(required(v, path, "fps"), childPath(path, "fps"), kMaxFps);
    // Zero, negative and too large rates are refused by the line above, so this catches only what
    // lies between 0 and the minimum, such as 0.05.
    if (s.fps < kMinFps) {
        fault(childPath(path, "fps"),
              "must be at least " + number(kMinFps) + ", got " + show(required(v, path, "fps")) +
                      " (allowed: " + number(kMinFps) + " to " + number(kMaxFps) + ")");
    }
    s.bitrateKbps =
            bitrate(required(v, path, "bitrateKbps"), childPath(path, "bitrateKbps"), s.fps);
    std::tie(s.start, s.stop) = span(v, path, {"start", "start"}, {"stop", "stop"});
    if (const json* lowOpp = optional(v, "lowOpp")) {
        s.lowOpp = boolean(*lowOpp, childPath(path, "lowOpp"));
    }
    if (const json* idle = optional(v, "idle")) {
        // The lambda holds `s` by reference, so each entry is checked against those pushed before
        // it.
        forEachObject(*idle, childPath(path, "idle"), {"from", "to"},
                      [&](const json& entry, const std::string& p) {
                          s.idle.push_back(readIdle(entry, p, s));
                      });
    }
    if (const json* changes = optional(v, "bitrateChanges")) {
        forEachObject(*changes, childPath(path, "bitrateChanges"), {"at", "bitrateKbps"},
                      [&](const json& entry, const std::string& p) {
                          s.bitrateChanges.push_back(readBitrateChange(entry, p, s));
                      });
    }
    return s;
}

// An entry of "events", its keys already checked.
TimedEvent readEvent(const json& v, const std::string& path) {
    TimedEvent e;
    e.at = seconds(required(v, path, "at"), childPath(path, "at"));
    // Read before the two optional keys, because whether they are allowed depends on the type.
    e.type = named(required(v, path, "type"), childPath(path, "type"), "event type", kEventTypes,
                   eventTypeName);
    if (const json* reason = optional(v, "reason")) {
        if (e.type != EventType::Reset) {
            fault(childPath(path, "reason"), "only a reset event has a reason", true);
        }
        e.reason = text(*reason, childPath(path, "reason"), 200, false);
    } else if (e.type == EventType::Reset) {
        // Filled in for resets only; the reason of any other event stays empty, which the fuzzer
        // checks.
        e.reason = "simulated VPU hang";
    }
    if (const json* after = optional(v, "recoverAfter")) {
        if (e.type != EventType::Reset) {
            fault(childPath(path, "recoverAfter"), "only a reset event has a recovery time", true);
        }
        e.recoverAfter = seconds(*after, childPath(path, "recoverAfter"));
    }
    return e;
}

Scenario readScenario(const json& root) {
    expectObject(root, "");
    onlyKeys(root, "", {"name", "description", "duration", "vpu", "sessions", "events"});
    Scenario sc;
    if (const json* name = optional(root, "name")) sc.name = text(*name, "name", 80, true);
    if (const json* d = optional(root, "description"))
        sc.description = text(*d, "description", 2000, true);
    if (const json* vpu = optional(root, "vpu")) {
        expectObject(*vpu, "vpu");
        onlyKeys(*vpu, "vpu", {"cores", "dynamicClockScaling"});
        if (const json* cores = optional(*vpu, "cores")) {
            sc.vpu.cores = positiveWhole(*cores, "vpu.cores", kMaxCores);
        }
        if (const json* dcs = optional(*vpu, "dynamicClockScaling")) {
            sc.vpu.dynamicClockScaling = boolean(*dcs, "vpu.dynamicClockScaling");
            // Lets an explicit false be told from a key that was left out.
            sc.vpu.dynamicClockScalingGiven = true;
        }
    }
    // The key must be there, but the array may be empty when events or a duration give the
    // scenario its length.
    const json& sessions = required(root, "", "sessions");
    expectArray(sessions, "sessions");
    // Checked before the loop, so an overlong list is refused without reading its sessions.
    if (sessions.size() > kMaxSessions) {
        fault("sessions", "has " + std::to_string(sessions.size()) + " sessions, at most " +
                                  std::to_string(kMaxSessions) + " are allowed");
    }
    // Maps each name to the index of the session that has it, for the error on a duplicate.
    std::map<std::string, size_t> names;
    double frames = 0;
    SimTime end = 0;
    for (size_t i = 0; i < sessions.size(); ++i) {
        std::string p = indexPath("sessions", i);
        SessionConfig s = readSession(sessions[i], p);
        // emplace() leaves an existing entry as it is, so on a duplicate seen.first->second is the
        // earlier session. This has to come before `s` is moved away below.
        auto seen = names.emplace(s.name, i);
        if (!seen.second) {
            fault(childPath(p, "name"), "the name \"" + s.name + "\" is already used by sessions[" +
                                                std::to_string(seen.first->second) + "]");
        }
        // 60 fps over 1800 s is 108000 frames; with the help text's limit of 5000000, 46 such
        // sessions pass (4968000) and 47 do not (5076000).
        frames += s.fps * static_cast<double>(s.stop - s.start) / kUsPerSecond;
        end = std::max(end, s.stop);
        sc.sessions.push_back(std::move(s));
    }
    if (frames > static_cast<double>(kMaxFrames)) {
        fault("sessions", "ask for " + std::to_string(static_cast<uint64_t>(frames)) +
                                  " frames in all, at most " + std::to_string(kMaxFrames) +
                                  " are allowed");
    }
    if (const json* events = optional(root, "events")) {
        forEachObject(*events, "events", {"at", "type", "reason", "recoverAfter"},
                      [&](const json& entry, const std::string& p) {
                          TimedEvent e = readEvent(entry, p);
                          end = std::max(end, e.at);
                          sc.events.push_back(std::move(e));
                      });
        // Events may be written in any order, unlike idle intervals and bitrate changes. The
        // stable sort keeps events at the same time in file order.
        std::stable_sort(sc.events.begin(), sc.events.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.at < b.at; });
    }
    // Handled last because `end` must already cover all sessions and events. A duration equal to
    // `end` passes.
    if (const json* duration = optional(root, "duration")) {
        sc.duration = seconds(*duration, "duration");
        if (sc.duration < end) {
            fault("duration", "ends the scenario at " + formatSeconds(sc.duration) +
                                      " s, before its last stop or event at " + formatSeconds(end) +
                                      " s");
        }
    } else {
        // With a last stop at 60 s and an event at 70 s, the scenario lasts 70 s.
        sc.duration = end;
    }
    // Only a scenario without sessions can get here, as a session stops after its start: no events
    // and no duration, events at 0 alone, or a duration of 0.
    if (sc.duration <= 0) {
        fault("", "nothing happens: give sessions, events or a duration greater than 0");
    }
    return sc;
}

}  // namespace

bool parseScenario(const std::string& text, const std::string& source, Scenario& out,
                   std::string& error) {
    return parseInto(text, source, out, error, readScenario);
}

bool loadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
    // Hands the file's text to parseScenario(), so files, standard input and text given directly
    // pass the same checks.
    return loadWhole(path, "scenario file", out, error, parseScenario);
}

}  // namespace zq7tool
