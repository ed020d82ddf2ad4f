// zq7sim logcat over large logs, each run once per repetition (Iterations(1)):
//  - the time to read a 2-million-line log (one line in fifty the library's), beside
//    `grep -c ZQ7_ResourceManager` on the same file;
//  - the peak resident set reading that log (about 200 MB), beside a tenth of it (about 20 MB):
//    memory must not follow the length of the file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

// A log of `lines` lines: a media process whose every fiftieth line is one of the library's
// (commits of a few loads, with their clock and bandwidth votes), among a busy system's others.
// Made once per length and kept for the run.
const std::string& logOf(long lines) {
    static std::map<long, std::string> made;
    auto found = made.find(lines);
    if (found != made.end()) return found->second;
    const std::string path = "/tmp/zq7bench-logcat-" + std::to_string(getpid()) + "-" +
                             std::to_string(lines) + ".log";
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return made[lines];
    static const char* const kOthers[] = {
            "ActivityManager: Start proc 4321:com.example.app/u0a123 for service",
            "CCodecBufferChannel: [c2.zq7.avc.decoder#123] Ignoring stale input buffer done",
            "BufferQueueProducer: [SurfaceView[com.example.player/.MainActivity]#0] dequeueBuffer",
            "AudioFlinger: mixer(0x7a8b9c0d) throttle end: throttle time(12)"};
    const unsigned long long loads[] = {125337600, 221184000, 345600000, 62668800};
    int step = 0;
    for (long i = 0; i < lines; ++i) {
        const long ms = i / 4;
        char stamp[40];
        snprintf(stamp, sizeof(stamp), "01-03 %02ld:%02ld:%02ld.%03ld", (ms / 3600000) % 24,
                 (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
        if (i % 50 != 49) {
            fprintf(f, "%s  %4ld  %4ld I %s %ld\n", stamp, 1000 + i % 7, 1100 + i % 13,
                    kOthers[i % 4], i);
            continue;
        }
        const unsigned long long pps = loads[(step / 6) % 4];
        const char* rm = "  1234  1250 D ZQ7_ResourceManager: ";
        switch (step++ % 6) {
            case 0:
                fprintf(f, "%s%scommit resources total pps %llu core num 1\n", stamp, rm, pps);
                break;
            case 1:
                fprintf(f,
                        "%s%stotalPps %llu select opp[1] ppsPerCore 250675200 clock rate "
                        "300000000 useLowOpp 0\n",
                        stamp, rm, pps);
                break;
            case 2:
                fprintf(f, "%s%scommit clock rate 300000000\n", stamp, rm);
                break;
            case 3:
                fprintf(f,
                        "%s%stotal BW read avg %lluKbps peak %lluKbps write avg %lluKbps peak "
                        "%lluKbps\n",
                        stamp, rm, pps / 40, pps / 27, pps / 80, pps / 53);
                break;
            case 4:
                fprintf(f, "%s%sadd resource 0x7b4c%04x00. size 1\n", stamp, rm, step % 64);
                break;
            default:
                fprintf(f, "%s%sremove resource 0x7b4c%04x00. size 0\n", stamp, rm,
                        (step - 1) % 64);
                break;
        }
    }
    if (fclose(f) != 0) {
        unlink(path.c_str());
        return made[lines];
    }
    return made[lines] = path;
}

void removeLogs() {
    for (long lines : {200000L, 2000000L}) {
        unlink(("/tmp/zq7bench-logcat-" + std::to_string(getpid()) + "-" + std::to_string(lines) +
                ".log")
                       .c_str());
    }
}

// `grep` true: the yardstick, grep -c over the same file.
void readLog(benchmark::State& state, bool grep) {
    const std::string sim = zq7bench::simPath();
    if (!grep && (sim.empty() || access(sim.c_str(), X_OK) != 0)) {
        state.SkipWithError("zq7sim not built");
        return;
    }
    static bool registered = (std::atexit(removeLogs), true);
    (void)registered;
    const std::string& log = logOf(state.range(0));
    if (log.empty()) {
        state.SkipWithError("cannot write the log");
        return;
    }
    // grep's count goes to a file: with its output on /dev/null GNU grep stops at the first
    // match.
    const std::vector<std::string> argv =
            grep ? std::vector<std::string>{"/bin/sh", "-c",
                                            "grep -c ZQ7_ResourceManager \"$1\" >\"$1.count\"",
                                            "sh", log}
                 : std::vector<std::string>{sim, "logcat", log};
    long rss = -1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rss = zq7bench::childPeakRssKib(zq7bench::launcherPath(), argv);
        state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    unlink((log + ".count").c_str());
    if (rss < 0) {
        state.SkipWithError(grep ? "grep failed" : "zq7sim logcat failed");
        return;
    }
    state.counters["peak_rss_kib"] = static_cast<double>(rss);
}

void once(benchmark::internal::Benchmark* row) {
    row->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(readLog, zq7sim, false)
        ->Name("logcat/zq7sim")
        ->Arg(200000)
        ->Arg(2000000)
        ->Apply(once);
BENCHMARK_CAPTURE(readLog, grep, true)->Name("logcat/grep")->Arg(2000000)->Apply(once);

}  // namespace
