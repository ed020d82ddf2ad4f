#pragma once

// zq7sim capabilities --check: a device's media codecs files read as Android reads them, and
// played against the resource manager and the simulated VPU as the media performance class
// tests of concurrent codec sessions play them, with the same figures the derivation uses.
//
//   MediaCodecsFile file;
//   if (!loadMediaCodecsFiles(paths, file, error)) ...         // exit 2: one line, FILE:LINE:COL
//   CheckReport report = checkMediaCodecs(file, config, {});  // owns the library while it runs
//   writeCheckReport(std::cout, report);                      // exit report.status()
//
// Reading: the top files in order (root <MediaCodecs>), each <Include href="media_codecs_*.xml">
// read from the including file's folder (root <Included>) where it stands, at most
// kMaxIncludeDepth deep and kMaxIncludedFiles in all, a loop refused; update="true" changes a
// codec declared before; enabled="false" takes one out; a <Limit> directly in a <MediaCodec> with
// <Type> children is ignored; concurrent-instances is read from max=, else the file's
// max-concurrent-instances setting, else 32, clamped to 1..256; performance-point-WxH value="V"
// is V-V, range="L-U" counts at L up to U. Each thing Android ignores or skips is a note.
//
// Judging, per hardware codec the VPU plays (video/avc, video/hevc, video/x-vnd.on2.vp9,
// video/av01; secure by its required "secure-playback" feature or a name ending in ".secure";
// software ones, c2.android.*, OMX.google.* or marked software-codec, are skipped):
//   - one instance at each declared point (its frame rate, L of a range) is admitted and its
//     load stays within the top OPP row;
//   - its concurrent-instances at 720x480 24 fps are admitted together;
//   - per performance class checked, the sessions that class runs (classSessions()): the count
//     from the points (classInstances()) at least the required one, the instances admitted
//     together at 30 fps and, for decoders, their summed rate at least required x 0.95 x 30.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "capabilities/AndroidPoints.h"
#include "capabilities/Capabilities.h"

namespace zq7tool {

// A performance point as the file declares it: fps is V, or L of a range; maxFps V, or U of a
// range (at least fps).
struct DeclaredPoint : AndroidPoint {
    std::string source;  // the file of its Limit element
    unsigned long line = 0;
};

// Where a codec's concurrent-instances comes from.
enum class ConcurrentFrom { Limit, Setting, Default };

struct DeclaredCodec {
    std::string name;  // the component's
    std::string type;
    std::string source;  // the file that declared it
    unsigned long line = 0;
    bool played = false;  // a type the simulated VPU plays; then kind and codec say which
    bool software = false;
    SessionKind kind = SessionKind::Decoder;
    Codec codec = Codec::H264;
    uint32_t concurrent = 32;  // clamped to 1..kMaxConcurrentInstances
    ConcurrentFrom concurrentFrom = ConcurrentFrom::Default;
    bool concurrentClamped = false;
    std::string concurrentSource;  // its Limit's (or Setting's) file and line
    unsigned long concurrentLine = 0;
    std::vector<DeclaredPoint> points;  // by first declaration; an update replaces in place
};

// Something Android ignores or skips while reading, in its parser's words where it has them.
struct FileNote {
    std::string source;
    unsigned long line = 0;
    std::string who;  // the codec's name, or the element ("<MediaCodec>")
    std::string text;
};

struct MediaCodecsFile {
    std::string source;                 // the top files, as named, joined by ", "
    std::vector<DeclaredCodec> codecs;  // the codecs Android lists, one per type, in order
    std::vector<FileNote> notes;        // in reading order
};

constexpr uint32_t kMaxConcurrentInstances = 256;  // Android's own bound
constexpr uint32_t kDefaultConcurrentInstances = 32;
constexpr size_t kMaxIncludeDepth = 8;
constexpr size_t kMaxIncludedFiles = 64;

// Reads the text of a file by its path; false with one line naming it in `error`.
using ReadFileText =
        std::function<bool(const std::string& path, std::string& text, std::string& error)>;

// The top files in order, with what they include. False with one line naming the file, line and
// column on a file that is not such XML, cannot be read, or includes itself; `out` untouched.
bool readMediaCodecs(const std::vector<std::string>& topPaths, const ReadFileText& read,
                     MediaCodecsFile& out, std::string& error);
// From disk ("-": standard input, whose includes are read from the working folder).
bool loadMediaCodecsFiles(const std::vector<std::string>& paths, MediaCodecsFile& out,
                          std::string& error);
// One top file's text that includes nothing (an Include of it cannot be opened).
bool parseMediaCodecs(const std::string& text, const std::string& source, MediaCodecsFile& out,
                      std::string& error);

struct CheckLine {
    enum class Verdict { Pass, Fail, Skip };
    Verdict verdict = Verdict::Pass;
    std::string source;      // the file the line is about
    unsigned long line = 0;  // in it
    std::string codec;       // "c2.zq7.avc.decoder (decoder h264)", or an element
    std::string text;        // what was asked and what came of it
};

struct CheckOptions {
    std::vector<int> classes;  // the performance classes checked; empty: every one
};

struct ClassVerdict {
    int performanceClass = 0;
    bool met = false;
    std::string why;  // when not met: the first reason
};

struct CheckReport {
    std::string source;
    uint32_t cores = 0;
    bool dynamicClockScaling = false;
    std::vector<CheckLine> lines;
    std::vector<ClassVerdict> classes;  // those checked, lowest first
    size_t checked = 0;                 // codecs judged
    size_t failed() const;
    // 0: every check holds and every class checked is met; 1 otherwise, or nothing to check.
    int status() const;
};

CheckReport checkMediaCodecs(const MediaCodecsFile& file, const CapabilityConfig& config,
                             const CheckOptions& options);

// A line per check ("FILE:LINE: PASS|FAIL|SKIP codec: ..."), a line per class checked, the
// highest class met, then the count (or the one line that there is nothing to check).
void writeCheckReport(std::ostream& out, const CheckReport& report);

}  // namespace zq7tool
