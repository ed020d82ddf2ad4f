#pragma once

// Android's performance points (MediaCodecInfo.VideoCapabilities.PerformancePoint, API 29+):
// the fixed grid a media codecs file's performance-point-WxH limits are read into, how one
// point covers another, and how the media performance class tests turn a codec's points into
// the number of instances they start at once. Plain arithmetic: no state, no library calls.

#include <cstdint>
#include <vector>

namespace zq7tool {

struct AndroidPoint {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
};

// Macroblocks (16x16) per frame: ceil(w/16) x ceil(h/16).
uint64_t macroblocksPerFrame(uint32_t width, uint32_t height);
// Macroblocks per second: macroblocksPerFrame x fps.
uint64_t macroblockRate(const AndroidPoint& p);

// `p` covers `other`: no fewer pixels (w x h), no lower macroblock rate, no lower frame rate.
bool covers(const AndroidPoint& p, const AndroidPoint& other);

// The grid's rates at a size, lowest first; empty for a size Android does not name.
const std::vector<uint32_t>& gridRates(uint32_t width, uint32_t height);
bool onGrid(uint32_t width, uint32_t height);
bool onGrid(const AndroidPoint& p);
// The highest grid rate at the size that is at most `fps`; 0 when there is none.
uint32_t highestGridRate(uint32_t width, uint32_t height, uint32_t fps);

// The media performance class tests: each instance runs at 30 fps; they look for a point that
// covers the size at 6 x 30 fps and each started instance must reach 0.95 x 30 fps.
constexpr uint32_t kClassInstanceFps = 30;
constexpr uint32_t kClassCoveredFps = 6 * kClassInstanceFps;
constexpr double kClassReachedShare = 0.95;

struct ClassInstances {
    bool covered = false;    // some point covers the size at kClassCoveredFps
    uint32_t maxFps = 0;     // the highest frame rate among the covering points
    uint64_t maxMbRate = 0;  // the highest macroblock rate among them
    uint32_t instances = 0;  // min(concurrent, maxFps / 30, maxMbRate / (mb per frame x 30))
};
ClassInstances classInstances(const std::vector<AndroidPoint>& points, uint32_t concurrent,
                              uint32_t width, uint32_t height);

}  // namespace zq7tool
