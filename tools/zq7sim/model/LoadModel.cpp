// The session load model (see LoadModel.h for the figures).

#include "model/LoadModel.h"

#include <algorithm>
#include <cmath>

#include "ZQ7Opp.h"

namespace zq7tool {
namespace {

// Clamps instead of truncating, so an oversized figure reads as UINT32_MAX and not as a small
// wrapped number.
uint32_t saturate32(uint64_t v) {
    return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
}

// kbit/s = pixel/s x bits per kilopixel / 1000 / 1000, split so that no product can wrap.
uint32_t kbps(uint64_t pixelRate, uint32_t bitsPerKilopixel) {
    constexpr uint64_t kMillion = 1000000;
    // Whole millions and the remainder are scaled apart: 62208000 pixel/s at 24000 gives 62 x
    // 24000 + 208000 x 24000 / 1000000 = 1488000 + 4992 = 1492992.
    return saturate32(pixelRate / kMillion * bitsPerKilopixel +
                      pixelRate % kMillion * bitsPerKilopixel / kMillion);
}

}  // namespace

uint64_t pixelRate(uint32_t width, uint32_t height, double fps) {
    uint64_t pixels = static_cast<uint64_t>(width) * height;
    // Rates like 60 or 29.97 must not pick up a rounding error before the ceiling.
    double exact = static_cast<double>(pixels) * fps;
    // 1920x1080 at 29.97 is exactly 62145792, but the double product may land a hair above it, and
    // a bare ceil would then add a pixel. Within 1e-6 the nearest integer wins.
    double nearest = std::nearbyint(exact);
    return static_cast<uint64_t>(std::fabs(exact - nearest) < 1e-6 ? nearest : std::ceil(exact));
}

uint32_t ppsFromPixelRate(uint64_t rate) {
    return saturate32(rate);
}

LoadFigures defaultLoadFigures(SessionKind kind) {
    LoadFigures figures;
    // 3.75 bytes x 8 bits x 1000 pixels; secure decoders keep the decoder's figures.
    if (kind == SessionKind::Encoder) figures.readBitsPerKilopixel = 30000;
    return figures;
}

uint32_t internalMemory(uint32_t width, uint32_t height) {
    return internalMemory(width, height, LoadFigures());
}

uint32_t internalMemory(uint32_t width, uint32_t height, const LoadFigures& figures) {
    // Partial macroblocks count whole: 1920x1080 gives 120 x 68 = 8160. Both sums are 64-bit, so
    // adding 15 cannot wrap.
    uint64_t macroblocks = ((static_cast<uint64_t>(width) + 15) / 16) * ((height + 15ull) / 16);
    return saturate32(macroblocks * figures.memoryPerMacroblock);
}

Bandwidth bandwidth(SessionKind kind, uint64_t rate) {
    return bandwidth(defaultLoadFigures(kind), rate);
}

Bandwidth bandwidth(const LoadFigures& figures, uint64_t rate) {
    Bandwidth bw;
    bw.readAvgKbps = kbps(rate, figures.readBitsPerKilopixel);
    bw.writeAvgKbps = kbps(rate, figures.writeBitsPerKilopixel);
    // Taken from the average after its rounding and clamping; widened first because average x per
    // mille can pass 32 bits.
    bw.readPeakKbps =
            saturate32(static_cast<uint64_t>(bw.readAvgKbps) * figures.peakPerMille / 1000);
    bw.writePeakKbps =
            saturate32(static_cast<uint64_t>(bw.writeAvgKbps) * figures.peakPerMille / 1000);
    return bw;
}

ZQ7BitrateInfo bitrateInfo(Codec codec, uint32_t bitrateKbps) {
    return ZQ7BitrateInfo{bitrateKbps, preEntropyCycles(codec)};
}

ZQ7ResourceType resourceType(SessionKind kind) {
    switch (kind) {
        case SessionKind::Decoder:
            return RESOURCE_TYPE_DECODER;
        case SessionKind::Encoder:
            return RESOURCE_TYPE_ENCODER;
        case SessionKind::SecureDecoder:
            return RESOURCE_TYPE_SECURE;
    }
    // Reached only by a value outside the enumerators.
    return RESOURCE_TYPE_DECODER;
}

}  // namespace zq7tool
