// Android's performance points (see AndroidPoints.h).

#include "capabilities/AndroidPoints.h"

#include <algorithm>

namespace zq7tool {
namespace {

// Works out how performance points compare and how many instances they allow. gridRates is the one
// lookup into the fixed table, and its empty answer for an unknown size becomes false in onGrid
// and 0 in highestGridRate. classInstances filters a codec's points through covers, then takes the
// tightest of three bounds.
struct GridSize {
    uint32_t width;
    uint32_t height;
    std::vector<uint32_t> rates;
};

const std::vector<GridSize>& grid() {
    static const std::vector<GridSize> sizes = {
            {720, 480, {24, 30, 48, 60}},
            {720, 576, {25, 50}},
            {1280, 720, {24, 25, 30, 50, 60, 100, 120, 200, 240}},
            {1920, 1080, {24, 25, 30, 50, 60, 100, 120, 200, 240}},
            {3840, 2160, {24, 25, 30, 50, 60, 100, 120, 200, 240}},
            {7680, 4320, {24, 25, 30, 48, 50, 60, 100, 120}},
    };
    return sizes;
}

}  // namespace

uint64_t macroblocksPerFrame(uint32_t width, uint32_t height) {
    // Widening before adding 15 keeps the rounding from overflowing 32 bits. 1920x1080 gives 120 x
    // 68 = 8160.
    return (static_cast<uint64_t>(width) + 15) / 16 * ((static_cast<uint64_t>(height) + 15) / 16);
}

uint64_t macroblockRate(const AndroidPoint& p) {
    return macroblocksPerFrame(p.width, p.height) * p.fps;
}

bool covers(const AndroidPoint& p, const AndroidPoint& other) {
    // All three tests must hold: 3840x2160 at 60 has the higher macroblock rate but does not cover
    // 1920x1080 at 180.
    return static_cast<uint64_t>(p.width) * p.height >=
                   static_cast<uint64_t>(other.width) * other.height &&
           macroblockRate(p) >= macroblockRate(other) && p.fps >= other.fps;
}

const std::vector<uint32_t>& gridRates(uint32_t width, uint32_t height) {
    static const std::vector<uint32_t> none;
    for (const GridSize& g : grid()) {
        // Width and height match in this order only, so 1080x1920 finds nothing.
        if (g.width == width && g.height == height) return g.rates;
    }
    return none;
}

bool onGrid(uint32_t width, uint32_t height) {
    return !gridRates(width, height).empty();
}

bool onGrid(const AndroidPoint& p) {
    const std::vector<uint32_t>& rates = gridRates(p.width, p.height);
    return std::find(rates.begin(), rates.end(), p.fps) != rates.end();
}

uint32_t highestGridRate(uint32_t width, uint32_t height, uint32_t fps) {
    uint32_t best = 0;
    for (uint32_t r : gridRates(width, height)) {
        // The last match wins, which relies on ascending rates in the table: at 1920x1080, 110
        // gives 100 and 23 gives 0.
        if (r <= fps) best = r;
    }
    return best;
}

ClassInstances classInstances(const std::vector<AndroidPoint>& points, uint32_t concurrent,
                              uint32_t width, uint32_t height) {
    const AndroidPoint wanted{width, height, kClassCoveredFps};
    ClassInstances c;
    for (const AndroidPoint& p : points) {
        if (!covers(p, wanted)) continue;
        c.covered = true;
        // The two maxima may come from different covering points.
        c.maxFps = std::max(c.maxFps, p.fps);
        c.maxMbRate = std::max(c.maxMbRate, macroblockRate(p));
    }
    if (!c.covered) return c;
    // With one 1920x1080 point at 240 and 16 concurrent, 1958400 / 244800 = 8 and 240 / 30 = 8, so
    // 8 instances.
    const uint64_t byMbRate =
            c.maxMbRate / (macroblocksPerFrame(width, height) * kClassInstanceFps);
    c.instances = static_cast<uint32_t>(
            std::min<uint64_t>({concurrent, c.maxFps / kClassInstanceFps, byMbRate}));
    return c;
}

}  // namespace zq7tool
