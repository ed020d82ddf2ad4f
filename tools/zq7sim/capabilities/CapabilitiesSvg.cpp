// The capabilities as an SVG chart: which limit stopped each cell of the table.

#include <algorithm>
#include <string>
#include <vector>

#include "capabilities/Capabilities.h"
#include "writing/Figures.h"
#include "writing/Outputs.h"

namespace zq7tool {
namespace {

// Used for the cells and the legend alike, so the two cannot disagree. There is no default label,
// which lets a compiler that checks switches over enums point out a limit without a colour.
const char* limitColour(Limit limit) {
    switch (limit) {
        case Limit::Registration:
            return "#90caf9";
        case Limit::Secure:
            return "#ce93d8";
        case Limit::PixelRate:
            return "#ffcc80";
        case Limit::InternalMemory:
            return "#ef9a9a";
        case Limit::Capability:
            return "#fff59d";
        case Limit::SearchCeiling:
            return "#c5e1a5";
        // Shares the grey below with any value not listed, and has no entry in the legend.
        case Limit::None:
            break;
    }
    return "#eeeeee";
}

// The distinct values of `rows` by `key`, in first-seen order (front() is only named, not
// called: an empty `rows` gives none).
template <typename Row, typename Key>
auto distinct(const std::vector<Row>& rows, Key key) {
    // The element type is whatever `key` returns, so the key must return by value: a vector cannot
    // hold references. The linear search needs only equality, which suits the short lists of a
    // chart.
    std::vector<decltype(key(rows.front()))> values;
    for (const Row& r : rows) {
        if (std::find(values.begin(), values.end(), key(r)) == values.end()) {
            values.push_back(key(r));
        }
    }
    return values;
}

// Cell sizes are the grid pitch. cell() draws its rectangle 2 units smaller each way, 62 by 20,
// which leaves the gap between neighbours.
constexpr double kCellWidth = 64;
constexpr double kCellHeight = 22;
constexpr double kLabelWidth = 70;

// `data` is written into the tag as it stands, so callers must pass complete, quoted attributes;
// `text` is escaped here.
void cell(std::ostream& out, double x, double y, Limit limit, const std::string& text,
          bool beyondTopRow, const std::string& data) {
    out << "<g class=\"cell\" " << data << " data-limit=\"" << limitName(limit) << "\">";
    out << "<rect x=\"" << svgNumber(x) << "\" y=\"" << svgNumber(y) << "\" width=\""
        << svgNumber(kCellWidth - 2) << "\" height=\"" << svgNumber(kCellHeight - 2) << "\" fill=\""
        << limitColour(limit) << "\""
        << (beyondTopRow ? " stroke=\"#b71c1c\" stroke-width=\"2\" stroke-dasharray=\"4 2\"" : "")
        << "/>";
    // x + 31 is the middle of the 62-wide rectangle, and y + 14 puts the baseline slightly below
    // the middle of its height of 20.
    out << "<text x=\"" << svgNumber(x + kCellWidth / 2 - 1) << "\" y=\"" << svgNumber(y + 14)
        << "\" text-anchor=\"middle\">" << escapeXml(text) << "</text></g>\n";
}

}  // namespace

// Draws one panel per kind and codec, with sizes across and rates down. Kinds, codecs and sizes
// are taken from caps.points and rates from caps.limits, so a limit is drawn only if its kind and
// codec also have a point, and its size must occur among the points to have a column.
void writeCapabilitiesSvg(std::ostream& out, const Capabilities& caps) {
    auto kindOf = [](const auto& r) { return r.kind; };
    auto codecOf = [](const auto& r) { return r.codec; };
    auto rateOf = [](const InstanceLimit& l) { return l.fps; };
    // Sizes are compared by their text, which also serves as the column label and in the data
    // attributes.
    auto sizeOf = [](const auto& r) { return sizeText(r.size); };
    const auto kinds = distinct(caps.points, kindOf);
    const auto codecs = distinct(caps.points, codecOf);
    const auto sizes = distinct(caps.points, sizeOf);
    const auto rates = distinct(caps.limits, rateOf);

    const double panelWidth = kLabelWidth + kCellWidth * sizes.size();
    // The two extra rows are the size labels on top and the performance points at the bottom:
    // three rates give 5 x 22 = 110.
    const double panelHeight = kCellHeight * (rates.size() + 2);
    // `top` leaves room for the two lines of text, the legend, which ends at 72, and the heading 8
    // above the first panel.
    const double gapX = 30, gapY = 40, left = 10, top = 110;
    // Each panel counts its gap, so the last one leaves a margin at the right edge; the height
    // works the same way.
    const double width = left + codecs.size() * (panelWidth + gapX);
    const double height = top + kinds.size() * (panelHeight + gapY);

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svgNumber(width)
        << "\" height=\"" << svgNumber(height) << "\" viewBox=\"0 0 " << svgNumber(width) << " "
        << svgNumber(height) << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out << "<title>zq7sim capabilities: " << escapeXml(vpuHeadline(caps)) << "</title>\n";
    out << "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"10\" y=\"24\" font-size=\"16\">Instances admitted together per size and "
           "rate, coloured by the limit that refused one more ("
        << escapeXml(vpuHeadline(caps)) << ")</text>\n";
    out << "<text x=\"10\" y=\"44\">Last row: the performance point declared (exact highest rate),"
           " coloured by what stops one more frame per second; a dashed red frame: the top OPP "
           "row does not carry the load</text>\n";
    out << "<g id=\"legend\">\n";
    // Every limit with a colour of its own in limitColour() is listed; a new one has to be added
    // here too.
    const Limit legend[] = {Limit::Registration,   Limit::Secure,     Limit::PixelRate,
                            Limit::InternalMemory, Limit::Capability, Limit::SearchCeiling};
    for (size_t i = 0; i < std::size(legend); ++i) {
        const double x = 10 + i * 130;
        out << "<rect x=\"" << svgNumber(x) << "\" y=\"58\" width=\"14\" height=\"14\" fill=\""
            << limitColour(legend[i]) << "\"/><text x=\"" << svgNumber(x + 20) << "\" y=\"70\">"
            << limitName(legend[i]) << "</text>\n";
    }
    out << "</g>\n";

    for (size_t row = 0; row < kinds.size(); ++row) {
        for (size_t column = 0; column < codecs.size(); ++column) {
            const SessionKind kind = kinds[row];
            const Codec codec = codecs[column];
            const double x0 = left + column * (panelWidth + gapX);
            // With three rates, the rows of panels start at 110 and 110 + 110 + 40 = 260.
            const double y0 = top + row * (panelHeight + gapY);
            out << "<g class=\"panel\" id=\"" << kindName(kind) << "-" << codecName(codec)
                << "\">\n";
            out << "<text x=\"" << svgNumber(x0) << "\" y=\"" << svgNumber(y0 - 8)
                << "\" font-size=\"13\">" << kindName(kind) << " " << codecName(codec)
                << "</text>\n";
            for (size_t i = 0; i < sizes.size(); ++i) {
                out << "<text x=\"" << svgNumber(x0 + kLabelWidth + kCellWidth * (i + 0.5))
                    << "\" y=\"" << svgNumber(y0 + 14)
                    << "\" text-anchor=\"middle\" font-size=\"9\">" << sizes[i] << "</text>\n";
            }
            for (size_t r = 0; r < rates.size(); ++r) {
                // r + 1 skips the row of size labels, so the first rate starts 22 below y0.
                const double y = y0 + kCellHeight * (r + 1);
                out << "<text x=\"" << svgNumber(x0) << "\" y=\"" << svgNumber(y + 14) << "\">"
                    << rates[r] << " fps</text>\n";
                // Each row picks its cells out of the whole list; a combination that is not in it
                // leaves an empty place.
                for (const InstanceLimit& l : caps.limits) {
                    if (l.kind != kind || l.codec != codec || l.fps != rates[r]) continue;
                    const size_t i = static_cast<size_t>(
                            std::find(sizes.begin(), sizes.end(), sizeText(l.size)) -
                            sizes.begin());
                    const std::string data = "data-size=\"" + sizeText(l.size) + "\" data-fps=\"" +
                                             std::to_string(l.fps) + "\" data-instances=\"" +
                                             std::to_string(l.instances) + "\"";
                    // The dashed frame needs at least one instance, as the VPU state describes no
                    // load when none was admitted.
                    cell(out, x0 + kLabelWidth + kCellWidth * i, y, l.refusal.limit,
                         std::to_string(l.instances), l.instances != 0 && !l.vpu.withinCapability,
                         data);
                }
            }
            // The row after the last rate: with three rates, y0 + 88.
            const double y = y0 + kCellHeight * (rates.size() + 1);
            out << "<text x=\"" << svgNumber(x0) << "\" y=\"" << svgNumber(y + 14)
                << "\">point</text>\n";
            for (const PerformancePoint& p : caps.points) {
                if (p.kind != kind || p.codec != codec) continue;
                const size_t i = static_cast<size_t>(
                        std::find(sizes.begin(), sizes.end(), sizeText(p.size)) - sizes.begin());
                const std::string declared = declaredText(p);
                const std::string data = "data-point=\"" + sizeText(p.size) +
                                         "\" data-declared=\"" + declared + "\" data-exact=\"" +
                                         std::to_string(p.fps) + "\"";
                // The colour shows what stops the exact rate, and the text gives both rates, such
                // as "60 (75)". The dashed frame is not used for points, hence false.
                cell(out, x0 + kLabelWidth + kCellWidth * i, y, p.limitedBy.limit,
                     declared + " (" + std::to_string(p.fps) + ")", false, data);
            }
            out << "</g>\n";
        }
    }
    out << "</svg>\n";
}

}  // namespace zq7tool
