#pragma once

// Android's performance points (MediaCodecInfo.VideoCapabilities.PerformancePoint, API 29+):
// the standard points it names as constants, how one point covers another, and what the media
// performance class tests of concurrent codec sessions run from a codec's points. Plain
// arithmetic: no state, no library calls.

#include <cstdint>
#include <vector>

#include "model/Codecs.h"
#include "model/Scenario.h"

namespace zq7tool {

// A point as Android holds it: a size, the frame rate its macroblock rate is counted at (of a
// range L-U, L) and the highest frame rate it allows (U). `maxFps` 0 reads as `fps`.
struct AndroidPoint {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t maxFps = 0;
};

uint32_t maxFrameRate(const AndroidPoint& p);  // max(fps, maxFps)
// Macroblocks (16x16, the common block size of codecs with blocks of 16 or less) per frame:
// ceil(w/16) x ceil(h/16).
uint64_t macroblocksPerFrame(uint32_t width, uint32_t height);
// Macroblocks per second: macroblocksPerFrame x fps.
uint64_t macroblockRate(const AndroidPoint& p);

// `p` covers `other`: no lower max frame rate, no lower macroblock rate, no fewer macroblocks
// per frame. 1920x1080 and 1920x1088 are the same 120 x 68 blocks.
bool covers(const AndroidPoint& p, const AndroidPoint& other);

// Android's constants (PerformancePoint.SD_24 ... UHD_240), in its order. No 8K one.
const std::vector<AndroidPoint>& standardPoints();
// The standard rates at a size, lowest first; empty for a size without standard points.
const std::vector<uint32_t>& gridRates(uint32_t width, uint32_t height);
bool onGrid(uint32_t width, uint32_t height);
bool onGrid(const AndroidPoint& p);
// The highest standard rate at the size that is at most `fps`; 0 when there is none.
uint32_t highestGridRate(uint32_t width, uint32_t height, uint32_t fps);

// --- The media performance class tests of concurrent sessions ----------------------------------

constexpr int kFirstPerformanceClass = 11;                 // R
constexpr int kLastPerformanceClass = 15;                  // V
const char* performanceClassLetter(int performanceClass);  // "R" ... "V"

// Each instance runs at 30 fps; a decoder's instances together reach at least 0.95 x 30 fps per
// required instance.
constexpr uint32_t kClassInstanceFps = 30;
constexpr double kClassReachedShare = 0.95;

// One size a class runs, with the instances it needs at that size.
struct ClassPart {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t required = 0;
};

// What a class runs of one hardware codec: nothing (`parts` empty) when it does not test its
// kind and media type; one part, or a mix of two run together (class U on).
struct ClassSessions {
    std::vector<ClassPart> parts;
    uint32_t required = 0;      // the parts' sum
    bool rateRequired = false;  // decoders: their summed rate is judged, encoders' is not
};
ClassSessions classSessions(int performanceClass, SessionKind kind, Codec codec);

// The count as the tests compute it at one size: among the points that cover the size at
// required x 30 fps, the one with the highest macroblock rate (the first of equals), then
// min(concurrent, its max frame rate / 30, its macroblock rate / (macroblocks per frame x 30)).
struct ClassInstances {
    bool covered = false;   // some point covers the size
    size_t point = 0;       // then the index of the one chosen
    uint32_t maxFps = 0;    // its max frame rate
    uint64_t mbRate = 0;    // its macroblock rate
    uint32_t byFps = 0;     // maxFps / 30
    uint64_t byMbRate = 0;  // mbRate / (macroblocks per frame x 30)
    uint32_t instances = 0;
};
ClassInstances classInstances(const std::vector<AndroidPoint>& points, uint32_t concurrent,
                              uint32_t width, uint32_t height, uint32_t required);

// What a class runs of one codec with these points: the count at each size, whether the test
// starts them (each count at least its part's required; of a mix, also its summed macroblock
// rate within the highest of the points chosen and its instances within `concurrent`), and
// what then runs together at 30 fps: a single part's count, a mix's required instances.
struct ClassPlan {
    ClassSessions sessions;
    std::vector<ClassInstances> counts;  // per part
    bool started = false;
    uint64_t mixMbRate = 0;      // a mix's summed macroblock rate at 30 fps
    uint64_t pointsMbRate = 0;   // the highest macroblock rate of the points chosen
    std::vector<ClassPart> run;  // `required` holds the instances run
};
ClassPlan planClass(int performanceClass, SessionKind kind, Codec codec,
                    const std::vector<AndroidPoint>& points, uint32_t concurrent);

}  // namespace zq7tool
