// The run as a chart: the voted clock and bandwidth over time, the sessions as bars.

#include <algorithm>
#include <cmath>
#include <sstream>
#include <variant>

#include "ZQ7Opp.h"
#include "writing/Figures.h"
#include "writing/Outputs.h"
#include "writing/Telling.h"

namespace zq7tool {

namespace {

// The length of the well-formed UTF-8 sequence at `s[i]` and its code point, or 0 when the
// bytes there are not one (a stray continuation, an overlong form, a surrogate, past U+10FFFF,
// cut short).
size_t utf8Sequence(const std::string& s, size_t i, char32_t& codePoint) {
    // Bytes are read as unsigned because plain char may be signed, and a lead byte such as 0xe2
    // would then be negative and pass the test for ASCII below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        codePoint = b;
        return 1;
    }
    // The lead byte alone gives the length. A continuation byte (0x80 to 0xbf) gets 0 and is
    // refused on the next line, while 0xc0 and 0xc1 pass as length 2 and are caught later by
    // kLeast. The size check must come before the loop, which reads up to s[i + length - 1].
    size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
    if (length == 0 || b > 0xf4 || i + length > s.size()) return 0;
    // The shift leaves just the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three,
    // 0x07 for four. Each continuation then adds six bits, so E2 82 AC goes 0x2, 0x82, 0x20ac.
    char32_t cp = b & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    // The least code point that needs each length, indexed by the length; entries 0 and 1 just
    // fill the places, as ASCII has returned by now. C0 80 decodes to 0, below 0x80, and so is
    // refused as overlong. F4 90 80 80 gives 0x110000, which only the upper bound stops.
    static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    codePoint = cp;
    return length;
}

// XML 1.0 has no way to write the other C0 controls, or U+FFFE and U+FFFF.
bool xmlCanCarry(char32_t cp) {
    return (cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r') && cp != 0xfffe && cp != 0xffff;
}

}  // namespace

std::u32string codePoints(const std::string& text, CodePoints which) {
    std::u32string out;
    out.reserve(text.size());
    // The loop has no step of its own: i moves by n at the end, and n is at least 1 there, so it
    // ends on any input.
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t n = utf8Sequence(text, i, cp);
        if (n == 0) {
            cp = kReplacementCharacter;
            // Only one byte is skipped, so that a good character right after a broken sequence is
            // kept: E2 82 41 gives two U+FFFD and then "A".
            n = 1;
        } else if (which == CodePoints::XmlCharacters && !xmlCanCarry(cp)) {
            // Here n keeps the full length of the sequence, so a well-formed character that XML
            // cannot carry becomes one U+FFFD and not one for each byte.
            cp = kReplacementCharacter;
        }
        out += cp;
        i += n;
    }
    return out;
}

// The inverse of utf8Sequence(): the highest bits go into the lead byte, then six bits into each
// continuation, so U+20AC becomes E2 82 AC. The range is not checked here; what codePoints()
// returns is within it.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Both kinds of quote are replaced too, so the result fits an attribute value as well as element
// text. Pass raw text, once: a second pass would turn "&amp;" into "&amp;amp;".
std::string escapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : codePoints(text, CodePoints::XmlCharacters)) {
        switch (cp) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                appendUtf8(out, cp);
        }
    }
    return out;
}

namespace {

// Lengths are in the units of the SVG's viewBox. The margins leave 1000 - 150 - 30 = 820 units for
// the time span.
constexpr double kWidth = 1000;
constexpr double kLeft = 150;  // room for session names and axis labels
constexpr double kRight = 30;
constexpr double kPanelHeight = 170;
constexpr double kRowHeight = 22;
constexpr const char* kWhatIfColour = "#8e24aa";

// A round step for about `ticks` divisions of `range`.
double niceStep(double range, int ticks) {
    // The raw step is rounded up to 1, 2, 5 or 10 times a power of ten: a range of 30 in 10 ticks
    // gives 3, magnitude 1, step 5. The range must be above zero, since log10(0) has no finite
    // value; Layout's least duration and the 1 that maxBw starts from see to that.
    double raw = range / ticks;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * magnitude) return m * magnitude;
    }
    return 10 * magnitude;
}

// Maps simulated time to a horizontal position that all panels share: 0 falls at 150, the full
// duration at 970, a quarter of it at 150 + 820 / 4 = 355. Nothing is clamped, so a time past the
// duration lands right of the plot.
struct Frame {
    double duration;  // s
    double x(SimTime t) const {
        return kLeft +
               (kWidth - kLeft - kRight) * (static_cast<double>(t) / kUsPerSecond) / duration;
    }
};

// A step line through (t, value) samples, held until the end.
std::string stepPoints(const std::vector<std::pair<SimTime, double>>& samples, SimTime end,
                       const Frame& frame, double top, double height, double max) {
    std::ostringstream points;
    double lastY = top + height;
    // SVG's y grows downwards, so a value is taken off the panel's bottom edge. Values above max
    // are drawn flat along the top edge; max must not be zero.
    auto y = [&](double v) { return top + height - height * std::min(v, max) / max; };
    for (size_t i = 0; i < samples.size(); ++i) {
        double x = frame.x(samples[i].first);
        // Each later sample first carries the old height to its own x and then jumps there, which
        // makes steps and not slopes. Samples must come in time order or the line runs backwards.
        if (i != 0) points << svgNumber(x) << "," << svgNumber(lastY) << " ";
        lastY = y(samples[i].second);
        points << svgNumber(x) << "," << svgNumber(lastY) << " ";
    }
    // The last value is held to the end. Without samples this is the only point, on the baseline,
    // and no line shows.
    points << svgNumber(frame.x(end)) << "," << svgNumber(lastY);
    return points.str();
}

// Where the panels sit, from the scenario and the number of sessions.
struct Layout {
    // The constructor sets the frame with at least 1e-6 s, because Frame::x() divides by the
    // duration and a scenario of length zero would otherwise break every coordinate.
    Frame frame;
    double clockTop = 50;
    double bwTop = 0;
    double barsTop = 0;
    double height = 0;
    double axisY = 0;

    Layout(const Scenario& scenario, size_t sessions)
        : frame{std::max(1e-6, static_cast<double>(scenario.duration) / kUsPerSecond)} {
        // Each top is built on the one before, so the order matters: 50 + 170 + 40 = 260 for the
        // bandwidth, 470 for the bars. Three sessions then give a height of 470 + 66 + 50 = 586
        // and an axis at 556, with room under it for the tick labels.
        bwTop = clockTop + kPanelHeight + 40;
        barsTop = bwTop + kPanelHeight + 40;
        height = barsTop + kRowHeight * sessions + 50;
        axisY = height - 30;
    }
};

void writeHeader(std::ostream& out, const Scenario& scenario, const Layout& at) {
    // Opens the svg element that writeSvg() closes at its end.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svgNumber(kWidth)
        << "\" height=\"" << svgNumber(at.height) << "\" viewBox=\"0 0 " << svgNumber(kWidth) << " "
        << svgNumber(at.height) << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    std::string title = scenario.name.empty() ? scenario.source : scenario.name;
    out << "<title>zq7sim: " << escapeXml(title) << "</title>\n";
    // SVG paints in document order, so the white background has to come before everything else
    // that is drawn.
    out << "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"10\" y=\"24\" font-size=\"16\">" << escapeXml(title) << "</text>\n";
}

// Time grid and axis.
void writeTimeAxis(std::ostream& out, const Layout& at) {
    double step = niceStep(at.frame.duration, 10);
    out << "<g id=\"time-axis\" stroke=\"#ddd\">\n";
    // Adding the step again and again gathers rounding error; the small tolerance keeps the last
    // grid line when t ends a hair above the duration. It is well below the smallest step possible
    // here, about 1e-7 s.
    for (double t = 0; t <= at.frame.duration + 1e-9; t += step) {
        // Rounded and not cut off, since a product a hair below a whole count would otherwise lose
        // one unit.
        double x = at.frame.x(static_cast<SimTime>(std::llround(t * kUsPerSecond)));
        out << "<line x1=\"" << svgNumber(x) << "\" y1=\"" << svgNumber(at.clockTop) << "\" x2=\""
            << svgNumber(x) << "\" y2=\"" << svgNumber(at.axisY) << "\"/>\n";
        // The label would inherit the group's grey stroke and look outlined, hence stroke none.
        out << "<text x=\"" << svgNumber(x) << "\" y=\"" << svgNumber(at.axisY + 16)
            << "\" text-anchor=\"middle\" stroke=\"none\" fill=\"black\">" << t << " s</text>\n";
    }
    out << "</g>\n";
}

// A mark on every clock vote, whose tooltip is the manager's reason, as the timeline words it.
void writeClockReasons(std::ostream& out, const RunResult& result, const Layout& at,
                       double maxClock) {
    out << "<g id=\"clock-why\" fill=\"#1565c0\">\n";
    for (const TimelineEvent& e : result.timeline) {
        const auto* vote = std::get_if<ClockVote>(&e.body);
        if (vote == nullptr) continue;
        // Clamped like the values in stepPoints(), with the same scale, so that a mark above the
        // scale stays on the panel's top edge with the line.
        double mhz = std::min(vote->why.clockHz / 1e6, maxClock);
        double y = at.clockTop + kPanelHeight - kPanelHeight * mhz / maxClock;
        std::string tip;
        // The lines are joined with newlines, which escapeXml() lets through, so the tooltip keeps
        // its line breaks.
        for (const std::string& line : describe(e)) tip += (tip.empty() ? "" : "\n") + line;
        out << "<circle class=\"clock-vote\" cx=\"" << svgNumber(at.frame.x(e.t)) << "\" cy=\""
            << svgNumber(y) << "\" r=\"2.5\"><title>" << formatSeconds(e.t)
            << " s: " << escapeXml(tip) << "</title></circle>\n";
    }
    out << "</g>\n";
}

// Clock panel, with the OPP rows as reference lines and the reason of every vote, and the
// what-if's clock over it.
void writeClockPanel(std::ostream& out, const Scenario& scenario, const RunResult& result,
                     const SvgWhatIf* whatIf, const Layout& at) {
    const auto& table = getOppTable();
    // The scale is in MHz and rests on the table having rows with the fastest one last. The factor
    // 1.1 leaves headroom: the top row is drawn 170 / 1.1, about 154.5 units, above the baseline.
    double maxClock = table.back().clockRate / 1e6 * 1.1;
    out << "<g id=\"clock\">\n<text x=\"10\" y=\"" << svgNumber(at.clockTop - 8)
        << "\">VPU clock (MHz), as the driver accepted it";
    // This is still inside the caption's text element, so the legend must be written before that
    // element is closed.
    if (whatIf != nullptr) {
        out << "; <tspan id=\"what-if-legend\" fill=\"" << kWhatIfColour << "\">dashed: what-if, "
            << escapeXml(whatIf->title) << "</tspan>";
    }
    out << "</text>\n";
    for (size_t i = 0; i < table.size(); ++i) {
        double mhz = table[i].clockRate / 1e6;
        double y = at.clockTop + kPanelHeight - kPanelHeight * mhz / maxClock;
        out << "<line class=\"opp-row\" x1=\"" << svgNumber(kLeft) << "\" y1=\"" << svgNumber(y)
            << "\" x2=\"" << svgNumber(kWidth - kRight) << "\" y2=\"" << svgNumber(y)
            << "\" stroke=\"#bbb\" stroke-dasharray=\"4 3\"/>\n";
        out << "<text x=\"" << svgNumber(kLeft - 6) << "\" y=\"" << svgNumber(y + 4)
            << "\" text-anchor=\"end\">row " << i << ": " << mhz << "</text>\n";
    }
    out << "<text x=\"" << svgNumber(kLeft - 6) << "\" y=\""
        << svgNumber(at.clockTop + kPanelHeight + 4) << "\" text-anchor=\"end\">0 (down)</text>\n";
    std::vector<std::pair<SimTime, double>> clock;
    for (const auto& s : result.series) clock.push_back({s.t, s.clockHz / 1e6});
    out << "<polyline id=\"clock-line\" fill=\"none\" stroke=\"#1565c0\" stroke-width=\"2\" "
           "points=\""
        << stepPoints(clock, scenario.duration, at.frame, at.clockTop, kPanelHeight, maxClock)
        << "\"/>\n";
    if (whatIf != nullptr) {
        // The what-if uses the run's scale, so the two lines can be compared directly, and it
        // comes second so that its dashes lie over the run's line. A clock above that scale is
        // drawn flat at the top.
        std::vector<std::pair<SimTime, double>> whatIfClock;
        for (const auto& [t, hz] : whatIf->clockHz) whatIfClock.push_back({t, hz / 1e6});
        out << "<polyline id=\"what-if-clock-line\" fill=\"none\" stroke=\"" << kWhatIfColour
            << "\" stroke-width=\"2\" stroke-dasharray=\"6 3\" points=\""
            << stepPoints(whatIfClock, scenario.duration, at.frame, at.clockTop, kPanelHeight,
                          maxClock)
            << "\"/>\n";
    }
    // The marks come after both lines so that they lie on top, where the pointer can reach their
    // tooltips.
    writeClockReasons(out, result, at, maxClock);
    out << "</g>\n";
}

// Bandwidth panel.
void writeBandwidthPanel(std::ostream& out, const Scenario& scenario, const RunResult& result,
                         const Layout& at) {
    // Starting from 1 keeps the scale above zero when there are no samples or every vote is zero;
    // niceStep() and the divisions by bwTopValue need that. Only the peaks are looked at, so an
    // average above all of them would be cut at the top edge.
    double maxBw = 1;
    for (const auto& s : result.series) {
        maxBw = std::max({maxBw, s.bandwidth.readPeakKbps / 1e6, s.bandwidth.writePeakKbps / 1e6});
    }
    double bwStep = niceStep(maxBw, 4);
    // Rounded up to a whole number of steps so that the highest grid line is the panel's top edge:
    // a peak of 7 gives step 2 and a top of 8.
    double bwTopValue = std::ceil(maxBw / bwStep) * bwStep;
    out << "<g id=\"bandwidth\">\n<text x=\"10\" y=\"" << svgNumber(at.bwTop - 8)
        << "\">VPU bandwidth vote (Gbit/s): <tspan fill=\"#2e7d32\">read</tspan> and "
           "<tspan fill=\"#ef6c00\">write</tspan>, average solid, peak dashed</text>\n";
    for (double v = 0; v <= bwTopValue + 1e-9; v += bwStep) {
        double y = at.bwTop + kPanelHeight - kPanelHeight * v / bwTopValue;
        out << "<line x1=\"" << svgNumber(kLeft) << "\" y1=\"" << svgNumber(y) << "\" x2=\""
            << svgNumber(kWidth - kRight) << "\" y2=\"" << svgNumber(y) << "\" stroke=\"#eee\"/>\n";
        out << "<text x=\"" << svgNumber(kLeft - 6) << "\" y=\"" << svgNumber(y + 4)
            << "\" text-anchor=\"end\">" << v << "</text>\n";
    }
    // The pointer to member picks which bandwidth field a line shows, so one loop draws all four.
    struct Line {
        const char* id;
        const char* colour;
        bool dashed;
        uint32_t Bandwidth::*field;
    };
    const Line lines[] = {{"read-avg", "#2e7d32", false, &Bandwidth::readAvgKbps},
                          {"read-peak", "#2e7d32", true, &Bandwidth::readPeakKbps},
                          {"write-avg", "#ef6c00", false, &Bandwidth::writeAvgKbps},
                          {"write-peak", "#ef6c00", true, &Bandwidth::writePeakKbps}};
    for (const Line& line : lines) {
        std::vector<std::pair<SimTime, double>> points;
        // The member is selected before the division, so this is the field's value in kbit/s
        // turned into Gbit/s, the unit of the scale.
        for (const auto& s : result.series) points.push_back({s.t, s.bandwidth.*line.field / 1e6});
        out << "<polyline id=\"" << line.id << "\" fill=\"none\" stroke=\"" << line.colour
            << "\" stroke-width=\"1.5\"" << (line.dashed ? " stroke-dasharray=\"5 3\"" : "")
            << " points=\""
            << stepPoints(points, scenario.duration, at.frame, at.bwTop, kPanelHeight, bwTopValue)
            << "\"/>\n";
    }
    out << "</g>\n";
}

// One session's row: its name, its spans as bars, and a refusal, marked apart when the what-if
// would not have made it.
void writeSessionRow(std::ostream& out, const SessionOutcome& s, size_t i, bool avoided,
                     const Layout& at) {
    double y = at.barsTop + kRowHeight * i;
    // The id is made from the row's index, not the session's name, so it is unique among the rows
    // and needs no escaping.
    out << "<g class=\"session\" id=\"session-" << i << "\">\n";
    out << "<text x=\"" << svgNumber(kLeft - 6) << "\" y=\"" << svgNumber(y + 15)
        << "\" text-anchor=\"end\">" << escapeXml(s.name) << "</text>\n";
    // Takes the tip as raw text and escapes it itself, so callers must not. A bar is at least one
    // unit wide, so even a span of no length can be seen.
    auto bar = [&](const Span& span, const char* cls, const char* colour, const std::string& tip) {
        double x1 = at.frame.x(span.first);
        double w = std::max(1.0, at.frame.x(span.second) - x1);
        out << "<rect class=\"" << cls << "\" x=\"" << svgNumber(x1) << "\" y=\""
            << svgNumber(y + 3) << "\" width=\"" << svgNumber(w) << "\" height=\""
            << svgNumber(kRowHeight - 6) << "\" fill=\"" << colour << "\"><title>" << escapeXml(tip)
            << "</title></rect>\n";
    };
    // Running bars are painted first, then idle, then recovering, so where spans overlap the later
    // kind covers the earlier. The frame count in the tip is the whole session's, repeated on each
    // of its running bars.
    for (const auto& span : s.running) {
        bar(span, "running", "#90caf9",
            s.name + ": " + formatSeconds(span.first) + " s to " + formatSeconds(span.second) +
                    " s, " + std::to_string(s.framesDone) + " frames");
    }
    for (const auto& span : s.idle) {
        bar(span, "idle", "#bdbdbd", s.name + " idle");
    }
    for (const auto& span : s.recovering) {
        bar(span, "recovering", "#ffb74d", s.name + " waits for the VPU");
    }
    if (!s.admitted && avoided) {
        double x = at.frame.x(s.refusedAt);
        out << "<text class=\"refusal-avoided\" x=\"" << svgNumber(x) << "\" y=\""
            << svgNumber(y + 15) << "\" fill=\"" << kWhatIfColour
            << "\" text-decoration=\"line-through\">refused (" << escapeXml(s.refusedBy)
            << "), not on the what-if<title>" << escapeXml(s.refusal) << "</title></text>\n";
    } else if (!s.admitted) {
        double x = at.frame.x(s.refusedAt);
        // The cross is written as a character reference directly; through escapeXml() its
        // ampersand would be escaped and the reference shown as text.
        out << "<text class=\"refused\" x=\"" << svgNumber(x) << "\" y=\"" << svgNumber(y + 15)
            << "\" fill=\"#c62828\">&#x2716; refused (" << escapeXml(s.refusedBy) << ")<title>"
            << escapeXml(s.refusal) << "</title></text>\n";
    }
    out << "</g>\n";
}

void writeSessions(std::ostream& out, const RunResult& result, const SvgWhatIf* whatIf,
                   const Layout& at) {
    out << "<g id=\"sessions\">\n<text x=\"10\" y=\"" << svgNumber(at.barsTop - 8)
        << "\">sessions: running (blue), idle (grey), waiting for the VPU after a reset "
           "(orange), refused (red)"
        << (whatIf != nullptr ? ", refused but not on the what-if (purple, struck through)" : "")
        << "</text>\n";
    // Each avoided refusal is the first refused row of its time not yet matched.
    std::vector<SimTime> avoided =
            whatIf != nullptr ? whatIf->refusalsAvoidedAt : std::vector<SimTime>{};
    // With one avoided refusal at 5 s and two sessions refused at 5 s, the first row takes the
    // entry and is struck through, while the second finds none left and stays red. The list is a
    // local copy because matched entries are erased from it.
    for (size_t i = 0; i < result.sessions.size(); ++i) {
        const SessionOutcome& s = result.sessions[i];
        auto match =
                s.admitted ? avoided.end() : std::find(avoided.begin(), avoided.end(), s.refusedAt);
        // Kept in a flag before erase(), which makes the iterator invalid.
        const bool isAvoided = match != avoided.end();
        if (isAvoided) avoided.erase(match);
        writeSessionRow(out, s, i, isAvoided, at);
    }
    out << "</g>\n";
}

// Resets across every panel.
void writeResets(std::ostream& out, const Scenario& scenario, const Layout& at) {
    out << "<g id=\"resets\">\n";
    // The resets are taken from the scenario's events, not from the run's timeline, so a line
    // stands at the time the scenario gives.
    for (const auto& e : scenario.events) {
        if (e.type != EventType::Reset) continue;
        double x = at.frame.x(e.at);
        out << "<line class=\"reset\" x1=\"" << svgNumber(x) << "\" y1=\"" << svgNumber(at.clockTop)
            << "\" x2=\"" << svgNumber(x) << "\" y2=\"" << svgNumber(at.axisY)
            << "\" stroke=\"#c62828\" "
            << "stroke-dasharray=\"6 4\"><title>reset: " << escapeXml(e.reason)
            << "</title></line>\n";
        out << "<text x=\"" << svgNumber(x + 3) << "\" y=\"" << svgNumber(at.clockTop + 12)
            << "\" fill=\"#c62828\">reset</text>\n";
    }
    out << "</g>\n";
}

}  // namespace

// The order of the calls is the painting order: the grid lies under the panels, and the reset
// lines are drawn over all of them. One Layout is shared so that the same time has the same x
// everywhere. The text goes straight to the stream and its state is not checked here, so the
// caller has to find out whether the writing failed.
void writeSvg(std::ostream& out, const Scenario& scenario, const RunResult& result,
              const SvgWhatIf* whatIf) {
    const Layout at(scenario, result.sessions.size());
    writeHeader(out, scenario, at);
    writeTimeAxis(out, at);
    writeClockPanel(out, scenario, result, whatIf, at);
    writeBandwidthPanel(out, scenario, result, at);
    writeSessions(out, result, whatIf, at);
    writeResets(out, scenario, at);
    out << "</svg>\n";
}

}  // namespace zq7tool
