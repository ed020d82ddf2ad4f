// The worker: queue order, tick sort, tick-to-time conversion and the naming of events.

#include <gtest/gtest.h>

#include <android/log.h>

#include <climits>

#include "TraceTestSupport.h"
#include "ZQ7Trace.h"
#include "zq7_log.h"

namespace tracetest {
namespace {

constexpr uint64_t kBaseTime = 5000000000;
constexpr uint32_t kBaseTick = 100000;
constexpr uint32_t k150MHz = 150000000;

class VCoreThreadWorker : public TraceTest {
  protected:
    // Runs a worker of its own, named `name`, in a recording, hands it what `feed` gives while
    // it runs, stops it the owner's way and returns the events on its thread.
    template <class Feed>
    std::vector<Event> eventsOfWorker(const char* name, Feed feed, uint32_t baseTick = kBaseTick) {
        startRecording();
        ManualWorker worker(name, kBaseTime, baseTick);
        worker.start();
        feed(*worker);
        worker.stop();
        return stopAndDecode().eventsOn(name);
    }
};

TEST_F(VCoreThreadWorker, ticksBecomeBootTimeExactlyAsConverted) {
    struct Case {
        uint32_t clockHz;  // 0: the OPP table's first row
        int64_t ticksFromBase;
        int64_t offsetNs;  // expected timestamp - base time
    };
    // clang-format off
    const Case cases[] = {
        // clock      ticks  offset
        {150000000,  600,   1024000},
        {150000000,  1,     1706},
        {150000000,  -1,    -1706},     // truncated toward zero
        {600000000,  3,     1280},
        {0,          1,     1706},
        {0,          -1,    -1706},
        {0,          600,   1024000},
        {300000000,  3,     2560},
        {150000000,  0,     0},
        {150000000,  -600,  -1024000},
        {1000000,    7,     1792000},
    };
    // clang-format on
    const auto events = eventsOfWorker("Conversion", [&](ZQ7Trace::VCoreThread& worker) {
        int64_t id = 0;
        for (const Case& c : cases) {
            worker.TraceEvent(makeRecord(
                    1, c.clockHz, id++,
                    {{"hostCmdStartTick", static_cast<uint32_t>(kBaseTick + c.ticksFromBase)}}));
        }
    });
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(events[i].name, "hostCmdS(" + std::to_string(i) + ")");
        EXPECT_EQ(static_cast<int64_t>(events[i].timestamp - kBaseTime), c.offsetNs)
                << "clock " << c.clockHz << " Hz, " << c.ticksFromBase << " ticks from the base";
    }
}

TEST_F(VCoreThreadWorker, anOffsetBeyondTheSignedRangeSaturates) {
    // At 1 Hz a tick is 256 s: 2^31 ticks are far beyond 2^63 ns either way.
    constexpr uint32_t kMidTick = 0x80000000u;
    const auto events = eventsOfWorker(
            "Saturate",
            [](ZQ7Trace::VCoreThread& worker) {
                worker.TraceEvent(makeRecord(1, 1, 1, {{"hostCmdStartTick", 0xffffffffu}}));
                worker.TraceEvent(makeRecord(1, 1, 2, {{"hostCmdStartTick", 1}}));
            },
            kMidTick);
    EXPECT_EQ(describe(events, true),
              (std::vector<std::string>{
                      "I hostCmdS(1)@" + std::to_string(kBaseTime + uint64_t{INT64_MAX}),
                      "I hostCmdS(2)@" + std::to_string(kBaseTime + (uint64_t{1} << 63))}));
}

TEST_F(VCoreThreadWorker, entriesAreWrittenInStableTickOrderAndZeroTicksAreSkipped) {
    const auto events = eventsOfWorker("Sort", [](ZQ7Trace::VCoreThread& worker) {
        worker.TraceEvent(makeRecord(1, k150MHz, 5,
                                     {{"bStartTick", kBaseTick + 300},
                                      {"aStartTick", kBaseTick + 100},
                                      {"neverSeen", 0},
                                      {"hostCmdStartTick", kBaseTick + 200},
                                      {"aEndTick", kBaseTick + 150},
                                      {"cStartTick", kBaseTick + 300},
                                      {"bEndTick", kBaseTick + 400},
                                      {"dStartTick", 0}}));
    });
    EXPECT_EQ(describe(events),
              (std::vector<std::string>{"B a(5)", "E", "I hostCmdS(5)", "B b(5)", "B c(5)", "E"}));
    EXPECT_EQ(mLog.count(kTag, kUnknownName), 0u) << "a zero tick is skipped before its name";
}

TEST_F(VCoreThreadWorker, aLongRecordKeepsTheGivenOrderOfEqualTicks) {
    // Long enough that an unstable sort partitions it instead of inserting.
    constexpr int kEntries = 96;
    constexpr int kGroup = 8;
    Ticks ticks;
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i) {
        // Groups of equal ticks, the groups given in descending order.
        ticks.emplace_back("e" + std::to_string(i) + "StartTick",
                           kBaseTick + 10 * (kEntries / kGroup - i / kGroup));
    }
    for (int group = kEntries / kGroup - 1; group >= 0; --group) {
        for (int i = group * kGroup; i < (group + 1) * kGroup; ++i) {
            expected.push_back("B e" + std::to_string(i) + "(9)");
        }
    }
    const auto events = eventsOfWorker("Long", [&](ZQ7Trace::VCoreThread& worker) {
        worker.TraceEvent(makeRecord(1, k150MHz, 9, ticks));
    });
    EXPECT_EQ(describe(events), expected);
}

TEST_F(VCoreThreadWorker, comparatorOrdersByUnsignedTick) {
    using Entry = std::pair<std::string, uint32_t>;
    EXPECT_TRUE(ZQ7Trace::VCoreThread::Comparator(Entry{"a", 1}, Entry{"b", 2}));
    EXPECT_FALSE(ZQ7Trace::VCoreThread::Comparator(Entry{"a", 2}, Entry{"b", 2}));
    EXPECT_FALSE(ZQ7Trace::VCoreThread::Comparator(Entry{"a", 0x80000000u}, Entry{"b", 1}))
            << "ticks are unsigned";
}

TEST_F(VCoreThreadWorker, recordsAreWrittenInQueueOrderNotTimeOrder) {
    const auto events = eventsOfWorker("Order", [](ZQ7Trace::VCoreThread& worker) {
        worker.TraceEvent(makeRecord(1, k150MHz, 1, {{"aStartTick", kBaseTick + 600}}));
        worker.TraceEvent(makeRecord(1, k150MHz, 2, {{"bStartTick", kBaseTick - 600}}));
    });
    EXPECT_EQ(describe(events, true),
              (std::vector<std::string>{"B a(1)@5001024000", "B b(2)@4998976000"}));
}

TEST_F(VCoreThreadWorker, theFirstEmptyRecordStopsTheWorkerAndWhatIsBehindItIsNotWritten) {
    startRecording();
    ManualWorker worker("Empty", kBaseTime, kBaseTick);
    worker->TraceEvent(makeRecord(1, k150MHz, 1, {{"aStartTick", kBaseTick}}));
    worker->TraceEvent(makeRecord(1, k150MHz, 2, {}));  // no entries: no event
    worker->TraceEvent(nullptr);
    worker->TraceEvent(makeRecord(1, k150MHz, 3, {{"cStartTick", kBaseTick}}));
    worker.start();
    worker->join();  // ends by itself at the marker
    EXPECT_FALSE(worker->isRunning());
    EXPECT_EQ(describe(stopAndDecode().eventsOn("Empty")), std::vector<std::string>{"B a(1)"});
}

TEST_F(VCoreThreadWorker, stoppingRightAfterTheStartStillWritesTheBacklog) {
    // The thread may not have reached its first pass when the marker arrives.
    constexpr int kRounds = 50;
    startRecording();
    for (int round = 0; round < kRounds; ++round) {
        ManualWorker worker("Fresh", kBaseTime, kBaseTick);
        worker->TraceEvent(makeRecord(1, k150MHz, round, {{"aStartTick", kBaseTick}}));
        worker.start();
        worker->TraceEvent(makeRecord(1, k150MHz, round, {{"bStartTick", kBaseTick}}));
        worker.stop();
    }
    const DecodedTrace trace = stopAndDecode();
    ASSERT_EQ(trace.threadsNamed("Fresh").size(), static_cast<size_t>(kRounds));
    for (const ThreadTrack& thread : trace.threadsNamed("Fresh")) {
        std::vector<std::string> names;
        for (const Event& event : trace.events) {
            if (event.trackUuid == thread.uuid) names.push_back(event.name);
        }
        ASSERT_EQ(names.size(), 2u) << "tid " << thread.tid;
        EXPECT_EQ(names[0].substr(0, 2), "a(") << "tid " << thread.tid;
        EXPECT_EQ(names[1].substr(0, 2), "b(") << "tid " << thread.tid;
    }
}

// However the stop comes (the marker or requestExit(), before the thread runs or while it does),
// what is handed over behind it, and after the thread ended, is destroyed at once and counted:
// nothing stays pending that can never be written, and what came before it is written.
TEST_F(VCoreThreadWorker, recordsBehindTheStopOrAfterTheEndAreCountedAndNothingStaysPending) {
    struct Case {
        const char* how;
        bool requestExit;  // else the stop marker
        bool runFirst;
    };
    const Case cases[] = {{"marker before run", false, false},
                          {"marker while running", false, true},
                          {"requestExit before run", true, false},
                          {"requestExit while running", true, true}};
    constexpr uint64_t kBehind = 3;
    startRecording();
    std::vector<std::string> expected;
    int64_t id = 0;
    for (const Case& c : cases) {
        ManualWorker worker("Stopped", kBaseTime, kBaseTick);
        if (c.runFirst) worker.start();
        worker->TraceEvent(makeRecord(1, k150MHz, id, {{"beforeStartTick", kBaseTick}}));
        expected.push_back("B before(" + std::to_string(id++) + ")");
        if (c.requestExit) {
            worker->requestExit();
        } else {
            worker->TraceEvent(nullptr);
        }
        for (uint64_t i = 0; i < kBehind; ++i) {
            worker->TraceEvent(makeRecord(1, k150MHz, id, {{"behindStartTick", kBaseTick}}));
        }
        ASSERT_EQ(worker->droppedRecords(), kBehind) << c.how << ": counted when handed over";
        ASSERT_LE(worker->pendingRecords(), 1u) << c.how;
        if (!c.runFirst) worker.start();
        worker->join();  // ends by itself at the marker
        EXPECT_EQ(worker->pendingRecords(), 0u) << c.how;
        worker->TraceEvent(makeRecord(1, k150MHz, id, {{"lateStartTick", kBaseTick}}));
        EXPECT_EQ(worker->droppedRecords(), kBehind + 1) << c.how << ": after the end";
        EXPECT_EQ(worker->pendingRecords(), 0u) << c.how << ": after the end";
    }
    EXPECT_EQ(describe(stopAndDecode().eventsOn("Stopped")), expected);
    EXPECT_TRUE(mLog.lines(kTag).empty()) << "not a full queue";
}

TEST_F(VCoreThreadWorker, theStopSequenceWritesEveryRecordQueuedAheadOfTheMarker) {
    constexpr int kRecords = 500;
    std::vector<std::string> expected;
    const auto events = eventsOfWorker("Drain", [&](ZQ7Trace::VCoreThread& worker) {
        for (int i = 0; i < kRecords; ++i) {
            worker.TraceEvent(makeRecord(1, k150MHz, i, {{"fStartTick", kBaseTick + i}}));
            expected.push_back("B f(" + std::to_string(i) + ")");
        }
    });
    EXPECT_EQ(describe(events), expected);
}

// A worker that cannot keep up (here: not yet running) holds kMaxQueuedRecords and no more;
// what comes on top is destroyed at once and counted, the queued records are written in order
// once it runs, and it says how many it dropped, once for the run of drops.
TEST_F(VCoreThreadWorker, aFullQueueDropsAndCountsWhatComesOnTopAndWarnsOnce) {
    constexpr size_t kCap = ZQ7Trace::VCoreThread::kMaxQueuedRecords;
    constexpr size_t kOnTop = 37;
    startRecording();
    ManualWorker worker("Capped", kBaseTime, kBaseTick);
    for (size_t i = 0; i < kCap + kOnTop; ++i) {
        worker->TraceEvent(makeRecord(1, k150MHz, static_cast<int64_t>(i),
                                      {{"hostCmdStartTick", kBaseTick + 1}}));
    }
    EXPECT_EQ(worker->droppedRecords(), kOnTop);
    worker.start();
    worker.stop();  // the stop marker still gets in
    EXPECT_EQ(worker->droppedRecords(), kOnTop);
    const auto events = stopAndDecode().eventsOn("Capped");
    ASSERT_EQ(events.size(), kCap);
    for (size_t i = 0; i < kCap; i += 511) {
        EXPECT_EQ(events[i].name, "hostCmdS(" + std::to_string(i) + ")");
    }
    EXPECT_EQ(events.back().name, "hostCmdS(" + std::to_string(kCap - 1) + ")");
    const auto warnings = mLog.lines(kTag);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].priority, ANDROID_LOG_WARN);
    EXPECT_EQ(warnings[0].text, "Trace queue of Capped full: dropped 37 records (37 in all)");
}

// Waits, bounded only in length, until the worker has written its backlog and parked.
bool waitUntilParked(ManualWorker& worker) {
    return waitUntil([&worker] { return worker->isParked(); });
}

TEST_F(VCoreThreadWorker, aWorkerWhoseFeedStoppedParksAndTheNextRecordWakesIt) {
    // Nobody signals a worker in its short wait, so a record that reached a parked one without
    // a signal would wait for the stop marker: each round's record must be written before it.
    // Its last entry, a name the worker does not know, logs a warning once the record is done.
    constexpr int kRounds = 3;
    startRecording();
    ManualWorker worker("Park", kBaseTime, kBaseTick);
    worker.start();
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(waitUntilParked(worker)) << "round " << round;
        EXPECT_EQ(mLog.count(kTag, kUnknownName), static_cast<size_t>(round))
                << "a parked worker has written everything queued before";
        worker->TraceEvent(makeRecord(
                1, k150MHz, round,
                {{"pStartTick", kBaseTick + round}, {"mystery", kBaseTick + round + 1}}));
        ASSERT_TRUE(mLog.waitFor(kTag, kUnknownName, round + 1))
                << "round " << round << ": the parked worker was not woken";
        expected.push_back("B p(" + std::to_string(round) + ")");
    }
    worker.stop();
    EXPECT_EQ(describe(stopAndDecode().eventsOn("Park")), expected);
}

TEST_F(VCoreThreadWorker, entryNamesFollowTheFiveRules) {
    struct Case {
        const char* entry;
        int64_t recordId;
        const char* event;  // as describe() shows it; null: the warning instead
    };
    const Case cases[] = {
            {"hostCmdEndTick", 4, "I hostCmdE(4)"},
            {"hostCmdStartTick", -7, "I hostCmdS(-7)"},
            {"Start", 3, "B (3)"},
            {"vpuStartTick", 0, "B vpu(0)"},
            {"vpuEndTick", 1, "E"},
            {"xEndyStart", 2, "B xEndy(2)"},            // "Start" wins over an earlier "End"
            {"aStartbStart", 8, "B a(8)"},              // the first "Start"
            {"hostCmdEndTicK", 9, "E"},                 // length 14, not the host name
            {"hostCmdStartTicX", 10, "B hostCmd(10)"},  // length 16, not the host name
            {"hostcmdendtick", 11, nullptr},            // case-sensitive
            {"start", 12, nullptr},
            {"End", 13, "E"},
            {"preStart", INT64_MIN, "B pre(-9223372036854775808)"},
            {"postStart", INT64_MAX, "B post(9223372036854775807)"},
            {"", 14, nullptr},
            {"S", 15, nullptr},
            {"En", 16, nullptr},
            {"vpuDoneTick", 17, nullptr},
    };
    std::vector<std::string> expected;
    size_t warnings = 0;
    const auto events = eventsOfWorker("Names", [&](ZQ7Trace::VCoreThread& worker) {
        for (const Case& c : cases) {
            worker.TraceEvent(makeRecord(1, k150MHz, c.recordId, {{c.entry, kBaseTick}}));
            if (c.event != nullptr) {
                expected.push_back(c.event);
            } else {
                ++warnings;
            }
        }
    });
    EXPECT_EQ(describe(events), expected);
    EXPECT_EQ(mLog.count(kTag, kUnknownName, ANDROID_LOG_WARN), warnings);
    EXPECT_EQ(mLog.lines(kTag).size(), warnings) << "nothing else is logged";
}

TEST_F(VCoreThreadWorker, eachNameOfARecordCarriesThatRecordsIdOnce) {
    // Long and short names in turn, so that each name is built over a longer one; the next
    // record has an id of its own.
    const auto events = eventsOfWorker("Suffix", [](ZQ7Trace::VCoreThread& worker) {
        worker.TraceEvent(makeRecord(1, k150MHz, 123456789012,
                                     {{"aVeryLongStageNameBeforeTheStartTick", kBaseTick + 1},
                                      {"bStartTick", kBaseTick + 2},
                                      {"hostCmdEndTick", kBaseTick + 3},
                                      {"StartTick", kBaseTick + 4},
                                      {"mystery", kBaseTick + 5},
                                      {"hostCmdStartTick", kBaseTick + 6},
                                      {"bEndTick", kBaseTick + 7}}));
        worker.TraceEvent(
                makeRecord(1, k150MHz, -1,
                           {{"bStartTick", kBaseTick + 8}, {"hostCmdEndTick", kBaseTick + 9}}));
    });
    EXPECT_EQ(describe(events),
              (std::vector<std::string>{"B aVeryLongStageNameBeforeThe(123456789012)",
                                        "B b(123456789012)", "I hostCmdE(123456789012)",
                                        "B (123456789012)", "I hostCmdS(123456789012)", "E",
                                        "B b(-1)", "I hostCmdE(-1)"}));
    EXPECT_EQ(mLog.count(kTag, kUnknownName, ANDROID_LOG_WARN), 1u);
}

TEST_F(VCoreThreadWorker, theWarningFollowsTheLogLevel) {
    struct Case {
        uint32_t minLogSev;
        size_t warnings;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {4, 1}};
    for (const Case& c : cases) {
        mLog.clear();
        gMinLogSev = c.minLogSev;
        ManualWorker worker("Level", kBaseTime, kBaseTick);
        worker.start();
        worker->TraceEvent(makeRecord(1, k150MHz, 1, {{"mystery", kBaseTick}}));
        worker.stop();
        EXPECT_EQ(mLog.count(kTag, kUnknownName, ANDROID_LOG_WARN), c.warnings)
                << "gMinLogSev " << c.minLogSev;
    }
}

}  // namespace
}  // namespace tracetest
