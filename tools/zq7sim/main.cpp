// zq7sim: plays a VPU workload scenario through libzq7_utils (see Options.cpp for the help).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <android/log.h>

#include "capabilities/Capabilities.h"
#include "playing/Player.h"
#include "reading/Options.h"
#include "reading/ScenarioParser.h"
#include "writing/OutputFile.h"
#include "writing/Outputs.h"
#include "writing/TraceFile.h"
#include "zq7_log.h"

namespace {

using namespace zq7tool;

// The player that the library's log lines go to while a run is on; the library logs from its
// trace workers too.
std::atomic<Player*> gPlayer{nullptr};

void timelineLogger(const struct __android_logger_data* data, const char* message) {
    if (Player* player = gPlayer.load()) {
        player->libraryLog(data->priority, data->tag, message);
    } else {
        __android_log_stderr_logger(data, message);
    }
}

int badInput(const std::string& message) {
    std::fprintf(stderr, "zq7sim: error: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "capabilities") {
        return capabilitiesCommand(argc - 1, argv + 1);
    }
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        return badInput(error + " (see zq7sim --help)");
    }
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }

    Scenario scenario;
    bool loaded = options.scenarioPath.empty()
                          ? parseScenario(builtInScenarioText(), "built-in", scenario, error)
                          : loadScenarioFile(options.scenarioPath, scenario, error);
    if (!loaded) return badInput(error);
    for (SimTime t : options.reportTimes) {
        if (t > scenario.duration) {
            return badInput("--report-at " + formatSeconds(t) +
                            " is after the end of the scenario (" +
                            formatSeconds(scenario.duration) + " s)");
        }
    }
    if (options.showScenario) {
        std::cout << scenarioToJson(scenario).dump(2) << "\n";
        return 0;
    }
    for (const std::string* path : {&options.svgPath, &options.tracePath}) {
        if (!path->empty() && !checkWritable(*path, error)) return badInput(error);
    }

    // The library's log level; the host logging library reads it again at every VPU bring-up.
    unsigned level = logLevelFor(options.verbosity);
    setenv("ZQ7_LOG_SEV", std::to_string(level).c_str(), 1);
    gMinLogSev = level;

    TraceFile trace;
    if (!options.tracePath.empty() && !trace.start(options.tracePath, error))
        return badInput(error);

    PlayerOptions playerOptions;
    playerOptions.reportTimes = options.reportTimes;
    playerOptions.firmwareTrace = !options.tracePath.empty();
    playerOptions.paceTrace = [&trace](ZQ7Trace& traced) { trace.pace(traced); };
    Player player(scenario, playerOptions);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(timelineLogger);
    gPlayer = &player;
    RunResult result = player.run();
    gPlayer = nullptr;
    __android_log_set_logger(__android_log_stderr_logger);

    int status = 0;
    if (!options.svgPath.empty()) {
        std::ostringstream svg;
        writeSvg(svg, scenario, result);
        if (!writeFileWhole(options.svgPath, svg.str(), error)) {
            std::fprintf(stderr, "zq7sim: error: %s\n", error.c_str());
            status = 1;
        }
    }
    if (!options.tracePath.empty() && !trace.finish(result, player.traceEpochNs(), error)) {
        std::fprintf(stderr, "zq7sim: error: %s\n", error.c_str());
        status = 1;
    }
    if (options.json) {
        std::cout << runToJson(scenario, result).dump(2) << "\n";
    } else {
        writeText(std::cout, scenario, result);
    }
    std::cout.flush();
    if (!std::cout) {
        std::fprintf(stderr, "zq7sim: error: cannot write to standard output\n");
        status = 1;
    }
    return status;
}
