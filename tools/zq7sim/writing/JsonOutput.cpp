// The machine-readable run and scenario.

#include "ZQ7Opp.h"
#include "writing/OutputParts.h"
#include "writing/Outputs.h"
#include "writing/Telling.h"

namespace zq7tool {
namespace {

using json = nlohmann::json;

// The cast comes before the division so that fractions of a second survive: 1500000 microseconds
// give 1.5, where integer division would give 1.
double secondsOf(SimTime t) {
    return static_cast<double>(t) / kUsPerSecond;
}

// Each span becomes a two-number array, start then end, in seconds. Starting from json::array()
// makes an empty list come out as [] and not as null.
json spans(const std::vector<Span>& list) {
    json out = json::array();
    for (const auto& s : list) out.push_back({secondsOf(s.first), secondsOf(s.second)});
    return out;
}

}  // namespace

// Builds the nested arrays first and puts them into one object at the end. Times go out in
// seconds, while bitrates keep the scenario's kbps.
json scenarioToJson(const Scenario& scenario) {
    json sessions = json::array();
    for (const auto& s : scenario.sessions) {
        json idle = json::array();
        for (const auto& i : s.idle)
            idle.push_back({{"from", secondsOf(i.from)}, {"to", secondsOf(i.to)}});
        json changes = json::array();
        for (const auto& c : s.bitrateChanges) {
            changes.push_back({{"at", secondsOf(c.at)}, {"bitrateKbps", c.bitrateKbps}});
        }
        sessions.push_back({{"name", s.name},
                            {"kind", kindName(s.kind)},
                            {"codec", codecName(s.codec)},
                            {"width", s.width},
                            {"height", s.height},
                            {"fps", s.fps},
                            {"bitrateKbps", s.bitrateKbps},
                            {"start", secondsOf(s.start)},
                            {"stop", secondsOf(s.stop)},
                            {"lowOpp", s.lowOpp},
                            {"idle", idle},
                            {"bitrateChanges", changes}});
    }
    json events = json::array();
    for (const auto& e : scenario.events) {
        // A brace list whose elements are all pairs led by a string becomes a JSON object, not an
        // array. Only a reset gets the two extra keys below, so a reader has to look at "type"
        // before expecting "reason" or "recoverAfter".
        json event = {{"at", secondsOf(e.at)}, {"type", eventTypeName(e.type)}};
        if (e.type == EventType::Reset) {
            event["reason"] = e.reason;
            event["recoverAfter"] = secondsOf(e.recoverAfter);
        }
        events.push_back(event);
    }
    // A value given in the scenario wins, even when it is false. Otherwise
    // supportDynamicClockScaling() is asked, so the document holds the setting in effect and not a
    // gap.
    bool dcs = scenario.vpu.dynamicClockScalingGiven ? scenario.vpu.dynamicClockScaling
                                                     : supportDynamicClockScaling();
    return {{"name", scenario.name},
            {"description", scenario.description},
            {"duration", secondsOf(scenario.duration)},
            {"vpu", {{"cores", scenario.vpu.cores}, {"dynamicClockScaling", dcs}}},
            {"sessions", sessions},
            {"events", events}};
}

namespace jsonparts {

// Returned as pairs in a fixed order, because a default nlohmann::json object sorts its keys and
// would lose that order. runToJson() moves each pair into its document.
std::vector<std::pair<std::string, json>> opening(const Scenario& scenario) {
    return {{"format", "zq7sim-run"},
            {"version", 1},
            {"scenario", scenarioToJson(scenario)},
            {"source", scenario.source}};
}

// The facts go in first, so the four common keys set afterwards win if a fact has the same name.
// "text" is an array, one string per line of the description.
json entry(const TimelineEvent& e) {
    json entry = factsOf(e);
    entry["t"] = secondsOf(e.t);
    entry["who"] = e.who;
    entry["what"] = kindOf(e);
    entry["text"] = describe(e);
    return entry;
}

// One sample of the VPU's state. logToJson() uses it too, so a change of keys here changes both
// documents.
json seriesEntry(const VpuSample& s) {
    return {{"t", secondsOf(s.t)},
            {"up", s.up},
            {"clockHz", s.clockHz},
            {"readAvgKbps", s.bandwidth.readAvgKbps},
            {"readPeakKbps", s.bandwidth.readPeakKbps},
            {"writeAvgKbps", s.bandwidth.writeAvgKbps},
            {"writePeakKbps", s.bandwidth.writePeakKbps}};
}

// The results known only once a run is over. Two keys of a session are conditional: "latencyMs"
// needs a finished frame, and "refusal" needs a session that was not admitted.
std::vector<std::pair<std::string, json>> closing(const RunResult& result) {
    json sessions = json::array();
    for (const auto& s : result.sessions) {
        json session = {{"name", s.name},
                        {"admitted", s.admitted},
                        {"frames",
                         {{"done", s.framesDone},
                          {"dropped", s.framesDropped},
                          {"lostInReset", s.framesLostInReset},
                          {"skipped", s.framesSkipped}}},
                        {"resets", s.resets},
                        {"running", spans(s.running)},
                        {"idle", spans(s.idle)},
                        {"recovering", spans(s.recovering)}};
        // Without a finished frame the mean would divide by zero, so the key is left out. With 3
        // frames and 45000 microseconds in total the mean is 45000 / 3 / 1000 = 15 ms.
        if (s.framesDone != 0) {
            session["latencyMs"] = {
                    {"mean", s.totalLatencyUs / static_cast<double>(s.framesDone) / 1000.0},
                    {"max", static_cast<double>(s.maxLatencyUs) / 1000.0}};
        }
        if (!s.admitted) {
            session["refusal"] = {
                    {"by", s.refusedBy}, {"reason", s.refusal}, {"t", secondsOf(s.refusedAt)}};
        }
        sessions.push_back(std::move(session));
    }
    json reports = json::array();
    for (const auto& r : result.reports) {
        reports.push_back(
                {{"t", secondsOf(r.t)}, {"final", r.final}, {"lines", splitLines(r.text)}});
    }
    const VpuTotals& v = result.vpu;
    return {{"sessions", sessions},
            {"reports", reports},
            {"vpu",
             {{"bringUps", v.bringUps},
              {"teardowns", v.teardowns},
              {"coredumps", v.coredumps},
              {"clockVotes", v.clockVotes},
              {"bandwidthVotes", v.bandwidthVotes},
              {"peakClockHz", v.peakClockHz}}}};
}

}  // namespace jsonparts

// The scenario's own sessions and VPU settings sit inside "scenario", so the results' top-level
// "sessions" and "vpu" from closing() do not overwrite them.
json runToJson(const Scenario& scenario, const RunResult& result) {
    json document = json::object();
    for (auto& [key, value] : jsonparts::opening(scenario)) document[key] = std::move(value);
    json timeline = json::array();
    for (const auto& e : result.timeline) timeline.push_back(jsonparts::entry(e));
    document["timeline"] = std::move(timeline);
    json series = json::array();
    for (const auto& s : result.series) series.push_back(jsonparts::seriesEntry(s));
    document["series"] = std::move(series);
    for (auto& [key, value] : jsonparts::closing(result)) document[key] = std::move(value);
    return document;
}

std::string dumpJson(const json& document, int indent) {
    return document.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace zq7tool
