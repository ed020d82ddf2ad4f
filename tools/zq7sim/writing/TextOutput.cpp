// The readable timeline.

#include <algorithm>
#include <sstream>

#include "ZQ7Opp.h"
#include "model/Printable.h"
#include "writing/Figures.h"
#include "writing/OutputParts.h"
#include "writing/Outputs.h"
#include "writing/Telling.h"

namespace zq7tool {
namespace {

// Right-aligned in `width`, and never touching the column before it.
std::string padLeft(const std::string& s, size_t width) {
    // With width 5, "abc" gets two spaces in front. Text that fills or exceeds the width gets one
    // space instead, so its row grows wider but two figures never run together.
    return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

std::string ms(double us) {
    return fixed(us / 1000.0, 3) + " ms";
}

// Shared by the heading, the time column and the indent of continuation lines; a width changed in
// only one of them would break the alignment.
constexpr size_t kTimeWidth = 9;

}  // namespace

namespace textparts {

// The minimum of 7 and the gap of 2 give 9 columns for short names; a 12-character session name
// gives 14.
size_t whoWidth(const Scenario& scenario) {
    // Every session's "starts" is in the timeline; the others ("VPU", "store", "log") are short.
    size_t width = 7;
    for (const auto& s : scenario.sessions) width = std::max(width, s.name.size());
    return width + 2;
}

std::string heading(const Scenario& scenario) {
    // A value given in the scenario wins, even when it is false; only without one is the library's
    // own default asked for.
    bool dcs = scenario.vpu.dynamicClockScalingGiven ? scenario.vpu.dynamicClockScaling
                                                     : supportDynamicClockScaling();
    std::ostringstream out;
    out << "zq7sim: " << (scenario.name.empty() ? "scenario" : scenario.name) << "\n";
    out << "  " << printable(scenario.source) << ", " << formatSeconds(scenario.duration)
        << " s, VPU with " << scenario.vpu.cores << (scenario.vpu.cores == 1 ? " core" : " cores")
        << ", dynamic clock scaling " << (dcs ? "enabled" : "disabled") << ", "
        << scenario.sessions.size() << " sessions\n\n";
    out << padLeft("time (s)", kTimeWidth) << "  " << pad("who", whoWidth(scenario)) << "what\n";
    return out.str();
}

std::string entry(const TimelineEvent& e, size_t whoWidth) {
    const std::vector<std::string> lines = describe(e);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            out += padLeft(formatSeconds(e.t), kTimeWidth) + "  " + pad(e.who, whoWidth);
        } else {
            // As wide as the time, the two spaces and the name column of the first line together,
            // so continuation text starts under "what". With a whoWidth of 9 that is 20 spaces.
            out += std::string(kTimeWidth + 2 + whoWidth, ' ');
        }
        out += lines[i] + "\n";
    }
    return out;
}

std::string closing(const RunResult& result) {
    std::ostringstream out;
    out << "\nsessions\n";
    // Starts at 6 so that the "name" heading fits even with no sessions or very short names; the 2
    // added below separates the columns.
    size_t nameWidth = 6;
    for (const auto& s : result.sessions) nameWidth = std::max(nameWidth, s.name.size());
    nameWidth += 2;
    out << "  " << pad("name", nameWidth) << pad("outcome", 24) << padLeft("frames", 8)
        << padLeft("dropped", 9) << padLeft("lost", 6) << padLeft("skipped", 9)
        << padLeft("latency mean", 14) << padLeft("max", 12) << "\n";
    for (const auto& s : result.sessions) {
        std::string outcome =
                s.admitted ? (s.resets != 0 ? "ran, " + std::to_string(s.resets) +
                                                      (s.resets == 1 ? " reset" : " resets")
                                            : "ran")
                           : "refused (" + s.refusedBy + ")";
        out << "  " << pad(s.name, nameWidth) << pad(outcome, 24)
            << padLeft(std::to_string(s.framesDone), 8)
            << padLeft(std::to_string(s.framesDropped), 9)
            << padLeft(std::to_string(s.framesLostInReset), 6)
            << padLeft(std::to_string(s.framesSkipped), 9);
        // A session that finished no frame has no mean, and this test also prevents a division by
        // zero. The two latency columns are the last of the row, so leaving them out shifts
        // nothing.
        if (s.framesDone != 0) {
            out << padLeft(ms(s.totalLatencyUs / static_cast<double>(s.framesDone)), 14)
                << padLeft(ms(static_cast<double>(s.maxLatencyUs)), 12);
        }
        out << "\n";
        // The refusal's time and reason go on a second line, indented to start under the outcome
        // column, since the reason can be far longer than any column.
        if (!s.admitted) {
            out << "  " << std::string(nameWidth, ' ') << "at " << formatSeconds(s.refusedAt)
                << " s: " << s.refusal << "\n";
        }
    }
    const VpuTotals& v = result.vpu;
    out << "\nVPU: " << v.bringUps << (v.bringUps == 1 ? " bring-up, " : " bring-ups, ")
        << v.teardowns << (v.teardowns == 1 ? " teardown, " : " teardowns, ") << v.coredumps
        << (v.coredumps == 1 ? " coredump, " : " coredumps, ") << v.clockVotes << " clock votes, "
        << v.bandwidthVotes << " bandwidth votes, highest clock " << v.peakClockHz / 1000000
        << " MHz\n";
    return out.str();
}

}  // namespace textparts

// The width is computed once from the scenario and passed to every entry; heading() derives its
// own from the same scenario, which keeps the title row and the entries aligned.
void writeText(std::ostream& out, const Scenario& scenario, const RunResult& result) {
    const size_t width = textparts::whoWidth(scenario);
    out << textparts::heading(scenario);
    for (const auto& e : result.timeline) out << textparts::entry(e, width);
    out << textparts::closing(result);
}

}  // namespace zq7tool
