// What the capabilities table is made of: its sizes and rates, the names of its limits and
// codecs, the top row's share, and the filters that narrow it.

#include <algorithm>

#include "ZQ7Opp.h"
#include "capabilities/Capabilities.h"
#include "model/Named.h"
#include "model/Timeline.h"
#include "writing/Figures.h"

namespace zq7tool {
namespace {

// An empty list means that no restriction was given, so every value passes. `same` is passed in
// because sizes are compared field by field through sameSize(), while kinds and codecs use plain
// equality.
template <typename T, typename Same>
bool wanted(const std::vector<T>& only, const T& value, Same same) {
    return only.empty() ||
           std::any_of(only.begin(), only.end(), [&](const T& o) { return same(o, value); });
}

bool sameSize(const FrameSize& a, const FrameSize& b) {
    return a.width == b.width && a.height == b.height;
}

// A row must pass all the filters at once, while within one filter a single match is enough. With
// `bySize` false the size filter is ignored, whatever it holds.
template <typename Row>
bool rowWanted(const CapabilityFilter& f, const Row& row, bool bySize) {
    auto same = [](auto a, auto b) { return a == b; };
    return wanted(f.kinds, row.kind, same) && wanted(f.codecs, row.codec, same) &&
           (!bySize || wanted(f.sizes, row.size, sameSize));
}

template <typename Row>
void keepWanted(std::vector<Row>& rows, const CapabilityFilter& f, bool bySize) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Row& r) { return !rowWanted(f, r, bySize); }),
               rows.end());
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<FrameSize>& standardSizes() {
    static const std::vector<FrameSize> sizes = {{720, 480},   {720, 576},   {1280, 720},
                                                 {1920, 1080}, {2560, 1440}, {3840, 2160},
                                                 {4096, 2160}, {7680, 4320}};
    return sizes;
}

// This form is also part of the limit names in the XML, as in "performance-point-1920x1080", where
// the reader splits it at the 'x'. A change here changes that file format.
std::string sizeText(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Joins the parts in order: two of 1920x1080 and one of 1280x720 give "2 x 1920x1080 + 1 x
// 1280x720". An empty run gives an empty string.
std::string runText(const std::vector<ClassPart>& run) {
    std::string text;
    for (const ClassPart& part : run) {
        text += (text.empty() ? "" : " + ") + std::to_string(part.required) + " x " +
                sizeText({part.width, part.height});
    }
    return text;
}

const std::vector<uint32_t>& standardFrameRates() {
    static const std::vector<uint32_t> rates = {24, 30, 60, 120};
    return rates;
}

const char* limitName(Limit limit) {
    switch (limit) {
        case Limit::None:
            return "none";
        case Limit::Registration:
            return "registration";
        case Limit::Secure:
            return "secure";
        case Limit::PixelRate:
            return "pixel rate";
        case Limit::InternalMemory:
            return "internal memory";
        case Limit::Capability:
            return "top OPP row";
        case Limit::SearchCeiling:
            return "search ceiling";
    }
    // Reached just for a value outside the enumeration. The switch has no default label, so
    // compilers that warn about unhandled enumerators can point here when one is added.
    return "?";
}

std::string refusalText(const Refusal& r) {
    std::string s = limitName(r.limit);
    if (r.bound != 0) s += " (" + std::to_string(r.bound) + ")";
    return s;
}

std::string declaredText(const PerformancePoint& p) {
    if (!p.onGrid) return "-";
    return p.declaredFps == 0 ? "none" : std::to_string(p.declaredFps);
}

const char* clockSetBy(const CommitView& vpu) {
    return clockTermName(vpu.setBy);
}

uint64_t topRowCapacity(uint32_t cores) {
    // Relies on the OPP table being non-empty and having its highest row last. The cast comes
    // before the multiplication so that the product is formed in 64 bits.
    return static_cast<uint64_t>(getOppTable().back().ppsPerCore) * cores;
}

std::string topRowShare(uint64_t load, uint32_t cores) {
    return fixed(100.0 * static_cast<double>(load) / static_cast<double>(topRowCapacity(cores)),
                 1) +
           "%";
}

double reachedFps(const CommitView& vpu, uint32_t fps) {
    // A load of 0 returns early, which also keeps the division below defined. Otherwise the rate
    // shrinks in proportion to what the top row can carry: 60 fps with a load twice the capacity
    // gives 30.
    if (vpu.withinCapability || vpu.totalPps == 0) return fps;
    return fps * static_cast<double>(topRowCapacity(vpu.cores)) / static_cast<double>(vpu.totalPps);
}

const char* mimeType(Codec codec) {
    return codecInfo(codec).mimeType;
}

bool codecOfMimeType(const std::string& type, Codec& codec) {
    // Looks the type up among kCapabilityCodecs by the string mimeType() gives for each, so both
    // directions use the same names. Reader::declared() keeps the result to mark whether a
    // declared codec can be played.
    return findNamed(kCapabilityCodecs, mimeType, type, codec);
}

std::string componentName(SessionKind kind, Codec codec) {
    const std::string name = std::string("c2.zq7.") + codecInfo(codec).component;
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

// The `concurrent` rows are not filtered by size because each was probed at a single size.
// Filtering them would remove whole codecs from the XML, together with the performance points of
// the sizes that were asked for.
void filterCapabilities(Capabilities& caps, const CapabilityFilter& filter) {
    keepWanted(caps.limits, filter, true);
    keepWanted(caps.points, filter, true);
    keepWanted(caps.concurrent, filter, false);
}

}  // namespace zq7tool
