// The capabilities file: the VPU as in a scenario, and the session model's figures per codec.

#include <cmath>

#include "capabilities/Capabilities.h"
#include "reading/CheckedJson.h"

namespace zq7tool {
namespace {

using namespace checkedjson;

// Bounds that keep every figure the model derives within its type.
constexpr double kMaxBytesPerPixel = 64;
// Scaled by 1000 in readFigures, this tops out at 64000 thousandths of a bit.
constexpr double kMaxBitsPerPixel = 64;
constexpr double kMaxPeakToAverage = 16;
constexpr uint32_t kMaxMemoryPerMacroblock = 65535;

// A decimal figure in whole units of 1/`scale`, at least one unit.
uint32_t scaled(const json& v, const std::string& path, double max, double scale) {
    // The upper bound is passed to positiveNumber as `max`; the lower one depends on `scale` and
    // is checked below.
    double d = positiveNumber(v, path, max);
    // Rounding comes before the test, so the smallest accepted figure is about half a unit: at a
    // scale of 1000, 0.0006 becomes 0.6 and rounds to 1, while 0.0004 rounds to 0 and is reported.
    double units = std::round(d * scale);
    if (units < 1) {
        fault(path, "must be at least " + show(json(1 / scale)) + ", got " + show(v) +
                            " (allowed: " + show(json(1 / scale)) + " to " + show(json(max)) + ")");
    }
    // The largest product any caller can ask for is 64 x 8000 = 512000, which fits a uint32_t.
    return static_cast<uint32_t>(units);
}

// A key that is absent leaves its figure as it was, so the defaults survive, and a later entry for
// the same kind and codec changes only the figures it names.
void readFigures(const json& v, const std::string& path, CodecFigures& f) {
    if (const json* m = optional(v, "internalMemoryPerMacroblock")) {
        f.load.memoryPerMacroblock = positiveWhole(
                *m, childPath(path, "internalMemoryPerMacroblock"), kMaxMemoryPerMacroblock);
    }
    if (const json* r = optional(v, "readBytesPerPixel")) {
        // 8000 is 8 bits times 1000 pixels: 1.5 bytes per pixel is kept as 12000 bits per
        // kilopixel.
        f.load.readBitsPerKilopixel =
                scaled(*r, childPath(path, "readBytesPerPixel"), kMaxBytesPerPixel, 8000);
    }
    if (const json* w = optional(v, "writeBytesPerPixel")) {
        f.load.writeBitsPerKilopixel =
                scaled(*w, childPath(path, "writeBytesPerPixel"), kMaxBytesPerPixel, 8000);
    }
    if (const json* p = optional(v, "peakToAverage")) {
        std::string at = childPath(path, "peakToAverage");
        // Tested here because scaled() would accept 0.5 as 500 per mille. The is_number() guard
        // matters: get<double>() throws on a string, so other types are left to the check inside
        // scaled().
        if (p->is_number() && p->get<double>() < 1) {
            fault(at, "must be at least 1 (the peak is not below the average), got " + show(*p) +
                              " (allowed: 1 to " + show(json(kMaxPeakToAverage)) + ")");
        }
        f.load.peakPerMille = scaled(*p, at, kMaxPeakToAverage, 1000);
    }
    if (const json* b = optional(v, "bitsPerPixel")) {
        f.milliBitsPerPixel = scaled(*b, childPath(path, "bitsPerPixel"), kMaxBitsPerPixel, 1000);
    }
    if (const json* l = optional(v, "lowOpp")) f.lowOpp = boolean(*l, childPath(path, "lowOpp"));
    // Set for the whole kind and codec pair; figuresSource() uses it to list what the file
    // overrides.
    f.overridden = true;
}

// An entry of "codecs": its figures for the kind it names, or for every kind.
void readCodecEntry(const json& entry, const std::string& p, CapabilityConfig& config) {
    Codec codec = namedCodec(required(entry, p, "codec"), childPath(p, "codec"));
    const json* kind = optional(entry, "kind");
    for (SessionKind k : kCapabilityKinds) {
        // Without a "kind" the entry applies to every kind in kCapabilityKinds; with one, the
        // other kinds are skipped.
        if (kind != nullptr && namedKind(*kind, childPath(p, "kind")) != k) continue;
        readFigures(entry, p, config.figures(k, codec));
    }
}

// Starts from the defaults set by the CapabilityConfig constructor and lays the file's values over
// them, so an empty object is a valid file that changes nothing.
CapabilityConfig readConfig(const json& root) {
    expectObject(root, "");
    onlyKeys(root, "", {"name", "description", "vpu", "codecs"});
    CapabilityConfig config;
    // The name and description are only checked; neither is stored in the config.
    if (const json* name = optional(root, "name")) text(*name, "name", 80, true);
    if (const json* d = optional(root, "description")) text(*d, "description", 2000, true);
    if (const json* vpu = optional(root, "vpu")) {
        expectObject(*vpu, "vpu");
        onlyKeys(*vpu, "vpu", {"cores", "dynamicClockScaling"});
        if (const json* cores = optional(*vpu, "cores")) {
            config.vpu.cores = positiveWhole(*cores, "vpu.cores", kMaxCores);
        }
        if (const json* dcs = optional(*vpu, "dynamicClockScaling")) {
            config.vpu.dynamicClockScaling = boolean(*dcs, "vpu.dynamicClockScaling");
            // Tells a file that says false from one that says nothing, which the boolean alone
            // could not.
            config.vpu.dynamicClockScalingGiven = true;
        }
    }
    if (const json* codecs = optional(root, "codecs")) {
        // The list holds the two selectors and the six figures readFigures looks up; a new figure
        // has to be added in both places.
        forEachObject(
                *codecs, "codecs",
                {"codec", "kind", "internalMemoryPerMacroblock", "readBytesPerPixel",
                 "writeBytesPerPixel", "peakToAverage", "bitsPerPixel", "lowOpp"},
                [&](const json& entry, const std::string& p) { readCodecEntry(entry, p, config); });
    }
    return config;
}

}  // namespace

// The default load depends on the kind and not on the codec. Only `load` is replaced: bitrate,
// lowOpp and overridden keep the initial values of CodecFigures.
CapabilityConfig::CapabilityConfig() {
    for (SessionKind kind : kCapabilityKinds) {
        for (Codec codec : kCapabilityCodecs) figures(kind, codec).load = defaultLoadFigures(kind);
    }
}

// The enumerators are used directly as indices, so both dimensions of mFigures must cover every
// value passed in.
CodecFigures& CapabilityConfig::figures(SessionKind kind, Codec codec) {
    return mFigures[static_cast<size_t>(kind)][static_cast<size_t>(codec)];
}

const CodecFigures& CapabilityConfig::figures(SessionKind kind, Codec codec) const {
    return mFigures[static_cast<size_t>(kind)][static_cast<size_t>(codec)];
}

bool parseCapabilityFile(const std::string& text, const std::string& source, CapabilityConfig& out,
                         std::string& error) {
    return parseInto(text, source, out, error, readConfig);
}

// Hands parseCapabilityFile on as the parser, so a file on disk and a text in memory pass through
// the same checks.
bool loadCapabilityFile(const std::string& path, CapabilityConfig& out, std::string& error) {
    return loadWhole(path, "capabilities file", out, error, parseCapabilityFile);
}

}  // namespace zq7tool
