// The ways zq7sim shows capabilities: a table, JSON, a media codecs XML fragment, an SVG chart.

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "capabilities/Capabilities.h"
#include "model/Printable.h"
#include "writing/Figures.h"
#include "writing/Outputs.h"

namespace zq7tool {
namespace {

using json = nlohmann::json;

// Right-aligned in `width`; the table's columns leave room for their figures.
std::string padLeft(const std::string& s, size_t width) {
    // The comparison must come first: the subtraction is unsigned, so text longer than `width`
    // would otherwise ask for an enormous run of spaces. Such text comes back whole, which shifts
    // the rest of its row but loses no digits.
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

double bytesPerPixel(uint32_t bitsPerKilopixel) {
    // Dividing by 1000 gives bits per pixel and by 8 gives bytes, hence 8000: 12000 bits per
    // kilopixel is 1.5 bytes per pixel. The JSON takes this number, while the text outputs go
    // through bytesPerPixelText().
    return bitsPerKilopixel / 8000.0;
}

// `text` for an XML comment, which must not contain "--".
std::string commentSafe(const std::string& raw) {
    // What XML cannot carry becomes U+FFFD, as escapeXml() does, but without entities: a
    // comment would show them as typed.
    std::string out;
    out.reserve(raw.size());
    for (char32_t cp : codePoints(raw, CodePoints::XmlCharacters)) appendUtf8(out, cp);
    // The search resumes at `at`, not after the replacement, because a run of hyphens needs
    // several passes: "---" first becomes "- --", and the pair left at its end is then split to
    // give "- - -".
    for (size_t at = out.find("--"); at != std::string::npos; at = out.find("--", at)) {
        out.replace(at, 2, "- -");
    }
    return out;
}

// `text` in lines of at most `width` characters, each after `indent`.
std::string wrapped(const std::string& text, const std::string& indent, size_t width) {
    std::string out;
    std::string line;
    // Reading by words folds every run of spaces and line breaks in `text` into one break, so the
    // layout of the input does not survive. Empty or blank text gives an empty string, without
    // even the indent.
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The 1 is the space that would join the word to the line. With an indent of 2 and a width
        // of 10, "abcd" still takes "efg" (2 + 4 + 1 + 3 = 10). The check for an empty line lets a
        // word that is too long by itself stand on its own line instead of first emitting a blank
        // one.
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += indent + line + "\n";
    return out;
}

// A figure kept in thousandths, as a decimal: 1500 -> "1.5", 3750 -> "3.75".
std::string thousandths(uint64_t v) {
    char buffer[32];
    // The remainder is padded to three digits so that 1050 reads "1.050" and not "1.50". The
    // longest 64-bit value needs 17 digits, the point and 3 more, which fits the buffer.
    std::snprintf(buffer, sizeof(buffer), "%llu.%03llu", static_cast<unsigned long long>(v / 1000),
                  static_cast<unsigned long long>(v % 1000));
    std::string s = buffer;
    while (s.back() == '0') s.pop_back();
    // A whole figure has lost all its decimals by now: 2000 went from "2.000" to "2.", and gets
    // one zero back to read "2.0". The point also stops the loop above, so zeros before it are
    // kept.
    if (s.back() == '.') s += '0';
    return s;
}

// Bits per kilopixel as bytes per pixel.
std::string bytesPerPixelText(uint32_t bitsPerKilopixel) {
    // Dividing by 8 turns bits per 1000 pixels into bytes per 1000 pixels, which is already the
    // thousandths form: 12000 becomes 1500 and prints "1.5". The division is integral, so anything
    // below a thousandth of a byte is dropped.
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
    // Collects the kind and codec pairs whose figures the configuration replaced. The defaults
    // quoted above do not hold for these, so the sentence ends by naming them and their source;
    // with no override it ends at the defaults.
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

// Gives the figures in use for one kind and codec, whether default or replaced; `overridden` tells
// which. The stored integers are scaled to plain ratios here, so a peakPerMille of 1500 is written
// as 1.5.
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

// Which row of the table: kind, codec, size and rate (the exact rate of a performance point).
template <typename Row>
json rowToJson(const Row& r) {
    // Works for instance limits and performance points alike because both carry kind, codec, size
    // and fps under the same names. The callers add their own keys to the object it returns.
    return {{"kind", kindName(r.kind)},
            {"codec", codecName(r.codec)},
            {"width", r.size.width},
            {"height", r.size.height},
            {"fps", r.fps}};
}

json refusalToJson(const Refusal& r) {
    json j = {{"limit", limitName(r.limit)}, {"line", r.line}};
    // A bound of 0 stands for a limit without a number to show, so the key is left out instead of
    // written as 0. refusalText() drops its parentheses in the same case.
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
    // The vote keys appear just when the votes were refused, so a reader of the JSON must take a
    // missing `votesTaken` as true. The two status values are then there to tell which of the
    // clock and bandwidth votes failed.
    if (!v.votesTaken) {
        j["votesTaken"] = false;
        j["clockStatus"] = v.clockStatus;
        j["bandwidthStatus"] = v.bandwidthStatus;
    }
    return j;
}

}  // namespace

std::string vpuHeadline(uint32_t cores, bool dynamicClockScaling) {
    return "VPU with " + std::to_string(cores) + (cores == 1 ? " core" : " cores") +
           ", dynamic clock scaling " + (dynamicClockScaling ? "enabled" : "disabled");
}

std::string vpuHeadline(const Capabilities& caps) {
    return vpuHeadline(caps.cores, caps.dynamicClockScaling);
}

void writeCapabilitiesText(std::ostream& out, const Capabilities& caps) {
    out << "zq7sim capabilities: " << vpuHeadline(caps) << "\n";
    // The file's name as typed may hold control characters: shown escaped, they drive no terminal.
    out << wrapped(printable("memory and bandwidth: " + figuresSource(caps)), "  ", 100) << "\n";

    out << "concurrent instances: the most the resource manager admitted together, the limit that "
           "refused one more,\nand the VPU with that many running (reaches: the top OPP row "
           "carries the pixel load)\n";
    // These column widths must stay equal to those used for the rows in the loop below, including
    // the two-space gaps after the right-aligned columns. Changing one side alone moves the
    // figures out from under their headings.
    out << "  " << pad("kind", 16) << pad("codec", 7) << pad("size", 11) << padLeft("fps", 4)
        << padLeft("instances", 11) << "  " << pad("refused by", 24) << padLeft("pixel load", 11)
        << padLeft("clock", 9) << padLeft("row", 5) << "  " << pad("set by", 15)
        << pad("reaches", 9) << pad("read kbit/s avg/peak", 22) << "write kbit/s avg/peak\n";
    for (const InstanceLimit& l : caps.limits) {
        const CommitView& v = l.vpu;
        out << "  " << pad(kindName(l.kind), 16) << pad(codecName(l.codec), 7)
            << pad(sizeText(l.size), 11) << padLeft(std::to_string(l.fps), 4)
            << padLeft(std::to_string(l.instances), 11) << "  " << pad(refusalText(l.refusal), 24);
        // With no instance admitted there is no running load to describe, so a dash fills the
        // pixel load column and the row ends there. The refusal, printed already, is what explains
        // the zero.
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

    out << "\nperformance points: per size, the highest of Android's standard points one instance "
           "is admitted at\nwhose pixel load the top OPP row carries (declared; - for a size "
           "Android does not name), beside\nthe exact highest whole rate and what stops one "
           "more frame per second\n";
    out << "  " << pad("kind", 16) << pad("codec", 7) << pad("size", 11) << padLeft("declared", 8)
        << padLeft("exact", 7) << "  " << pad("stopped by", 24) << padLeft("load at declared", 16)
        << padLeft("of top row", 12) << "\n";
    for (const PerformancePoint& p : caps.points) {
        // The row is built as a string, not streamed, because its last columns are optional: the
        // padding they leave behind can then be cut off before printing.
        std::string row = "  " + pad(kindName(p.kind), 16) + pad(codecName(p.codec), 7) +
                          pad(sizeText(p.size), 11) + padLeft(declaredText(p), 8) +
                          padLeft(std::to_string(p.fps), 7) + "  " +
                          pad(refusalText(p.limitedBy), 24);
        if (p.declaredFps != 0) {
            const uint64_t load = p.declaredVpu.totalPps;
            row += padLeft(std::to_string(load), 16) +
                   padLeft(topRowShare(load, p.declaredVpu.cores), 12);
        }
        if (!p.loweredBy.empty()) {
            // The 28 blanks are the 16 and 12 characters of the two load columns, which were
            // skipped if nothing is declared. The "lowered" note therefore starts in the same
            // column in both cases.
            row += (p.declaredFps != 0 ? "  " : pad("", 28) + "  ") + "lowered " + p.loweredBy;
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
        json j = rowToJson(l);
        j["instances"] = l.instances;
        j["refusal"] = refusalToJson(l.refusal);
        // The state of the VPU belongs to the admitted instances, so with none admitted the key is
        // missing, and `refusal` alone says why.
        if (l.instances != 0) j["vpu"] = vpuToJson(l.vpu);
        doc["instances"].push_back(std::move(j));
    }
    for (const PerformancePoint& p : caps.points) {
        json j = rowToJson(p);
        j["stoppedBy"] = refusalToJson(p.limitedBy);
        j["onGrid"] = p.onGrid;
        // Null covers two cases that the table shows apart as "-" and "none". `onGrid` separates
        // them here: false for a size outside Android's grid, true for a grid size at which no
        // standard rate could be declared.
        j["declaredFps"] = p.declaredFps == 0 ? json(nullptr) : json(p.declaredFps);
        // `vpu` describes the load at the exact highest rate and `declaredVpu` the load at the
        // declared standard rate. Each is written just when its own rate is not 0, so one can be
        // present without the other.
        if (p.fps != 0) j["vpu"] = vpuToJson(p.vpu);
        if (p.declaredFps != 0) j["declaredVpu"] = vpuToJson(p.declaredVpu);
        if (!p.loweredBy.empty()) j["loweredBy"] = p.loweredBy;
        doc["performancePoints"].push_back(std::move(j));
    }
    return doc;
}

void writeCapabilitiesXml(std::ostream& out, const Capabilities& caps) {
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // The text names the "check option" without its leading hyphens, since commentSafe() would
    // split them and show an option nobody can type.
    const std::string about =
            "Written by zq7sim capabilities (" + vpuHeadline(caps) +
            "). concurrent-instances: the most instances of the codec alone that the resource "
            "manager admitted, at the smallest size and rate probed; its registration and "
            "admission limits are shared by every codec on the VPU. performance-point-WxH: per "
            "size of Android's grid, the highest of its standard points one instance is admitted "
            "at whose pixel load the top OPP row carries (the table gives the exact highest "
            "rate beside it); the check option of zq7sim capabilities plays a file made from it. "
            "Internal memory and bandwidth figures: " +
            figuresSource(caps) + ".";
    // commentSafe() has to run before the comment marks are added, because it would break the
    // hyphens of the marks too. The indent is five spaces wide so that the five characters of the
    // opening mark can replace it on the first line and leave the text aligned.
    std::string comment = wrapped(commentSafe(about), "     ", 100);
    comment.replace(0, 5, "<!-- ");
    // wrapped() ends its result with a newline, so inserting at size() - 1 puts the closing mark
    // at the end of the last text line and keeps that newline.
    comment.insert(comment.size() - 1, " -->");
    out << comment;
    out << "<MediaCodecs>\n";
    struct Group {
        const char* element;
        std::vector<SessionKind> kinds;
    };
    // Secure decoders share the Decoders element with the plain ones, as the file format has
    // sections for decoders and encoders alone. Within a section the entries come out kind by
    // kind.
    const Group groups[] = {{"Decoders", {SessionKind::Decoder, SessionKind::SecureDecoder}},
                            {"Encoders", {SessionKind::Encoder}}};
    for (const Group& group : groups) {
        out << "    <" << group.element << ">\n";
        for (SessionKind kind : group.kinds) {
            for (const InstanceLimit& most : caps.concurrent) {
                if (most.kind != kind) continue;
                if (most.instances == 0) {
                    // Android reads at least one instance into any codec it lists.
                    out << "        <!-- " << componentName(kind, most.codec)
                        << " is not declared: not even one instance at " << sizeText(most.size)
                        << " " << most.fps << " fps is admitted, refused by "
                        << commentSafe(refusalText(most.refusal)) << " -->\n";
                    continue;
                }
                // Each row of caps.concurrent becomes one MediaCodec element, so a codec absent
                // from that list gets no element, and its performance points are not written
                // either.
                out << "        <MediaCodec name=\"" << escapeXml(componentName(kind, most.codec))
                    << "\" type=\"" << mimeType(most.codec) << "\">\n";
                out << "            <!-- " << most.instances << " at " << sizeText(most.size) << " "
                    << most.fps << " fps; one more refused by "
                    << commentSafe(refusalText(most.refusal)) << " -->\n";
                out << "            <Limit name=\"concurrent-instances\" max=\"" << most.instances
                    << "\"/>\n";
                for (const PerformancePoint& p : caps.points) {
                    // caps.points holds all kinds and codecs together, so each element picks out
                    // its own. Sizes off the grid and sizes without a declared rate are skipped:
                    // the table and the JSON still show them, but there is no point to declare.
                    if (p.kind != kind || p.codec != most.codec || !p.onGrid ||
                        p.declaredFps == 0) {
                        continue;
                    }
                    out << "            <Limit name=\"performance-point-" << sizeText(p.size)
                        << "\" value=\"" << p.declaredFps << "\"/>\n";
                }
                // On reading, Reader::declared() takes a decoder as secure from either this
                // feature or a name ending in ".secure". Files written here carry both signs, so
                // they read back as the same kind.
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

}  // namespace zq7tool
