// zq7sim's command line.

#include "reading/Options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zq7tool {

const char* helpText() {
    return R"(usage: zq7sim [options] [SCENARIO.json]
       zq7sim capabilities [options] [CAPABILITIES.json]   the codec limits a HAL declares,
                                  derived from what the VPU admits (zq7sim capabilities --help)

Plays codec sessions on the simulated VPU through libzq7_utils, as the HAL's component store and
codec components would, in virtual time, and shows what the library decides: registrations and
admissions (refusals are results, not errors), the VPU clock with its reason (the OPP row the
pixel load chose, the bitrate floor, whichever is higher), the bandwidth vote, idle sessions,
resets and recovery, and the resource report. Without SCENARIO.json it plays the built-in
scenario: 4K60 playback, 1080p30 camera recording and a video call on a two-core VPU, with an
idle gap, a bitrate change and one reset.

options:
  --json               write the run as one JSON document on stdout instead of the timeline
  --svg FILE           draw the voted clock and bandwidth over time, with the sessions as bars
  --trace FILE         record a Perfetto trace: the firmware's slices on the "PreProc",
                       "VCoreIdc1" and "VCoreIdc2" tracks of each session, the VPU clock and
                       bandwidth as counter tracks; open it in the Perfetto UI
  --report-at SECONDS  also write the resource report at this scenario time (repeatable); it
                       is always written at the end, before the last sessions stop
  --show-scenario      print the scenario as understood, in the scenario format, and stop
  -v, --verbose        raise the library's log level: its lines join the timeline (without -v:
                       warnings and errors; -v info, including the report on every refusal;
                       -vv and -vvv debug)
  -h, --help           this text

scenario file (JSON; // and /* */ comments allowed; times in seconds from the start):
  {
    "name": "text", "description": "text",                    optional
    "duration": 60,        optional; default the last stop or event
    "vpu": { "cores": 1,   1 or 2 (default 1)
             "dynamicClockScaling": false },  default: the platform's answer (false)
    "sessions": [ {
      "name": "playback",  unique, up to 40 characters
      "kind": "decoder",   decoder | encoder | secure-decoder
      "codec": "hevc",     h264 | hevc | vp9 | av1 (vp9 and av1 report pre-entropy cycles)
      "width": 3840, "height": 2160,     pixels, 1..8192
      "fps": 60,           frames per second, above 0, at most 960
      "bitrateKbps": 20000,
      "start": 0, "stop": 60,            stop after start
      "lowOpp": false,     the session's canUseLowOpp() answer (default false)
      "idle": [ { "from": 20, "to": 25 } ],               optional, in order, within the run
      "bitrateChanges": [ { "at": 30, "bitrateKbps": 8000 } ] } ],      optional, in order
    "events": [ { "at": 40, "type": "reset", "reason": "watchdog",     optional
                  "recoverAfter": 0.1 },   the sessions restart this long after the reset
                { "at": 50, "type": "report" } ]
  }
  Unknown keys, wrong types, values out of range, a stop before its start and unknown kinds,
  codecs or event types are errors.

model (see tools/scenarios/README.md):
  load (getPps)     width x height x the frame rate FrameRate measures from the session's
                    timestamps (the nominal rate until it has one); admission uses the nominal
  internal memory   ceil(width/16) x ceil(height/16) x 4
  bandwidth kbit/s  pixel rate x 8/1000 x bytes per pixel: decoders read 3.0 and write 1.5,
                    encoders read 3.75 and write 1.5; peak = 1.5 x average
  frames            a session keeps at most 4 frames on the VPU; each runs its VCore stage
                    (width x height / ppsPerCore of the clock's OPP row) and, for vp9 and av1,
                    the pre-processing stage (pre-entropy cycles at the clock)

exit status: 0 the scenario ran; 2 bad input or usage (one error line on stderr, no output
written); 1 an output file could not be written.
)";
}

unsigned logLevelFor(unsigned verbosity) {
    return verbosity >= 3 ? 4 : 1 + verbosity;
}

namespace {

bool parseSeconds(const char* text, SimTime& out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0 ||
        v > static_cast<double>(kMaxDuration / kUsPerSecond)) {
        return false;
    }
    out = static_cast<SimTime>(std::llround(v * kUsPerSecond));
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    Options result;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string("option ") + name + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && (arg == "-h" || arg == "--help")) {
            result.help = true;
        } else if (!endOfOptions && arg == "--json") {
            result.json = true;
        } else if (!endOfOptions && arg == "--show-scenario") {
            result.showScenario = true;
        } else if (!endOfOptions && (arg == "--trace" || arg == "--svg")) {
            const char* v = value(arg.c_str());
            if (v == nullptr) return false;
            if (*v == '\0') {
                error = "option " + arg + " needs a file name";
                return false;
            }
            (arg == "--trace" ? result.tracePath : result.svgPath) = v;
        } else if (!endOfOptions && arg == "--report-at") {
            const char* v = value("--report-at");
            if (v == nullptr) return false;
            SimTime t = 0;
            if (!parseSeconds(v, t)) {
                error = std::string("--report-at needs a time in seconds from 0 to ") +
                        std::to_string(kMaxDuration / kUsPerSecond) + ", got \"" + v + "\"";
                return false;
            }
            result.reportTimes.push_back(t);
        } else if (!endOfOptions && (arg == "--verbose")) {
            result.verbosity++;
        } else if (!endOfOptions && arg.size() >= 2 && arg[0] == '-' && arg[1] == 'v' &&
                   arg.find_first_not_of('v', 1) == std::string::npos) {
            result.verbosity += static_cast<unsigned>(arg.size() - 1);
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (result.scenarioPath.empty()) {
            result.scenarioPath = arg;
            if (arg.empty()) {
                error = "the scenario file name is empty";
                return false;
            }
        } else {
            error = "more than one scenario file: " + result.scenarioPath + " and " + arg;
            return false;
        }
    }
    if (!result.tracePath.empty() && result.tracePath == result.svgPath) {
        error = "--trace and --svg name the same file " + result.tracePath;
        return false;
    }
    options = std::move(result);
    return true;
}

}  // namespace zq7tool
