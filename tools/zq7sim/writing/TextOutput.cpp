// The readable timeline.

#include <algorithm>

#include "ZQ7Opp.h"
#include "model/Printable.h"
#include "writing/Figures.h"
#include "writing/Outputs.h"
#include "writing/Telling.h"

namespace zq7tool {
namespace {

// Right-aligned in `width`, and never touching the column before it.
std::string padLeft(const std::string& s, size_t width) {
    // A text that just fills the width gets the space too: six characters in a width of 6 come out
    // as seven, and the rest of that row moves right by one.
    return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

// Takes a double because a mean latency is seldom a whole number of microseconds; 16667 us becomes
// 16.667 ms.
std::string ms(double us) {
    return fixed(us / 1000.0, 3) + " ms";
}

}  // namespace

void writeText(std::ostream& out, const Scenario& scenario, const RunResult& result) {
    // The scenario's setting wins if it gives one; otherwise the library is asked for its own.
    bool dcs = scenario.vpu.dynamicClockScalingGiven ? scenario.vpu.dynamicClockScaling
                                                     : supportDynamicClockScaling();
    out << "zq7sim: " << (scenario.name.empty() ? "scenario" : scenario.name) << "\n";
    out << "  " << printable(scenario.source) << ", " << formatSeconds(scenario.duration)
        << " s, VPU with " << scenario.vpu.cores << (scenario.vpu.cores == 1 ? " core" : " cores")
        << ", dynamic clock scaling " << (dcs ? "enabled" : "disabled") << ", "
        << scenario.sessions.size() << " sessions\n\n";

    // The widths are measured in a first pass over the events, before any row is written. 7 is the
    // least width and 2 the gap: a longest name of 10 gives a column of 12.
    size_t whoWidth = 7;
    for (const auto& e : result.timeline) whoWidth = std::max(whoWidth, e.who.size());
    whoWidth += 2;
    const size_t timeWidth = 9;
    // Must match what the first line of an event puts before its text: time, two spaces, name.
    // With a name column of 12 that is 9 + 2 + 12 = 23 spaces.
    std::string indent(timeWidth + 2 + whoWidth, ' ');
    out << padLeft("time (s)", timeWidth) << "  " << pad("who", whoWidth) << "what\n";
    for (const auto& e : result.timeline) {
        const std::vector<std::string> lines = describe(e);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Only an event's first line carries time and name; its further lines line up under
            // the text.
            if (i == 0) {
                out << padLeft(formatSeconds(e.t), timeWidth) << "  " << pad(e.who, whoWidth);
            } else {
                out << indent;
            }
            out << lines[i] << "\n";
        }
    }

    out << "\nsessions\n";
    size_t nameWidth = 6;
    for (const auto& s : result.sessions) nameWidth = std::max(nameWidth, s.name.size());
    nameWidth += 2;
    // The widths here are repeated in the row loop below and have to change together with it.
    out << "  " << pad("name", nameWidth) << pad("outcome", 24) << padLeft("frames", 8)
        << padLeft("dropped", 9) << padLeft("lost", 6) << padLeft("skipped", 9)
        << padLeft("latency mean", 14) << padLeft("max", 12) << "\n";
    for (const auto& s : result.sessions) {
        // A refused session shows what refused it; an admitted one mentions resets only if it had
        // any, as in "ran, 2 resets".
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
        // Guards the division: a session without a finished frame, such as a refused one, leaves
        // both latency columns blank.
        if (s.framesDone != 0) {
            out << padLeft(ms(s.totalLatencyUs / static_cast<double>(s.framesDone)), 14)
                << padLeft(ms(static_cast<double>(s.maxLatencyUs)), 12);
        }
        out << "\n";
        // The full reason is too long for the outcome column, so it gets a line of its own,
        // starting under that column.
        if (!s.admitted) {
            out << "  " << std::string(nameWidth, ' ') << "at " << formatSeconds(s.refusedAt)
                << " s: " << s.refusal << "\n";
        }
    }
    const VpuTotals& v = result.vpu;
    // The singular is used for exactly 1, so a count of 0 reads "0 teardowns".
    out << "\nVPU: " << v.bringUps << (v.bringUps == 1 ? " bring-up, " : " bring-ups, ")
        << v.teardowns << (v.teardowns == 1 ? " teardown, " : " teardowns, ") << v.coredumps
        << (v.coredumps == 1 ? " coredump, " : " coredumps, ") << v.clockVotes << " clock votes, "
        << v.bandwidthVotes << " bandwidth votes, highest clock " << v.peakClockHz / 1000000
        << " MHz\n";
}

}  // namespace zq7tool
