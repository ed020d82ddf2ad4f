// Android's performance points (see AndroidPoints.h).

#include "capabilities/AndroidPoints.h"

#include <algorithm>

namespace zq7tool {
namespace {

// Keeps one table of standard sizes and frame rates, and works out from a codec's points which
// concurrent sessions a performance class would run. The standard points and the grid lookups all
// derive from that table, which is built on first use and stays valid for the rest of the program,
// so references into it can be kept. planClass ties the rest together: classSessions names the
// sizes and counts, classInstances picks a covering point for each size, and the results are
// combined into a verdict and a run list.
struct GridSize {
    uint32_t width;
    uint32_t height;
    // Must be in ascending order: highestGridRate keeps the last rate that fits.
    std::vector<uint32_t> rates;
};

// PerformancePoint's constants: SD_24 ... SD_60, SD_25, SD_50, HD_*, FHD_*, UHD_*.
const std::vector<GridSize>& grid() {
    // The order of sizes and rates here is also the order of standardPoints.
    static const std::vector<GridSize> sizes = {
            {720, 480, {24, 30, 48, 60}},
            {720, 576, {25, 50}},
            {1280, 720, {24, 25, 30, 50, 60, 100, 120, 200, 240}},
            {1920, 1080, {24, 25, 30, 50, 60, 100, 120, 200, 240}},
            {3840, 2160, {24, 25, 30, 50, 60, 100, 120, 200, 240}},
    };
    return sizes;
}

}  // namespace

uint32_t maxFrameRate(const AndroidPoint& p) {
    return std::max(p.fps, p.maxFps);
}

uint64_t macroblocksPerFrame(uint32_t width, uint32_t height) {
    // Widened to 64 bits before adding 15, so large sizes cannot wrap. 1920x1080 gives 120 x 68 =
    // 8160 blocks.
    return (static_cast<uint64_t>(width) + 15) / 16 * ((static_cast<uint64_t>(height) + 15) / 16);
}

uint64_t macroblockRate(const AndroidPoint& p) {
    return macroblocksPerFrame(p.width, p.height) * p.fps;
}

// Compares block counts, never width with width, so a 1080x1920 point covers 1920x1080 at the same
// rates.
bool covers(const AndroidPoint& p, const AndroidPoint& other) {
    return macroblocksPerFrame(p.width, p.height) >=
                   macroblocksPerFrame(other.width, other.height) &&
           maxFrameRate(p) >= maxFrameRate(other) && macroblockRate(p) >= macroblockRate(other);
}

const std::vector<AndroidPoint>& standardPoints() {
    static const std::vector<AndroidPoint> points = [] {
        std::vector<AndroidPoint> all;
        for (const GridSize& g : grid()) {
            for (uint32_t r : g.rates) all.push_back({g.width, g.height, r, r});
        }
        return all;
    }();
    return points;
}

const std::vector<uint32_t>& gridRates(uint32_t width, uint32_t height) {
    // A static empty list, so that the returned reference stays valid when no size matches. The
    // match is exact: 1080x1920 is not found.
    static const std::vector<uint32_t> none;
    for (const GridSize& g : grid()) {
        if (g.width == width && g.height == height) return g.rates;
    }
    return none;
}

bool onGrid(uint32_t width, uint32_t height) {
    return !gridRates(width, height).empty();
}

// A range is never on the grid: fps 30 with maxFps 60 fails even though both rates are standard.
bool onGrid(const AndroidPoint& p) {
    const std::vector<uint32_t>& rates = gridRates(p.width, p.height);
    return maxFrameRate(p) == p.fps && std::find(rates.begin(), rates.end(), p.fps) != rates.end();
}

uint32_t highestGridRate(uint32_t width, uint32_t height, uint32_t fps) {
    uint32_t best = 0;
    for (uint32_t r : gridRates(width, height)) {
        // At 1280x720, 59 fps ends at 50; at 720x480, 23 fps matches nothing and leaves 0.
        if (r <= fps) best = r;
    }
    return best;
}

const char* performanceClassLetter(int performanceClass) {
    static const char* const letters[] = {"R", "S", "T", "U", "V"};
    if (performanceClass < kFirstPerformanceClass || performanceClass > kLastPerformanceClass) {
        return "?";
    }
    return letters[performanceClass - kFirstPerformanceClass];
}

// The early returns leave `parts` empty and `required` 0, which planClass takes as "not tested".
ClassSessions classSessions(int performanceClass, SessionKind kind, Codec codec) {
    ClassSessions s;
    const bool secure = kind == SessionKind::SecureDecoder;
    const bool encoder = kind == SessionKind::Encoder;
    // VP9 and AV1 are tested from S on.
    if ((codec == Codec::Vp9 || codec == Codec::Av1) && performanceClass < 12) return s;
    if (performanceClass <= 12) {
        // 720p: no secure test; VP9 needs only 2.
        if (secure) return s;
        s.parts = {{1280, 720, codec == Codec::Vp9 ? 2u : 6u}};
    } else if (performanceClass == 13) {
        s.parts = {{1920, 1080, secure ? 2u : 6u}};
    } else if (secure) {
        s.parts = {{3840, 2160, 2}};
    } else if (codec == Codec::Av1) {
        // AV1's 4K share runs at 1080p: all six there.
        s.parts = {{1920, 1080, 6}};
    } else if (encoder) {
        s.parts = {{3840, 2160, 2}, {1920, 1080, 4}};
    } else {
        s.parts = {{3840, 2160, 3}, {1920, 1080, 3}};
    }
    for (const ClassPart& p : s.parts) s.required += p.required;
    s.rateRequired = !encoder;
    return s;
}

// Covering already guarantees that byFps and byMbRate reach `required`, so for a covered size only
// `concurrent` can push the count below it.
ClassInstances classInstances(const std::vector<AndroidPoint>& points, uint32_t concurrent,
                              uint32_t width, uint32_t height, uint32_t required) {
    // Six instances ask for a single point of 180 fps at the size.
    const uint32_t wantedFps = required * kClassInstanceFps;
    const AndroidPoint wanted{width, height, wantedFps, wantedFps};
    ClassInstances c;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!covers(points[i], wanted)) continue;
        // Skipping equal rates as well keeps the first of several equally strong points.
        if (c.covered && macroblockRate(points[i]) <= c.mbRate) continue;
        c.covered = true;
        c.point = i;
        c.mbRate = macroblockRate(points[i]);
        c.maxFps = maxFrameRate(points[i]);
    }
    if (!c.covered) return c;
    c.byFps = c.maxFps / kClassInstanceFps;
    // For a 1920x1080 point at 240 fps: 1958400 / (8160 x 30) = 8, the same as 240 / 30. With
    // `concurrent` 6 the result is 6.
    c.byMbRate = c.mbRate / (macroblocksPerFrame(width, height) * kClassInstanceFps);
    c.instances = static_cast<uint32_t>(std::min<uint64_t>({concurrent, c.byFps, c.byMbRate}));
    return c;
}

ClassPlan planClass(int performanceClass, SessionKind kind, Codec codec,
                    const std::vector<AndroidPoint>& points, uint32_t concurrent) {
    ClassPlan plan;
    plan.sessions = classSessions(performanceClass, kind, codec);
    if (plan.sessions.parts.empty()) return plan;
    plan.started = true;
    for (const ClassPart& part : plan.sessions.parts) {
        const ClassInstances c =
                classInstances(points, concurrent, part.width, part.height, part.required);
        // Once false it stays false, but the loop goes on so that `counts` has an entry for every
        // part.
        plan.started = plan.started && c.instances >= part.required;
        plan.pointsMbRate = std::max(plan.pointsMbRate, c.mbRate);
        plan.mixMbRate +=
                macroblocksPerFrame(part.width, part.height) * kClassInstanceFps * part.required;
        plan.counts.push_back(c);
    }
    if (plan.sessions.parts.size() == 1) {
        const ClassPart& only = plan.sessions.parts.front();
        // A single size runs the full count, which may exceed the required number, or be 0 when no
        // point covers the size.
        plan.run = {{only.width, only.height, plan.counts.front().instances}};
    } else {
        plan.run = plan.sessions.parts;
        // Each part can pass alone while the mix fails. Class 14 decoding needs 2916000 + 734400 =
        // 3650400 blocks per second; a 3840x2160 point at 100 fps covers both parts but offers
        // only 3240000.
        plan.started = plan.started && plan.mixMbRate <= plan.pointsMbRate &&
                       plan.sessions.required <= concurrent;
    }
    return plan;
}

}  // namespace zq7tool
