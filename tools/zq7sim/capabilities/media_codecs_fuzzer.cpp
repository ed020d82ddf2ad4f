// Fuzzer for the media codecs files that --check reads, on arbitrary text, with what every
// reader's fuzzer checks (fuzz/ParseChecks.h: the reader returns, as expat stops at the first
// fault and the bounds stop hostile nesting, size and includes; a refusal is one printable line
// naming the source and leaves the result untouched; the same text reads the same twice). An
// accepted file keeps every figure within the bounds the check relies on.
//
// The text is read twice: whole, as one top file; and as a device's set of files, split at each
// line "====": media_codecs.xml, then media_codecs_1.xml, media_codecs_2.xml, ... in one folder,
// the first two the top files (both may be included as well), so that includes, loops and
// updates across files are exercised.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "capabilities/AndroidPoints.h"
#include "capabilities/CapabilitiesCheck.h"
#include "capabilities/XmlDocument.h"
#include "fuzz/ParseChecks.h"

using namespace zq7tool;
using zq7fuzz::check;

namespace {

constexpr size_t kMaxFiles = 8;
const std::string kFolder = "fuzz:/";  // so that every refusal starts with "fuzz:"

bool samePoints(const std::vector<DeclaredPoint>& a, const std::vector<DeclaredPoint>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].fps != b[i].fps ||
            a[i].maxFps != b[i].maxFps || a[i].source != b[i].source || a[i].line != b[i].line) {
            return false;
        }
    }
    return true;
}

bool sameFile(const MediaCodecsFile& a, const MediaCodecsFile& b) {
    if (a.source != b.source || a.codecs.size() != b.codecs.size() ||
        a.notes.size() != b.notes.size()) {
        return false;
    }
    for (size_t i = 0; i < a.codecs.size(); ++i) {
        const DeclaredCodec& x = a.codecs[i];
        const DeclaredCodec& y = b.codecs[i];
        if (x.name != y.name || x.type != y.type || x.source != y.source || x.line != y.line ||
            x.played != y.played || x.software != y.software || x.kind != y.kind ||
            x.codec != y.codec || x.concurrent != y.concurrent ||
            x.concurrentFrom != y.concurrentFrom || x.concurrentClamped != y.concurrentClamped ||
            x.concurrentSource != y.concurrentSource || x.concurrentLine != y.concurrentLine ||
            !samePoints(x.points, y.points)) {
            return false;
        }
    }
    for (size_t i = 0; i < a.notes.size(); ++i) {
        const FileNote& x = a.notes[i];
        const FileNote& y = b.notes[i];
        if (x.source != y.source || x.line != y.line || x.who != y.who || x.text != y.text) {
            return false;
        }
    }
    return true;
}

void checkBounds(const MediaCodecsFile& file) {
    for (const DeclaredCodec& c : file.codecs) {
        check(c.concurrent >= 1 && c.concurrent <= kMaxConcurrentInstances);
        check(c.line >= 1 && !c.source.empty());
        check(c.concurrentLine >= 1 && !c.concurrentSource.empty());
        for (const DeclaredPoint& p : c.points) {
            check(p.width >= 1 && p.width <= kMaxDimension);
            check(p.height >= 1 && p.height <= kMaxDimension);
            check(p.fps >= 1 && p.fps <= p.maxFps && p.maxFps <= static_cast<uint32_t>(kMaxFps));
            check(p.line >= 1 && !p.source.empty());
            // The performance class arithmetic stays far inside its 64 bits.
            check(macroblockRate(p) <=
                  (kMaxDimension / 16) * (kMaxDimension / 16) * static_cast<uint64_t>(kMaxFps));
        }
    }
    for (const FileNote& n : file.notes) check(n.line >= 1 && !n.source.empty());
}

// The text as a folder of files, split at the lines "====".
std::map<std::string, std::string> filesOf(const std::string& text) {
    std::map<std::string, std::string> files;
    size_t from = 0;
    for (size_t i = 0; i < kMaxFiles; ++i) {
        const size_t split = text.find("\n====\n", from);
        const std::string name =
                i == 0 ? "media_codecs.xml" : "media_codecs_" + std::to_string(i) + ".xml";
        files[kFolder + name] = text.substr(from, split - from);
        if (split == std::string::npos) break;
        from = split + 6;
    }
    return files;
}

bool readSet(const std::map<std::string, std::string>& files, MediaCodecsFile& out,
             std::string& error) {
    std::vector<std::string> tops = {kFolder + "media_codecs.xml"};
    if (files.count(kFolder + "media_codecs_1.xml") != 0) {
        tops.push_back(kFolder + "media_codecs_1.xml");
    }
    return readMediaCodecs(
            tops,
            [&](const std::string& path, std::string& text, std::string& why) {
                const auto it = files.find(path);
                if (it == files.end()) {
                    why = path + ": cannot open the media codecs file: No such file or directory";
                    return false;
                }
                text = it->second;
                return true;
            },
            out, error);
}

void checkSet(const std::string& text, const MediaCodecsFile& untouched) {
    const std::map<std::string, std::string> files = filesOf(text);
    MediaCodecsFile out = untouched;
    std::string error;
    if (!readSet(files, out, error)) {
        zq7fuzz::checkRefusal(error);
        check(sameFile(out, untouched));
        return;
    }
    checkBounds(out);
    MediaCodecsFile again;
    check(readSet(files, again, error));
    check(sameFile(out, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MediaCodecsFile untouched;
    untouched.source = "sentinel";
    zq7fuzz::checkParse(data, size, parseMediaCodecs, untouched, sameFile, checkBounds);
    checkSet(std::string(reinterpret_cast<const char*>(data), size), untouched);
    return 0;
}
