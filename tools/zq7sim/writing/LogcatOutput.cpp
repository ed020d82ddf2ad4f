// The platform log's outputs: a run's library lines in logcat's format, and a log read back.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "model/Printable.h"
#include "writing/Figures.h"
#include "writing/LogcatOutputs.h"
#include "writing/OutputParts.h"
#include "writing/Outputs.h"
#include "writing/Telling.h"

namespace zq7tool {
namespace {

// 2000-01-01 00:00:00 UTC: a leap year, as the reader takes a year-less date.
constexpr time_t kRunEpoch = 946684800;

// Whole seconds move the calendar date and the remainder becomes the six-digit fraction: 61500000
// microseconds give "01-01 00:01:01.500000". gmtime_r keeps the result independent of the
// machine's time zone. `t` must not be negative, as the remainder would then carry a minus sign
// into the fraction.
std::string stampOf(SimTime t) {
    const time_t seconds = kRunEpoch + static_cast<time_t>(t / kUsPerSecond);
    struct tm tm = {};
    gmtime_r(&seconds, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%02d-%02d %02d:%02d:%02d.%06lld", tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(t % kUsPerSecond));
    return buffer;
}

// The format has room for one character, so an empty or longer priority is written as 'I'.
char priorityLetter(const std::string& priority) {
    return priority.size() == 1 ? priority[0] : 'I';
}

std::string relative(SimTime t) {
    return "+" + formatSeconds(t) + " s";
}

// Segment 0 goes unmentioned, so a log whose clock never went back reads "process 812", while a
// later segment reads "process 812 (segment 1)".
std::string processTitle(const LoggedProcess& p) {
    return "process " + std::to_string(p.pid) +
           (p.segment != 0 ? " (segment " + std::to_string(p.segment) + ")" : "");
}

// For example "2 cores, dynamic clock scaling off", followed by the source in brackets when there
// is one. writeLogText() and writeLogSvg() share it, so text and chart name the what-if alike.
std::string whatIfTitle(const WhatIf& w) {
    return std::to_string(w.cores) + (w.cores == 1 ? " core" : " cores") +
           ", dynamic clock scaling " + (w.dynamicClockScaling ? "on" : "off") +
           (w.vpuSource.empty() ? "" : " (" + printable(w.vpuSource) + ")");
}

}  // namespace

// The prefix is formatted once and repeated on each line, so the parts of a split message keep the
// same time, ids, priority and tag. An empty message still gives one line, and a message ending in
// a newline gives an empty last one.
std::string threadtimeLines(SimTime t, int pid, int tid, char priority, const std::string& tag,
                            const std::string& message) {
    // A stamp takes 21 characters and each id at most 11, so with the letter and the spaces the
    // prefix needs no more than 48. The tag has no such bound and is therefore added outside the
    // buffer.
    char prefix[96];
    std::snprintf(prefix, sizeof(prefix), "%s %5d %5d %c ", stampOf(t).c_str(), pid, tid, priority);
    std::string paddedTag = pad(tag, 8);
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t newline = message.find('\n', from);
        // On the last line `newline` is npos, and the count npos - from is still at least what
        // remains, so substr() stops at the end of the message. `from` can equal the message's
        // size after a final newline, which substr() accepts.
        out += prefix + paddedTag + ": " + message.substr(from, newline - from) + "\n";
        if (newline == std::string::npos) break;
        from = newline + 1;
    }
    return out;
}

// A run has no thread ids of its own here, so the process id fills both columns.
std::string asLogcat(const TimelineEvent& event, int pid) {
    const auto* line = std::get_if<LibraryLine>(&event.body);
    if (line == nullptr) return "";
    return threadtimeLines(event.t, pid, pid, priorityLetter(line->priority), line->tag,
                           line->message);
}

// Writes the counts of the whole log first, then a block for each process: its timeline, the live
// spans of its instances, what was not recognised and, if given, the what-if.
void writeLogText(std::ostream& out, const LogTimeline& log) {
    const LogReadCounts& c = log.counts;
    out << "zq7sim logcat: " << printable(log.source) << "\n";
    out << "  " << c.lines << " lines read: " << c.logLines << " in logcat's format";
    if (c.bugReport) out << " in " << c.sections << " log sections of a bug report";
    out << ", " << c.garbled << " garbled, " << c.cut << " cut (longer than 16384 bytes), "
        << c.markers << " buffer markers";
    if (c.bugReport) out << ", " << c.outsideLog << " outside the log sections";
    out << "\n  " << log.otherTagLines << " lines of other tags, " << log.otherProcessLines
        << " of them from processes that wrote no library line\n";
    if (c.clockBack != 0) {
        out << "  the log's clock went back " << c.clockBack
            << " times (a reboot or a clock set back): each starts a new segment\n";
    }
    if (c.yearTurns != 0) out << "  the year turned " << c.yearTurns << " times\n";
    if (log.processes.empty())
        out << "\nno line of the library (tags ZQ7_ResourceManager, "
               "ZQ7_VpuInitializer, ZQ7_Trace, FrameRate, "
               "ZQ7GraphicBufferLayout)\n";
    for (const LoggedProcess& p : log.processes) {
        out << "\n"
            << processTitle(p) << ", " << p.firstStamp << " to " << p.lastStamp << ": "
            << p.libraryLines << " library lines (" << p.recognisedLines << " recognised), "
            << p.otherTagLines << " of other tags; log level at least " << p.levelSeen << "\n";
        for (const TimelineEvent& e : p.run.timeline) {
            const std::vector<std::string> lines = describe(e);
            for (size_t i = 0; i < lines.size(); ++i) {
                // Only an event's first line carries the time and the kind. Further lines get
                // blanks of the same widths, 16 and 10, so that their text stays in the same
                // column.
                out << "  " << pad(i == 0 ? relative(e.t) : "", 16)
                    << pad(i == 0 ? kindOf(e) : "", 10) << lines[i] << "\n";
            }
        }
        for (const SessionOutcome& row : p.run.sessions) {
            if (!row.admitted) continue;  // a refusal's row; the timeline has it
            out << "  " << row.name << " live:";
            for (const Span& span : row.running) {
                out << " " << formatSeconds(span.first) << "-" << formatSeconds(span.second)
                    << " s";
            }
            out << "\n";
        }
        if (p.instancesNotDrawn != 0) {
            out << "  " << p.instancesNotDrawn << " more additions of other instances\n";
        }
        for (const std::string& u : p.unknowns) out << "  unknown: " << u << "\n";
        if (p.whatIf.given) {
            const WhatIf& w = p.whatIf;
            out << "  what-if, " << whatIfTitle(w) << ":\n";
            // Counts the votes whose clock would change. Equal ones are not listed but stay in the
            // total: with 5 votes of which 2 change, two lines are printed and the summary says "2
            // of 5".
            uint32_t differ = 0;
            for (const WhatIfClock& k : w.clocks) {
                if (k.hz == k.deviceHz) continue;
                ++differ;
                out << "    " << pad(relative(k.t), 16) << "device " << mhz(k.deviceHz) << " (row "
                    << k.deviceRow << "), would be " << mhz(k.hz) << " (row " << k.row
                    << (k.lowOpp ? ", low OPP" : "") << ")\n";
            }
            out << "    " << differ << " of " << w.clocks.size() << " clock votes would differ; "
                << w.refusalsAvoidedAt.size() << " of " << w.refusals
                << " refusals would not have happened (the registration and admission limits "
                   "do not depend on the cores or clock scaling)\n";
        }
    }
}

// Holds what the text output tells, with raw numbers in place of formatted ones. Processes keep
// the order they have in the log timeline.
nlohmann::json logToJson(const LogTimeline& log) {
    using nlohmann::json;
    const LogReadCounts& c = log.counts;
    json processes = json::array();
    for (const LoggedProcess& p : log.processes) {
        json timeline = json::array();
        for (const TimelineEvent& e : p.run.timeline) {
            // `e.t` counts from the process's first line, so adding `firstUs` gives the time on
            // the log's own clock: 5000000 + 250000 is 5250000. "t" is in seconds, "logTimeUs" in
            // microseconds.
            json entry = {{"t", static_cast<double>(e.t) / kUsPerSecond},
                          {"logTimeUs", p.firstUs + e.t},
                          {"what", kindOf(e)}};
            // The facts are merged last, so a fact named like one of the three keys above would
            // replace it. This is the reverse of jsonparts::entry().
            entry.update(factsOf(e));
            timeline.push_back(entry);
        }
        json series = json::array();
        for (const VpuSample& s : p.run.series) series.push_back(jsonparts::seriesEntry(s));
        json instances = json::array();
        for (const SessionOutcome& row : p.run.sessions) {
            // A refused session never ran and has no live spans; its refusal is in the timeline.
            if (!row.admitted) continue;
            json spans = json::array();
            for (const Span& span : row.running) {
                spans.push_back({static_cast<double>(span.first) / kUsPerSecond,
                                 static_cast<double>(span.second) / kUsPerSecond});
            }
            instances.push_back({{"name", row.name}, {"live", spans}});
        }
        json entry = {{"pid", p.pid},
                      {"segment", p.segment},
                      {"first", p.firstStamp},
                      {"last", p.lastStamp},
                      {"firstLogTimeUs", p.firstUs},
                      {"libraryLines", p.libraryLines},
                      {"recognisedLines", p.recognisedLines},
                      {"otherTagLines", p.otherTagLines},
                      {"logLevelAtLeast", p.levelSeen},
                      {"timeline", timeline},
                      {"vpu", series},
                      {"instances", instances},
                      {"unknown", p.unknowns}};
        // The key is absent when no what-if was asked for, so a reader tests for "whatIf" itself.
        if (p.whatIf.given) {
            json clocks = json::array();
            // Unlike the text output, this lists the unchanged votes too; a reader finds the
            // differences by comparing "deviceClockHz" with "clockHz".
            for (const WhatIfClock& k : p.whatIf.clocks) {
                clocks.push_back({{"t", static_cast<double>(k.t) / kUsPerSecond},
                                  {"deviceClockHz", k.deviceHz},
                                  {"deviceRow", k.deviceRow},
                                  {"clockHz", k.hz},
                                  {"row", k.row},
                                  {"lowOpp", k.lowOpp}});
            }
            entry["whatIf"] = {{"cores", p.whatIf.cores},
                               {"dynamicClockScaling", p.whatIf.dynamicClockScaling},
                               {"capabilities", p.whatIf.vpuSource},
                               {"clocks", clocks},
                               {"refusals", p.whatIf.refusals},
                               {"refusalsAvoided", p.whatIf.refusalsAvoidedAt.size()}};
        }
        processes.push_back(entry);
    }
    return {{"source", log.source},
            {"lines", c.lines},
            {"logLines", c.logLines},
            {"garbled", c.garbled},
            {"cut", c.cut},
            {"markers", c.markers},
            {"bugReport", c.bugReport},
            {"outsideLogSections", c.outsideLog},
            {"clockWentBack", c.clockBack},
            {"yearTurns", c.yearTurns},
            {"otherTagLines", log.otherTagLines},
            {"otherProcessLines", log.otherProcessLines},
            {"processes", processes}};
}

void writeLogSvg(std::ostream& out, const LogTimeline& log, const LoggedProcess& process) {
    // The process as a run of a scenario: its instances and refusals as the sessions, its
    // resets as the scenario's.
    Scenario scenario;
    scenario.source = log.source;
    scenario.name =
            printable(log.source) + ", " + processTitle(process) + " from " + process.firstStamp;
    // A process whose lines all bear one time spans 0 microseconds; the chart then gets a duration
    // of 1 and not 0. The template argument is spelled out because the literal 1 is an int.
    scenario.duration = std::max<SimTime>(1, process.lastUs - process.firstUs);
    // Only resets are copied into the scenario. The check with holds_alternative comes first, so
    // the std::get below cannot throw.
    for (const TimelineEvent& e : process.run.timeline) {
        if (!std::holds_alternative<ResetTriggered>(e.body)) continue;
        TimedEvent reset;
        reset.at = e.t;
        reset.type = EventType::Reset;
        reset.reason = std::get<ResetTriggered>(e.body).vpuUp ? "Trigger SSR" : "without a VPU up";
        scenario.events.push_back(reset);
    }
    // Without a what-if the chart gets no overlay argument, and it is drawn from the device's run
    // alone.
    if (!process.whatIf.given) {
        writeSvg(out, scenario, process.run);
        return;
    }
    SvgWhatIf whatIf;
    whatIf.title = whatIfTitle(process.whatIf);
    // Every vote is passed on, changed or not, so the overlay has a clock for each one and not
    // just for those that differ.
    for (const WhatIfClock& k : process.whatIf.clocks) whatIf.clockHz.push_back({k.t, k.hz});
    whatIf.refusalsAvoidedAt = process.whatIf.refusalsAvoidedAt;
    writeSvg(out, scenario, process.run, &whatIf);
}

}  // namespace zq7tool
