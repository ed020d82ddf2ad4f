#pragma once

// zq7sim capabilities --check: a media codecs file, as a HAL ships it, played against the
// resource manager and the simulated VPU with the same figures the derivation uses.
//
//   MediaCodecsFile file;
//   if (!loadMediaCodecsFile(path, file, error)) ...      // exit 2: error names line and column
//   CheckReport report = checkMediaCodecs(file, config);  // owns the library while it runs
//   writeCheckReport(std::cout, report);                  // exit report.failed() ? 1 : 0
//
// Per video codec the VPU plays (by its type: video/avc, video/hevc, video/x-vnd.on2.vp9,
// video/av01; a secure decoder by its required "secure-playback" feature or a name ending in
// ".secure"), with any component name:
//   - it declares at least one performance point, each a point of Android's grid
//     (AndroidPoints.h), and one instance at each is admitted and its load stays within the top
//     OPP row;
//   - concurrent-instances instances (Android's default, 32, when the file has none) at the
//     smallest size and rate of the table (720x480, 24 fps) are admitted together;
//   - for 1280x720 and 1920x1080, the instances the media performance class tests derive from
//     the points (classInstances()) are admitted together at 30 fps and each reaches 0.95 x 30.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "capabilities/Capabilities.h"

namespace zq7tool {

struct DeclaredPoint {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    unsigned long line = 0;  // of its Limit element
};

struct DeclaredCodec {
    std::string name;  // the component's
    std::string type;
    unsigned long line = 0;
    bool played = false;  // a type the simulated VPU plays; then kind and codec say which
    SessionKind kind = SessionKind::Decoder;
    Codec codec = Codec::H264;
    uint32_t concurrent = 32;  // Android's default when the file gives none
    bool concurrentGiven = false;
    unsigned long concurrentLine = 0;
    std::vector<DeclaredPoint> points;
};

struct MediaCodecsFile {
    std::string source;
    std::vector<DeclaredCodec> codecs;  // in file order
};

constexpr uint32_t kMaxConcurrentInstances = 256;  // Android's own bound

// Reads a media codecs file: <MediaCodecs>, <Decoders> and <Encoders>, their <MediaCodec>
// elements (a type attribute or <Type> children) and the concurrent-instances and
// performance-point-WxH limits; other elements and limits are left alone. False with one line
// naming the line and column on a file that is not such XML, and `out` untouched.
bool parseMediaCodecs(const std::string& text, const std::string& source, MediaCodecsFile& out,
                      std::string& error);
bool loadMediaCodecsFile(const std::string& path, MediaCodecsFile& out, std::string& error);

struct CheckLine {
    enum class Verdict { Pass, Fail, Skip };
    Verdict verdict = Verdict::Pass;
    unsigned long line = 0;  // in the media codecs file
    std::string codec;       // "c2.zq7.avc.decoder (decoder h264)"
    std::string text;        // what was asked and what came of it
};

struct CheckReport {
    std::string source;
    uint32_t cores = 0;
    bool dynamicClockScaling = false;
    std::vector<CheckLine> lines;
    size_t failed() const;
};

CheckReport checkMediaCodecs(const MediaCodecsFile& file, const CapabilityConfig& config);

// A line per check ("FILE:LINE: PASS|FAIL|SKIP codec: ..."), then the count.
void writeCheckReport(std::ostream& out, const CheckReport& report);

}  // namespace zq7tool
