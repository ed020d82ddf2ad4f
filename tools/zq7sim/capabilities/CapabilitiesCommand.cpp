// `zq7sim capabilities`: its command line, and the run from options to output.

#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "capabilities/Capabilities.h"
#include "writing/OutputFile.h"

namespace zq7tool {
namespace {

const char* capabilitiesHelp() {
    return R"(usage: zq7sim capabilities [options] [CAPABILITIES.json]

Derives what the VPU admits, as the codec limits a HAL declares in its media codecs XML, by
starting codec components one after the other against the real resource manager and the
simulated VPU until the manager refuses one. For each kind (decoder, encoder, secure decoder),
codec (h264, hevc, vp9, av1), size (720x480, 1280x720, 1920x1080, 2560x1440, 3840x2160,
4096x2160) and rate (24, 30, 60, 120 fps): the most instances admitted together, the limit that
refused one more (registration, secure, pixel rate, internal memory, by the manager's own rule),
the clock voted for that many with its OPP row and its reason (the manager's record of its last
commit), whether the top OPP row carries
the pixel load on the configured cores, and the bandwidth voted. Per size: the performance point,
the highest frame rate (up to 960) one instance is admitted at within the top OPP row.

options:
  --json                        the results as one JSON document instead of the table
  --xml                         a media codecs XML fragment per codec instead of the table:
                                concurrent-instances and performance-point-WxH limits
  --svg FILE                    draw admitted instances against size, a line per frame rate
  --cores N                     the VPU's core count, 1 or 2 (default: the file's, else 1)
  --dynamic-clock-scaling on|off  (default: the file's, else the platform's answer)
  -h, --help                    this text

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

exit status: 0 done; 2 bad input or usage (one error line on stderr, no output written); 1 an
output file could not be written.
)";
}

struct CapabilityOptions {
    bool help = false;
    bool json = false;
    bool xml = false;
    std::string svgPath;
    std::string filePath;
    uint32_t cores = 0;            // 0: not given
    int dynamicClockScaling = -1;  // -1: not given
};

bool parseCapabilityOptions(int argc, const char* const* argv, CapabilityOptions& o,
                            std::string& error) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && (arg == "-h" || arg == "--help")) {
            o.help = true;
        } else if (!endOfOptions && arg == "--json") {
            o.json = true;
        } else if (!endOfOptions && arg == "--xml") {
            o.xml = true;
        } else if (!endOfOptions && arg == "--svg") {
            const char* v = value();
            if (v == nullptr) return false;
            if (*v == '\0') {
                error = "option --svg needs a file name";
                return false;
            }
            o.svgPath = v;
        } else if (!endOfOptions && arg == "--cores") {
            const char* v = value();
            if (v == nullptr) return false;
            std::string s = v;
            if (s.size() != 1 || s[0] < '1' || static_cast<uint32_t>(s[0] - '0') > kMaxCores) {
                error = "--cores needs a core count from 1 to " + std::to_string(kMaxCores) +
                        ", got \"" + s + "\"";
                return false;
            }
            o.cores = static_cast<uint32_t>(s[0] - '0');
        } else if (!endOfOptions && arg == "--dynamic-clock-scaling") {
            const char* v = value();
            if (v == nullptr) return false;
            std::string s = v;
            if (s != "on" && s != "off") {
                error = "--dynamic-clock-scaling needs on or off, got \"" + s + "\"";
                return false;
            }
            o.dynamicClockScaling = s == "on" ? 1 : 0;
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (o.filePath.empty()) {
            if (arg.empty()) {
                error = "the capabilities file name is empty";
                return false;
            }
            o.filePath = arg;
        } else {
            error = "more than one capabilities file: " + o.filePath + " and " + arg;
            return false;
        }
    }
    if (o.json && o.xml) {
        error = "--json and --xml both ask for standard output; give one";
        return false;
    }
    return true;
}

// The command's log policy, set once: the resource manager's refusals are its results, which the
// outputs quote from the manager's record, so its lines stay off stderr; other trouble in the
// library still reaches it.
void resultsLogger(const struct __android_logger_data* data, const char* message) {
    if (data->priority < ANDROID_LOG_WARN) return;
    if (data->tag != nullptr && std::strcmp(data->tag, "ZQ7_ResourceManager") == 0) return;
    __android_log_stderr_logger(data, message);
}

int badInput(const std::string& message) {
    std::fprintf(stderr, "zq7sim: error: %s\n", message.c_str());
    return 2;
}

}  // namespace

int capabilitiesCommand(int argc, const char* const* argv) {
    CapabilityOptions options;
    std::string error;
    if (!parseCapabilityOptions(argc, argv, options, error)) {
        return badInput(error + " (see zq7sim capabilities --help)");
    }
    if (options.help) {
        std::fputs(capabilitiesHelp(), stdout);
        return 0;
    }
    CapabilityConfig config;
    if (!options.filePath.empty() && !loadCapabilityFile(options.filePath, config, error)) {
        return badInput(error);
    }
    if (options.cores != 0) config.vpu.cores = options.cores;
    if (options.dynamicClockScaling >= 0) {
        config.vpu.dynamicClockScaling = options.dynamicClockScaling == 1;
        config.vpu.dynamicClockScalingGiven = true;
    }
    if (!options.svgPath.empty() && !checkWritable(options.svgPath, error)) return badInput(error);

    __android_log_set_logger(resultsLogger);
    Capabilities caps = deriveCapabilities(config);

    int status = 0;
    if (!options.svgPath.empty()) {
        std::ostringstream svg;
        writeCapabilitiesSvg(svg, caps);
        if (!writeFileWhole(options.svgPath, svg.str(), error)) {
            std::fprintf(stderr, "zq7sim: error: %s\n", error.c_str());
            status = 1;
        }
    }
    if (options.json) {
        std::cout << capabilitiesToJson(caps).dump(2) << "\n";
    } else if (options.xml) {
        writeCapabilitiesXml(std::cout, caps);
    } else {
        writeCapabilitiesText(std::cout, caps);
    }
    std::cout.flush();
    if (!std::cout) {
        std::fprintf(stderr, "zq7sim: error: cannot write to standard output\n");
        status = 1;
    }
    return status;
}

}  // namespace zq7tool
