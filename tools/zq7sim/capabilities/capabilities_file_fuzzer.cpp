// Fuzzer for the capabilities file on arbitrary text. Whatever the text, the parser returns (it
// never throws or crashes); a refusal is one line naming the source, line and column, and leaves
// the configuration untouched; an accepted file keeps every figure within the bounds the model's
// arithmetic relies on, and parsing the same text again gives the same result.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "capabilities/Capabilities.h"

using namespace zq7tool;

namespace {

void check(bool condition) {
    if (!condition) abort();
}

bool sameFigures(const CodecFigures& a, const CodecFigures& b) {
    return a.load.memoryPerMacroblock == b.load.memoryPerMacroblock &&
           a.load.readBitsPerKilopixel == b.load.readBitsPerKilopixel &&
           a.load.writeBitsPerKilopixel == b.load.writeBitsPerKilopixel &&
           a.load.peakPerMille == b.load.peakPerMille &&
           a.milliBitsPerPixel == b.milliBitsPerPixel && a.lowOpp == b.lowOpp &&
           a.overridden == b.overridden;
}

bool sameConfig(const CapabilityConfig& a, const CapabilityConfig& b) {
    if (a.source != b.source || a.vpu.cores != b.vpu.cores ||
        a.vpu.dynamicClockScalingGiven != b.vpu.dynamicClockScalingGiven ||
        a.vpu.dynamicClockScaling != b.vpu.dynamicClockScaling) {
        return false;
    }
    for (SessionKind kind : kCapabilityKinds) {
        for (Codec codec : kCapabilityCodecs) {
            if (!sameFigures(a.figures(kind, codec), b.figures(kind, codec))) return false;
        }
    }
    return true;
}

void checkBounds(const CapabilityConfig& c) {
    check(c.source == "fuzz");
    check(c.vpu.cores >= 1 && c.vpu.cores <= kMaxCores);
    for (SessionKind kind : kCapabilityKinds) {
        for (Codec codec : kCapabilityCodecs) {
            const CodecFigures& f = c.figures(kind, codec);
            check(f.load.memoryPerMacroblock >= 1 && f.load.memoryPerMacroblock <= 65535);
            check(f.load.readBitsPerKilopixel >= 1 && f.load.readBitsPerKilopixel <= 64 * 8000);
            check(f.load.writeBitsPerKilopixel >= 1 && f.load.writeBitsPerKilopixel <= 64 * 8000);
            check(f.load.peakPerMille >= 1000 && f.load.peakPerMille <= 16000);
            check(f.milliBitsPerPixel >= 1 && f.milliBitsPerPixel <= 64000);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    CapabilityConfig untouched;
    untouched.source = "sentinel";
    untouched.vpu.cores = 2;
    CapabilityConfig out = untouched;
    std::string error;
    if (!parseCapabilityFile(text, "fuzz", out, error)) {
        check(error.rfind("fuzz:", 0) == 0);
        check(error.find('\n') == std::string::npos);
        check(sameConfig(out, untouched));
        return 0;
    }
    checkBounds(out);

    CapabilityConfig again;
    std::string secondError;
    check(parseCapabilityFile(text, "fuzz", again, secondError));
    check(sameConfig(out, again));
    return 0;
}
