// zq7sim: plays a VPU workload scenario through libzq7_utils (see Options.cpp for the help).

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include <android/log.h>
#include <unistd.h>

#include "capabilities/Capabilities.h"
#include "logcat/LogcatCommand.h"
#include "model/Printable.h"
#include "playing/Player.h"
#include "reading/Options.h"
#include "reading/ScenarioParser.h"
#include "writing/ExitStatus.h"
#include "writing/LogcatOutputs.h"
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

}  // namespace

int main(int argc, char** argv) {
    guardStandardDescriptors();
    // A reader that goes away (a FIFO, a pipe on stdout) is a write error like any other, with
    // its line and exit status, rather than a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit (ulimit -f): the write fails with EFBIG and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupted run leaves no temporary file behind, and the old outputs as they were.
    removeTemporariesOnInterrupt();
    if (argc > 1 && std::string(argv[1]) == "capabilities") {
        return capabilitiesCommand(argc - 1, argv + 1);
    }
    if (argc > 1 && std::string(argv[1]) == "logcat") {
        return logcatCommand(argc - 1, argv + 1);
    }
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        return badInput(error + " (see zq7sim --help)");
    }
    if (options.help) return writeStandardOutput(helpText());
    if (options.version) return writeStandardOutput(versionText());
    // An output never takes the place of the scenario it was played from, nor of the other one.
    if (!options.svgPath.empty() && !options.tracePath.empty() &&
        outputsCollide(options.svgPath, options.tracePath)) {
        return badInput(printable("--trace and --svg name the same file " + options.tracePath) +
                        " (see zq7sim --help)");
    }
    if (!options.logcatPath.empty() &&
        ((!options.svgPath.empty() && outputsCollide(options.svgPath, options.logcatPath)) ||
         (!options.tracePath.empty() && outputsCollide(options.tracePath, options.logcatPath)))) {
        return badInput(
                printable("--logcat and another output name the same file " + options.logcatPath) +
                " (see zq7sim --help)");
    }
    for (const auto& [flag, path] :
         {std::pair{"--svg", &options.svgPath}, std::pair{"--trace", &options.tracePath},
          std::pair{"--logcat", &options.logcatPath}}) {
        if (!path->empty() && writesOverInput(*path, options.scenarioPath)) {
            return badInput(printable(std::string(flag) + " " + *path +
                                      " would write over the scenario file " +
                                      options.scenarioPath));
        }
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
    if (options.showScenario) return writeStandardOutput(dumpJson(scenarioToJson(scenario)) + "\n");
    for (const std::string* path : {&options.svgPath, &options.tracePath, &options.logcatPath}) {
        if (!path->empty() && !checkWritable(*path, error)) return badInput(error);
    }

    // An output on standard output takes it: the timeline is not mixed into it.
    const bool stdoutTaken = isStandardOutput(options.svgPath) ||
                             isStandardOutput(options.tracePath) ||
                             isStandardOutput(options.logcatPath);
    if (stdoutTaken && options.json) {
        return badInput("--json and " +
                        std::string(isStandardOutput(options.svgPath)     ? "--svg"
                                    : isStandardOutput(options.tracePath) ? "--trace"
                                                                          : "--logcat") +
                        " would both write to standard output");
    }

    // The library's log level; the host logging library reads it again at every VPU bring-up.
    unsigned level = logLevelFor(options.verbosity);
    setenv("ZQ7_LOG_SEV", std::to_string(level).c_str(), 1);
    gMinLogSev = level;

    TraceFile trace;
    if (!options.tracePath.empty() && !trace.start(options.tracePath, error))
        return badInput(error);

    // The timeline or the JSON goes out as the run goes, so that memory does not grow with the
    // run. Of the timeline the SVG and the trace read only the clock votes, and they read the
    // series whole: the result keeps those, for them alone. A standard output that cannot be
    // written fails the run (1), but the files still get theirs.
    StreamedFile standardOutput;
    std::unique_ptr<RunStream> stream;
    std::string standardOutputError;
    if (!stdoutTaken && standardOutput.open("-", standardOutputError)) {
        stream = std::make_unique<RunStream>(
                options.json ? RunStream::Format::Json : RunStream::Format::Text, standardOutput,
                scenario);
    }
    const bool keepForFiles = !options.svgPath.empty() || !options.tracePath.empty();
    // The library's lines in logcat's format, written as they come.
    StreamedFile logcatFile;
    std::unique_ptr<StreamedFileBuffer> logcatBuffer;
    std::unique_ptr<std::ostream> logcat;
    if (!options.logcatPath.empty()) {
        if (!logcatFile.open(options.logcatPath, error)) return badInput(error);
        logcatBuffer = std::make_unique<StreamedFileBuffer>(logcatFile);
        logcat = std::make_unique<std::ostream>(logcatBuffer.get());
    }
    const int pid = static_cast<int>(getpid());

    PlayerOptions playerOptions;
    playerOptions.reportTimes = options.reportTimes;
    playerOptions.firmwareTrace = !options.tracePath.empty();
    playerOptions.paceTrace = [&trace](ZQ7Trace& traced) { trace.pace(traced); };
    playerOptions.timeline = [&stream, &logcat, pid, keepForFiles](const TimelineEvent& e) {
        if (stream) stream->event(e);
        if (logcat) *logcat << asLogcat(e, pid);
        return keepForFiles && std::holds_alternative<ClockVote>(e.body);
    };
    playerOptions.series = [&stream, keepForFiles](const VpuSample& s) {
        if (stream) stream->sample(s);
        return keepForFiles;
    };
    Player player(scenario, playerOptions);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(timelineLogger);
    gPlayer = &player;
    RunResult result = player.run();
    gPlayer = nullptr;
    __android_log_set_logger(__android_log_stderr_logger);

    int status = 0;
    if (!options.svgPath.empty()) {
        // Drawn straight into the file: a long run's chart is tens of MiB.
        StreamedFile file;
        if (file.open(options.svgPath, error)) {
            StreamedFileBuffer buffer(file);
            std::ostream svg(&buffer);
            writeSvg(svg, scenario, result);
            if (!buffer.finish(error) || !file.commit(error)) status = badOutput(error);
        } else {
            status = badOutput(error);
        }
    }
    if (logcat) {
        logcat->flush();
        if (!logcatBuffer->finish(error) || !logcatFile.commit(error)) status = badOutput(error);
    }
    if (!options.tracePath.empty() &&
        !trace.finish(scenario, result, player.traceEpochNs(), error)) {
        status = badOutput(error);
    }
    if (stream && !(stream->finish(result, error) && standardOutput.commit(error))) {
        standardOutputError = error;
    }
    if (!standardOutputError.empty()) status = badOutput(standardOutputError);
    return status;
}
