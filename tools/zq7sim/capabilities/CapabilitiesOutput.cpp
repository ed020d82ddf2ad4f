// The ways zq7sim shows capabilities: a table, JSON, a media codecs XML fragment, an SVG chart.

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "capabilities/Capabilities.h"
#include "writing/Outputs.h"

namespace zq7tool {
namespace {

using json = nlohmann::json;

std::string pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string padLeft(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string sizeText(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string mhz(uint32_t hz) {
    if (hz % 1000000 == 0) return std::to_string(hz / 1000000) + " MHz";
    return std::to_string(hz) + " Hz";
}

double bytesPerPixel(uint32_t bitsPerKilopixel) {
    return bitsPerKilopixel / 8000.0;
}

// XML comments must not contain "--".
std::string commentSafe(std::string text) {
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) {
        text.replace(at, 2, "- -");
    }
    return text;
}

// `text` in lines of at most `width` characters, each after `indent`.
std::string wrapped(const std::string& text, const std::string& indent, size_t width) {
    std::string out;
    std::string line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += indent + line + "\n";
    return out;
}

std::string refusalText(const Refusal& r) {
    std::string s = limitName(r.limit);
    if (r.bound != 0) s += " (" + std::to_string(r.bound) + ")";
    return s;
}

std::string vpuHeadline(const Capabilities& caps) {
    return "VPU with " + std::to_string(caps.cores) + (caps.cores == 1 ? " core" : " cores") +
           ", dynamic clock scaling " + (caps.dynamicClockScaling ? "enabled" : "disabled");
}

// A figure kept in thousandths, as a decimal: 1500 -> "1.5", 3750 -> "3.75".
std::string thousandths(uint64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%llu.%03llu", static_cast<unsigned long long>(v / 1000),
                  static_cast<unsigned long long>(v % 1000));
    std::string s = buffer;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s += '0';
    return s;
}

// Bits per kilopixel as bytes per pixel.
std::string bytesPerPixelText(uint32_t bitsPerKilopixel) {
    return thousandths(bitsPerKilopixel / 8);
}

// Where the memory and bandwidth figures come from, in words, with the model's defaults.
std::string figuresSource(const Capabilities& caps) {
    const LoadFigures decoder = defaultLoadFigures(SessionKind::Decoder);
    const LoadFigures encoder = defaultLoadFigures(SessionKind::Encoder);
    std::string s =
            "zq7sim's session model (tools/scenarios/README.md): internal memory "
            "ceil(w/16) x ceil(h/16) x " +
            std::to_string(decoder.memoryPerMacroblock) +
            ", bandwidth at the pixel rate (decoders read " +
            bytesPerPixelText(decoder.readBitsPerKilopixel) + " and write " +
            bytesPerPixelText(decoder.writeBitsPerKilopixel) + " bytes per pixel, encoders read " +
            bytesPerPixelText(encoder.readBitsPerKilopixel) + " and write " +
            bytesPerPixelText(encoder.writeBitsPerKilopixel) + ", peak " +
            thousandths(decoder.peakPerMille) + " x average), bitrate " +
            thousandths(CodecFigures().milliBitsPerPixel) + " bit per pixel";
    std::string changed;
    for (SessionKind kind : kCapabilityKinds) {
        for (Codec codec : kCapabilityCodecs) {
            if (!caps.config.figures(kind, codec).overridden) continue;
            changed += (changed.empty() ? "" : ", ") + std::string(codecName(codec)) + " " +
                       kindName(kind);
        }
    }
    if (!changed.empty()) s += "; " + caps.config.source + " overrides them for " + changed;
    return s;
}

json figuresToJson(SessionKind kind, Codec codec, const CodecFigures& f) {
    return {{"kind", kindName(kind)},
            {"codec", codecName(codec)},
            {"internalMemoryPerMacroblock", f.load.memoryPerMacroblock},
            {"readBytesPerPixel", bytesPerPixel(f.load.readBitsPerKilopixel)},
            {"writeBytesPerPixel", bytesPerPixel(f.load.writeBitsPerKilopixel)},
            {"peakToAverage", f.load.peakPerMille / 1000.0},
            {"bitsPerPixel", f.milliBitsPerPixel / 1000.0},
            {"lowOpp", f.lowOpp},
            {"overridden", f.overridden}};
}

json refusalToJson(const Refusal& r) {
    json j = {{"limit", limitName(r.limit)}, {"line", r.line}};
    if (r.bound != 0) j["bound"] = r.bound;
    return j;
}

json vpuToJson(const CommitView& v) {
    json j = {{"totalPps", v.totalPps},
              {"cores", v.cores},
              {"withinCapability", v.withinCapability},
              {"clockHz", v.clockHz},
              {"oppRow", v.oppRow},
              {"setBy", clockSetBy(v)},
              {"pixelClockHz", v.pixelClockHz},
              {"bitrateFloorHz", v.bitrateClockHz},
              {"readAvgKbps", v.bandwidth.readAvgKbps},
              {"readPeakKbps", v.bandwidth.readPeakKbps},
              {"writeAvgKbps", v.bandwidth.writeAvgKbps},
              {"writePeakKbps", v.bandwidth.writePeakKbps}};
    if (!v.votesTaken) {
        j["votesTaken"] = false;
        j["clockStatus"] = v.clockStatus;
        j["bandwidthStatus"] = v.bandwidthStatus;
    }
    return j;
}

std::string componentName(SessionKind kind, Codec codec) {
    std::string name = std::string("c2.zq7.") + codecInfo(codec).component;
    switch (kind) {
        case SessionKind::Decoder:
            return name + ".decoder";
        case SessionKind::Encoder:
            return name + ".encoder";
        case SessionKind::SecureDecoder:
            return name + ".decoder.secure";
    }
    return name;
}

// The most instances of a kind and codec admitted at any size and rate of the table.
const InstanceLimit* mostInstances(const Capabilities& caps, SessionKind kind, Codec codec) {
    const InstanceLimit* best = nullptr;
    for (const InstanceLimit& l : caps.limits) {
        if (l.kind != kind || l.codec != codec) continue;
        if (best == nullptr || l.instances > best->instances) best = &l;
    }
    return best;
}

std::string svgNumber(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.1f", v);
    return buffer;
}

}  // namespace

void writeCapabilitiesText(std::ostream& out, const Capabilities& caps) {
    out << "zq7sim capabilities: " << vpuHeadline(caps) << "\n";
    out << wrapped("memory and bandwidth: " + figuresSource(caps), "  ", 100) << "\n";

    out << "concurrent instances: the most the resource manager admitted together, the limit that "
           "refused one more,\nand the VPU with that many running (reaches: the top OPP row "
           "carries the pixel load)\n";
    out << "  " << pad("kind", 16) << pad("codec", 7) << pad("size", 11) << padLeft("fps", 4)
        << padLeft("instances", 11) << "  " << pad("refused by", 24) << padLeft("pixel load", 11)
        << padLeft("clock", 9) << padLeft("row", 5) << "  " << pad("set by", 15)
        << pad("reaches", 9) << pad("read kbit/s avg/peak", 22) << "write kbit/s avg/peak\n";
    for (const InstanceLimit& l : caps.limits) {
        const CommitView& v = l.vpu;
        out << "  " << pad(kindName(l.kind), 16) << pad(codecName(l.codec), 7)
            << pad(sizeText(l.size), 11) << padLeft(std::to_string(l.fps), 4)
            << padLeft(std::to_string(l.instances), 11) << "  " << pad(refusalText(l.refusal), 24);
        if (l.instances == 0) {
            out << padLeft("-", 11) << "\n";
            continue;
        }
        out << padLeft(std::to_string(v.totalPps), 11) << padLeft(mhz(v.clockHz), 9)
            << padLeft(std::to_string(v.oppRow), 5) << "  " << pad(clockSetBy(v), 15)
            << pad(v.withinCapability ? "yes" : "NO", 9)
            << pad(std::to_string(v.bandwidth.readAvgKbps) + "/" +
                           std::to_string(v.bandwidth.readPeakKbps),
                   22)
            << v.bandwidth.writeAvgKbps << "/" << v.bandwidth.writePeakKbps
            << (v.votesTaken ? "" : "  the driver refused these votes") << "\n";
    }

    out << "\nperformance points: the highest frame rate one instance is admitted at whose pixel "
           "load the top OPP\nrow carries (* stopped by admission, + by the search's ceiling, "
           "else by the top OPP row)\n";
    out << "  " << pad("kind", 16) << pad("codec", 7);
    for (const FrameSize& size : standardSizes()) out << padLeft(sizeText(size), 11);
    out << "\n";
    for (size_t i = 0; i < caps.points.size(); i += standardSizes().size()) {
        std::string row = "  " + pad(kindName(caps.points[i].kind), 16) +
                          pad(codecName(caps.points[i].codec), 7);
        for (size_t j = i; j < i + standardSizes().size() && j < caps.points.size(); ++j) {
            const PerformancePoint& p = caps.points[j];
            const char* mark = p.limitedBy.limit == Limit::SearchCeiling ? "+"
                               : p.limitedBy.limit == Limit::Capability  ? " "
                                                                         : "*";
            row += padLeft(std::to_string(p.fps) + mark, 11);
        }
        out << row.substr(0, row.find_last_not_of(' ') + 1) << "\n";
    }
}

json capabilitiesToJson(const Capabilities& caps) {
    json doc = {{"format", "zq7sim-capabilities"},
                {"version", 1},
                {"source", caps.config.source.empty() ? json(nullptr) : json(caps.config.source)},
                {"vpu", {{"cores", caps.cores}, {"dynamicClockScaling", caps.dynamicClockScaling}}},
                {"figures", json::array()},
                {"instances", json::array()},
                {"performancePoints", json::array()}};
    for (SessionKind kind : kCapabilityKinds) {
        for (Codec codec : kCapabilityCodecs) {
            doc["figures"].push_back(figuresToJson(kind, codec, caps.config.figures(kind, codec)));
        }
    }
    for (const InstanceLimit& l : caps.limits) {
        json j = {{"kind", kindName(l.kind)},
                  {"codec", codecName(l.codec)},
                  {"width", l.size.width},
                  {"height", l.size.height},
                  {"fps", l.fps},
                  {"instances", l.instances},
                  {"refusal", refusalToJson(l.refusal)}};
        if (l.instances != 0) j["vpu"] = vpuToJson(l.vpu);
        doc["instances"].push_back(std::move(j));
    }
    for (const PerformancePoint& p : caps.points) {
        json j = {{"kind", kindName(p.kind)},
                  {"codec", codecName(p.codec)},
                  {"width", p.size.width},
                  {"height", p.size.height},
                  {"fps", p.fps},
                  {"stoppedBy", refusalToJson(p.limitedBy)}};
        if (p.fps != 0) j["vpu"] = vpuToJson(p.vpu);
        doc["performancePoints"].push_back(std::move(j));
    }
    return doc;
}

void writeCapabilitiesXml(std::ostream& out, const Capabilities& caps) {
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    const std::string about =
            "Written by zq7sim capabilities (" + vpuHeadline(caps) +
            "). concurrent-instances: the most instances of the codec alone that the resource "
            "manager admitted, at the smallest size and rate probed; its registration and "
            "admission limits are shared by every codec on the VPU. performance-point-WxH: the "
            "highest frame rate one instance is admitted at whose pixel load the top OPP row "
            "carries; " +
            std::to_string(static_cast<uint32_t>(kMaxFps)) +
            " means at least that, the search stops there. Internal memory and bandwidth "
            "figures: " +
            figuresSource(caps) + ".";
    std::string comment = wrapped(commentSafe(about), "     ", 100);
    comment.replace(0, 5, "<!-- ");
    comment.insert(comment.size() - 1, " -->");
    out << comment;
    out << "<MediaCodecs>\n";
    struct Group {
        const char* element;
        std::vector<SessionKind> kinds;
    };
    const Group groups[] = {{"Decoders", {SessionKind::Decoder, SessionKind::SecureDecoder}},
                            {"Encoders", {SessionKind::Encoder}}};
    for (const Group& group : groups) {
        out << "    <" << group.element << ">\n";
        for (SessionKind kind : group.kinds) {
            for (Codec codec : kCapabilityCodecs) {
                const InstanceLimit* most = mostInstances(caps, kind, codec);
                out << "        <MediaCodec name=\"" << escapeXml(componentName(kind, codec))
                    << "\" type=\"" << codecInfo(codec).mimeType << "\">\n";
                if (most != nullptr) {
                    out << "            <!-- " << most->instances << " at " << sizeText(most->size)
                        << " " << most->fps << " fps; one more refused by "
                        << commentSafe(refusalText(most->refusal)) << " -->\n";
                    out << "            <Limit name=\"concurrent-instances\" max=\""
                        << most->instances << "\"/>\n";
                }
                for (const PerformancePoint& p : caps.points) {
                    if (p.kind != kind || p.codec != codec || p.fps == 0) continue;
                    out << "            <Limit name=\"performance-point-" << sizeText(p.size)
                        << "\" value=\"" << p.fps << "\"/>\n";
                }
                if (kind == SessionKind::SecureDecoder) {
                    out << "            <Feature name=\"secure-playback\" required=\"true\"/>\n";
                }
                out << "        </MediaCodec>\n";
            }
        }
        out << "    </" << group.element << ">\n";
    }
    out << "</MediaCodecs>\n";
}

void writeCapabilitiesSvg(std::ostream& out, const Capabilities& caps) {
    const double panelWidth = 300;
    const double panelHeight = 180;
    const double left = 60;
    const double top = 80;
    const double gapX = 40;
    const double gapY = 70;
    const size_t columns = std::size(kCapabilityCodecs);
    const size_t rows = std::size(kCapabilityKinds);
    const double width = left + columns * (panelWidth + gapX);
    const double height = top + rows * (panelHeight + gapY);
    const char* colours[] = {"#1565c0", "#2e7d32", "#ef6c00", "#c62828", "#6a1b9a"};
    const auto& sizes = standardSizes();
    const auto& rates = standardFrameRates();

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << svgNumber(width)
        << "\" height=\"" << svgNumber(height) << "\" viewBox=\"0 0 " << svgNumber(width) << " "
        << svgNumber(height) << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out << "<title>zq7sim capabilities: " << escapeXml(vpuHeadline(caps)) << "</title>\n";
    out << "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"10\" y=\"24\" font-size=\"16\">Instances admitted together against size, "
           "a line per frame rate ("
        << escapeXml(vpuHeadline(caps)) << ")</text>\n";
    out << "<g id=\"legend\">\n";
    for (size_t r = 0; r < rates.size(); ++r) {
        double x = left + r * 90;
        out << "<line x1=\"" << svgNumber(x) << "\" y1=\"44\" x2=\"" << svgNumber(x + 24)
            << "\" y2=\"44\" stroke=\"" << colours[r % std::size(colours)]
            << "\" stroke-width=\"2\"/>\n";
        out << "<text x=\"" << svgNumber(x + 30) << "\" y=\"48\">" << rates[r] << " fps</text>\n";
    }
    out << "</g>\n";

    for (size_t row = 0; row < rows; ++row) {
        for (size_t column = 0; column < columns; ++column) {
            SessionKind kind = kCapabilityKinds[row];
            Codec codec = kCapabilityCodecs[column];
            // One scale per kind: secure decoders count in a few, the others in tens.
            uint32_t most = 4;
            for (const InstanceLimit& l : caps.limits) {
                if (l.kind == kind) most = std::max(most, l.instances);
            }
            const double yMax = most;
            double x0 = left + column * (panelWidth + gapX);
            double y0 = top + row * (panelHeight + gapY);
            auto x = [&](size_t i) {
                return x0 + panelWidth * (i + 0.5) / static_cast<double>(sizes.size());
            };
            auto y = [&](double v) { return y0 + panelHeight - panelHeight * v / yMax; };
            out << "<g class=\"panel\" id=\"" << kindName(kind) << "-" << codecName(codec)
                << "\">\n";
            out << "<text x=\"" << svgNumber(x0) << "\" y=\"" << svgNumber(y0 - 8)
                << "\" font-size=\"13\">" << kindName(kind) << " " << codecName(codec)
                << "</text>\n";
            out << "<rect x=\"" << svgNumber(x0) << "\" y=\"" << svgNumber(y0) << "\" width=\""
                << svgNumber(panelWidth) << "\" height=\"" << svgNumber(panelHeight)
                << "\" fill=\"none\" stroke=\"#999\"/>\n";
            for (uint32_t v : {0u, most / 2, most}) {
                out << "<text x=\"" << svgNumber(x0 - 4) << "\" y=\"" << svgNumber(y(v) + 4)
                    << "\" text-anchor=\"end\">" << v << "</text>\n";
            }
            for (size_t i = 0; i < sizes.size(); ++i) {
                out << "<text x=\"" << svgNumber(x(i)) << "\" y=\""
                    << svgNumber(y0 + panelHeight + 14)
                    << "\" text-anchor=\"middle\" font-size=\"8\">" << sizeText(sizes[i])
                    << "</text>\n";
            }
            for (size_t r = 0; r < rates.size(); ++r) {
                std::ostringstream points;
                for (size_t i = 0; i < sizes.size(); ++i) {
                    for (const InstanceLimit& l : caps.limits) {
                        if (l.kind == kind && l.codec == codec && l.fps == rates[r] &&
                            l.size.width == sizes[i].width && l.size.height == sizes[i].height) {
                            points << (i == 0 ? "" : " ") << svgNumber(x(i)) << ","
                                   << svgNumber(y(l.instances));
                        }
                    }
                }
                out << "<polyline class=\"rate\" data-fps=\"" << rates[r]
                    << "\" fill=\"none\" stroke=\"" << colours[r % std::size(colours)]
                    << "\" stroke-width=\"2\" points=\"" << points.str() << "\"/>\n";
            }
            out << "</g>\n";
        }
    }
    out << "</svg>\n";
}

}  // namespace zq7tool
