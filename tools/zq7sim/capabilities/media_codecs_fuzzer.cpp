// Fuzzer for the media codecs file that --check reads, on arbitrary text, with what every reader's
// fuzzer checks (fuzz/ParseChecks.h: the reader returns, as expat stops at the first fault and the
// bounds stop hostile nesting and size; a refusal is one printable line naming the source and
// leaves the result untouched; the same text reads the same twice). An accepted file keeps every
// figure within the bounds the check relies on.

#include <cstdint>
#include <string>

#include "capabilities/AndroidPoints.h"
#include "capabilities/CapabilitiesCheck.h"
#include "capabilities/XmlDocument.h"
#include "fuzz/ParseChecks.h"

using namespace zq7tool;
using zq7fuzz::check;

namespace {

bool samePoints(const std::vector<DeclaredPoint>& a, const std::vector<DeclaredPoint>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].fps != b[i].fps ||
            a[i].line != b[i].line) {
            return false;
        }
    }
    return true;
}

bool sameFile(const MediaCodecsFile& a, const MediaCodecsFile& b) {
    if (a.source != b.source || a.codecs.size() != b.codecs.size()) return false;
    for (size_t i = 0; i < a.codecs.size(); ++i) {
        const DeclaredCodec& x = a.codecs[i];
        const DeclaredCodec& y = b.codecs[i];
        if (x.name != y.name || x.type != y.type || x.line != y.line || x.played != y.played ||
            x.kind != y.kind || x.codec != y.codec || x.concurrent != y.concurrent ||
            x.concurrentGiven != y.concurrentGiven || x.concurrentLine != y.concurrentLine ||
            !samePoints(x.points, y.points)) {
            return false;
        }
    }
    return true;
}

void checkBounds(const MediaCodecsFile& file) {
    for (const DeclaredCodec& c : file.codecs) {
        check(c.concurrent >= 1 && c.concurrent <= kMaxConcurrentInstances);
        check(c.line >= 1);
        for (const DeclaredPoint& p : c.points) {
            check(p.width >= 1 && p.width <= kMaxDimension);
            check(p.height >= 1 && p.height <= kMaxDimension);
            check(p.fps >= 1 && p.fps <= static_cast<uint32_t>(kMaxFps));
            // The performance class arithmetic stays far inside its 64 bits.
            check(macroblockRate(AndroidPoint{p.width, p.height, p.fps}) <=
                  (kMaxDimension / 16) * (kMaxDimension / 16) * static_cast<uint64_t>(kMaxFps));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MediaCodecsFile untouched;
    untouched.source = "sentinel";
    zq7fuzz::checkParse(data, size, parseMediaCodecs, untouched, sameFile, checkBounds);
    return 0;
}
