// The zq7sim program as a user runs it: the built-in scenario, --help, bad input (exit status 2,
// one error line, nothing written), --json in its documented shape, --svg as XML, --trace as a
// Perfetto trace, --show-scenario, --report-at and -v.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ReportText.h"
#include "SimTestSupport.h"
#include "TraceReader.h"
#include "model/Scenario.h"
#include "reading/CheckedJson.h"

// Runs the zq7sim binary as a child process and checks what its user would see: the exit status,
// standard output, the error line and the files left behind. Tests usually make a TempDir, call
// runSim and read the result back with an independent reader: a JSON parser, Python's XML parser
// for the SVG, or TraceReader for the Perfetto trace. Where a run yields both JSON and a trace,
// the JSON is the reference the trace must match. The helpers in zq7io look at file types, modes
// and contents. The interrupt test spawns the binary directly, with environ, because it needs the
// process id.
extern char** environ;

namespace {

using json = nlohmann::json;
using simtest::runProgram;
using simtest::runSim;
using simtest::scenarioFile;
using simtest::TempDir;

TEST(CommandLine, playsTheBuiltInScenarioWithoutArguments) {
    auto run = runSim({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // rfind with position 0 can match at index 0 alone, so this is a starts-with test: the title
    // has to be the first line, with nothing printed before it.
    EXPECT_EQ(
            run.out.rfind("zq7sim: 4K60 playback, 1080p30 camera recording and a video call\n", 0),
            0u)
            << run.out.substr(0, 200);
    // Each piece is searched for in the whole output on its own, so their order in this list
    // carries no meaning and a failure names the piece that is absent.
    for (const char* piece :
         {"  built-in, 60.000 s, VPU with 2 cores, dynamic clock scaling disabled, 4 sessions",
          "registerType admitted", "clock 300 MHz, set by the bitrate floor",
          "goes idle: updateIdle(1, true), commitResources",
          "triggerVpuReset \"vcore watchdog timeout\"", zq7test::kReportBegin, "\nsessions\n",
          "VPU: 2 bring-ups, 2 teardowns, 1 coredump"}) {
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece;
    }
}

TEST(CommandLine, helpDocumentsEveryOptionAndTheScenarioFormat) {
    auto run = runSim({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* piece : {"usage: zq7sim",
                              "--json",
                              "--svg FILE",
                              "--trace FILE",
                              "--report-at SECONDS",
                              "--show-scenario",
                              "-v, --verbose",
                              "\"sessions\"",
                              "\"kind\"",
                              "secure-decoder",
                              "\"codec\"",
                              "av1",
                              "\"bitrateKbps\"",
                              "\"idle\"",
                              "\"bitrateChanges\"",
                              "\"lowOpp\"",
                              "\"reset\"",
                              "\"recoverAfter\"",
                              "\"dynamicClockScaling\"",
                              "exit status: 0"}) {
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece;
    }
}

// One bad command line. An argument equal to "{file}" becomes the path of bad.json and a leading
// "{dir}" becomes the test's directory; neither is replaced in the middle of an argument. A case
// with an empty scenario gets no bad.json, so it must not use "{file}".
struct BadRun {
    const char* name;
    std::string scenario;  // written to bad.json when not empty
    std::vector<std::string> args;
    const char* message;
};

// A scenario of one session, the default one but for `changes`.
std::string withSession(std::initializer_list<simtest::SessionKey> changes) {
    return simtest::scenarioJson({simtest::sessionJson(changes)});
}

TEST(CommandLine, badInputExitsWithStatusTwoAndOneLineAndWritesNothing) {
    const BadRun cases[] = {
            {"missing file",
             "",
             {"{dir}/missing.json"},
             "missing.json: cannot open the scenario file"},
            {"malformed",
             "{\n  \"sessions\": [\n    {\"name\": \"a\",, }\n  ]\n}\n",
             {"{file}"},
             "bad.json:3:18: syntax error"},
            {"unknown key",
             "{\"sessions\": [], \"duration\": 1, \"cores\": 2}",
             {"{file}"},
             "bad.json:1:33: unknown key \"cores\" in (top level)"},
            // Written out: the position in the message is that of this layout.
            {"wrong type",
             R"({"sessions": [{"name": "a", "kind": "decoder", "codec": "h264",
 "width": "wide", "height": 720, "fps": 30, "bitrateKbps": 1, "start": 0, "stop": 1}]})",
             {"{file}"},
             "bad.json:2:11: sessions[0].width: expected a whole number, got a string"},
            {"non-positive size",
             withSession({{"width", 0}}),
             {"{file}"},
             "sessions[0].width: must be a whole number greater than 0, got 0"},
            {"non-positive rate",
             withSession({{"fps", -1}}),
             {"{file}"},
             "sessions[0].fps: must be greater than 0, got -1"},
            {"stop before start",
             withSession({{"start", 3}, {"stop", 2}}),
             {"{file}"},
             "sessions[0].stop: the stop (2.000 s) must come after the start (3.000 s)"},
            {"unknown kind",
             withSession({{"kind", "muxer"}}),
             {"{file}"},
             "sessions[0].kind: unknown kind \"muxer\""},
            {"unknown codec",
             withSession({{"codec", "vc1"}}),
             {"{file}"},
             "sessions[0].codec: unknown codec \"vc1\""},
            {"unknown option", "", {"--fast"}, "unknown option --fast (see zq7sim --help)"},
            {"option without value", "", {"--svg"}, "option --svg needs a value"},
            {"bad report time", "", {"--report-at", "soon"}, "--report-at needs a time in seconds"},
            {"report after the end",
             "",
             {"--report-at", "61"},
             "--report-at 61.000 is after the end of the scenario (60.000 s)"},
            {"two scenario files", "", {"a.json", "b.json"}, "more than one scenario file"},
            {"output in a missing directory",
             "",
             {"--svg", "{dir}/no/such/dir/x.svg"},
             "x.svg: cannot write here (No such file or directory)"},
            {"scenario is a directory",
             "",
             {"{dir}"},
             ": cannot open the scenario file (Is a directory)"},
            // Refused where the 33rd level opens, before anything deeper is built.
            {"nesting too deep",
             std::string(200000, '['),
             {"{file}"},
             "bad.json:1:33: objects and arrays nest deeper than 32 levels, the limit"},
            {"file too large",
             std::string(1 << 20, ' ') + "{\"sessions\": []}",
             {"{file}"},
             "bad.json: the scenario file is larger than 1048576 bytes, the limit"},
            {"endless device",
             "",
             {"/dev/zero"},
             "/dev/zero: the scenario file is larger than 1048576 bytes, the limit"},
            {"bitrate the firmware's figures cannot carry",
             withSession({{"bitrateKbps", 2000000000}}),
             {"{file}"},
             "sessions[0].bitrateKbps: must be at most 800000, got 2000000000 (allowed: 1 to "
             "800000)"},
            {"a frame's bitstream too large",
             withSession({{"codec", "vp9"}, {"fps", 0.5}, {"bitrateKbps", 800000}}),
             {"{file}"},
             "sessions[0].bitrateKbps: makes 1600000 kbit per frame at 0.5 fps, at most 800000"},
            {"frame rate too low",
             withSession({{"codec", "vp9"}, {"fps", 1e-300}}),
             {"{file}"},
             "sessions[0].fps: must be at least 0.1, got 1e-300 (allowed: 0.1 to 960)"},
            {"flag with a value", "", {"--json=yes"}, "option --json takes no value"},
            {"empty inline value", "", {"--svg="}, "option --svg needs a value"},
            {"two outputs on standard output",
             "",
             {"--json", "--svg=-"},
             "--json and --svg would both write to standard output"},
    };
    // Each case gets a directory of its own, so a file left by one run cannot be mistaken for the
    // work of another.
    for (const BadRun& c : cases) {
        TempDir dir;
        // Outputs asked for; a bad input must leave none of them, not even half.
        std::vector<std::string> args = {"--svg", dir.file("out.svg"), "--trace",
                                         dir.file("out.pftrace")};
        std::string file = !c.scenario.empty() ? dir.write("bad.json", c.scenario) : "";
        // The argument is taken by value because the placeholders are replaced in it.
        for (std::string a : c.args) {
            if (a == "{file}") a = file;
            if (a.rfind("{dir}", 0) == 0) a = dir.path() + a.substr(5);
            // The case's arguments go after the two outputs. That matters for the lone "--svg": as
            // the last argument it has nothing after it to take as its value, whereas in front it
            // would be followed by another word.
            args.push_back(a);
        }
        auto run = runSim(args);
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        simtest::expectOneErrorLine(run, c.message, c.name);
        std::vector<std::string> left = dir.list();
        // bad.json is the test's own input. Once it is taken out, whatever remains was left by the
        // run, including temporary files.
        left.erase(std::remove(left.begin(), left.end(), "bad.json"), left.end());
        EXPECT_TRUE(left.empty()) << c.name << ": left " << (left.empty() ? "" : left[0]);
    }
}

// Inputs that cannot be read say why, in the words of errno; "-" is standard input.
TEST(CommandLine, inputsComeFromFilesOrStandardInputAndSayWhyTheyCannot) {
    TempDir dir;
    std::string scenario = simtest::readFile(scenarioFile("low-opp.json"));
    simtest::RunIo fromFile;
    // The input is the path of a file that becomes the child's standard input; the argument "-"
    // then makes the program read it.
    fromFile.input = dir.write("in.json", scenario);
    auto piped = runSim({"--show-scenario", "-"}, fromFile);
    EXPECT_EQ(piped.status, 0) << piped.err;
    // Reading through a pipe name or by file name must print the same scenario, so the printed
    // text cannot depend on where the scenario came from.
    EXPECT_EQ(piped.out, runSim({"--show-scenario", scenarioFile("low-opp.json")}).out);
    auto json = runSim({"--json", "-"}, fromFile);
    ASSERT_EQ(json.status, 0) << json.err;
    // The JSON names the source in words and not as the "-" that was typed.
    EXPECT_EQ(json::parse(json.out)["source"], "standard input");

    std::string why;
    // The rest needs a run under another user. Where that cannot be done the test ends here with a
    // printed reason, and the checks above still count.
    if (!simtest::canRunAsNobody(why)) {
        std::printf("[ SKIPPED  ] unreadable scenario: %s\n", why.c_str());
        return;
    }
    // The directory is opened to everyone so that nobody can reach the file; it is then the file's
    // own mode, 0600, that refuses the read.
    chmod(dir.path().c_str(), 0755);
    std::string secret = dir.write("secret.json", scenario);
    chmod(secret.c_str(), 0600);
    simtest::RunIo asNobody;
    asNobody.asNobody = true;
    auto denied = runSim({secret}, asNobody);
    EXPECT_EQ(denied.status, 2);
    EXPECT_EQ(denied.out, "");
    // The whole of standard error is compared, so a second line or a different wording of the
    // errno text fails too.
    EXPECT_EQ(denied.err,
              "zq7sim: error: " + secret + ": cannot open the scenario file (Permission denied)\n");
}

TEST(CommandLine, refusalsAreResultsNotErrors) {
    auto run = runSim({scenarioFile("limits-registration.json")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The refusal has to show in two places: in the timeline, with the limit that was met, and as
    // the session's outcome. The exit status stays 0 all the same.
    EXPECT_NE(
            run.out.find("registerType refused: 4 secure instances are registered, the limit is 4"),
            std::string::npos);
    EXPECT_NE(run.out.find("refused (registration)"), std::string::npos);
}

void expectKeys(const json& object, std::initializer_list<const char*> keys,
                const std::string& where) {
    // ASSERT leaves this helper and not its caller, so a value that is no object is reported once
    // and the calling test goes on. Keys beyond the listed ones are accepted, which lets the
    // format grow without breaking these checks.
    ASSERT_TRUE(object.is_object()) << where;
    for (const char* key : keys) EXPECT_TRUE(object.contains(key)) << where << ": no " << key;
}

TEST(CommandLine, jsonOutputHasTheDocumentedShape) {
    auto run = runSim({scenarioFile("example.json"), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With exceptions turned off, malformed text gives a discarded value, so the failure can say
    // that standard output is not one JSON document. Any stray text before or after the document
    // has the same effect.
    json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "stdout is not one JSON document";
    expectKeys(doc,
               {"format", "version", "scenario", "source", "timeline", "series", "sessions",
                "reports", "vpu"},
               "document");
    EXPECT_EQ(doc["format"], "zq7sim-run");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["source"], scenarioFile("example.json"));
    expectKeys(doc["scenario"], {"name", "description", "duration", "vpu", "sessions", "events"},
               "scenario");
    EXPECT_EQ(doc["scenario"]["duration"], 30.0);

    // The closed set of kinds an entry may have. A kind added to the program's timeline must be
    // added here. "framerate", "behind" and "log" are allowed, but the example is not required to
    // show them below.
    const std::set<std::string> kinds = {
            "start",  "register",  "vpu",    "admission", "bitrate",  "clock", "bandwidth", "idle",
            "resume", "framerate", "behind", "reset",     "recovery", "stop",  "report",    "log"};
    double last = 0;
    std::map<std::string, int> seen;
    for (const auto& e : doc["timeline"]) {
        expectKeys(e, {"t", "who", "what", "text"}, "timeline entry");
        ASSERT_TRUE(e["t"].is_number());
        // Equal times are accepted, since several things can happen at one instant. Starting from
        // 0 also rules out a negative first time.
        EXPECT_GE(e["t"].get<double>(), last) << "the timeline is in time order";
        last = e["t"].get<double>();
        ASSERT_TRUE(e["text"].is_array());
        EXPECT_FALSE(e["text"].empty());
        for (const auto& line : e["text"]) EXPECT_TRUE(line.is_string());
        std::string what = e["what"];
        EXPECT_TRUE(kinds.count(what)) << what;
        seen[what]++;
        // A clock entry may come without clockHz; then it carries no vote and these figures are
        // not asked of it.
        if (what == "clock" && e.contains("clockHz")) {
            expectKeys(e,
                       {"clockHz", "accepted", "decidedBy", "totalPps", "cores", "loadRow",
                        "oppRow", "oppClockHz", "lowOpp", "beyondCapacity", "bitrateFloorHz",
                        "coreCycles", "preEntropyCycles"},
                       "clock");
            // Two candidates compete for the clock: the row the pixel load calls for and the floor
            // the bitrate sets. With 300 MHz from the load and a floor of 600 MHz, for instance,
            // the vote has to be 600 MHz.
            EXPECT_EQ(e["clockHz"], std::max(e["oppClockHz"].get<uint32_t>(),
                                             e["bitrateFloorHz"].get<uint32_t>()))
                    << "the higher of the two is voted";
        } else if (what == "bandwidth") {
            expectKeys(e,
                       {"readAvgKbps", "readPeakKbps", "writeAvgKbps", "writePeakKbps", "accepted"},
                       "bandwidth");
        } else if (what == "admission") {
            expectKeys(e,
                       {"admitted", "status", "pixelRate", "pixelRateLimit", "internalMemory",
                        "internalMemoryLimit"},
                       "admission");
        } else if (what == "register") {
            expectKeys(e, {"admitted", "typeCounts"}, "register");
            expectKeys(e["typeCounts"], {"decoder", "encoder", "secure"}, "typeCounts");
        } else if (what == "reset") {
            expectKeys(e, {"reason", "coredump", "notified"}, "reset");
        } else if (what == "report") {
            expectKeys(e, {"final", "lines"}, "report");
        }
    }
    // The entry checks above run just for kinds that occur. This loop makes sure the example
    // scenario still contains these kinds, so those checks cannot pass by having nothing to look
    // at.
    for (const char* what :
         {"start", "register", "vpu", "admission", "bitrate", "clock", "bandwidth", "idle",
          "resume", "reset", "recovery", "stop", "report"}) {
        EXPECT_GT(seen[what], 0) << "the example shows a " << what;
    }
    // The series is a list of its own that starts again at the beginning of the scenario, so the
    // time kept from the timeline must be cleared first.
    last = 0;
    for (const auto& s : doc["series"]) {
        expectKeys(s,
                   {"t", "up", "clockHz", "readAvgKbps", "readPeakKbps", "writeAvgKbps",
                    "writePeakKbps"},
                   "series");
        EXPECT_GE(s["t"].get<double>(), last);
        last = s["t"].get<double>();
        if (!s["up"].get<bool>()) {
            EXPECT_EQ(s["clockHz"], 0u) << "a VPU that is down has no clock";
        }
    }
    ASSERT_EQ(doc["sessions"].size(), 3u);
    for (const auto& s : doc["sessions"]) {
        expectKeys(s, {"name", "admitted", "frames", "resets", "running", "idle", "recovering"},
                   "session");
        expectKeys(s["frames"], {"done", "dropped", "lostInReset", "skipped"}, "frames");
        // Latency is asked of admitted sessions alone; a refused one has no frames to measure.
        if (s["admitted"].get<bool>()) {
            expectKeys(s, {"latencyMs"}, "session");
        }
        // A span is a pair of start and end in seconds. The two may be equal, for a session that
        // ran for no time.
        for (const auto& span : s["running"]) {
            ASSERT_EQ(span.size(), 2u);
            EXPECT_LE(span[0].get<double>(), span[1].get<double>());
        }
    }
    EXPECT_EQ(doc["sessions"][1]["idle"], json::parse("[[15.0, 18.0]]"));
    // One report comes from the scenario at 10 s and the other is the final one, which is always
    // present at the end of the list here.
    ASSERT_EQ(doc["reports"].size(), 2u);
    EXPECT_EQ(doc["reports"][0]["t"], 10.0);
    EXPECT_TRUE(doc["reports"][1]["final"].get<bool>());
    EXPECT_EQ(doc["reports"][1]["lines"][0], zq7test::kReportBegin);
    expectKeys(
            doc["vpu"],
            {"bringUps", "teardowns", "coredumps", "clockVotes", "bandwidthVotes", "peakClockHz"},
            "vpu");
    EXPECT_EQ(doc["vpu"]["coredumps"], 1u);
}

// Parses the SVG with Python's XML parser and summarises what it holds.
const char* kSvgCheck = R"(
import json, sys
import xml.etree.ElementTree as ET
ns = '{http://www.w3.org/2000/svg}'
root = ET.parse(sys.argv[1]).getroot()
lines = {p.get('id'): [tuple(map(float, pt.split(','))) for pt in p.get('points').split()]
         for p in root.iter(ns + 'polyline')}
sessions = [g for g in root.iter(ns + 'g') if g.get('class') == 'session']
print(json.dumps({
  'root': root.tag,
  'title': root.find(ns + 'title').text,
  'lines': sorted(lines),
  'clock_x_rising': all(a[0] <= b[0] for a, b in zip(lines['clock-line'], lines['clock-line'][1:])),
  'sessions': [g.find(ns + 'text').text for g in sessions],
  'running': sum(1 for g in sessions for r in g.iter(ns + 'rect') if r.get('class') == 'running'),
  'refused': sum(1 for g in sessions for t in g.iter(ns + 'text') if t.get('class') == 'refused'),
  'resets': sum(1 for l in root.iter(ns + 'line') if l.get('class') == 'reset'),
  'opp_rows': sum(1 for l in root.iter(ns + 'line') if l.get('class') == 'opp-row'),
  'clock_votes': [c.find(ns + 'title').text for c in root.iter(ns + 'circle')
                  if c.get('class') == 'clock-vote'],
}))
)";

TEST(CommandLine, svgParsesAsXmlWithTheClockBandwidthAndOneRowPerSession) {
    TempDir dir;
    std::string svg = dir.file("limits.svg");
    auto run = runSim({scenarioFile("limits-admission.json"), "--svg", svg});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("sessions"), std::string::npos) << "the timeline still goes to stdout";
    // With "-c", Python puts "-c" itself in sys.argv[0], so the SVG path is sys.argv[1] in the
    // script. A file that is not well-formed XML makes ET.parse raise, which shows up below as a
    // non-zero status with the parser's message.
    auto check = runProgram("python3", {"-c", kSvgCheck, svg});
    ASSERT_EQ(check.status, 0) << check.err;
    json summary = json::parse(check.out);
    EXPECT_EQ(summary["root"], "{http://www.w3.org/2000/svg}svg");
    EXPECT_EQ(summary["title"], "zq7sim: admission limits");
    EXPECT_EQ(summary["lines"],
              json::parse(R"(["clock-line", "read-avg", "read-peak", "write-avg", "write-peak"])"));
    EXPECT_TRUE(summary["clock_x_rising"].get<bool>());
    // The ten rows are the eight admitted sessions and the two refused ones counted below, so a
    // refused session still gets its row.
    ASSERT_EQ(summary["sessions"].size(), 10u);
    EXPECT_EQ(summary["sessions"][0], "dci4k-a");
    EXPECT_EQ(summary["running"], 8) << "the admitted sessions";
    EXPECT_EQ(summary["refused"], 2) << "one-more and uhd15-7";
    EXPECT_EQ(summary["opp_rows"], 4);
    // One mark per clock vote of the timeline, its tooltip the timeline's reason.
    std::vector<std::string> votes;
    std::istringstream timeline(run.out);
    // Group 1 is the time and group 2 the text of a clock vote. A timeline line such as "2.000
    // VPU  clock 300 MHz, set by ..." becomes "2.000 s: clock 300 MHz, set by ...", which is the
    // first line of the mark's tooltip.
    const std::regex voteLine(R"(^ *([0-9.]+)  VPU +(clock [0-9]+ MHz.*)$)");
    for (std::string line; std::getline(timeline, line);) {
        std::smatch m;
        if (std::regex_match(line, m, voteLine)) votes.push_back(m[1].str() + " s: " + m[2].str());
    }
    // Guards against a timeline layout the expression no longer matches: with no votes found, the
    // comparison below would have nothing to compare.
    ASSERT_FALSE(votes.empty());
    // The sizes must agree before the loop uses one index for both lists. The n-th mark is
    // compared with the n-th vote, so the chart has to keep the timeline's order.
    ASSERT_EQ(summary["clock_votes"].size(), votes.size());
    for (size_t i = 0; i < votes.size(); ++i) {
        const std::string tip = summary["clock_votes"][i];
        EXPECT_EQ(tip.substr(0, tip.find('\n')), votes[i]) << i;
        EXPECT_NE(tip.find("\n  pixel load "), std::string::npos) << i;
    }

    // Names are escaped.
    TempDir other;
    // The session name holds a less-than sign, an ampersand and quotes, and the reset's reason
    // looks like a tag. Written raw, they would break the XML or vanish into it. The parser undoes
    // the escaping, so getting the original name back shows that it was escaped exactly once.
    std::string file = other.write(
            "amp.json",
            simtest::scenarioJson(
                    {simtest::sessionJson({{"name", "a<b> & \"c\""}})},
                    R"(, "events": [{"at": 0.5, "type": "reset", "reason": "<hang>"}])"));
    std::string svg2 = other.file("amp.svg");
    ASSERT_EQ(runSim({file, "--svg", svg2}).status, 0);
    auto check2 = runProgram("python3", {"-c", kSvgCheck, svg2});
    ASSERT_EQ(check2.status, 0) << check2.err;
    json s2 = json::parse(check2.out);
    EXPECT_EQ(s2["sessions"][0], "a<b> & \"c\"");
    EXPECT_EQ(s2["resets"], 1);
}

// The first begin of a slice called `name`, on any track.
const tracetest::Event* firstBegin(const tracetest::DecodedTrace& trace, const std::string& name) {
    // First means first in the order of trace.events, not the smallest timestamp. The pointer
    // leads into that vector, so it holds as long as the trace is neither changed nor destroyed;
    // null means no such slice begins.
    for (const auto& e : trace.events) {
        if (e.type == tracetest::kSliceBegin && e.name == name) return &e;
    }
    return nullptr;
}

// A shipped scenario played with --trace and --json: the document and the decoded trace. False,
// with the test failed, when either is missing.
bool playTraced(const char* scenario, json& doc, tracetest::DecodedTrace& trace) {
    TempDir dir;
    const std::string path = dir.file("run.pftrace");
    // One run writes both outputs, so the JSON and the trace describe the same events and can be
    // compared value by value.
    auto run = runSim({scenarioFile(scenario), "--trace", path, "--json"});
    // ASSERT cannot be used here, because it returns without a value and this function returns
    // bool. Failures are therefore recorded with EXPECT and passed on through the result, which
    // callers wrap in ASSERT_TRUE.
    EXPECT_EQ(run.status, 0) << scenario << ": " << run.err;
    if (run.status != 0) return false;
    doc = json::parse(run.out);
    trace = tracetest::decodeTrace(tracetest::readFile(path));
    EXPECT_TRUE(trace.ok) << scenario << ": " << trace.error;
    return trace.ok;
}

// The samples of every counter track, by the track's name, in the trace's order.
std::map<std::string, std::vector<const tracetest::Event*>> countersByName(
        const tracetest::DecodedTrace& trace) {
    std::map<std::string, std::vector<const tracetest::Event*>> counters;
    for (const auto& e : trace.events) {
        if (e.type == tracetest::kCounter) {
            // A counter sample on a track that was never described makes at() throw, which fails
            // the test. The stored pointers lead into trace.events, so the map must not outlive
            // the trace.
            counters[trace.counters.at(e.trackUuid).name].push_back(&e);
        }
    }
    return counters;
}

TEST(CommandLine, traceDecodesWithFirmwareSlicesAndVpuCounterTracks) {
    json doc;
    tracetest::DecodedTrace trace;
    ASSERT_TRUE(playTraced("reset-recovery.json", doc, trace));

    // Each session's trace object has its own workers; the VP9 encoder uses "PreProc" too.
    EXPECT_EQ(trace.threadsNamed("VCoreIdc1").size(), 3u);
    EXPECT_FALSE(trace.eventsOn("PreProc").empty());
    std::set<std::string> names;
    for (const auto& e : trace.events) {
        if (e.hasName) names.insert(e.name);
        // Counter samples are left out of the category rule; it holds for the begin and end of
        // slices.
        if (e.type != tracetest::kCounter) {
            EXPECT_EQ(e.category, "vpu") << e.name;
        }
    }
    // The number in brackets is a record id: divided by 1000000 it gives the session's number,
    // counted from 1. vpu(3000000) is thus the first record of the third session, and
    // preProc(2000000) belongs to the second.
    for (const char* name :
         {"hostCmdS(1000000)", "vpu(1000000)", "recon(1000000)", "filter(1000000)",
          "hostCmdE(1000000)", "preProc(2000000)", "vpu(3000000)"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
    // Slices open and close in pairs on every track.
    std::map<uint64_t, int> depth;
    for (const auto& e : trace.events) {
        if (e.type == tracetest::kSliceBegin) depth[e.trackUuid]++;
        if (e.type == tracetest::kSliceEnd) depth[e.trackUuid]--;
    }
    // Every begin adds one and every end takes one away, so a slice that was never closed leaves
    // its track at 1.
    for (const auto& [track, open] : depth) EXPECT_EQ(open, 0) << "track " << track;

    // The counter tracks replay the simulated VPU's clock and bandwidth, sample for sample.
    auto counters = countersByName(trace);
    for (const auto& [name, unit] :
         std::map<std::string, std::string>{{"VPU clock", "Hz"},
                                            {"VPU read bandwidth avg", "kbit/s"},
                                            {"VPU read bandwidth peak", "kbit/s"},
                                            {"VPU write bandwidth avg", "kbit/s"},
                                            {"VPU write bandwidth peak", "kbit/s"}}) {
        // Indexing the map creates an empty list for a track that is absent, so the size check
        // reports it by name. The equal sizes also let the clock loop below use one index for the
        // samples and the series.
        ASSERT_EQ(counters[name].size(), doc["series"].size()) << name;
        bool unitFound = false;
        for (const auto& [uuid, info] : trace.counters)
            unitFound |= info.name == name && info.unitName == unit;
        EXPECT_TRUE(unitFound) << name;
    }
    const auto& clock = counters["VPU clock"];
    for (size_t i = 0; i < clock.size(); ++i) {
        EXPECT_EQ(clock[i]->counterValue, doc["series"][i]["clockHz"].get<int64_t>()) << i;
        double t = doc["series"][i]["t"];
        // Trace timestamps have an origin of their own, so differences from the first sample are
        // compared. Both ends are rounded to whole nanoseconds before the subtraction; truncating
        // a value such as 10.2 s, which a double cannot hold exactly, could miss by one.
        EXPECT_EQ(clock[i]->timestamp - clock[0]->timestamp,
                  static_cast<uint64_t>(std::llround(t * 1e9)) -
                          static_cast<uint64_t>(
                                  std::llround(doc["series"][0]["t"].get<double>() * 1e9)))
                << "counters are placed at scenario time";
    }
    // Firmware slices and counters share one time line: the first frame's VCore run begins 20 us
    // after scenario time 0, and so does late's (10.2 s), whose base was taken after the VPU came
    // up again.
    uint64_t epoch = clock[0]->timestamp;  // the series starts at 0 s
    // Makes sure the first clock sample really stands for scenario time 0, because the slice times
    // below are measured from it.
    ASSERT_EQ(doc["series"][0]["t"], 0.0);
    struct Expect {
        const char* slice;
        double seconds;
    };
    for (const Expect& x : {Expect{"vpu(1000000)", 0.000020}, Expect{"vpu(3000000)", 10.200020}}) {
        const tracetest::Event* begin = firstBegin(trace, x.slice);
        ASSERT_NE(begin, nullptr) << x.slice;
        // The subtraction is done on integers and the small difference converted afterwards.
        // Converting the full timestamps first could lose the microseconds being measured here.
        double at = static_cast<double>(begin->timestamp - epoch) / 1e9;
        // The tolerance of 3 us is well below the expected 20 us, so a slice placed at the frame's
        // start, without the delay, would still fail.
        EXPECT_NEAR(at, x.seconds, 3e-6) << x.slice;
    }
}

// Each session has a counter track that names it, 1 while it runs frames; its number is the one
// its engine tracks carry in their record ids, so a report can say whose engines they are.
TEST(CommandLine, traceNamesEachSessionBesideItsEngineTracks) {
    for (const char* scenario : {"reset-recovery.json", "clock-and-idle.json"}) {
        // Adds the scenario's name to every failure inside the loop, where the same checks run for
        // both files.
        SCOPED_TRACE(scenario);
        json doc;
        tracetest::DecodedTrace trace;
        ASSERT_TRUE(playTraced(scenario, doc, trace));
        auto counters = countersByName(trace);
        const json& sessions = doc["scenario"]["sessions"];
        const uint64_t epoch = counters["VPU clock"].at(0)->timestamp;
        for (size_t i = 0; i < sessions.size(); ++i) {
            const json& s = sessions[i];
            // Rebuilds the track's name from the scenario, for example "session 1: cam, encoder
            // h264 1920x1080". Numbers start at 1 and follow the order of the scenario's list,
            // which the outcomes in doc["sessions"] share.
            const std::string name =
                    "session " + std::to_string(i + 1) + ": " + s["name"].get<std::string>() +
                    ", " + s["kind"].get<std::string>() + " " + s["codec"].get<std::string>() +
                    " " + std::to_string(s["width"].get<int>()) + "x" +
                    std::to_string(s["height"].get<int>());
            const auto& samples = counters[name];
            ASSERT_FALSE(samples.empty()) << name;
            EXPECT_EQ(samples[0]->timestamp, epoch) << name << ": from scenario time 0";
            // 1 from each time it ran, 0 from each time it stopped or idled, as the JSON says.
            std::set<uint64_t> rising, falling;
            // Samples are sorted by value into sets of nanoseconds since scenario time 0. A
            // session that starts later also has its opening 0 in falling; that does no harm,
            // since the loops below look up the times that must be there and do not count the
            // samples.
            for (const auto* e : samples) {
                ASSERT_TRUE(e->counterValue == 0 || e->counterValue == 1) << name;
                (e->counterValue == 1 ? rising : falling).insert(e->timestamp - epoch);
            }
            const json& outcome = doc["sessions"][i];
            for (const json& span : outcome["running"]) {
                EXPECT_TRUE(rising.count(
                        static_cast<uint64_t>(std::llround(span[0].get<double>() * 1e9))))
                        << name << " runs at " << span[0];
            }
            for (const json& span : outcome["idle"]) {
                EXPECT_TRUE(falling.count(
                        static_cast<uint64_t>(std::llround(span[0].get<double>() * 1e9))))
                        << name << " idles at " << span[0];
            }
        }
        // Every engine track holds the records of one session.
        std::map<uint64_t, std::set<int64_t>> sessionsOnTrack;
        for (const auto& e : trace.events) {
            // Names with a bracket carry a record id; slices without one are passed over. Integer
            // division drops the record's place within the session: 2000017 / 1000000 = 2.
            const size_t open = e.name.find('(');
            if (e.type != tracetest::kSliceBegin || open == std::string::npos) continue;
            sessionsOnTrack[e.trackUuid].insert(std::stoll(e.name.substr(open + 1)) / 1000000);
        }
        // Without this, a change to the slice names would leave the map empty and the loop below
        // would pass without looking at a single track.
        ASSERT_FALSE(sessionsOnTrack.empty());
        for (const auto& [track, numbers] : sessionsOnTrack) {
            EXPECT_EQ(numbers.size(), 1u) << "track " << track;
            EXPECT_GE(*numbers.begin(), 1);
            EXPECT_LE(*numbers.begin(), static_cast<int64_t>(sessions.size()));
        }
    }
}
TEST(CommandLine, traceHoldsBothClockCandidatesOfEveryVote) {
    // A VP9 stream whose bitrate floor rises above the pixel-load choice, and falls back.
    json doc;
    tracetest::DecodedTrace trace;
    ASSERT_TRUE(playTraced("clock-and-idle.json", doc, trace));
    auto counters = countersByName(trace);

    // Pairs of pixel-load choice and bitrate floor, in timeline order. Both trace tracks must
    // carry their half of every pair, including the candidate that lost the vote.
    std::vector<std::pair<int64_t, int64_t>> candidates;
    bool floorAbove = false;
    for (const auto& e : doc["timeline"]) {
        if (e["what"] == "clock" && e.contains("clockHz")) {
            candidates.push_back(
                    {e["oppClockHz"].get<int64_t>(), e["bitrateFloorHz"].get<int64_t>()});
            floorAbove |= candidates.back().second > candidates.back().first;
        }
    }
    // The comparison means little unless the floor wins at least once, so the scenario itself is
    // tested for that before the tracks are.
    ASSERT_TRUE(floorAbove) << "the scenario no longer shows a floor above the pixel choice";
    const auto& pixelChoice = counters["VPU clock pixel-load choice"];
    const auto& floor = counters["VPU clock bitrate floor"];
    ASSERT_EQ(pixelChoice.size(), candidates.size());
    ASSERT_EQ(floor.size(), candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_EQ(pixelChoice[i]->counterValue, candidates[i].first) << i;
        EXPECT_EQ(floor[i]->counterValue, candidates[i].second) << i;
    }
}

TEST(CommandLine, showScenarioPrintsAScenarioThatReadsBackTheSame) {
    TempDir dir;
    auto first = runSim({"--show-scenario", scenarioFile("example.json")});
    ASSERT_EQ(first.status, 0) << first.err;
    // The printed scenario is fed back as a file. The second print must equal the first byte for
    // byte, so whatever the program fills in or reorders when printing has to be stable when it is
    // read again.
    std::string file = dir.write("shown.json", first.out);
    auto second = runSim({"--show-scenario", file});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    // Two empty or generic prints would also be equal; the name shows that the given scenario is
    // the one printed.
    EXPECT_EQ(json::parse(first.out)["sessions"][0]["name"], "stream-1440p");
}

TEST(CommandLine, reportAtAddsReportsAtThoseTimes) {
    auto run = runSim({scenarioFile("clock-and-idle.json"), "--json", "--report-at", "2.5",
                       "--report-at", "11"});
    ASSERT_EQ(run.status, 0) << run.err;
    json doc = json::parse(run.out);
    // Three reports: the two asked for and the final one, which the options add to and do not
    // replace. They are listed by time.
    ASSERT_EQ(doc["reports"].size(), 3u);
    EXPECT_EQ(doc["reports"][0]["t"], 2.5);
    EXPECT_EQ(doc["reports"][1]["t"], 11.0);
    // At 11 s uhd30 is idle: listed, but left out of the totals.
    std::string report;
    // The lines are joined with a newline after each, so that the search for "Kbps, idle" can
    // insist on the end of a line.
    for (const auto& line : doc["reports"][1]["lines"]) report += line.get<std::string>() + "\n";
    EXPECT_NE(report.find("uhd30 (id 3)"), std::string::npos) << report;
    EXPECT_NE(report.find("Kbps, idle\n"), std::string::npos) << report;
    EXPECT_NE(report.find("VPU Total PPS: 188006400"), std::string::npos) << report;
    EXPECT_TRUE(doc["reports"][2]["final"].get<bool>());
}

TEST(CommandLine, verboseBringsTheLibraryLinesIntoTheTimeline) {
    const std::string line = "I ZQ7_ResourceManager: total registered secure count 4 >= limit(4)";
    auto quiet = runSim({scenarioFile("limits-registration.json")});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.find(line), std::string::npos) << "info lines need -v";
    auto verbose = runSim({"-v", scenarioFile("limits-registration.json")});
    ASSERT_EQ(verbose.status, 0);
    EXPECT_NE(verbose.out.find(line), std::string::npos);
    EXPECT_EQ(verbose.out.find("D ZQ7_ResourceManager: commit resources total pps"),
              std::string::npos);
    auto debug = runSim({"-vvv", scenarioFile("limits-registration.json")});
    EXPECT_NE(debug.out.find("D ZQ7_ResourceManager: commit resources total pps"),
              std::string::npos);
    EXPECT_EQ(debug.err, "") << "the library's lines go to the timeline, not to stderr";
}

namespace zq7io {

using simtest::RunIo;

// What a path names, without following a link. For a path that does not exist, exists stays false
// and the type is 0, which matches no S_IF value, so a type check on it fails by itself.
struct FileState {
    bool exists = false;
    mode_t type = 0;  // S_IFREG, S_IFLNK, ...
    mode_t mode = 0;
    std::string content;  // of a regular file
};

FileState stateOf(const std::string& path) {
    FileState s;
    struct stat st;
    // lstat describes the link itself. With stat, a link that had been replaced by a plain file
    // would look the same as one that was kept.
    if (lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.type = st.st_mode & S_IFMT;
    // The mask keeps the nine permission bits together with set-user-id, set-group-id and sticky,
    // and drops the file type, which is stored separately.
    s.mode = st.st_mode & 07777;
    // Only a regular file is read: opening a FIFO could block for want of a writer, and a device
    // may have no end.
    if (S_ISREG(st.st_mode)) s.content = simtest::readFile(path);
    return s;
}

bool isWholeSvg(const std::string& text) {
    // The start and the closing tag are both needed, because output cut off midway still begins
    // correctly. The closing text is 7 characters long, and the length test before it keeps size()
    // - 7 from wrapping round on a short string.
    return text.rfind("<?xml", 0) == 0 && text.size() > 6 &&
           text.compare(text.size() - 7, 7, "</svg>\n") == 0;
}

mode_t currentUmask() {
    // The umask can be read only by setting it, so it is set to 022 and put back at once. It
    // belongs to the whole process, so no other thread should create files between the two calls.
    mode_t m = umask(022);
    umask(m);
    return m;
}

// One thing a path can name. The directory is listed after prepare and again after the run, so
// files made by prepare are expected and anything new except created is a failure. Status 2 stands
// for a path refused before the run, 1 for a write that failed during it. A null check means the
// unchanged listing says enough.
struct OutputCase {
    const char* name;
    // Makes what the path names in `dir`; returns the path for --svg, or "" to skip the case
    // (with `why`).
    std::function<std::string(const TempDir& dir, std::string& why)> prepare;
    RunIo io;
    int status;
    const char* message;  // in the error line when the status is not 0
    // What must exist afterwards.
    std::function<void(const TempDir& dir, const simtest::Run& run)> check;
    const char* created = nullptr;  // the one name the run may add to the directory
};

}  // namespace zq7io

// Every kind of thing an output path can name, with what must be there afterwards: a file is
// replaced whole, a link is followed and stays, a FIFO or device is written as a stream and
// stays, a directory is refused before any work, and a failure leaves the old content or
// nothing that looks complete.
TEST(CommandLine, outputsNeverHarmWhatThePathNames) {
    using namespace zq7io;
    std::string nobodyWhy;
    // Asked once, before the table is built; the case that needs it copies the reason and skips
    // itself.
    const bool nobody = simtest::canRunAsNobody(nobodyWhy);
    RunIo asNobody;
    asNobody.asNobody = true;
    RunIo sizeLimited;  // fails a write past 4 KiB with EFBIG, as a full disk fails it with ENOSPC
    sizeLimited.fileSizeLimit = 4096;
    sizeLimited.output = "/dev/null";  // the timeline is not limited
    const std::vector<OutputCase> cases = {
            {"regular file, its mode kept",
             [](const TempDir& d, std::string&) {
                 std::string p = d.write("out.svg", "old");
                 // The mode is set outright because the one given at creation depends on the
                 // umask. 0640 differs from the 0644 a new file gets under the usual umask of 022,
                 // so a mode that was not carried over shows up.
                 chmod(p.c_str(), 0640);
                 return p;
             },
             {},
             0,
             nullptr,
             [](const TempDir& d, const simtest::Run&) {
                 FileState s = stateOf(d.file("out.svg"));
                 EXPECT_EQ(s.type, static_cast<mode_t>(S_IFREG));
                 EXPECT_EQ(s.mode, 0640u);
                 EXPECT_TRUE(isWholeSvg(s.content));
             }},
            {"new name, the umask honoured",
             [](const TempDir& d, std::string&) { return d.file("out.svg"); },
             {},
             0,
             nullptr,
             [](const TempDir& d, const simtest::Run&) {
                 FileState s = stateOf(d.file("out.svg"));
                 // The child inherits the umask of the test. With 022, for example, the new file
                 // must have 0666 without 022, which is 0644.
                 EXPECT_EQ(s.mode, 0666u & ~currentUmask());
                 EXPECT_TRUE(isWholeSvg(s.content));
             },
             "out.svg"},
            {"file with another hard link: that name keeps the old file",
             [](const TempDir& d, std::string&) {
                 std::string p = d.write("out.svg", "old");
                 EXPECT_EQ(link(p.c_str(), d.file("other.svg").c_str()), 0);
                 return p;
             },
             {},
             0,
             nullptr,
             [](const TempDir& d, const simtest::Run&) {
                 EXPECT_TRUE(isWholeSvg(stateOf(d.file("out.svg")).content));
                 // Two names share one inode beforehand. Writing into it would change both;
                 // putting a new file under out.svg leaves the old content to other.svg, and the
                 // link count of 1 confirms that the two have parted.
                 EXPECT_EQ(stateOf(d.file("other.svg")).content, "old");
                 struct stat st;
                 ASSERT_EQ(stat(d.file("out.svg").c_str(), &st), 0);
                 EXPECT_EQ(st.st_nlink, 1u);
             }},
            {"symlink to a file",
             [](const TempDir& d, std::string&) {
                 std::string target = d.write("target.svg", "old");
                 chmod(target.c_str(), 0600);
                 // The link's target is relative, so it counts from the folder of the link and not
                 // from the program's working directory.
                 EXPECT_EQ(symlink("target.svg", d.file("link.svg").c_str()), 0);
                 return d.file("link.svg");
             },
             {},
             0,
             nullptr,
             [](const TempDir& d, const simtest::Run&) {
                 EXPECT_EQ(stateOf(d.file("link.svg")).type, static_cast<mode_t>(S_IFLNK));
                 FileState target = stateOf(d.file("target.svg"));
                 EXPECT_EQ(target.mode, 0600u);
                 EXPECT_TRUE(isWholeSvg(target.content));
             }},
            {"dangling symlink",
             [](const TempDir& d, std::string&) {
                 // The target does not exist yet. Following the link means creating target.svg,
                 // which is why that name is listed as created, while the link remains a link.
                 EXPECT_EQ(symlink("target.svg", d.file("link.svg").c_str()), 0);
                 return d.file("link.svg");
             },
             {},
             0,
             nullptr,
             [](const TempDir& d, const simtest::Run&) {
                 EXPECT_EQ(stateOf(d.file("link.svg")).type, static_cast<mode_t>(S_IFLNK));
                 EXPECT_TRUE(isWholeSvg(stateOf(d.file("target.svg")).content));
             },
             "target.svg"},
            {"private full device",
             [](const TempDir& d, std::string& why) {
                 // A character device with the numbers of Linux's /dev/full, on which every write
                 // fails with ENOSPC. It lives in the test's directory, so a program that removed
                 // or replaced it would not touch the system's own device. Making one usually
                 // takes root; otherwise the case is skipped with the reason.
                 if (mknod(d.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
                     why = std::string("mknod: ") + std::strerror(errno);
                     return std::string();
                 }
                 return d.file("full");
             },
             {},
             1,
             "full: cannot write (No space left on device)",
             [](const TempDir& d, const simtest::Run&) {
                 struct stat st;
                 ASSERT_EQ(lstat(d.file("full").c_str(), &st), 0);
                 EXPECT_TRUE(S_ISCHR(st.st_mode));
                 // The device number is compared too, so a different device under the same name
                 // would not pass.
                 EXPECT_EQ(st.st_rdev, makedev(1, 7));
             }},
            {"standard output",
             [](const TempDir&, std::string&) { return std::string("-"); },
             {},
             0,
             nullptr,
             [](const TempDir&, const simtest::Run& run) { EXPECT_TRUE(isWholeSvg(run.out)); }},
            {"/dev/stdout, a link to the descriptor",
             [](const TempDir&, std::string&) { return std::string("/dev/stdout"); },
             {},
             0,
             nullptr,
             [](const TempDir&, const simtest::Run& run) {
                 // The timeline normally goes to standard output as well. The text must begin with
                 // the XML declaration and end with the closing tag, so a single timeline line
                 // before or after the SVG fails.
                 EXPECT_TRUE(isWholeSvg(run.out)) << "the SVG alone: " << run.out.substr(0, 80);
             }},
            {"directory",
             [](const TempDir& d, std::string&) {
                 mkdir(d.file("sub").c_str(), 0755);
                 return d.file("sub");
             },
             {},
             2,
             "sub: cannot write (Is a directory)",
             [](const TempDir& d, const simtest::Run&) {
                 EXPECT_EQ(stateOf(d.file("sub")).type, static_cast<mode_t>(S_IFDIR));
             }},
            {"name ending in a slash",
             [](const TempDir& d, std::string&) { return d.file("new/"); },
             {},
             2,
             "cannot write (Is a directory)",
             nullptr},
            {"missing directory",
             [](const TempDir& d, std::string&) { return d.file("no/such/out.svg"); },
             {},
             2,
             "out.svg: cannot write here (No such file or directory)",
             nullptr},
            {"read-only folder",
             [&](const TempDir& d, std::string& why) {
                 if (!nobody) {
                     // An empty path tells the loop to skip the case, and why carries the reason
                     // it prints.
                     why = nobodyWhy;
                     return std::string();
                 }
                 chmod(d.path().c_str(), 0755);  // nobody may look in, not create
                 return d.write("out.svg", "old");
             },
             asNobody, 2, "out.svg: cannot write here (Permission denied)",
             [](const TempDir& d, const simtest::Run&) {
                 EXPECT_EQ(stateOf(d.file("out.svg")).content, "old");
             }},
            {"file size limit reached (a full disk, as the writer sees it)",
             [&](const TempDir& d, std::string& why) {
                 // A harmless run under the same limit shows whether such runs work here at all.
                 // Passing the limit also raises SIGXFSZ, which ends a process by default; the
                 // expected status 1 with the EFBIG text therefore depends on the program not
                 // dying of that signal.
                 auto probe = simtest::runSim({"--version"}, sizeLimited);
                 if (probe.status != 0) {
                     why = "zq7sim does not run under prlimit here: " + probe.err;
                     return std::string();
                 }
                 return d.write("out.svg", "old");
             },
             sizeLimited, 1, "out.svg: cannot write (File too large)",
             [](const TempDir& d, const simtest::Run&) {
                 // The write fails while the old file is still under its name, so its content has
                 // to be the old text and not the first 4 KiB of the new one.
                 EXPECT_EQ(stateOf(d.file("out.svg")).content, "old") << "the old file kept";
             }},
    };
    for (const OutputCase& c : cases) {
        TempDir dir;
        std::string why;
        std::string path = c.prepare(dir, why);
        if (path.empty()) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, why.c_str());
            continue;
        }
        std::set<std::string> before;
        for (const auto& n : dir.list()) before.insert(n);
        if (c.created != nullptr) before.insert(c.created);
        // No scenario is given, so the built-in one is played; its SVG is larger than the 4 KiB
        // limit used above, as that case needs.
        auto run = runSim({"--svg", path}, c.io);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            simtest::expectOneErrorLine(run, c.message, c.name);
        }
        if (c.check) c.check(dir, run);
        // Nothing else appears beside it: no temporary file, nothing half written.
        std::set<std::string> after;
        for (const auto& n : dir.list()) after.insert(n);
        // Comparing the sets in both directions catches a file that vanished as well as a new one.
        EXPECT_EQ(after, before) << c.name;
    }
}

// A FIFO with a reader gets the whole output as a stream, and stays a FIFO.
TEST(CommandLine, outputToAFifoIsStreamedToItsReader) {
    TempDir dir;
    std::string fifo = dir.file("view.svg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO blocks until the other end is opened too, so the reader needs a thread of its
    // own. Whichever side comes first waits for the other, and no further ordering is needed.
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        ssize_t n;
        // read returns 0 once the last writer has closed the FIFO, which ends the loop. The
        // program therefore has to keep it open for the whole output; closing it between two parts
        // could cut the received text short.
        while (fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
        if (fd >= 0) close(fd);
    });
    auto run = runSim({"--svg", fifo});
    // The thread appends to received without a lock, so it must have finished before the text is
    // looked at.
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(zq7io::isWholeSvg(received)) << received.substr(0, 100);
    EXPECT_EQ(zq7io::stateOf(fifo).type, static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"view.svg"});
}

// An output never takes the place of the file the run reads, nor of the other output, however
// either is spelt: refused with one line and exit 2 before anything is written. Outputs that
// only look alike, and standard input beside standard output, still run.
TEST(CommandLine, anOutputNeverTakesThePlaceOfAnInputOrOfTheOtherOutput) {
    TempDir dir;
    const std::string scenario = simtest::readFile(scenarioFile("low-opp.json"));
    const std::string s = dir.write("s.json", scenario);
    dir.write("caps.json", "{}");
    ASSERT_EQ(symlink("s.json", dir.file("link.json").c_str()), 0);
    // The folder must exist for "{d}/sub/../s.json" to resolve, since the system looks up sub
    // before it goes back up. The path then names s.json in a spelling that no comparison of
    // strings would recognise.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    // {d} stands for the test's directory; "" for a run that succeeds.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
            {{"{d}/s.json", "--svg", "{d}/s.json"},
             "--svg {d}/s.json would write over the scenario file {d}/s.json"},
            {{"{d}/s.json", "--trace", "{d}/sub/../s.json"},
             "--trace {d}/sub/../s.json would write over the scenario file {d}/s.json"},
            {{"{d}/s.json", "--svg", "{d}/link.json"},
             "--svg {d}/link.json would write over the scenario file {d}/s.json"},
            {{"{d}/link.json", "--trace", "{d}/s.json"},
             "--trace {d}/s.json would write over the scenario file {d}/link.json"},
            {{"{d}/s.json", "--svg", "{d}/x.svg", "--trace", "{d}/sub/../x.svg"},
             "--trace and --svg name the same file {d}/sub/../x.svg (see zq7sim --help)"},
            {{"{d}/s.json", "--svg", "-", "--trace", "/dev/stdout"},
             "--trace and --svg name the same file /dev/stdout (see zq7sim --help)"},
            {{"capabilities", "{d}/caps.json", "--svg", "{d}/caps.json", "--codec", "av1"},
             "--svg {d}/caps.json would write over the capabilities file {d}/caps.json"},
            {{"{d}/s.json", "--svg", "{d}/x.svg", "--trace", "{d}/sub/x.svg"}, ""},
            {{"{d}/s.json", "--svg", "/dev/null", "--trace", "/dev/zero"}, ""},
    };
    auto expand = [&dir](std::string text) {
        // Replaces every "{d}", searching from the start again after each one. This ends because
        // the directory's path does not itself contain "{d}".
        for (size_t at; (at = text.find("{d}")) != std::string::npos;) {
            text.replace(at, 3, dir.path());
        }
        return text;
    };
    for (const auto& [pattern, message] : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const auto& a : pattern) {
            args.push_back(expand(a));
            shown += " " + a;
        }
        simtest::RunIo io;
        // The timeline is not looked at here, so it is discarded. In the last case --svg and
        // standard output are thus both /dev/null, and the run must still succeed.
        io.output = "/dev/null";
        auto run = runSim(args, io);
        if (message.empty()) {
            EXPECT_EQ(run.status, 0) << shown << ": " << run.err;
        } else {
            EXPECT_EQ(run.status, 2) << shown;
            EXPECT_EQ(run.err, "zq7sim: error: " + expand(message) + "\n") << shown;
        }
        // Read again after every run, because all the cases share these files and damage done by
        // one would mislead the next.
        EXPECT_EQ(simtest::readFile(s), scenario) << shown;
        EXPECT_EQ(simtest::readFile(dir.file("caps.json")), "{}") << shown;
        std::set<std::string> names;
        for (const auto& n : dir.list()) names.insert(n);
        std::set<std::string> expected = {"s.json", "caps.json", "link.json", "sub"};
        // Of the two cases that succeed, one writes x.svg here and its trace to sub/x.svg, which
        // this listing does not show; the other writes to devices and adds no name.
        if (message.empty() && shown.find("x.svg") != std::string::npos) expected.insert("x.svg");
        EXPECT_EQ(names, expected) << shown;
        // Takes away what a successful case wrote, so the next one starts from the same four
        // names. Where there is no such file, unlink just fails and the result is ignored.
        unlink(dir.file("x.svg").c_str());
        unlink(dir.file("sub/x.svg").c_str());
    }

    // Standard input and standard output are different files, even on one terminal.
    simtest::RunIo piped;
    // The same file serves as standard input here, so "-" means the input in one place and the
    // output in the other.
    piped.input = s;
    auto run = runSim({"-", "--svg", "-"}, piped);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(zq7io::isWholeSvg(run.out));
}

// Interrupted while it writes (Ctrl-C, kill, a closed terminal), zq7sim stops by that signal and
// leaves the folder as it found it: no temporary file, the old output untouched.
TEST(CommandLine, anInterruptedRunLeavesNoTemporaryFileBehind) {
    std::vector<std::string> sessions;
    // Sixteen sessions of 1800 s make the run long enough for the signal to arrive while it is
    // still writing.
    for (int i = 0; i < 16; ++i) {
        sessions.push_back(simtest::sessionJson(
                {{"name", "s" + std::to_string(i)}, {"bitrateKbps", 4000}, {"stop", 1800}}));
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        const std::string scenario =
                dir.write("long.json", simtest::scenarioJson(sessions, R"(, "vpu": {"cores": 2})"));
        const std::string svg = dir.write("run.svg", "old");
        const std::vector<std::string> args = {ZQ7SIM_BINARY, scenario,  "--svg",
                                               svg,           "--trace", dir.file("run.pftrace")};
        std::vector<char*> argv;
        // posix_spawn takes pointers to non-const characters, though it does not change them. They
        // lead into args, which has to stay unchanged until the spawn; the null pointer marks the
        // end of the list.
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Whatever this test inherited, the run starts with the signals at their defaults.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
        // A signal that is ignored stays ignored across exec, as SIGHUP is under nohup. Without
        // this reset the child could outlive the signal, and waitpid below would wait for the
        // run's normal end.
        posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask is inherited too. A blocked signal would merely stay pending, so the
        // child starts with none blocked.
        posix_spawnattr_setsigmask(&attr, &none);
        // The default set and the mask stored above take effect only when these flags ask for
        // them.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawn returns the error number itself and not -1, so 0 is the one value that means
        // success.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);

        // The run lasts seconds, and the trace's temporary file fills from its start. (The checks
        // before the run make and remove an empty file of the same kind.)
        auto writing = [&dir] {
            for (const auto& name : dir.list()) {
                struct stat st;
                // The temporary file is hidden and carries the output's name, then the program's.
                // A file that disappears between the listing and stat counts as not yet written
                // to, and the search goes on.
                if (name.rfind(".run.pftrace.zq7sim-", 0) == 0 &&
                    stat(dir.file(name).c_str(), &st) == 0 && st.st_size > 0) {
                    return true;
                }
            }
            return false;
        };
        // Looks about once a millisecond, up to 60000 times, so a slow machine has at least a
        // minute before the test gives up.
        for (int i = 0; i < 60000 && !writing(); ++i) usleep(1000);
        // EXPECT and not ASSERT: after a failure here the child must still be killed and waited
        // for, or it would go on running beyond the test.
        EXPECT_TRUE(writing()) << "no temporary file seen";
        kill(pid, signal);
        int status = 0;
        // The directory is examined after the child has ended, so its cleaning up is complete by
        // then.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // An ordinary exit is not enough, even with an error status. After cleaning up, the
        // program must really end by the signal it got, so that a shell or script sees the
        // interruption.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << strsignal(signal) << ": status " << status;
        std::vector<std::string> names = dir.list();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"long.json", "run.svg"})) << strsignal(signal);
        EXPECT_EQ(simtest::readFile(svg), "old") << strsignal(signal);
    }
}

// Standard output full or closed is a write error like any other: one line, exit 1.
TEST(CommandLine, aStandardOutputThatFailsExitsWithStatusOne) {
    using simtest::RunIo;
    RunIo full;
    full.output = "/dev/full";
    RunIo closed;
    closed.closeOutput = true;
    struct Case {
        std::vector<std::string> args;
        RunIo io;
        int status;
        const char* reason;
    };
    // Status 1 is for output that fails while it is being written. The last case gives 2 because
    // the closed descriptor is named as an output on the command line and is found out before the
    // run.
    const Case cases[] = {
            {{"--help"}, full, 1, "No space left on device"},
            {{"--version"}, full, 1, "No space left on device"},
            {{"--show-scenario"}, full, 1, "No space left on device"},
            {{}, full, 1, "No space left on device"},
            // Written as the run goes: the first block fails long before the run ends.
            {{"--json", "-vvv"}, full, 1, "No space left on device"},
            {{"--json"}, closed, 1, "Bad file descriptor"},
            {{"--help"}, closed, 1, "Bad file descriptor"},
            // Known before the run: a bad output, so a bad command line.
            {{"--svg", "-"}, closed, 2, "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        std::string name = c.args.empty() ? "(no options)" : c.args[0];
        name += c.io.closeOutput ? " >&-" : " >/dev/full";
        auto run = runSim(c.args, c.io);
        EXPECT_EQ(run.status, c.status) << name << ": " << run.err;
        // Exactly one newline means exactly one error line, however many writes failed.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << name << ": " << run.err;
        EXPECT_NE(run.err.find(std::string("zq7sim: error: standard output: cannot write (") +
                               c.reason + ")"),
                  std::string::npos)
                << name << ": " << run.err;
    }
    // With stdout closed, a file the program opens must not take its place and get the timeline.
    TempDir dir;
    // A newly opened file gets the lowest free descriptor. With standard output closed that is
    // number 1, so the SVG file could land there and receive the timeline text as well.
    auto run = runSim({"--svg", dir.file("out.svg")}, closed);
    // The timeline cannot be written, hence status 1, yet the SVG beside it must be complete.
    EXPECT_EQ(run.status, 1) << run.err;
    std::string svg = simtest::readFile(dir.file("out.svg"));
    EXPECT_TRUE(zq7io::isWholeSvg(svg));
    EXPECT_EQ(svg.find("time (s)"), std::string::npos);
}

// --version, --opt=value, "--" before a file that looks like an option, and the limits in --help.
TEST(CommandLine, followsTheUsualCommandLineConventions) {
    auto version = runSim({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zq7sim [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")))
            << version.out;

    TempDir dir;
    std::string svg = dir.file("run.svg");
    // Both options take their value after an equals sign, in the same argument; the scenario that
    // follows is then read as the file and not as a value.
    auto inlineValue = runSim({"--svg=" + svg, "--report-at=1", scenarioFile("low-opp.json")});
    EXPECT_EQ(inlineValue.status, 0) << inlineValue.err;
    EXPECT_TRUE(zq7io::isWholeSvg(simtest::readFile(svg)));

    std::string dashed = dir.write("-odd.json", simtest::readFile(scenarioFile("low-opp.json")));
    auto ended = runSim({"--show-scenario", "--", dashed});
    EXPECT_EQ(ended.status, 0) << ended.err;
    auto notEnded = runSim({"--show-scenario", "-odd"});
    EXPECT_EQ(notEnded.status, 2);
    EXPECT_NE(notEnded.err.find("unknown option -odd (see zq7sim --help)"), std::string::npos)
            << notEnded.err;

    // The limits as the readers hold them.
    auto number = [](double v) {
        std::ostringstream text;
        text << v;
        return text.str();
    };
    using namespace zq7tool;
    auto help = runSim({"--help"});
    // The expected texts are built from the constants of the readers, so changing a limit without
    // the help text following fails here. The longest duration is held in microseconds and divided
    // down to seconds.
    for (const std::string& limit :
         {std::string("--version"), std::string("after '='"),
          std::to_string(checkedjson::kMaxInputBytes) + " bytes",
          std::to_string(checkedjson::kMaxNesting) + " levels",
          "at most " + std::to_string(kMaxSessions),
          "at most " + std::to_string(kMaxDuration / kUsPerSecond) + " s",
          "at most " + std::to_string(kMaxFrames), "1 to " + std::to_string(kMaxBitrateKbps),
          "at most " + number(kMaxFrameKbits) + " per frame",
          number(kMinFps) + " to " + number(kMaxFps), "1.." + std::to_string(kMaxDimension),
          std::string("1 to 40 characters")}) {
        EXPECT_NE(help.out.find(limit), std::string::npos) << limit;
    }
}

// Names from the command line reach JSON and SVG as well-formed text, whatever their bytes.
TEST(CommandLine, namesThatAreNotTextStayWellFormedInJsonAndSvg) {
    TempDir dir;
    // The byte 0xff cannot occur in UTF-8 and 0x01 is a control character; the less-than sign and
    // the ampersand follow as characters that XML reserves.
    std::string scenario = dir.write(std::string("bad\xff\x01<&name.json"),
                                     simtest::readFile(scenarioFile("low-opp.json")));
    auto run = runSim({"--json", scenario});
    ASSERT_EQ(run.status, 0) << run.err;
    json document = json::parse(run.out);  // throws, failing the test, if not UTF-8 JSON
    auto text = runSim({scenario});
    EXPECT_NE(text.out.find("/bad\xff\\x01<&name.json, "), std::string::npos)
            << "the timeline escapes control characters";
    // The byte that is not UTF-8 comes back as U+FFFD, the three bytes ef bf bd. The control
    // character has to be escaped inside the JSON text, and parsing turns it into the byte 0x01
    // again.
    EXPECT_EQ(document["source"], dir.path() + "/bad\xef\xbf\xbd\x01<&name.json");

    std::string svg = dir.file("out.svg");
    // Without a name, the chart's title is the file's.
    std::string unnamed = simtest::readFile(scenarioFile("low-opp.json"));
    // Cuts out 24 characters: the 23 of the pair with its comma, and the one that follows. If the
    // shipped scenario is renamed, find gives npos and replace throws, which fails the test and
    // shows that this text needs updating.
    unnamed.replace(unnamed.find("\"name\": \"low-OPP rule\","), 24, "");
    // 0xc3 opens a two-byte UTF-8 sequence, but the next byte is an opening bracket and cannot
    // continue it. So 0xc3 alone is replaced with U+FFFD and the bracket survives. 0x1b is
    // replaced as well, since XML 1.0 has no way to write it, not even escaped.
    std::string file = dir.write(std::string("t\xc3\x28\x1b.json"), unnamed);
    run = runSim({file, "--svg", svg});
    ASSERT_EQ(run.status, 0) << run.err;
    auto check = runProgram("python3", {"-c", kSvgCheck, svg});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(json::parse(check.out)["title"],
              "zq7sim: " + dir.path() + "/t\xef\xbf\xbd(\xef\xbf\xbd.json");
}

}  // namespace
