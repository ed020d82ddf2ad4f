// The front end: recording state, the time base, routing of records to the three workers,
// worker start-up and shutdown.

#include <gtest/gtest.h>

#include <android/log.h>
#include <malloc.h>
#include <perfetto.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "ThreadStartFaults.h"
#include "TraceTestSupport.h"
#include "ZQ7Trace.h"

namespace tracetest {
namespace {

constexpr uint32_t k150MHz = 150000000;

// Events of `trace` whose name is `name`, on any track.
std::vector<Event> named(const DecodedTrace& trace, const std::string& name) {
    std::vector<Event> result;
    for (const Event& event : trace.events) {
        if (event.name == name) result.push_back(event);
    }
    return result;
}

using ZQ7TraceFrontEnd = TraceTest;

// A media process creates a trace object per codec instance for its whole life: tracing is set
// up and "vpu" registered once, however many objects it makes.
TEST_F(ZQ7TraceFrontEnd, constructionInitialisesTheSystemBackendAndRegistersVpuOncePerProcess) {
    for (int i = 0; i < 1000; ++i) {
        ZQ7Trace trace;
        EXPECT_FALSE(trace.IsTraceEnabled());
    }
    EXPECT_EQ(categoryRegistrations("vpu"), 1u);
    TracingSetUp setUp;
    if (tracingSetUp(&setUp)) {
        EXPECT_EQ(setUp.initializeCalls, 1u);
        EXPECT_EQ(setUp.backends, static_cast<uint32_t>(perfetto::kSystemBackend));
        EXPECT_EQ(setUp.shmemSizeHintKb, 1024u);
        EXPECT_EQ(setUp.categories, std::vector<std::string>{"vpu"});
    } else {
        // The recording helper set tracing up first: the library's own set-up is not seen here.
        std::printf(
                "tracing set-up: the library's backend and shared buffer are checked against "
                "traced by the RealService tests on the real SDK\n");
    }
}

TEST_F(ZQ7TraceFrontEnd, isTraceEnabledFollowsTheRecordingWhateverItsCategories) {
    const std::vector<std::vector<std::string>> configs = {{"vpu"}, {}, {"other"}, {"*"}};
    ZQ7Trace trace;
    for (const auto& categories : configs) {
        const std::string which = categories.empty() ? "<none>" : categories[0];
        startRecording(categories);
        EXPECT_TRUE(trace.IsTraceEnabled()) << "recording with " << which;
        stopRecording();
        EXPECT_FALSE(trace.IsTraceEnabled()) << "after the recording with " << which;
    }
}

TEST_F(ZQ7TraceFrontEnd, withoutRecordingStartsNoThreadTakesNoBaseAndQueuesNothing) {
    {
        ZQ7Trace trace;
        const int threadsBefore = threadCount();
        trace.TraceEvent(makeRecord(1, k150MHz, 1, {{"vpuEndTick", 5000}, {"aStartTick", 5001}}),
                         makeRecord(0, k150MHz, 1, {{"hostCmdStartTick", 5002}}));
        EXPECT_EQ(threadCount(), threadsBefore);
        EXPECT_EQ(ZQ7Trace::mBaseTime, 0u);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 0u);

        // The dropped records do not surface once a recording starts.
        startRecording();
        trace.TraceEvent(makeRecord(1, k150MHz, 2, {{"bStartTick", 10}}), nullptr);
    }
    const DecodedTrace trace = stopAndDecode();
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc1")), std::vector<std::string>{"B b(2)"});
    EXPECT_TRUE(trace.eventsOn("PreProc").empty());
    EXPECT_TRUE(named(trace, "a(1)").empty());
    EXPECT_TRUE(named(trace, "hostCmdS(1)").empty());
}

TEST_F(ZQ7TraceFrontEnd, firstEnabledCallTakesTheBaseFromTheFirstVpuEndTickForAllWorkers) {
    startRecording();
    uint64_t base = 0;
    {
        ZQ7Trace trace;
        const uint64_t before = bootTimeNs();
        trace.TraceEvent(
                makeRecord(1, k150MHz, 1,
                           {{"aStartTick", 5600}, {"vpuEndTick", 5000}, {"vpuEndTick", 7000}}),
                makeRecord(0, k150MHz, 1, {{"hostCmdStartTick", 5001}}));
        const uint64_t after = bootTimeNs();
        EXPECT_EQ(ZQ7Trace::mBaseTick, 5000u) << "the earlier of two vpuEndTick entries";
        EXPECT_GE(ZQ7Trace::mBaseTime, before);
        EXPECT_LE(ZQ7Trace::mBaseTime, after);
        base = ZQ7Trace::mBaseTime;

        // A later record of the same object leaves the base alone.
        trace.TraceEvent(makeRecord(2, k150MHz, 2, {{"bStartTick", 4999}, {"vpuEndTick", 4400}}),
                         nullptr);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 5000u);
        EXPECT_EQ(ZQ7Trace::mBaseTime, base);
    }
    const DecodedTrace trace = stopAndDecode();
    const auto at = [base](int64_t offset) { return std::to_string(base + offset); };
    EXPECT_EQ(
            describe(trace.eventsOn("VCoreIdc1"), true),
            (std::vector<std::string>{"E@" + at(0), "B a(1)@" + at(1024000), "E@" + at(3413333)}));
    EXPECT_EQ(describe(trace.eventsOn("PreProc"), true),
              std::vector<std::string>{"I hostCmdS(1)@" + at(1706)});
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc2"), true),
              (std::vector<std::string>{"E@" + at(-1024000), "B b(2)@" + at(-1706)}));
}

// The record is walked as given, before any worker sorts it: the first entry named exactly
// "vpuEndTick" is the base, whatever its tick.
TEST_F(ZQ7TraceFrontEnd, theBaseTickIsTheFirstVpuEndTickAsGivenNotTheSmallest) {
    struct Case {
        const char* why;
        Ticks ticks;
        uint32_t baseTick;
    };
    const Case cases[] = {
            {"a larger one first", {{"vpuEndTick", 9000}, {"vpuEndTick", 5000}}, 9000},
            {"behind another entry",
             {{"aStartTick", 100}, {"vpuEndTick", 7000}, {"vpuEndTick", 6000}},
             7000},
            {"the exact name only",
             {{"vpuEndTickX", 1}, {"xvpuEndTick", 2}, {"vpuEndTick", 8000}, {"vpuEndTick", 3}},
             8000},
            {"a zero tick too", {{"vpuEndTick", 0}, {"vpuEndTick", 4000}}, 0},
    };
    startRecording();
    for (const Case& c : cases) {
        ZQ7Trace::resetBase();
        ZQ7Trace trace;
        trace.TraceEvent(makeRecord(1, k150MHz, 1, c.ticks), nullptr);
        EXPECT_EQ(ZQ7Trace::timeBase().tick, c.baseTick) << c.why;
        EXPECT_NE(ZQ7Trace::timeBase().time, 0u) << c.why;
    }
}

TEST_F(ZQ7TraceFrontEnd, laterObjectsKeepTheBaseAndResetBaseRenewsItForTheNextOne) {
    startRecording();
    uint64_t baseA = 0;
    uint64_t baseC = 0;
    {
        ZQ7Trace a;
        a.TraceEvent(makeRecord(1, k150MHz, 1, {{"vpuEndTick", 1000}}), nullptr);
        baseA = ZQ7Trace::mBaseTime;
        ASSERT_EQ(ZQ7Trace::mBaseTick, 1000u);
        {
            ZQ7Trace b;
            b.TraceEvent(makeRecord(1, k150MHz, 2, {{"vpuEndTick", 9000}, {"bStartTick", 1600}}),
                         nullptr);
            EXPECT_EQ(ZQ7Trace::mBaseTick, 1000u) << "a later object keeps the base";
            EXPECT_EQ(ZQ7Trace::mBaseTime, baseA);
        }
        ZQ7Trace::resetBase();
        EXPECT_EQ(ZQ7Trace::mBaseTime, 0u);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 0u);

        ZQ7Trace c;
        c.TraceEvent(makeRecord(1, k150MHz, 3, {{"vpuEndTick", 3000}, {"cStartTick", 3600}}),
                     nullptr);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 3000u) << "after resetBase the next object takes a base";
        baseC = ZQ7Trace::mBaseTime;
        EXPECT_GE(baseC, baseA);

        // The object started before the reset keeps its own copy.
        a.TraceEvent(makeRecord(1, k150MHz, 4, {{"aStartTick", 1600}}), nullptr);
    }
    const DecodedTrace trace = stopAndDecode();
    ASSERT_EQ(trace.threadsNamed("VCoreIdc1").size(), 3u) << "one track per object";
    const auto b = named(trace, "b(2)");
    const auto c = named(trace, "c(3)");
    const auto a = named(trace, "a(4)");
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(b[0].timestamp, baseA + 1024000);
    EXPECT_EQ(c[0].timestamp, baseC + 1024000);
    EXPECT_EQ(a[0].timestamp, baseA + 1024000);
    EXPECT_NE(a[0].tid, b[0].tid) << "each object's VCoreIdc1 writes on its own track";
    EXPECT_NE(a[0].tid, c[0].tid);
    EXPECT_NE(b[0].tid, c[0].tid);
}

TEST_F(ZQ7TraceFrontEnd, aTickWithoutTimeWrittenFromOutsideCountsAsBase) {
    ZQ7Trace::mBaseTime = 0;
    ZQ7Trace::mBaseTick = 77;
    startRecording();
    {
        ZQ7Trace trace;
        trace.TraceEvent(makeRecord(1, k150MHz, 1, {{"vpuEndTick", 677}, {"xStartTick", 78}}),
                         nullptr);
        EXPECT_EQ(ZQ7Trace::mBaseTime, 0u);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 77u);
    }
    const DecodedTrace trace = stopAndDecode();
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc1"), true),
              (std::vector<std::string>{"B x(1)@1706", "E@1024000"}));
}

TEST_F(ZQ7TraceFrontEnd, withoutVpuEndTickTheBaseTickIsZero) {
    startRecording();
    uint64_t base = 0;
    {
        ZQ7Trace trace;
        trace.TraceEvent(makeRecord(1, k150MHz, 1, {{"xStartTick", 600}}), nullptr);
        EXPECT_EQ(ZQ7Trace::mBaseTick, 0u);
        EXPECT_NE(ZQ7Trace::mBaseTime, 0u);
        base = ZQ7Trace::mBaseTime;
    }
    const DecodedTrace trace = stopAndDecode();
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc1"), true),
              std::vector<std::string>{"B x(1)@" + std::to_string(base + 1024000)});
}

TEST_F(ZQ7TraceFrontEnd, coreIdcRoutesTheFirstRecordAndTheSecondAlwaysReachesPreProc) {
    struct Case {
        int32_t coreIdc;
        const char* worker;  // null: dropped
    };
    const Case cases[] = {
            {1, "VCoreIdc1"}, {2, "VCoreIdc2"}, {0, nullptr}, {3, nullptr}, {-1, nullptr}};
    startRecording();
    {
        ZQ7Trace trace;
        int64_t id = 0;
        for (const Case& c : cases) {
            trace.TraceEvent(makeRecord(c.coreIdc, k150MHz, id, {{"vStartTick", 10}}),
                             makeRecord(c.coreIdc, k150MHz, id, {{"pStartTick", 10}}));
            ++id;
        }
    }
    EXPECT_TRUE(mLog.lines("ZQ7_Trace").empty()) << "dropping a record is silent";
    const DecodedTrace trace = stopAndDecode();
    std::vector<std::string> preProc;
    std::vector<std::string> idc1;
    std::vector<std::string> idc2;
    int64_t id = 0;
    for (const Case& c : cases) {
        const std::string suffix = "(" + std::to_string(id++) + ")";
        preProc.push_back("B p" + suffix);
        const auto first = named(trace, "v" + suffix);
        if (c.worker == nullptr) {
            EXPECT_TRUE(first.empty()) << "coreIdc " << c.coreIdc << " is dropped";
            continue;
        }
        (std::string(c.worker) == "VCoreIdc1" ? idc1 : idc2).push_back("B v" + suffix);
    }
    EXPECT_EQ(describe(trace.eventsOn("PreProc")), preProc);
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc1")), idc1);
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc2")), idc2);
}

TEST_F(ZQ7TraceFrontEnd, anEmptyFirstRecordIsSkippedAndTheSecondStillDelivered) {
    startRecording();
    {
        ZQ7Trace trace;
        trace.TraceEvent(nullptr, makeRecord(0, k150MHz, 1, {{"hostCmdStartTick", 600}}));
        EXPECT_EQ(ZQ7Trace::mBaseTick, 0u) << "no record, so no vpuEndTick";
        trace.TraceEvent(makeRecord(1, k150MHz, 2, {{"aStartTick", 600}}),
                         makeRecord(0, k150MHz, 2, {{"hostCmdEndTick", 600}}));
    }
    const DecodedTrace trace = stopAndDecode();
    EXPECT_EQ(describe(trace.eventsOn("PreProc")),
              (std::vector<std::string>{"I hostCmdS(1)", "I hostCmdE(2)"}));
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc1")), std::vector<std::string>{"B a(2)"});
}

TEST_F(ZQ7TraceFrontEnd, destructorDrainsTheBacklogWithEmptySecondRecordsAmongIt) {
    constexpr int kCalls = 400;
    constexpr uint32_t kBusyEntries = 100000;
    startRecording();
    std::vector<std::string> preProc(kBusyEntries, "I hostCmdE(-1)");
    std::vector<std::string> idc1;
    std::vector<std::string> idc2;
    {
        ZQ7Trace trace;
        // A long first record keeps "PreProc" busy while the rest is queued and the destructor
        // runs, so that the destructor meets a backlog.
        Ticks busy;
        for (uint32_t t = 1; t <= kBusyEntries; ++t) busy.emplace_back("hostCmdEndTick", t);
        trace.TraceEvent(makeRecord(3, k150MHz, -1, {}), makeRecord(0, k150MHz, -1, busy));
        for (int i = 0; i < kCalls; ++i) {
            const std::string suffix = "(" + std::to_string(i) + ")";
            const int32_t coreIdc = 1 + i % 2;
            std::unique_ptr<TraceData> second;
            if (i % 3 != 0) {
                second = makeRecord(0, k150MHz, i, {{"hostCmdStartTick", 1u + i}});
                preProc.push_back("I hostCmdS" + suffix);
            }
            trace.TraceEvent(
                    makeRecord(coreIdc, k150MHz, i, {{"fStartTick", 1u + i}, {"fEndTick", 2u + i}}),
                    std::move(second));
            auto& list = coreIdc == 1 ? idc1 : idc2;
            list.push_back("B f" + suffix);
            list.push_back("E");
        }
    }  // returns only once every queued record is written
    const DecodedTrace trace = stopAndDecode();
    EXPECT_EQ(describe(trace.eventsOn("PreProc")), preProc);
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc1")), idc1);
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc2")), idc2);
}

// The destructor returns once the workers are gone, not merely told to stop: none of them is
// left even while its backlog took long to write.
TEST_F(ZQ7TraceFrontEnd, noWorkerOutlivesItsObject) {
    Ticks busy;
    for (uint32_t t = 1; t <= 50000; ++t) busy.emplace_back("hostCmdEndTick", t);
    const size_t before = ZQ7Trace::VCoreThread::liveWorkers();
    startRecording();
    for (int round = 0; round < 5; ++round) {
        {
            ZQ7Trace trace;
            trace.TraceEvent(makeRecord(1, k150MHz, round, {{"vStartTick", 10}}),
                             makeRecord(0, k150MHz, round, busy));
            EXPECT_EQ(ZQ7Trace::VCoreThread::liveWorkers(), before + 3);
        }
        ASSERT_EQ(ZQ7Trace::VCoreThread::liveWorkers(), before) << "round " << round;
    }
    const DecodedTrace trace = stopAndDecode();
    EXPECT_EQ(trace.eventsOn("PreProc").size(), 5u * busy.size());
}

TEST_F(ZQ7TraceFrontEnd, destroyingRightAfterTheFirstCallStillWritesItsRecords) {
    // The workers may not have reached their first pass when the destructor stops them.
    constexpr int kRounds = 30;
    startRecording();
    for (int round = 0; round < kRounds; ++round) {
        ZQ7Trace trace;
        trace.TraceEvent(makeRecord(1 + round % 2, k150MHz, round, {{"vStartTick", 10}}),
                         makeRecord(0, k150MHz, round, {{"pStartTick", 10}}));
    }
    const DecodedTrace trace = stopAndDecode();
    for (int round = 0; round < kRounds; ++round) {
        const std::string suffix = "(" + std::to_string(round) + ")";
        const auto vcore = named(trace, "v" + suffix);
        const auto preProc = named(trace, "p" + suffix);
        ASSERT_EQ(vcore.size(), 1u) << "round " << round;
        ASSERT_EQ(preProc.size(), 1u) << "round " << round;
        EXPECT_EQ(vcore[0].threadName, round % 2 == 0 ? "VCoreIdc1" : "VCoreIdc2");
        EXPECT_EQ(preProc[0].threadName, "PreProc");
    }
}

// The heap in use, at its lowest of a few looks: the SDK's own threads free what a session
// used a little after the stop, later still on a busy machine.
size_t heapInUse() {
    size_t low = SIZE_MAX;
    for (int look = 0; look < 3; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        low = std::min(low, mallinfo2().uordblks);
    }
    return low;
}

// A recording that stops while the workers still hold records (they take them up to 60 ms
// after the call) gets them all: the stop waits for the workers. Starting and stopping again
// and again leaves the process as it was: no descriptor or thread more, and no heap that grows
// with the records (the SDK's own in-process service keeps a few hundred bytes per session for
// a while, so only a growth well beyond that counts).
TEST_F(ZQ7TraceFrontEnd, aStopWritesEveryRecordHandedOverBeforeItTwoHundredTimesOver) {
    constexpr int kCycles = 200;
    constexpr int kWarmUpCycles = 20;
    constexpr int kWindow = 10;  // the heap is read at its low over the last cycles of a phase
    constexpr int kCalls = 150;
    ZQ7Trace codec;
    int descriptors = 0;
    int threads = 0;
    size_t warm = SIZE_MAX;
    size_t end = SIZE_MAX;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle == kWarmUpCycles) {
            zq7test::startSanitizerSymbolizer();
            descriptors = zq7test::openDescriptorCount();
            threads = threadCount();
        }
        startRecording();
        for (int i = 0; i < kCalls; ++i) {
            const int64_t id = cycle * 1000 + i;
            codec.TraceEvent(makeRecord(1 + i % 2, k150MHz, id, {{"fStartTick", 10}}),
                             makeRecord(0, k150MHz, id, {{"hostCmdStartTick", 10}}));
        }
        const DecodedTrace trace = stopAndDecode();
        ASSERT_EQ(trace.events.size(), 2u * kCalls) << "cycle " << cycle;
        for (int i = 0; i < kCalls; i += 37) {
            const std::string suffix = "(" + std::to_string(cycle * 1000 + i) + ")";
            ASSERT_EQ(named(trace, "f" + suffix).size(), 1u) << "cycle " << cycle;
            ASSERT_EQ(named(trace, "hostCmdS" + suffix).size(), 1u) << "cycle " << cycle;
        }
        if (cycle >= kWarmUpCycles - kWindow && cycle < kWarmUpCycles) {
            warm = std::min(warm, heapInUse());
        } else if (cycle >= kCycles - kWindow) {
            end = std::min(end, heapInUse());
        }
    }
    EXPECT_EQ(codec.droppedRecords(), 0u);
    EXPECT_EQ(zq7test::openDescriptorCount(), descriptors);
    EXPECT_EQ(threadCount(), threads);
    // 54000 records after the warm-up: a leak of the smallest heap block (32 bytes) per record
    // would be 1.6 MiB.
    const int64_t grown = static_cast<int64_t>(end) - static_cast<int64_t>(warm);
    EXPECT_LT(grown, 512 * 1024) << "heap grew by " << grown << " bytes";
}

// Workers that will never write again, beside a codec's running ones: one constructed and never
// run, and one ended by requestExit().
class IdleWorkers {
  public:
    IdleWorkers() : mNeverRun("NeverRun", 1, 1), mEnded("Ended", 1, 1) {
        mEnded.start();
        mEnded->requestExit();
        // Never written; it also wakes a worker that a request which only set android::Thread's
        // flag would leave parked, so that join() returns either way.
        mEnded->TraceEvent(makeRecord(1, k150MHz, 1, {{"eStartTick", 10}}));
        mEnded->join();
    }
    // A record for each, which neither can write.
    void feed(int64_t id) {
        mNeverRun->TraceEvent(makeRecord(1, k150MHz, id, {{"nStartTick", 10}}));
        mEnded->TraceEvent(makeRecord(1, k150MHz, id, {{"eStartTick", 10}}));
    }

  private:
    ManualWorker mNeverRun;
    ManualWorker mEnded;
};

// A stop waits for the running workers alone: it writes what they were given, and the
// recording is released at once (the data source's instance is let go, so that IsTraceEnabled()
// is false), well within the service's limit of 5 s for it.
TEST_F(ZQ7TraceFrontEnd, aStopWaitsForTheRunningWorkersOnlyAndReleasesTheRecording) {
    constexpr int kCalls = 50;
    IdleWorkers idle;
    ZQ7Trace codec;
    startRecording();
    for (int i = 0; i < kCalls; ++i) {
        idle.feed(i);
        codec.TraceEvent(makeRecord(1 + i % 2, k150MHz, i, {{"fStartTick", 10}}),
                         makeRecord(0, k150MHz, i, {{"hostCmdStartTick", 10}}));
    }
    const DecodedTrace trace = stopAndDecode();
    EXPECT_FALSE(codec.IsTraceEnabled())
            << "the stop was held to its limit by a worker that cannot answer";
    EXPECT_EQ(trace.eventsOn("PreProc").size(), static_cast<size_t>(kCalls));
    EXPECT_EQ(trace.eventsOn("VCoreIdc1").size() + trace.eventsOn("VCoreIdc2").size(),
              static_cast<size_t>(kCalls));
    EXPECT_TRUE(trace.threadsNamed("NeverRun").empty());
}

// A data source has at most 8 instances, and one whose stop is never let go stays taken: a
// process whose stops all hung would record nothing from the ninth recording on. At a short
// stop limit, every one of ten recordings gets its records and is released.
TEST_F(ZQ7TraceFrontEnd, tenStopsAtAShortLimitEachReleaseTheRecordingForTheNext) {
    constexpr int kCycles = 10;
    constexpr uint32_t kStopTimeoutMs = 100;
    constexpr int kCalls = 20;
    IdleWorkers idle;
    ZQ7Trace codec;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(tracetest::startRecording({"vpu"}, kStopTimeoutMs));
        for (int i = 0; i < kCalls; ++i) {
            const int64_t id = cycle * 1000 + i;
            idle.feed(id);
            codec.TraceEvent(makeRecord(1, k150MHz, id, {{"fStartTick", 10}}),
                             makeRecord(0, k150MHz, id, {{"hostCmdStartTick", 10}}));
        }
        // Written before the stop, so that a busy machine cannot push them past its short limit.
        ASSERT_TRUE(waitUntil([&codec] { return codec.pendingRecords() == 0; }));
        const DecodedTrace trace = stopAndDecode();
        ASSERT_EQ(trace.events.size(), 2u * kCalls) << "cycle " << cycle;
        ASSERT_TRUE(waitUntil([&codec] { return !codec.IsTraceEnabled(); }))
                << "cycle " << cycle << ": the recording is never released";
    }
}

// Records handed over while a worker is busy (here with a long record) wait in its queue up to
// its cap; what comes on top is counted, never written, and everything else is written.
TEST_F(ZQ7TraceFrontEnd, droppedRecordsCountsWhatFullQueuesTurnedAwayAndTheRestIsWritten) {
    constexpr size_t kCap = ZQ7Trace::VCoreThread::kMaxQueuedRecords;
    constexpr uint32_t kBusyEntries = 200000;
    Ticks busyTicks;
    for (uint32_t t = 1; t <= kBusyEntries; ++t) busyTicks.emplace_back("hostCmdEndTick", t);
    startRecording();
    int64_t handedOver = 0;
    int busyRecords = 0;
    int busyDropped = 0;  // busy records a full queue turned away: one drop, no entry written
    uint64_t dropped = 0;
    {
        ZQ7Trace trace;
        // However the threads are scheduled, some round finds "PreProc" still busy when its
        // queue is full: each busy record takes far longer to write than a round to queue.
        while (trace.droppedRecords() == 0 && busyRecords < 50) {
            const uint64_t before = trace.droppedRecords();
            trace.TraceEvent(makeRecord(3, k150MHz, -1, {}), makeRecord(0, k150MHz, -1, busyTicks));
            ++busyRecords;
            if (trace.droppedRecords() != before) ++busyDropped;
            for (size_t i = 0; i < kCap + 64; ++i) {
                trace.TraceEvent(makeRecord(3, k150MHz, handedOver, {}),
                                 makeRecord(0, k150MHz, handedOver, {{"hostCmdStartTick", 7}}));
                ++handedOver;
            }
        }
        dropped = trace.droppedRecords();
    }
    ASSERT_GT(dropped, 0u) << "PreProc never fell behind";
    const DecodedTrace trace = stopAndDecode();
    size_t small = 0;
    size_t busy = 0;
    for (const Event& event : trace.eventsOn("PreProc")) {
        if (event.name == "hostCmdE(-1)") {
            ++busy;
        } else if (event.name.rfind("hostCmdS(", 0) == 0) {
            ++small;
        }
    }
    EXPECT_EQ(busy + small + dropped,
              static_cast<uint64_t>(busyRecords - busyDropped) * kBusyEntries + busyDropped +
                      handedOver)
            << "every record is written or counted";
    const auto warnings = mLog.lines(kTag);
    ASSERT_FALSE(warnings.empty());
    for (const auto& warning : warnings) {
        EXPECT_EQ(warning.priority, ANDROID_LOG_WARN);
        EXPECT_EQ(warning.text.rfind("Trace queue of PreProc full: dropped ", 0), 0u)
                << warning.text;
    }
}

TEST_F(ZQ7TraceFrontEnd, destroyingAnObjectThatNeverStartedReturnsAtOnce) {
    const int threadsBefore = threadCount();
    { ZQ7Trace trace; }
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST_F(ZQ7TraceFrontEnd, workersStartInOrderAtVideoPriorityWithTheDefaultStack) {
    startRecording();
    threadfaults::takeThreadRuns();
    {
        ZQ7Trace trace;
        trace.TraceEvent(makeRecord(1, k150MHz, 1, {{"aStartTick", 10}}), nullptr);
        trace.TraceEvent(makeRecord(2, k150MHz, 2, {{"bStartTick", 10}}), nullptr);
    }
    EXPECT_EQ(threadfaults::takeThreadRuns(),
              (std::vector<std::string>{"PreProc -10 0", "VCoreIdc1 -10 0", "VCoreIdc2 -10 0"}))
            << "once per object, on its first enabled call";
}

TEST_F(ZQ7TraceFrontEnd, aWorkerThatCannotStartIsLoggedAndGetsNoRecords) {
    startRecording();
    {
        ZQ7Trace trace;
        threadfaults::failNextThreadStarts(1);  // "PreProc", the first to start
        trace.TraceEvent(makeRecord(1, k150MHz, 1, {{"aStartTick", 10}}),
                         makeRecord(0, k150MHz, 1, {{"hostCmdStartTick", 10}}));
        EXPECT_EQ(threadfaults::failedThreadStarts(), 1);
        trace.TraceEvent(makeRecord(2, k150MHz, 2, {{"bStartTick", 10}}),
                         makeRecord(0, k150MHz, 2, {{"hostCmdStartTick", 11}}));
    }
    const auto errors = mLog.lines("ZQ7_Trace");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(errors[0].text.rfind("Failed to start trace worker PreProc: ", 0), 0u)
            << errors[0].text;
    const DecodedTrace trace = stopAndDecode();
    EXPECT_TRUE(trace.threadsNamed("PreProc").empty());
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc1")), std::vector<std::string>{"B a(1)"});
    EXPECT_EQ(describe(trace.eventsOn("VCoreIdc2")), std::vector<std::string>{"B b(2)"});
}

TEST_F(ZQ7TraceFrontEnd, withVpuDisabledNothingIsWrittenButWarningsAreAndWorkersKeepRunning) {
    startRecording({"other"});
    ZQ7Trace trace;
    ASSERT_TRUE(trace.IsTraceEnabled());
    trace.TraceEvent(makeRecord(1, k150MHz, 1, {{"aStartTick", 10}, {"mystery", 11}}),
                     makeRecord(0, k150MHz, 1, {{"hostCmdStartTick", 10}, {"odd", 12}}));
    const int threads = threadCount();
    // Each record's warning comes from its last entry: once both are logged, both records are
    // done while "vpu" is still off.
    ASSERT_TRUE(mLog.waitFor(kTag, kUnknownName, 2));

    // The same workers write once "vpu" is recorded.
    const DecodedTrace disabled = stopAndDecode();
    startRecording();
    trace.TraceEvent(makeRecord(1, k150MHz, 2, {{"bStartTick", 10}, {"mystery", 11}}),
                     makeRecord(0, k150MHz, 2, {{"hostCmdStartTick", 10}, {"odd", 12}}));
    ASSERT_TRUE(mLog.waitFor(kTag, kUnknownName, 4));
    EXPECT_EQ(threadCount(), threads) << "no new worker";
    const DecodedTrace enabled = stopAndDecode();

    EXPECT_TRUE(disabled.events.empty());
    EXPECT_EQ(mLog.count(kTag, kUnknownName, ANDROID_LOG_WARN), 4u);
    EXPECT_EQ(describe(enabled.eventsOn("VCoreIdc1")), std::vector<std::string>{"B b(2)"});
    EXPECT_EQ(describe(enabled.eventsOn("PreProc")), std::vector<std::string>{"I hostCmdS(2)"});
}

}  // namespace
}  // namespace tracetest
