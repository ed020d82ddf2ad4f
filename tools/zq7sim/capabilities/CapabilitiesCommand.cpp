// `zq7sim capabilities`: its command line, and the run from options to output.

#include <android/log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "capabilities/AndroidPoints.h"
#include "capabilities/Capabilities.h"
#include "capabilities/CapabilitiesCheck.h"
#include "model/Named.h"
#include "model/Printable.h"
#include "reading/Options.h"
#include "writing/ExitStatus.h"
#include "writing/OutputFile.h"
#include "writing/Outputs.h"

namespace zq7tool {
namespace {

// The text is one raw string literal, so it is printed exactly as laid out here and the returned
// pointer stays valid for the whole run. Its numbers and names are typed by hand, while the parser
// builds some of its error messages from constants such as kMaxCores and kFirstPerformanceClass. A
// change to those constants, to the accepted names or to a limit has to be repeated here.
const char* capabilitiesHelp() {
    return R"(usage: zq7sim capabilities [options] [CAPABILITIES.json]
       zq7sim capabilities --check MEDIA_CODECS.xml [--check MORE.xml...]
                           [--performance-class N] [--cores N] [CAPABILITIES.json]

Derives what the VPU admits, as the codec limits a HAL declares in its media codecs XML, by
starting codec components one after the other against the real resource manager and the
simulated VPU until the manager refuses one. For each kind (decoder, encoder, secure decoder),
codec (h264, hevc, vp9, av1), size (720x480, 720x576, 1280x720, 1920x1080, 2560x1440,
3840x2160, 4096x2160, 7680x4320) and rate (24, 30, 60, 120 fps): the most instances admitted
together, the limit that refused one more (registration, secure, pixel rate, internal memory, by
the manager's own rule), the clock voted for that many with its OPP row and its reason, whether
the top OPP row carries the pixel load on the configured cores, and the bandwidth voted. Per
size: the performance point, the highest of Android's standard points one instance is admitted
at within the top OPP row (none for 2560x1440, 4096x2160 and 7680x4320, which Android has no
constant for), beside the exact highest whole rate (searched up to 960 fps); a point is lowered
where the instances Android's performance class tests derive from it are not admitted together.

With --check, reads a device's media codecs files as Android does (the top files in the order
given, each <Include> from the including file's folder, update="true" entries merged,
enabled="false" codecs left out; a line for each thing Android ignores or skips) and plays its
hardware video codecs (any component names; c2.android.*, OMX.google.* and software-codec ones
are skipped) against the same manager, VPU and figures: one instance at each declared point is
admitted within the top OPP row; concurrent-instances (else the file's max-concurrent-instances,
else 32) at 720x480 24 fps are admitted; and per performance class, the sessions its concurrent
codec tests run: the count min(concurrent-instances, max fps / 30, macroblock rate /
(macroblocks per frame x 30)) from the covering point with the highest macroblock rate, at least
the required count (6; secure decoders 2; VP9 at 720p 2), admitted together at 30 fps, decoders
reaching required x 0.95 x 30 fps together. R and S run 1280x720, T 1920x1080, U and V a mix
at 4K. Then the highest class met (its concurrent sessions only). Exit status 0 when every
check holds and every class checked is met, 1 otherwise or when there is nothing to check.

options:
  --json                the results as one JSON document instead of the table
  --xml                 a media codecs XML fragment per codec instead of the table:
                        concurrent-instances and performance-point-WxH limits
  --svg FILE            draw the instances admitted per size and rate, each cell coloured by
                        the limit that stopped it, and the performance points
  --kind K[,K]          only these kinds: decoder, encoder, secure-decoder (default: all)
  --codec C[,C]         only these codecs: h264, hevc, vp9, av1 (default: all)
  --size WxH[,WxH]      only these sizes of the list above (default: all)
  --check FILE          check a media codecs XML instead of deriving (no --json, --xml, --svg
                        or filters with it); again for each further top file, read in order
  --performance-class N with --check: only this class, 11 (R) to 15 (V) (default: every one)
  --cores N             the VPU's core count, 1 or 2 (default: the file's, else 1)
  --dynamic-clock-scaling on|off  (default: the file's, else the platform's answer: off)
  -h, --help            this text
  --version             the version of zq7sim and the library
  --                    the end of the options: what follows is the capabilities file
  An option's value may follow as the next argument or after '=' (--svg=caps.svg). A file "-"
  (capabilities or --check) is read from standard input; --svg - writes the SVG to standard
  output instead of the table. An SVG that exists is replaced only once it is complete (a
  symbolic link is followed and stays); a FIFO or character device is written as a stream; a
  directory or the capabilities file is refused.

limits of a media codecs XML: at most 1048576 bytes (1 MiB), 32 levels of elements, 200000
elements, no document type declaration, each; includes 8 files deep and 64 in all, no loop;
concurrent-instances clamped to 1..256; performance-point-WxH sizes 1..8192, frame rates
1..960. Of a capabilities file: at most 1048576 bytes (1 MiB), 32 levels of objects and arrays.

capabilities file (JSON; // and /* */ comments allowed), every key optional:
  {
    "name": "text", "description": "text",
    "vpu": { "cores": 1, "dynamicClockScaling": false },          as in a scenario
    "codecs": [ {                 the session model's figures for a codec, later entries win
      "codec": "hevc",            h264 | hevc | vp9 | av1 (required)
      "kind": "decoder",          decoder | encoder | secure-decoder (default: every kind)
      "internalMemoryPerMacroblock": 4,           whole number, 1..65535
      "readBytesPerPixel": 3.0, "writeBytesPerPixel": 1.5,        above 0, at most 64
      "peakToAverage": 1.5,       1..16
      "bitsPerPixel": 0.1,        the bitrate reported, above 0, at most 64
      "lowOpp": false } ]         the canUseLowOpp() answer
  }

exit status: 0 done (with --check: every check holds, every class checked is met); 1 a check
failed, a class checked is not met, nothing to check, or an output could not be written; 2 bad
input or usage, a media codecs file that cannot be read (one error line on stderr, no output
written).
)";
}

// What the command line said, before it is merged with the capabilities file. Options that
// override the file keep a "not given" value outside their accepted range (0 cores, -1 for clock
// scaling), so capabilitiesCommand can tell silence from an explicit choice and leave the file's
// value alone. Empty filter lists mean no filter was asked for.
struct CapabilityOptions {
    bool help = false;
    bool version = false;
    bool json = false;
    bool xml = false;
    std::string svgPath;
    std::vector<std::string> checkPaths;  // the top files, in order
    int performanceClass = 0;             // 0: not given
    std::string filePath;
    uint32_t cores = 0;            // 0: not given
    int dynamicClockScaling = -1;  // -1: not given
    CapabilityFilter filter;
};

// Each comma-separated item of `text` through `read`, which says whether it knows the item.
template <typename T, typename Read>
bool readList(const std::string& option, const std::string& text, const char* expected,
              std::vector<T>& out, Read read, std::string& error) {
    // Walks the text from comma to comma. For "h264,vp9" the first pass finds the comma at 4 and
    // takes "h264"; the second starts at 5, finds no comma and takes "vp9". With no comma left,
    // comma - from is a huge count, which substr cuts at the end of the text. A trailing comma
    // leaves from equal to the length, which substr allows, so an empty item goes to read instead
    // of being dropped.
    size_t from = 0;
    while (true) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma - from);
        T value{};
        if (!read(item, value)) {
            error = option + " needs " + expected + ", got \"" + item + "\"";
            return false;
        }
        // Appends without clearing or looking for duplicates: "--kind decoder --kind encoder" asks
        // for both kinds, and a repeated item is stored twice. Items ahead of a bad one stay in
        // the list, which does no harm because the caller gives up on false.
        out.push_back(value);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// Matches against the names kindName gives, so the spelling is not repeated here. The list of
// names in the error message is a separate literal at the readList call and has to follow when a
// kind is added.
bool readKind(const std::string& s, SessionKind& kind) {
    return findNamed(kCapabilityKinds, kindName, s, kind);
}

bool readCodec(const std::string& s, Codec& codec) {
    return findNamed(kCapabilityCodecs, codecName, s, codec);
}

// The choice is limited to standardSizes(): a well-formed size outside that table is refused as an
// unknown item, not parsed into width and height.
bool readSize(const std::string& s, FrameSize& size) {
    return findNamed(standardSizes(), sizeText, s, size);
}

// Fills `o` in one pass, then checks how the options combine once all are known, so their order on
// the command line does not matter. On false, `error` holds the message and `o` may be half
// filled. Help and version are merely recorded here: scanning goes on, and a bad argument after
// --help is still an error.
bool parseCapabilityOptions(int argc, const char* const* argv, CapabilityOptions& o,
                            std::string& error) {
    OptionScanner args(argc, argv);
    while (args.next()) {
        const std::string& arg = args.name();
        std::string v;
        if (!args.isOption()) {
            if (!args.onlyOperand(o.filePath, "capabilities", error)) return false;
        } else if (args.is("-h") || args.is("--help")) {
            if (!args.flag(o.help, error)) return false;
        } else if (args.is("--version")) {
            if (!args.flag(o.version, error)) return false;
        } else if (args.is("--json") || args.is("--xml")) {
            if (!args.flag(args.is("--json") ? o.json : o.xml, error)) return false;
        } else if (args.is("--svg")) {
            if (!args.value(o.svgPath, error)) return false;
        } else if (args.is("--check")) {
            if (!args.value(v, error)) return false;
            o.checkPaths.push_back(v);
        } else if (args.is("--performance-class")) {
            if (!args.value(v, error, true)) return false;
            // Compares text, which agrees with numeric order because the length is fixed at two
            // and both bounds share their first digit. With 11 to 15, "9" and "110" fail on
            // length, and "1:" fails because ':' sorts after '5'. So what passes is two digits,
            // and stoi cannot throw. A range crossing a ten, such as 11 to 20, would let "1:"
            // through and needs a digit check.
            if (v.size() != 2 || v < std::to_string(kFirstPerformanceClass) ||
                v > std::to_string(kLastPerformanceClass)) {
                error = "--performance-class needs a class from " +
                        std::to_string(kFirstPerformanceClass) + " to " +
                        std::to_string(kLastPerformanceClass) + ", got \"" + v + "\"";
                return false;
            }
            o.performanceClass = std::stoi(v);
        } else if (args.is("--cores")) {
            if (!args.value(v, error, true)) return false;
            // Takes exactly one character. Testing against '1' first keeps the subtraction from
            // going negative before the cast; a letter gives a large number ('a' gives 49) and
            // fails the upper bound. Core counts above 9 could not be entered this way.
            if (v.size() != 1 || v[0] < '1' || static_cast<uint32_t>(v[0] - '0') > kMaxCores) {
                error = "--cores needs a core count from 1 to " + std::to_string(kMaxCores) +
                        ", got \"" + v + "\"";
                return false;
            }
            o.cores = static_cast<uint32_t>(v[0] - '0');
        } else if (args.is("--dynamic-clock-scaling")) {
            if (!args.value(v, error, true)) return false;
            if (v != "on" && v != "off") {
                error = "--dynamic-clock-scaling needs on or off, got \"" + v + "\"";
                return false;
            }
            o.dynamicClockScaling = v == "on" ? 1 : 0;
        } else if (args.is("--kind")) {
            // The order of the two calls matters: when the value itself is missing or refused,
            // readList is not run and the scanner's message stands.
            if (!args.value(v, error, true) ||
                !readList(arg, v, "decoder, encoder or secure-decoder", o.filter.kinds, readKind,
                          error)) {
                return false;
            }
        } else if (args.is("--codec")) {
            if (!args.value(v, error, true) ||
                !readList(arg, v, "h264, hevc, vp9 or av1", o.filter.codecs, readCodec, error)) {
                return false;
            }
        } else if (args.is("--size")) {
            if (!args.value(v, error, true) || !readList(arg, v, "a size of the table (see --help)",
                                                         o.filter.sizes, readSize, error)) {
                return false;
            }
        } else {
            error = args.unknown();
            return false;
        }
    }
    if (o.json && o.xml) {
        error = "--json and --xml both ask for standard output; give one";
        return false;
    }
    // Counts the exact path "-". Standard input can be consumed just once, so it may serve one
    // --check or the capabilities file, and the next two tests refuse the other combinations.
    const auto stdinChecks = std::count(o.checkPaths.begin(), o.checkPaths.end(), "-");
    if (stdinChecks > 1) {
        error = "--check - is given more than once; standard input is read once";
        return false;
    }
    if (o.filePath == "-" && stdinChecks != 0) {
        error = "the capabilities file and --check both read standard input; give one";
        return false;
    }
    // The clash is over standard output alone: --svg with a file name goes together with --json or
    // --xml, and both are then written.
    if (o.svgPath == "-" && (o.json || o.xml)) {
        error = "--svg - and --" + std::string(o.json ? "json" : "xml") +
                " both ask for standard output; give one";
        return false;
    }
    const bool filtered =
            !o.filter.kinds.empty() || !o.filter.codecs.empty() || !o.filter.sizes.empty();
    // --cores and --dynamic-clock-scaling are left out of this test on purpose, since they change
    // the configuration that check() plays the codecs against.
    if (!o.checkPaths.empty() && (o.json || o.xml || !o.svgPath.empty() || filtered)) {
        error = "--check takes no --json, --xml, --svg, --kind, --codec or --size";
        return false;
    }
    // Zero can stand for "not given" because the range test above never lets a class 0 through.
    if (o.checkPaths.empty() && o.performanceClass != 0) {
        error = "--performance-class goes with --check";
        return false;
    }
    return true;
}

// The command's log policy, set once: the resource manager's refusals are its results, which the
// outputs quote from the manager's record, so its lines stay off stderr; other trouble in the
// library still reaches it.
void resultsLogger(const struct __android_logger_data* data, const char* message) {
    if (data->priority < ANDROID_LOG_WARN) return;
    // The null test has to come before strcmp; a message without a tag is passed on to stderr. The
    // tag is matched whole, and this drops the manager's errors as well as its warnings.
    if (data->tag != nullptr && std::strcmp(data->tag, "ZQ7_ResourceManager") == 0) return;
    __android_log_stderr_logger(data, message);
}

// Loads the media codecs files, judges them, and prints the report. A load failure returns before
// anything is printed. A failed write gives 1 even if the checks all hold, because the caller has
// not received the result.
int check(const CapabilityOptions& o, const CapabilityConfig& config) {
    MediaCodecsFile file;
    std::string error;
    if (!loadMediaCodecsFiles(o.checkPaths, file, error)) return badInput(error);
    CheckOptions options;
    // Left empty, the list means every performance class, so 0 must not be put into it.
    if (o.performanceClass != 0) options.classes = {o.performanceClass};
    const CheckReport report = checkMediaCodecs(file, config, options);
    // The report is built in memory first and handed over in a single write, whose result decides
    // the exit status.
    std::ostringstream out;
    writeCheckReport(out, report);
    if (writeStandardOutput(out.str()) != 0) return 1;
    return report.status();
}

}  // namespace

// Runs the cheap refusals first: usage, an SVG that would replace the input, a bad capabilities
// file, an output that cannot be written. The simulation starts after these, so bad input ends the
// command before any result is printed. When both are given, --help wins over --version.
int capabilitiesCommand(int argc, const char* const* argv) {
    CapabilityOptions options;
    std::string error;
    if (!parseCapabilityOptions(argc, argv, options, error)) {
        return badInput(error + " (see zq7sim capabilities --help)");
    }
    if (options.help) return writeStandardOutput(capabilitiesHelp());
    if (options.version) return writeStandardOutput(versionText());
    if (!options.svgPath.empty() && writesOverInput(options.svgPath, options.filePath)) {
        return badInput(printable("--svg " + options.svgPath +
                                  " would write over the capabilities file " + options.filePath));
    }
    CapabilityConfig config;
    if (!options.filePath.empty() && !loadCapabilityFile(options.filePath, config, error)) {
        return badInput(error);
    }
    // Applied after the file is loaded, so the command line wins: a file with 1 core and --cores 2
    // runs with 2. Moved above the load, the file could overwrite the choice.
    if (options.cores != 0) config.vpu.cores = options.cores;
    if (options.dynamicClockScaling >= 0) {
        config.vpu.dynamicClockScaling = options.dynamicClockScaling == 1;
        // Marks the setting as chosen. Without it an explicit "off" would look the same as no
        // setting at all, where the platform's answer applies.
        config.vpu.dynamicClockScalingGiven = true;
    }
    // Asked before the derivation, so an unusable path is reported as bad input instead of after
    // all the work.
    if (!options.svgPath.empty() && !checkWritable(options.svgPath, error)) return badInput(error);

    // Has to be installed before either branch below, since both run the resource manager and its
    // refusals would otherwise reach stderr. The setting holds for the whole process and is not
    // restored.
    __android_log_set_logger(resultsLogger);
    if (!options.checkPaths.empty()) return check(options, config);

    const Capabilities caps = deriveCapabilities(config, options.filter);

    // A failed SVG write does not stop the run: the table, JSON or XML is still attempted, and a
    // failure of either output leaves the status at 1.
    int status = 0;
    if (!options.svgPath.empty()) {
        std::ostringstream svg;
        writeCapabilitiesSvg(svg, caps);
        if (writeOutput(options.svgPath, svg.str()) != 0) status = 1;
    }
    // An SVG on standard output takes it: the table is not mixed into it.
    if (options.svgPath != "-") {
        std::ostringstream out;
        if (options.json) {
            out << dumpJson(capabilitiesToJson(caps)) << "\n";
        } else if (options.xml) {
            writeCapabilitiesXml(out, caps);
        } else {
            writeCapabilitiesText(out, caps);
        }
        if (writeStandardOutput(out.str()) != 0) status = 1;
    }
    return status;
}

}  // namespace zq7tool
