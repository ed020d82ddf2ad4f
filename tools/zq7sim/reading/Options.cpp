// zq7sim's command line.

#include "reading/Options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zq7tool {

// Its limits are the readers' constants written out; the command-line tests hold the two
// together.
const char* helpText() {
    // One raw string literal: line breaks and indentation print as typed and quotes need no
    // escaping, but a closing parenthesis followed directly by a double quote would end it early.
    // Nothing derives the text from parseOptions(), so an option added there needs its line here
    // by hand.
    return R"(usage: zq7sim [options] [SCENARIO.json]
       zq7sim capabilities [options] [CAPABILITIES.json]   the codec limits a HAL declares,
                                  derived from what the VPU admits (zq7sim capabilities --help)
       zq7sim logcat [options] LOG                          a device's log read back as the
                                  VPU's timeline, and a what-if (zq7sim logcat --help)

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
  --logcat FILE        write every library line of the run as `adb logcat -v threadtime -v usec`
                       does, on the scenario's time from 01-01 00:00:00 (the level as -v
                       sets it); `zq7sim logcat FILE` reads it back
  --report-at SECONDS  also write the resource report at this scenario time (repeatable); it
                       is always written at the end, before the last sessions stop
  --show-scenario      print the scenario as understood, in the scenario format, and stop
  -v, --verbose        raise the library's log level: its lines join the timeline (without -v:
                       warnings and errors; -v info, including the report on every refusal;
                       -vv and -vvv debug)
  -h, --help           this text
  --version            the project version this zq7sim was built from
  --                   the end of the options: what follows is the scenario file
  An option's value may follow as the next argument or after '=' (--svg=run.svg). A scenario
  file "-" is read from standard input; an output FILE "-" is standard output (the timeline is
  then not written). An output that exists is replaced only once it is complete (a symbolic
  link is followed and stays); a FIFO or character device is written as a stream; a directory,
  the scenario file, or one file named by both outputs, is refused.

scenario file (JSON; // and /* */ comments allowed; times in seconds from the start):
  {
    "name": "text", "description": "text",                    optional
    "duration": 60,        optional; default the last stop or event
    "vpu": { "cores": 1,   1 or 2 (default 1)
             "dynamicClockScaling": false },  default: the platform's answer (false)
    "sessions": [ {
      "name": "playback",  unique, 1 to 40 characters
      "kind": "decoder",   decoder | encoder | secure-decoder
      "codec": "hevc",     h264 | hevc | vp9 | av1 (vp9 and av1 report pre-entropy cycles)
      "width": 3840, "height": 2160,     pixels, 1..8192
      "fps": 60,           frames per second, 0.1 to 960
      "bitrateKbps": 20000,            1 to 800000, and at most 800000 per frame (x fps)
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

limits (of the scenario and capabilities files):
  file size            at most 1048576 bytes (1 MiB)
  nesting              at most 32 levels of objects and arrays
  sessions             at most 256 in a scenario
  duration             at most 1800 s (every time in a scenario, and --report-at)
  frames               at most 5000000 over all sessions (fps x run time)
  names                session names 1 to 40 characters, scenario names up to 80, reasons up
                       to 200, descriptions up to 2000; no control characters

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
    // Counts 0, 1 and 2 give levels 1, 2 and 3; from 3 on the level stays at 4. Testing the large
    // counts first also keeps 1 + verbosity from wrapping around.
    return verbosity >= 3 ? 4 : 1 + verbosity;
}

// Keeps the argv pointer without copying the strings, so the array must outlive the scanner.
// Nothing is read until next(); before that, name() is empty.
OptionScanner::OptionScanner(int argc, const char* const* argv, int first)
    : mArgc(argc), mArgv(argv), mNext(first) {}

// Loads one argument into mName, mIsOption and the inline value, which the other methods then
// read. mNext already points past that argument on return, and value() relies on this to find a
// separate value.
bool OptionScanner::next() {
    while (mNext < mArgc) {
        std::string arg = mArgv[mNext++];
        // Without this reset, a "--json" after "--svg=a" would still carry the value "a" and
        // noValue() would refuse it.
        mHasInlineValue = false;
        mInlineValue.clear();
        // Only the first "--" is the marker, and it is skipped instead of returned. A second one
        // comes out as an ordinary operand, and a marker at the very end lets the loop run out and
        // return false.
        if (!mEndOfOptions && arg == "--") {
            mEndOfOptions = true;
            continue;
        }
        // The size test makes "-" an operand and keeps arg[1] below within the text. An empty
        // argument also counts as an operand; onlyOperand() refuses it.
        mIsOption = !mEndOfOptions && arg.size() > 1 && arg[0] == '-';
        size_t equals = arg.find('=');
        // Only long options are split, at the first '=': "--svg=a=b.svg" gives the name "--svg"
        // and the value "a=b.svg". "-v=2" stays whole, so parseOptions() reports it as unknown,
        // and an operand such as "a=b.json" keeps its full name.
        if (mIsOption && arg[1] == '-' && equals != std::string::npos) {
            mInlineValue = arg.substr(equals + 1);
            // Kept apart from the text so that "--svg=" counts as a value given but empty, and
            // value() does not take the next argument in its place.
            mHasInlineValue = true;
            arg.resize(equals);
        }
        mName = arg;
        return true;
    }
    return false;
}

// Call it once per option: a separate value is consumed by moving mNext on, so a second call would
// swallow a further argument.
bool OptionScanner::value(std::string& out, std::string& error, bool allowEmpty) {
    if (mHasInlineValue) {
        out = mInlineValue;
    } else if (mNext < mArgc) {
        // Taken whatever it looks like: "--svg --json" names a file "--json", and a "--" in this
        // place is a value that does not end the options.
        out = mArgv[mNext++];
    } else {
        error = "option " + mName + " needs a value";
        return false;
    }
    // `out` has already been overwritten when this refuses, so a caller must not use it after
    // false.
    if (!allowEmpty && out.empty()) {
        error = "option " + mName + " needs a value, got an empty one";
        return false;
    }
    return true;
}

bool OptionScanner::noValue(std::string& error) const {
    // Tests the flag, not the text, so "--json=" is refused as well.
    if (!mHasInlineValue) return true;
    error = "option " + mName + " takes no value, got \"" + mInlineValue + "\"";
    return false;
}

bool OptionScanner::flag(bool& out, std::string& error) const {
    if (!noValue(error)) return false;
    // Set only after the check and never cleared, so repeating a flag changes nothing.
    out = true;
    return true;
}

// `path` itself is the memory of an earlier operand: it must start empty and be the same string on
// each call. The caller has to test isOption() first, as this does not.
bool OptionScanner::onlyOperand(std::string& path, const char* what, std::string& error) const {
    if (mName.empty()) {
        error = std::string("the ") + what + " file name is empty";
        return false;
    }
    // An empty name is refused above, so a path set is a file given.
    if (!path.empty()) {
        error = std::string("more than one ") + what + " file: " + path + " and " + mName;
        return false;
    }
    path = mName;
    return true;
}

std::string OptionScanner::unknown() const {
    // next() has cut off any inline value, so "--foo=1" is reported as "--foo".
    return "unknown option " + mName;
}

const char* versionText() {
    // The literals are joined at compile time, so ZQ7_PROJECT_VERSION must expand to a string
    // literal. The newline is part of the text.
    return "zq7sim " ZQ7_PROJECT_VERSION "\n";
}

namespace {

bool parseSeconds(const std::string& text, SimTime& out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // In order: no number at all (also the empty text), something left after it as in "5s", then
    // "inf" and "nan", which strtod accepts. The finite test is needed because NaN would pass both
    // range comparisons.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 ||
        v > static_cast<double>(kMaxDuration / kUsPerSecond)) {
        return false;
    }
    // Rounded, because the product of a decimal fraction can land just below the whole number and
    // a plain cast would lose one unit. The range check above keeps the value small enough for
    // llround.
    out = static_cast<SimTime>(std::llround(v * kUsPerSecond));
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    // Everything is collected here and moved out only at the end, so `options` is untouched on
    // failure. --help and --version do not stop the loop: a bad option after them still fails.
    Options result;
    OptionScanner args(argc, argv);
    while (args.next()) {
        // Refers to the scanner's own name, which value() leaves alone, so it can still be
        // compared after a value was read; the next step of the loop changes it.
        const std::string& arg = args.name();
        if (!args.isOption()) {
            if (!args.onlyOperand(result.scenarioPath, "scenario", error)) return false;
        } else if (args.is("-h") || args.is("--help")) {
            if (!args.flag(result.help, error)) return false;
        } else if (args.is("--version")) {
            if (!args.flag(result.version, error)) return false;
        } else if (args.is("--json")) {
            if (!args.flag(result.json, error)) return false;
        } else if (args.is("--show-scenario")) {
            if (!args.flag(result.showScenario, error)) return false;
        } else if (args.is("--trace") || args.is("--svg")) {
            // Shared by both options; a repeated one replaces the earlier path.
            std::string v;
            if (!args.value(v, error)) return false;
            (arg == "--trace" ? result.tracePath : result.svgPath) = v;
        } else if (args.is("--logcat")) {
            if (!args.value(result.logcatPath, error)) return false;
        } else if (args.is("--report-at")) {
            std::string v;
            if (!args.value(v, error)) return false;
            SimTime t = 0;
            if (!parseSeconds(v, t)) {
                error = std::string("--report-at needs a time in seconds from 0 to ") +
                        std::to_string(kMaxDuration / kUsPerSecond) + ", got \"" + v + "\"";
                return false;
            }
            // Each use adds a time, in command-line order, with duplicates kept.
            result.reportTimes.push_back(t);
        } else if (args.is("--verbose")) {
            if (!args.noValue(error)) return false;
            // Adds to the same count as -v: "--verbose -vv" gives 3.
            result.verbosity++;
        } else if (arg.size() >= 2 && arg[1] == 'v' &&
                   arg.find_first_not_of('v', 1) == std::string::npos) {
            // The test above admits only '-' followed by nothing but 'v', so the length less the
            // dash is the count: "-vvv" adds 3. "-vx" falls through to the error below.
            result.verbosity += static_cast<unsigned>(arg.size() - 1);
        } else {
            error = args.unknown();
            return false;
        }
    }
    options = std::move(result);
    return true;
}

}  // namespace zq7tool
