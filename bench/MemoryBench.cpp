// Memory figures, each run once per repetition (Iterations(1)):
//  - the peak resident set of zq7sim playing its built-in 60-second scenario with a trace
//    recorded (--trace), beside the same run without a trace; read from wait4() by the small
//    launcher zq7_peak_rss;
//  - the same for 32 decoding sessions over 1, 5 and 10 minutes with a trace, beside 10 minutes
//    without: a streamed trace holds the same memory however long the run; and 10 minutes with
//    --json -vvv, whose timeline of every library line is written as the run goes; and the JSON
//    of one fast session whose series grows every few frames;
//  - the worker queue under a consumer slower than its producer: the heap that each queued
//    record holds beside the same record held alone, the peak while a running worker falls
//    behind, and the heap left after the workers drained (a second round must end where the
//    first did: nothing queued is leaked).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TraceRecording.h"
#include "TraceRecords.h"
#include "ZQ7Trace.h"
#include "bench/BenchSupport.h"
#include "zq7_log.h"

namespace {

// ---- zq7sim -------------------------------------------------------------------------------

// 32 decoding sessions of 720p30 h264 on a two-core VPU, for `seconds`: a trace of about 270 KiB
// per second of scenario, played much faster than real time.
bool writeLongScenario(const std::string& path, int seconds) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    fprintf(file,
            "{ \"name\": \"32 sessions\", \"duration\": %d, \"vpu\": { \"cores\": 2 },\n"
            "  \"sessions\": [\n",
            seconds);
    for (int i = 0; i < 32; ++i) {
        fprintf(file,
                "    { \"name\": \"s%d\", \"kind\": \"decoder\", \"codec\": \"h264\", "
                "\"width\": 1280, \"height\": 720, \"fps\": 30, \"bitrateKbps\": 4000, "
                "\"start\": 0, \"stop\": %d }%s\n",
                i, seconds, i == 31 ? "" : ",");
    }
    fprintf(file, "  ] }\n");
    return fclose(file) == 0;
}

// One VP9 decoder at 914 fps for 30 minutes on one core, which falls behind: its measured rate
// changes every few frames, each change a commit, votes and a sample of the VPU's series (about
// 270k frames, 100k samples, 150 MiB of JSON).
bool writeFastScenario(const std::string& path) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    fprintf(file,
            "{ \"duration\": 1800, \"vpu\": { \"cores\": 1 }, \"sessions\": [\n"
            "  { \"name\": \"fast\", \"kind\": \"decoder\", \"codec\": \"vp9\", \"width\": 279,\n"
            "    \"height\": 1214, \"fps\": 914.05, \"bitrateKbps\": 751683, \"start\": 0,\n"
            "    \"stop\": 1800 } ] }\n");
    return fclose(file) == 0;
}

// `seconds` 0: the built-in scenario; -1 the fast one; otherwise the 32-session one for that
// long. `more` are further options (the output itself goes to /dev/null).
void runSim(benchmark::State& state, bool withTrace, int seconds,
            const std::vector<std::string>& more = {}) {
    const std::string sim = zq7bench::simPath();
    if (sim.empty() || access(sim.c_str(), X_OK) != 0) {
        state.SkipWithError("zq7sim not built");
        return;
    }
    const std::string launcher = zq7bench::launcherPath();
    char dir[] = "/tmp/zq7bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string tracePath = std::string(dir) + "/sim.pftrace";
    const std::string scenarioPath = std::string(dir) + "/scenario.json";
    std::vector<std::string> argv = {sim};
    if (seconds != 0) {
        if (!(seconds < 0 ? writeFastScenario(scenarioPath)
                          : writeLongScenario(scenarioPath, seconds))) {
            state.SkipWithError("cannot write the scenario");
            rmdir(dir);
            return;
        }
        argv.push_back(scenarioPath);
    }
    if (withTrace) {
        argv.push_back("--trace");
        argv.push_back(tracePath);
    }
    argv.insert(argv.end(), more.begin(), more.end());
    long rss = -1;
    for (auto _ : state) rss = zq7bench::childPeakRssKib(launcher, argv);
    struct stat st = {};
    const bool haveTrace = stat(tracePath.c_str(), &st) == 0;
    unlink(tracePath.c_str());
    unlink(scenarioPath.c_str());
    rmdir(dir);
    if (rss < 0) {
        state.SkipWithError("zq7sim failed");
        return;
    }
    if (withTrace && (!haveTrace || st.st_size == 0)) {
        state.SkipWithError("zq7sim wrote no trace");
        return;
    }
    state.counters["peak_rss_kib"] = static_cast<double>(rss);
    state.counters["trace_bytes"] = haveTrace ? static_cast<double>(st.st_size) : 0;
}

// The long runs' minutes are the row's argument.
void runLongSim(benchmark::State& state, bool withTrace) {
    runSim(state, withTrace, static_cast<int>(state.range(0)) * 60);
}

// Every memory row runs once per repetition, its time in milliseconds.
void once(benchmark::internal::Benchmark* row) {
    row->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(runSim, trace, true, 0)->Name("memory/zq7sim_trace")->Apply(once);
BENCHMARK_CAPTURE(runSim, no_trace, false, 0)->Name("memory/zq7sim_no_trace")->Apply(once);
BENCHMARK_CAPTURE(runLongSim, trace, true)
        ->Name("memory/zq7sim_32_sessions_trace")
        ->Arg(1)
        ->Arg(5)
        ->Arg(10)
        ->Apply(once);
BENCHMARK_CAPTURE(runSim, long_no_trace, false, 10 * 60)
        ->Name("memory/zq7sim_32_sessions_no_trace")
        ->Apply(once);
// The JSON with every library line of the run in its timeline (about 140 MiB), written as the
// run goes.
BENCHMARK_CAPTURE(runSim, long_json_vvv, false, 10 * 60, std::vector<std::string>{"--json", "-vvv"})
        ->Name("memory/zq7sim_32_sessions_json_vvv")
        ->Apply(once);
// The JSON of a run whose series grows with every few frames.
BENCHMARK_CAPTURE(runSim, fast_json, false, -1, std::vector<std::string>{"--json"})
        ->Name("memory/zq7sim_fast_json")
        ->Apply(once);

// ---- Worker queue -------------------------------------------------------------------------

std::unique_ptr<TraceData> record(int32_t coreIdc, int64_t id) {
    auto r = tracetest::makeRecord(coreIdc, 300000000, id, {});
    static const char* const kNames[] = {
            "hostCmdStartTick", "seqStartTick", "seqEndTick",  "picStartTick",
            "bitStartTick",     "bitEndTick",   "mcStartTick", "mcEndTick",
            "dfStartTick",      "dfEndTick",    "meStartTick", "meEndTick",
            "fbcStartTick",     "fbcEndTick",   "picEndTick",  "hostCmdEndTick"};
    uint32_t tick = 1000 + static_cast<uint32_t>(id) * 600;
    for (const char* n : kNames) r->ticks.emplace_back(n, tick += 17);
    return r;
}

constexpr int kStalled = 20000;  // records queued while the worker does not run yet
constexpr int kLive = 20000;     // pairs handed to running workers as fast as they are made

struct QueueFigures {
    double perQueued = 0;
    double perBare = 0;
    double livePeak = 0;
    size_t end = 0;
};

QueueFigures queueRound() {
    QueueFigures f;
    // The record alone, as its producer holds it.
    {
        const size_t h0 = zq7bench::heapInUse();
        std::vector<std::unique_ptr<TraceData>> held;
        held.reserve(kStalled);
        const size_t h1 = zq7bench::heapInUse();
        for (int i = 0; i < kStalled; ++i) held.push_back(record(1, i));
        f.perBare = static_cast<double>(zq7bench::heapInUse() - h1) / kStalled;
        (void)h0;
    }
    // A consumer that has not started: everything produced stays queued.
    {
        const size_t h0 = zq7bench::heapInUse();
        android::sp<ZQ7Trace::VCoreThread> worker = new ZQ7Trace::VCoreThread(1000000000, 1000);
        const size_t h1 = zq7bench::heapInUse();
        for (int i = 0; i < kStalled; ++i) worker->TraceEvent(record(1, i));
        f.perQueued = static_cast<double>(zq7bench::heapInUse() - h1) / kStalled;
        worker->run("VCoreIdc1", -10, 0);
        worker->TraceEvent(nullptr);  // the stop marker: ends the thread after the backlog
        worker->join();
        worker.clear();
        (void)h0;
    }
    // Running workers behind a producer that makes records as fast as it can, while a trace is
    // recorded; the recorder's events are freed when the recording stops.
    {
        tracetest::startRecording({"vpu"});
        const size_t h0 = zq7bench::heapInUse();
        size_t peak = h0;
        {
            ZQ7Trace trace;
            for (int i = 0; i < kLive; ++i) {
                trace.TraceEvent(record(1 + (i & 1), i), record(0, i));
                if ((i & 255) == 0) {
                    const size_t h = zq7bench::heapInUse();
                    if (h > peak) peak = h;
                }
            }
        }
        f.livePeak = static_cast<double>(peak - h0);
        tracetest::stopRecording();
    }
    f.end = zq7bench::heapInUse();
    return f;
}

void BM_QueueGrowth(benchmark::State& state) {
    gMinLogSev = 0;
    tracetest::stopRecording();
    QueueFigures first, second;
    for (auto _ : state) {
        queueRound();  // one-time set-up: tracing, thread-local state, arenas
        first = queueRound();
        second = queueRound();
    }
    state.counters["heap_per_queued_record"] = second.perQueued;
    state.counters["heap_per_bare_record"] = second.perBare;
    state.counters["live_peak_heap_bytes"] = second.livePeak;
    state.counters["live_records"] = 2.0 * kLive;
    state.counters["live_peak_heap_per_record"] = second.livePeak / (2.0 * kLive);
    // What a round leaves beyond the round before it: a record kept anywhere shows here, as at
    // least one record's bytes; one-time set-up does not.
    state.counters["heap_left_after_drain"] =
            static_cast<double>(second.end) - static_cast<double>(first.end);
}
BENCHMARK(BM_QueueGrowth)->Name("memory/queue_growth")->Apply(once);

}  // namespace
