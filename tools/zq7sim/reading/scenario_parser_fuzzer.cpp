// Fuzzer for the scenario parser on arbitrary text, with what every reader's fuzzer checks
// (fuzz/ParseChecks.h: the parser returns; a refusal is one printable line naming the source, the
// line and column, and leaves the scenario untouched; the same text reads the same twice). An
// accepted scenario keeps every bound the simulator relies on. Each input's memory is bounded and
// inputs past the readers' size limit are tried (cmake/Fuzzing.cmake), so that memory growing
// faster than the input (deep nesting once did) fails the run.

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/ParseChecks.h"
#include "reading/ScenarioParser.h"

using namespace zq7tool;
using zq7fuzz::check;

namespace {

bool within(SimTime t, SimTime from, SimTime to) {
    return t >= from && t <= to;
}

void checkBounds(const Scenario& s) {
    check(s.vpu.cores >= 1 && s.vpu.cores <= kMaxCores);
    check(s.duration > 0 && s.duration <= kMaxDuration);
    check(s.sessions.size() <= kMaxSessions);
    double frames = 0;
    std::set<std::string> names;
    for (const SessionConfig& session : s.sessions) {
        check(!session.name.empty() && names.insert(session.name).second);
        check(session.width >= 1 && session.width <= kMaxDimension);
        check(session.height >= 1 && session.height <= kMaxDimension);
        check(std::isfinite(session.fps) && session.fps >= kMinFps && session.fps <= kMaxFps);
        check(session.bitrateKbps > 0 && session.bitrateKbps <= kMaxBitrateKbps);
        check(session.bitrateKbps <= kMaxFrameKbits * session.fps);
        check(session.start >= 0 && session.start < session.stop && session.stop <= s.duration);
        SimTime previous = session.start;
        for (const IdleInterval& idle : session.idle) {
            check(idle.from >= previous && idle.from < idle.to && idle.to <= session.stop);
            previous = idle.to;
        }
        previous = session.start;
        for (const BitrateChange& change : session.bitrateChanges) {
            check(change.at > session.start && change.at < session.stop && change.at >= previous);
            check(change.bitrateKbps > 0 && change.bitrateKbps <= kMaxBitrateKbps);
            check(change.bitrateKbps <= kMaxFrameKbits * session.fps);
            previous = change.at;
        }
        frames += session.fps * static_cast<double>(session.stop - session.start) / kUsPerSecond;
    }
    check(frames <= static_cast<double>(kMaxFrames));
    SimTime previous = 0;
    for (const TimedEvent& event : s.events) {
        check(within(event.at, previous, s.duration));
        check(event.type == EventType::Reset || event.reason.empty());
        previous = event.at;
    }
}

bool sameScenario(const Scenario& a, const Scenario& b) {
    if (a.name != b.name || a.description != b.description || a.source != b.source ||
        a.vpu.cores != b.vpu.cores || a.vpu.dynamicClockScaling != b.vpu.dynamicClockScaling ||
        a.duration != b.duration || a.sessions.size() != b.sessions.size() ||
        a.events.size() != b.events.size())
        return false;
    for (size_t i = 0; i < a.sessions.size(); i++) {
        const SessionConfig& x = a.sessions[i];
        const SessionConfig& y = b.sessions[i];
        if (x.name != y.name || x.kind != y.kind || x.codec != y.codec || x.width != y.width ||
            x.height != y.height || x.fps != y.fps || x.bitrateKbps != y.bitrateKbps ||
            x.start != y.start || x.stop != y.stop || x.lowOpp != y.lowOpp ||
            x.idle.size() != y.idle.size() || x.bitrateChanges.size() != y.bitrateChanges.size())
            return false;
        for (size_t k = 0; k < x.idle.size(); k++) {
            if (x.idle[k].from != y.idle[k].from || x.idle[k].to != y.idle[k].to) return false;
        }
        for (size_t k = 0; k < x.bitrateChanges.size(); k++) {
            if (x.bitrateChanges[k].at != y.bitrateChanges[k].at ||
                x.bitrateChanges[k].bitrateKbps != y.bitrateChanges[k].bitrateKbps)
                return false;
        }
    }
    for (size_t i = 0; i < a.events.size(); i++) {
        if (a.events[i].at != b.events[i].at || a.events[i].type != b.events[i].type ||
            a.events[i].reason != b.events[i].reason ||
            a.events[i].recoverAfter != b.events[i].recoverAfter)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scenario untouched;
    untouched.name = "sentinel";
    untouched.duration = 42;
    zq7fuzz::checkParse(data, size, parseScenario, untouched, sameScenario, checkBounds);
    return 0;
}
