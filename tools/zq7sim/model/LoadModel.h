#pragma once

// What a simulated codec session asks of the VPU, from its parameters alone. The figures are a
// simple model, documented here and in tools/scenarios/README.md, not measurements:
//
//   pixel rate       width x height x frame rate, rounded up (pixels per second)
//   internal memory  4 bytes of on-chip context per 16x16 macroblock:
//                    ceil(width / 16) x ceil(height / 16) x 4 (bytes)
//   bandwidth        frame-buffer traffic of 8-bit 4:2:0 pictures (1.5 bytes per pixel), in
//                    kbit/s at the session's pixel rate:
//                      decoder, secure decoder: reads 3.0 bytes/pixel (two reference pictures,
//                        motion-compensation overfetch included), writes 1.5 (the decoded picture)
//                      encoder: reads 3.75 bytes/pixel (the source picture and a reference with
//                        motion-search overfetch), writes 1.5 (the reconstructed picture)
//                    the peak is 1.5 x the average; the bitstream itself is left out
//   bitrate report   bitrateKbps, with getVP9PreEntFwInCycle() / getAV1PreEntFwInCycle() as the
//                    pre-entropy firmware cycles of VP9 and AV1 streams, 0 for the others

#include <cstdint>

#include "ZQ7Resource.h"
#include "model/Scenario.h"

namespace zq7tool {

struct Bandwidth {
    uint32_t readAvgKbps = 0;
    uint32_t readPeakKbps = 0;
    uint32_t writeAvgKbps = 0;
    uint32_t writePeakKbps = 0;
};

// The model's figures, in whole units so that the arithmetic stays exact. A capabilities file may
// change them per codec; scenarios use the defaults.
struct LoadFigures {
    uint32_t memoryPerMacroblock = 4;        // internal memory per 16x16 macroblock
    uint32_t readBitsPerKilopixel = 24000;   // 3.0 bytes per pixel
    uint32_t writeBitsPerKilopixel = 12000;  // 1.5 bytes per pixel
    uint32_t peakPerMille = 1500;            // peak = 1.5 x average
};

// The defaults of a kind: encoders read 3.75 bytes per pixel.
LoadFigures defaultLoadFigures(SessionKind kind);

// width x height x fps, rounded up.
uint64_t pixelRate(uint32_t width, uint32_t height, double fps);
// The same as a 32-bit processing load (getPps), saturated.
uint32_t ppsFromPixelRate(uint64_t pixelRate);
uint32_t internalMemory(uint32_t width, uint32_t height);
uint32_t internalMemory(uint32_t width, uint32_t height, const LoadFigures& figures);
Bandwidth bandwidth(SessionKind kind, uint64_t pixelRate);
Bandwidth bandwidth(const LoadFigures& figures, uint64_t pixelRate);
// What the session passes to updateBitrate.
ZQ7BitrateInfo bitrateInfo(Codec codec, uint32_t bitrateKbps);
ZQ7ResourceType resourceType(SessionKind kind);

}  // namespace zq7tool
