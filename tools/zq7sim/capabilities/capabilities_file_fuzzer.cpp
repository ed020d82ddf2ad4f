// Fuzzer for the capabilities file on arbitrary text, with what every reader's fuzzer checks
// (fuzz/ParseChecks.h: the parser returns; a refusal is one printable line naming the source, the
// line and column, and leaves the configuration untouched; the same text reads the same twice).
// An accepted file keeps every figure within the bounds the model's arithmetic relies on.

#include <cstdint>
#include <string>

#include "capabilities/Capabilities.h"
#include "fuzz/ParseChecks.h"

using namespace zq7tool;
using zq7fuzz::check;

namespace {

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
    CapabilityConfig untouched;
    untouched.source = "sentinel";
    untouched.vpu.cores = 2;
    zq7fuzz::checkParse(data, size, parseCapabilityFile, untouched, sameConfig, checkBounds);
    return 0;
}
