// `zq7sim logcat`: its command line, and the run from the log to the outputs.

#include "logcat/LogcatCommand.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>

#include "ZQ7Opp.h"
#include "capabilities/Capabilities.h"
#include "logcat/LogcatRebuild.h"
#include "logcat/LogcatWhatIf.h"
#include "model/Printable.h"
#include "reading/LogcatReader.h"
#include "reading/Options.h"
#include "writing/ExitStatus.h"
#include "writing/LogcatOutputs.h"
#include "writing/OutputFile.h"
#include "writing/Outputs.h"
#include "writing/TraceFile.h"

namespace zq7tool {
namespace {

const char* logcatHelp() {
    return R"(usage: zq7sim logcat [options] LOG

Reads a device's platform log and rebuilds, for every HAL process that wrote the library's
lines (tags ZQ7_ResourceManager and ZQ7_VpuInitializer, by their exact texts), what the VPU did
over time: each commit's load, core count, OPP row, clock and low-OPP choice, the bitrate
floor, the bandwidth votes, the live instances, registrations and admissions refused (the limit
and the totals against it), bring-ups, resets and the resource reports. What the log cannot
tell (its level was too low for a kind of line) is said.

LOG is `adb logcat` output in the threadtime format, with any of the modifiers year, epoch,
monotonic, UTC, zone, usec, nsec, uid; a bug report's text (its log sections); or a bug
report's zip. "-" reads standard input. Other tags, other processes and garbled lines are
skipped and counted.

options:
  --json                the timeline as one JSON document instead of the text
  --svg FILE            draw one process (--pid) as zq7sim draws a run: clock, bandwidth,
                        instances, refusals and resets
  --trace FILE          a Perfetto trace on the log's clock: per process ("pid N ...") counter
                        tracks of the clock, bandwidth, load, OPP row and bitrate floor, and
                        an instant per refusal, reset and report
  --pid N               the process --svg draws (default: the one with the most library lines)
  --cores N             what-if: the VPU's core count, 1 or 2
  --dynamic-clock-scaling on|off  what-if: the low-OPP rule on or off
  --capabilities FILE   what-if: the VPU of a capabilities file (zq7sim capabilities --help)
  -h, --help            this text
  --                    the end of the options: what follows is the log

With any what-if option, each logged clock vote's load is played through the library's manager
on that VPU (the rest as the file says, else 1 core, clock scaling off) and the outputs show the
clock and OPP row it would have chosen beside the device's, and which refusals would not have
happened.

exit status: 0 done; 1 an output could not be written; 2 bad input or usage (one error line on
stderr, no output written).
)";
}

// Sentinels tell an option left out from one given: -1 for the pid, 0 for the cores, -1 for clock
// scaling (where 0 means "off" was asked for) and an empty string for a path.
struct LogcatOptions {
    bool help = false;
    bool json = false;
    std::string logPath;
    std::string svgPath;
    std::string tracePath;
    std::string capabilitiesPath;
    int64_t pid = -1;
    uint32_t cores = 0;            // 0: not given
    int dynamicClockScaling = -1;  // -1: not given
};

// Fills `o` from the arguments one at a time and stops at the first fault, with its text in
// `error`. The checks that need several options together run after the loop, so the order on the
// command line does not matter to them.
bool parseLogcatOptions(int argc, const char* const* argv, LogcatOptions& o, std::string& error) {
    OptionScanner args(argc, argv);
    while (args.next()) {
        std::string v;
        if (!args.isOption()) {
            if (!args.onlyOperand(o.logPath, "log", error)) return false;
        } else if (args.is("-h") || args.is("--help")) {
            if (!args.flag(o.help, error)) return false;
        } else if (args.is("--json")) {
            if (!args.flag(o.json, error)) return false;
        } else if (args.is("--svg") || args.is("--trace")) {
            if (!args.value(args.is("--svg") ? o.svgPath : o.tracePath, error)) return false;
        } else if (args.is("--capabilities")) {
            if (!args.value(o.capabilitiesPath, error)) return false;
        } else if (args.is("--pid")) {
            if (!args.value(v, error, true)) return false;
            char* end = nullptr;
            const long long n = std::strtoll(v.c_str(), &end, 10);
            // The whole value must be digits up to its end: "12x" stops at the x and is refused. A
            // number too big for strtoll comes back as its largest value, which the INT32_MAX
            // bound refuses as well.
            if (v.empty() || *end != '\0' || n < 0 || n > INT32_MAX) {
                error = "--pid needs a process id, got \"" + printable(v) + "\"";
                return false;
            }
            o.pid = n;
        } else if (args.is("--cores")) {
            if (!args.value(v, error, true)) return false;
            // One character only, so "01" is refused. The test against '1' comes before the
            // subtraction, which therefore cannot go below zero and wrap when cast to unsigned.
            if (v.size() != 1 || v[0] < '1' || static_cast<uint32_t>(v[0] - '0') > kMaxCores) {
                error = "--cores needs a core count from 1 to " + std::to_string(kMaxCores) +
                        ", got \"" + printable(v) + "\"";
                return false;
            }
            o.cores = static_cast<uint32_t>(v[0] - '0');
        } else if (args.is("--dynamic-clock-scaling")) {
            if (!args.value(v, error, true)) return false;
            if (v != "on" && v != "off") {
                error = "--dynamic-clock-scaling needs on or off, got \"" + printable(v) + "\"";
                return false;
            }
            o.dynamicClockScaling = v == "on" ? 1 : 0;
        } else {
            error = args.unknown();
            return false;
        }
    }
    // Help is answered before the log is asked for, so `--help` alone is a valid command line.
    if (o.help) return true;
    if (o.logPath.empty()) {
        error = "no log given";
        return false;
    }
    // Standard output can carry one document only; a drawing or trace sent there would be mixed
    // with the JSON.
    if ((o.svgPath == "-" || o.tracePath == "-") && o.json) {
        error = "--json and an output \"-\" both ask for standard output; give one";
        return false;
    }
    // Standard input can be read to its end only once, so the second reader would find nothing.
    if (o.logPath == "-" && o.capabilitiesPath == "-") {
        error = "the log and --capabilities both read standard input; give one";
        return false;
    }
    return true;
}

// The what-if VPU's clock as a run's series: its clock at each of the device's votes, with the
// device's bandwidth (the cores do not change the sums).
RunResult whatIfRun(const LoggedProcess& p) {
    // Walks two time-ordered lists together. `at` is never set back, so each device sample is
    // passed once however many clocks there are.
    RunResult run;
    size_t at = 0;
    Bandwidth bandwidth;
    for (const WhatIfClock& k : p.whatIf.clocks) {
        // Takes the last device sample at or before the clock's time. With samples at 0 and 10 and
        // clocks at 5 and 10, the first clock gets the bandwidth of sample 0 and the second that
        // of sample 10. A clock before the first sample keeps the default bandwidth.
        while (at < p.run.series.size() && p.run.series[at].t <= k.t) {
            bandwidth = p.run.series[at++].bandwidth;
        }
        VpuSample s;
        s.t = k.t;
        s.up = true;
        s.clockHz = k.hz;
        s.bandwidth = bandwidth;
        run.series.push_back(s);
    }
    return run;
}

// Writes `path` ("-": standard output) as `write` makes it, never whole in memory: 0, or 1 with
// the error line.
template <typename Write>
int writeStreamed(const std::string& path, Write write) {
    StreamedFile file;
    std::string error;
    if (!file.open(path, error)) return badOutput(error);
    StreamedFileBuffer buffer(file);
    std::ostream out(&buffer);
    write(out);
    // Moves what the stream still holds into the buffer, which has to have everything before
    // finish() is called on it.
    out.flush();
    // The order matters: the buffer is finished first, and when that fails the file is not
    // committed.
    if (!buffer.finish(error) || !file.commit(error)) return badOutput(error);
    return 0;
}

}  // namespace

// Options and output paths are checked before the log is read, since a log can be long. Then the
// log is rebuilt, the what-if is played into it, and the trace, the drawing and the text or JSON
// are made from that one timeline.
int logcatCommand(int argc, char** argv) {
    LogcatOptions o;
    std::string error;
    if (!parseLogcatOptions(argc, argv, o, error)) {
        return badInput(error + " (see zq7sim logcat --help)");
    }
    if (o.help) return writeStandardOutput(logcatHelp());
    if (!o.svgPath.empty() && !o.tracePath.empty() && outputsCollide(o.svgPath, o.tracePath)) {
        return badInput(printable("--trace and --svg name the same file " + o.tracePath) +
                        " (see zq7sim logcat --help)");
    }
    for (const auto& [flag, path] :
         {std::pair{"--svg", &o.svgPath}, std::pair{"--trace", &o.tracePath}}) {
        if (path->empty()) continue;
        if (writesOverInput(*path, o.logPath)) {
            return badInput(printable(std::string(flag) + " " + *path +
                                      " would write over the log " + o.logPath));
        }
        if (!checkWritable(*path, error)) return badInput(error);
    }
    // Clock scaling counts as given from 0 up, so "--dynamic-clock-scaling off" alone also asks
    // for a what-if.
    const bool whatIf = o.cores != 0 || o.dynamicClockScaling >= 0 || !o.capabilitiesPath.empty();
    VpuConfig vpu;
    if (!o.capabilitiesPath.empty()) {
        CapabilityConfig config;
        if (!loadCapabilityFile(o.capabilitiesPath, config, error)) return badInput(error);
        vpu = config.vpu;
    }
    // Applied after the capabilities file, so the command line wins: a file with 2 cores and
    // "--cores 1" gives 1 core.
    if (o.cores != 0) vpu.cores = o.cores;
    if (o.dynamicClockScaling >= 0) vpu.dynamicClockScaling = o.dynamicClockScaling == 1;

    LogRebuilder rebuild;
    // The parser hands each line on as it reads, so the log's lines are not collected here first.
    // The callback holds a reference to `rebuild`, which must therefore be declared before the
    // parser and outlive it.
    LogcatParser parser([&rebuild](const LogLine& line) { rebuild.line(line); });
    if (!readLogcat(o.logPath, parser, error)) return badInput(error);
    LogTimeline log =
            rebuild.finish(o.logPath == "-" ? "standard input" : o.logPath, parser.counts());
    // Must come before the outputs, as they read each process's `whatIf`.
    if (whatIf) playWhatIf(log, vpu, o.capabilitiesPath);

    // An output that fails to be written sets this to 1 and the remaining outputs are still tried.
    int status = 0;
    if (!o.tracePath.empty()) {
        TraceFile trace;
        if (!trace.start(o.tracePath, error)) return badInput(error);
        for (size_t i = 0; i < log.processes.size(); ++i) {
            const LoggedProcess& p = log.processes[i];
            // A local of this turn of the loop, as its address is passed on below; a process
            // without a what-if passes null instead.
            const RunResult whatIfResult = p.whatIf.given ? whatIfRun(p) : RunResult{};
            // The process's start goes from microseconds to thousandths of them, 5 becoming 5000.
            // A start below zero is taken as 0, because the cast to unsigned would turn it into a
            // huge time.
            trace.addLoggedProcess({i, p.pid, "HAL process " + std::to_string(p.pid), p.run,
                                    p.whatIf.given ? &whatIfResult : nullptr,
                                    static_cast<uint64_t>(std::max<int64_t>(0, p.firstUs)) * 1000});
        }
        if (!trace.finish(Scenario{}, RunResult{}, 0, error)) status = badOutput(error);
    }
    if (!o.svgPath.empty()) {
        const LoggedProcess* drawn = nullptr;
        for (const LoggedProcess& p : log.processes) {
            // With a pid, the first process that has it is taken; the same pid can stand in
            // several segments of a log. Without one, the comparison is strict, so a tie goes to
            // the earlier process: of 5, 9 and 9 library lines the second process is drawn.
            if (o.pid >= 0 ? p.pid == o.pid
                           : drawn == nullptr || p.libraryLines > drawn->libraryLines) {
                drawn = &p;
                if (o.pid >= 0) break;
            }
        }
        // Still null when the log gave no process at all, or none with the pid asked for.
        if (drawn == nullptr) {
            return badInput(o.pid >= 0 ? "--pid " + std::to_string(o.pid) +
                                                 " wrote no library line in the log"
                                       : printable(log.source) + ": no library line to draw");
        }
        if (writeStreamed(o.svgPath, [&](std::ostream& out) { writeLogSvg(out, log, *drawn); }) !=
            0) {
            status = 1;
        }
    }
    // The text or JSON is left out when the drawing or the trace already went to standard output.
    if (!isStandardOutput(o.svgPath) && !isStandardOutput(o.tracePath)) {
        const int written = writeStreamed("-", [&](std::ostream& out) {
            if (o.json) {
                out << dumpJson(logToJson(log)) << "\n";
            } else {
                writeLogText(out, log);
            }
        });
        if (written != 0) status = 1;
    }
    return status;
}

}  // namespace zq7tool
