// The firmware trace with a recording running:
//  - front end: ZQ7Trace::TraceEvent per call (two records handed to running workers) against a
//    bare mutex-guarded list push of the same two records;
//  - wake-ups: the three workers' wake-ups per second while one session calls at 60 fps,
//    against three threads of the same names notified after every insertion;
//  - worker: entries turned into events per second by one VCoreThread, records of 16 entries,
//    against the same events written straight through the track-event macros on one thread,
//    and beside it the linked SDK's own cost of one instant event with a run-time name.
//
// Records are built outside the timed sections, and the recording is restarted between batches
// so that the in-process recorder (which keeps every event in memory) stays small.

#define PERFETTO_TRACK_EVENT_NAMESPACE zq7bench_trace
#include <perfetto.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TraceRecording.h"
#include "TraceRecords.h"
#include "ZQ7Trace.h"
#include "zq7_log.h"

PERFETTO_DEFINE_CATEGORIES(perfetto::Category("zq7bench"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

namespace {

using Clock = std::chrono::steady_clock;

// A VCore record of 16 entries as the firmware fills it in (not in tick order): two host-command
// instants and seven stages, each a begin and an end.
const std::vector<std::pair<std::string, uint32_t>>& sixteenEntries() {
    static const std::vector<std::pair<std::string, uint32_t>> entries = {
            {"hostCmdStartTick", 1000}, {"seqStartTick", 1010}, {"picStartTick", 1040},
            {"seqEndTick", 1030},       {"bitStartTick", 1100}, {"mcStartTick", 1120},
            {"bitEndTick", 1300},       {"mcEndTick", 1280},    {"dfStartTick", 1310},
            {"dfEndTick", 1400},        {"meStartTick", 1050},  {"meEndTick", 1090},
            {"fbcStartTick", 1410},     {"fbcEndTick", 1500},   {"picEndTick", 1510},
            {"hostCmdEndTick", 1520}};
    return entries;
}
constexpr size_t kEntriesPerRecord = 16;

std::unique_ptr<TraceData> makeRecord(int32_t coreIdc, int64_t id, uint32_t offset) {
    auto r = tracetest::makeRecord(coreIdc, 300000000, id, sixteenEntries());
    for (auto& e : r->ticks) e.second += offset;
    return r;
}

void startRecording(bool categoriesOn = true) {
    tracetest::stopRecording();
    tracetest::startRecording(categoriesOn ? std::vector<std::string>{"vpu", "zq7bench"}
                                           : std::vector<std::string>{});
}

// What one front-end call hands over: the VCore record (first) and the PreProc record.
struct Pair {
    std::unique_ptr<TraceData> first;
    std::unique_ptr<TraceData> second;
};

Pair makePair(int32_t core, int64_t id) {
    return {makeRecord(core, id, static_cast<uint32_t>(id)),
            makeRecord(0, id, static_cast<uint32_t>(id))};
}

// The VCore record of call `id`: on the two VCores in turn.
int32_t alternateCore(int64_t id) {
    return 1 + static_cast<int32_t>(id & 1);
}

// What the front end does with a pair, done by hand on three queues (anything with a TraceEvent
// that takes a record): the PreProc record to `preProc`, the VCore record to its core's queue.
template <class Queue>
void route(Pair& p, Queue& preProc, Queue& vcore1, Queue& vcore2) {
    preProc.TraceEvent(std::move(p.second));
    (p.first->coreIdc == 1 ? vcore1 : vcore2).TraceEvent(std::move(p.first));
}

// Before the timed calls: one untimed call for each VCore, which starts the three workers.
void startWorkers(ZQ7Trace& trace) {
    trace.TraceEvent(makeRecord(1, 0, 0), makeRecord(0, 0, 0));
    trace.TraceEvent(makeRecord(2, 0, 0), nullptr);
}

constexpr int kBatch = 64;

// Batches of kBatch calls, each batch made right before its calls and timed as a whole; the
// figure beside the time is the mean per call.
class Batches {
  public:
    template <class Call>
    void time(benchmark::State& state, Call call) {
        std::vector<Pair> batch(kBatch);
        for (auto& p : batch) {
            p = makePair(alternateCore(mId), mId);
            ++mId;
        }
        const auto t0 = Clock::now();
        for (auto& p : batch) call(p);
        const auto t1 = Clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        mNs += s * 1e9;
        mCalls += kBatch;
    }
    void report(benchmark::State& state) const {
        state.SetItemsProcessed(mCalls);
        state.counters["ns_per_call"] = mCalls ? mNs / static_cast<double>(mCalls) : 0;
    }

  private:
    int64_t mId = 1;
    double mNs = 0;
    int64_t mCalls = 0;
};

// ---- Front end ----------------------------------------------------------------------------

// Each batch runs on a fresh trace object whose workers were started and fed by untimed calls,
// one for each VCore, and given time to go idle; its destructor drains them, so every batch
// meets idle workers that were fed before, as a codec's per-frame calls do. The batch is made
// after that pause, right before the timed calls, as the yardstick makes its own: both then
// start with the records in cache.
void BM_FrontEnd(benchmark::State& state) {
    gMinLogSev = 0;
    startRecording();
    Batches batches;
    int count = 0;
    for (auto _ : state) {
        {
            ZQ7Trace trace;
            if (!trace.IsTraceEnabled()) {
                state.SkipWithError("no recording runs");
                break;
            }
            startWorkers(trace);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            batches.time(state, [&trace](Pair& p) {
                trace.TraceEvent(std::move(p.first), std::move(p.second));
            });
        }
        if (++count % 32 == 0) startRecording();
    }
    tracetest::stopRecording();
    batches.report(state);
}
BENCHMARK(BM_FrontEnd)->Name("trace/front_end")->UseManualTime()->Iterations(2000);

// The yardstick: the same two records pushed under a mutex each, into two lists, nothing else.
struct BareQueue {
    std::mutex mutex;
    std::list<std::unique_ptr<TraceData>> queue;
    void TraceEvent(std::unique_ptr<TraceData> data) {
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back(std::move(data));
    }
};

void BM_BarePush(benchmark::State& state) {
    Batches batches;
    for (auto _ : state) {
        BareQueue preProc, vcore1, vcore2;
        batches.time(state, [&](Pair& p) { route(p, preProc, vcore1, vcore2); });
    }
    batches.report(state);
}
BENCHMARK(BM_BarePush)->Name("trace/bare_push")->UseManualTime()->Iterations(2000);

// Where the front end's time goes: the same two pushes into workers whose threads do not run, so
// nobody waits on the queues and nobody takes their locks (the broadcast finds no waiter).
void BM_WorkerPushNoConsumer(benchmark::State& state) {
    Batches batches;
    for (auto _ : state) {
        android::sp<ZQ7Trace::VCoreThread> preProc = new ZQ7Trace::VCoreThread(0, 0);
        android::sp<ZQ7Trace::VCoreThread> vcore1 = new ZQ7Trace::VCoreThread(0, 0);
        android::sp<ZQ7Trace::VCoreThread> vcore2 = new ZQ7Trace::VCoreThread(0, 0);
        batches.time(state, [&](Pair& p) { route(p, *preProc, *vcore1, *vcore2); });
    }
    batches.report(state);
}
BENCHMARK(BM_WorkerPushNoConsumer)
        ->Name("trace/push_no_consumer")
        ->UseManualTime()
        ->Iterations(2000);

// Calls spaced as a codec's per-frame calls are (here 200 us, long enough for the workers to go
// back to sleep): every record then has to wake its worker. Each call is timed on its own.
template <class Push>
void runPaced(benchmark::State& state, Push push) {
    int64_t id = 1;
    for (auto _ : state) {
        Pair p = makePair(alternateCore(id), id);
        ++id;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto t0 = Clock::now();
        push(p);
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (id % 4096 == 0) startRecording();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FrontEndPaced(benchmark::State& state) {
    gMinLogSev = 0;
    startRecording();
    ZQ7Trace trace;
    startWorkers(trace);
    runPaced(state,
             [&trace](Pair& p) { trace.TraceEvent(std::move(p.first), std::move(p.second)); });
    tracetest::stopRecording();
}
BENCHMARK(BM_FrontEndPaced)->Name("trace/front_end_paced")->UseManualTime()->Iterations(2000);

void BM_BarePushPaced(benchmark::State& state) {
    BareQueue preProc, vcore1, vcore2;
    runPaced(state, [&](Pair& p) { route(p, preProc, vcore1, vcore2); });
}
BENCHMARK(BM_BarePushPaced)->Name("trace/bare_push_paced")->UseManualTime()->Iterations(2000);

// ---- Wake-ups of one 60 fps session ------------------------------------------------------

// Voluntary context switches of thread `tid` of this process: one per wait the thread blocked
// in, so one per wake-up; -1 if it cannot be read.
long voluntarySwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    constexpr const char kKey[] = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
        if (line.rfind(kKey, 0) == 0) return std::stol(line.substr(sizeof kKey - 1));
    }
    return -1;
}

// Threads of this process named one of `names`.
std::vector<pid_t> threadsNamed(const std::vector<std::string>& names) {
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return tids;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            tids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        }
    }
    closedir(dir);
    return tids;
}

long totalSwitches(const std::vector<pid_t>& tids) {
    long sum = 0;
    for (pid_t tid : tids) {
        const long n = voluntarySwitches(tid);
        if (n < 0) return -1;
        sum += n;
    }
    return sum;
}

// The front end's three workers, as a session sees them.
struct ZQ7Session {
    ZQ7Trace trace;
    void call(Pair& p) { trace.TraceEvent(std::move(p.first), std::move(p.second)); }
};

// The yardstick: the wake-up rule the workers had before, a notification after every insertion,
// on three threads of the same names that take their records and drop them.
class NotifyEachWorker {
  public:
    explicit NotifyEachWorker(const char* name)
        : mThread([this, name] {
              pthread_setname_np(pthread_self(), name);
              std::unique_lock<std::mutex> lock(mMutex);
              for (;;) {
                  mCondition.wait(lock, [this] { return !mQueue.empty(); });
                  while (!mQueue.empty()) {
                      std::unique_ptr<TraceData> data = std::move(mQueue.front());
                      mQueue.pop_front();
                      if (data == nullptr) return;
                  }
              }
          }) {}
    ~NotifyEachWorker() {
        TraceEvent(nullptr);
        mThread.join();
    }
    void TraceEvent(std::unique_ptr<TraceData> data) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mQueue.push_back(std::move(data));
        }
        mCondition.notify_all();
    }

  private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::list<std::unique_ptr<TraceData>> mQueue;
    std::thread mThread;  // last: starts once the rest is built
};

struct NotifyEachSession {
    NotifyEachWorker preProc{"PreProc"};
    NotifyEachWorker vcore1{"VCoreIdc1"};
    NotifyEachWorker vcore2{"VCoreIdc2"};
    void call(Pair& p) { route(p, preProc, vcore1, vcore2); }
};

constexpr int kSessionFps = 60;
constexpr int kWarmUpFrames = 6;    // 100 ms, not counted: the workers settle
constexpr int kCountedFrames = 60;  // one second

// One session's calls at 60 fps, each session on fresh workers: the VCore record on VCoreIdc1
// only, or on the two VCores in turn. Reports the wake-ups per second of the three workers
// together, read from their voluntary context switches.
template <class Session>
void BM_SessionWakeUps(benchmark::State& state, bool twoCores) {
    gMinLogSev = 0;
    const std::vector<std::string> names = {"PreProc", "VCoreIdc1", "VCoreIdc2"};
    const auto frame = std::chrono::nanoseconds(1000000000 / kSessionFps);
    double wakeUps = 0;
    double seconds = 0;
    for (auto _ : state) {
        startRecording();
        Session session;
        int64_t id = 0;
        auto next = Clock::now();
        auto play = [&](int frames) {
            for (int i = 0; i < frames; ++i, ++id) {
                Pair p = makePair(twoCores ? alternateCore(id) : 1, id);
                next += frame;
                std::this_thread::sleep_until(next);
                session.call(p);
            }
        };
        play(kWarmUpFrames);
        const std::vector<pid_t> tids = threadsNamed(names);
        const long before = totalSwitches(tids);
        const auto t0 = Clock::now();
        play(kCountedFrames);
        const auto t1 = Clock::now();
        const long after = totalSwitches(tids);
        if (tids.size() != names.size() || before < 0 || after < 0) {
            state.SkipWithError("cannot read the three workers' context switches");
            break;
        }
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        wakeUps += static_cast<double>(after - before);
        seconds += s;
    }
    tracetest::stopRecording();
    state.counters["wakeups_per_s"] = seconds > 0 ? wakeUps / seconds : 0;
}
void BM_SessionWakeUpsZQ7(benchmark::State& state, bool twoCores) {
    BM_SessionWakeUps<ZQ7Session>(state, twoCores);
}
void BM_SessionWakeUpsNotifyEach(benchmark::State& state, bool twoCores) {
    BM_SessionWakeUps<NotifyEachSession>(state, twoCores);
}
BENCHMARK_CAPTURE(BM_SessionWakeUpsZQ7, one_core, false)
        ->Name("trace/session_wakeups/one_core")
        ->UseManualTime()
        ->Iterations(1);
BENCHMARK_CAPTURE(BM_SessionWakeUpsZQ7, two_cores, true)
        ->Name("trace/session_wakeups/two_cores")
        ->UseManualTime()
        ->Iterations(1);
BENCHMARK_CAPTURE(BM_SessionWakeUpsNotifyEach, one_core, false)
        ->Name("trace/session_wakeups_notify_each/one_core")
        ->UseManualTime()
        ->Iterations(1);
BENCHMARK_CAPTURE(BM_SessionWakeUpsNotifyEach, two_cores, true)
        ->Name("trace/session_wakeups_notify_each/two_cores")
        ->UseManualTime()
        ->Iterations(1);

// ---- Worker -------------------------------------------------------------------------------

constexpr int kWorkerRecords = 4000;

// One worker drains a backlog of records: timed from run() to join().
// With the category off the recording still runs, and the worker still sorts, converts and names
// every entry: what is left is the worker's own cost, without the recorder's.
void BM_Worker(benchmark::State& state, bool categoryOn) {
    gMinLogSev = 0;
    ZQ7Trace tracing;  // sets up tracing and registers the "vpu" category
    int64_t entries = 0;
    for (auto _ : state) {
        startRecording(categoryOn);
        android::sp<ZQ7Trace::VCoreThread> worker = new ZQ7Trace::VCoreThread(1000000000, 1000);
        for (int i = 0; i < kWorkerRecords; ++i) {
            worker->TraceEvent(makeRecord(1, i, static_cast<uint32_t>(i)));
        }
        const auto t0 = Clock::now();
        worker->run("VCoreIdc1", -10, 0);
        worker->TraceEvent(nullptr);  // the stop marker: ends the thread after the backlog
        worker->join();
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        entries += kWorkerRecords * static_cast<int64_t>(kEntriesPerRecord);
    }
    const std::string trace = tracetest::stopRecording();
    // Every entry gives an event of at least a dozen bytes: a short trace means lost records.
    if (categoryOn && trace.size() < kWorkerRecords * kEntriesPerRecord * 12) {
        state.SkipWithError("the worker wrote fewer events than it was given entries");
    }
    state.SetItemsProcessed(entries);
    state.counters["trace_bytes_last_batch"] = static_cast<double>(trace.size());
}
BENCHMARK_CAPTURE(BM_Worker, on, true)->Name("trace/worker")->UseManualTime();
BENCHMARK_CAPTURE(BM_Worker, off, false)->Name("trace/worker_category_off")->UseManualTime();

// The yardstick: the events of the same records (names and timestamps made beforehand) written
// straight through the track-event macros on the benchmark thread.
void BM_DirectEvents(benchmark::State& state) {
    ZQ7Trace tracing;
    zq7bench_trace::TrackEvent::Register();
    struct Event {
        int type;
        std::string name;
        uint64_t ts;
    };
    std::vector<Event> events;
    for (int i = 0; i < kWorkerRecords; ++i) {
        auto r = makeRecord(1, i, static_cast<uint32_t>(i));
        for (auto& e : r->ticks) {
            const std::string& n = e.first;
            const std::string suffix = "(" + std::to_string(i) + ")";
            const uint64_t ts = 1000000000ull + e.second * 853ull;
            if (n == "hostCmdEndTick") {
                events.push_back({3, "hostCmdE" + suffix, ts});
            } else if (n == "hostCmdStartTick") {
                events.push_back({3, "hostCmdS" + suffix, ts});
            } else if (n.find("Start") != std::string::npos) {
                events.push_back({1, n.substr(0, n.find("Start")) + suffix, ts});
            } else {
                events.push_back({2, "", ts});
            }
        }
    }
    int64_t entries = 0;
    for (auto _ : state) {
        startRecording();
        const auto t0 = Clock::now();
        for (const Event& e : events) {
            if (e.type == 1) {
                TRACE_EVENT_BEGIN("zq7bench", perfetto::DynamicString{e.name}, e.ts);
            } else if (e.type == 2) {
                TRACE_EVENT_END("zq7bench", e.ts);
            } else {
                TRACE_EVENT_INSTANT("zq7bench", perfetto::DynamicString{e.name}, e.ts);
            }
        }
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        entries += static_cast<int64_t>(events.size());
    }
    tracetest::stopRecording();
    state.SetItemsProcessed(entries);
}
BENCHMARK(BM_DirectEvents)->Name("trace/direct_events")->UseManualTime();

// Which tracing SDK this binary is linked against, for the per-event row's label: the recording
// helper is the one place that knows.
const char* linkedSdk() {
    return tracetest::recordsThroughTheRealSdk() ? "Perfetto SDK" : "host tracing layer";
}

// The linked SDK's own cost of one event: TRACE_EVENT_INSTANT with a run-time name (names made
// beforehand), on the benchmark thread, in a recording; beside the worker's cost per entry.
void BM_SdkInstant(benchmark::State& state) {
    ZQ7Trace tracing;
    zq7bench_trace::TrackEvent::Register();
    std::vector<std::string> names;
    for (int i = 0; i < kWorkerRecords; ++i) names.push_back("hostCmdS(" + std::to_string(i) + ")");
    int64_t events = 0;
    for (auto _ : state) {
        startRecording();
        const auto t0 = Clock::now();
        for (const std::string& name : names) {
            TRACE_EVENT_INSTANT("zq7bench", perfetto::DynamicString{name});
        }
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        events += static_cast<int64_t>(names.size());
    }
    tracetest::stopRecording();
    state.SetItemsProcessed(events);
    state.SetLabel(linkedSdk());
}
BENCHMARK(BM_SdkInstant)->Name("trace/sdk_instant")->UseManualTime();

}  // namespace
