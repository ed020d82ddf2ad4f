// The host tracing layer on its own: the SDK calls, the recorder's control, and the trace it
// writes, read back with protobuf.

#define PERFETTO_TRACK_EVENT_NAMESPACE hosttest
#include <perfetto.h>

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "TraceReader.h"
#include "Zq7TestSupport.h"
#include "perfetto_host/recorder.h"
#include "perfetto_trace.pb.h"

// The tag "slow" keeps host.slow out of wildcard recordings: the pattern test expects "*" and
// "host.*" to pass over it and only its full name to turn it on.
PERFETTO_DEFINE_CATEGORIES(perfetto::Category("host.alpha").SetDescription("first"),
                           perfetto::Category("host.beta"), perfetto::Category("other"),
                           perfetto::Category("host.slow").SetTags("slow"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE();

// Registered only by the test that registers during a recording.
PERFETTO_DEFINE_CATEGORIES_IN_NAMESPACE(latecats, perfetto::Category("late"));
PERFETTO_TRACK_EVENT_STATIC_STORAGE_IN_NAMESPACE(latecats);

// POSIX leaves it to the program to declare this; the last test copies it into the environment of
// the child it spawns.
extern char** environ;

// Writes an event of "late"; the trace macros take categories from one namespace at a time.
void writeLateEvent();

namespace tracetest {
namespace {

// Boot time is the clock that events written without a timestamp are stamped with, so two of these
// readings can bound such a stamp.
uint64_t now() {
    return static_cast<uint64_t>(perfetto::base::GetBootTimeNs().count());
}

// Tracing state is process-wide, so the SDK is set up once for the suite while each test begins
// and ends with no recording running. A typical test calls start(), writes events with the trace
// macros and checks what stop() decodes.
class PerfettoHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        perfetto::TracingInitArgs args;
        args.backends = perfetto::kSystemBackend;
        perfetto::Tracing::Initialize(args);
        // The order matters: Register() returns false before Initialize(), and the macros of this
        // namespace would then record nothing.
        ASSERT_TRUE(hosttest::TrackEvent::Register());
    }
    void SetUp() override {
        // Does nothing when no recording runs; if one does, it has to end here, because a start
        // during a recording is refused.
        perfetto_host::StopRecording();
        // Taken after the stop, so that nothing belonging to an earlier recording is counted in
        // the number that TearDown waits for.
        mThreadsAtStart = zq7test::quiescentThreadCount();
    }
    // The writer threads of a test are gone before the next one counts threads.
    void TearDown() override {
        perfetto_host::StopRecording();
        EXPECT_TRUE(zq7test::waitForThreadCount(mThreadsAtStart));
    }
    int mThreadsAtStart = 0;

    // The default pattern leaves out host.slow. A failed ASSERT returns from this helper only, so
    // the test goes on, already marked as failed.
    static void start(const std::vector<std::string>& categories = {"*"}) {
        perfetto_host::RecordingConfig config;
        config.enabled_categories = categories;
        ASSERT_TRUE(perfetto_host::StartRecording(config));
    }
    // For recordings kept in memory: with an output_fd set, StopRecording() returns an empty
    // string and the trace is in the file. EXPECT rather than ASSERT, since the function has to
    // return a value.
    static DecodedTrace stop() {
        DecodedTrace trace = decodeTrace(perfetto_host::StopRecording());
        EXPECT_TRUE(trace.ok) << trace.error;
        return trace;
    }
};

TEST_F(PerfettoHost, withoutRecordingNothingIsEnabledOrKept) {
    EXPECT_FALSE(perfetto_host::IsRecording());
    EXPECT_FALSE(hosttest::TrackEvent::IsEnabled());
    TRACE_EVENT_INSTANT("host.alpha", "lost", uint64_t{5});
    EXPECT_TRUE(perfetto_host::StopRecording().empty());
    // Here false says that there was nothing to stop; the in-memory form can only say so with an
    // empty string.
    EXPECT_FALSE(perfetto_host::StopRecordingToFile(testing::TempDir() + "none.pftrace"));

    start();
    EXPECT_TRUE(hosttest::TrackEvent::IsEnabled());
    // A recording without events must still give a trace that decodes, which stop() checks.
    const DecodedTrace trace = stop();
    EXPECT_TRUE(trace.events.empty()) << "the event before the recording is not kept";
    EXPECT_FALSE(hosttest::TrackEvent::IsEnabled());
}

TEST_F(PerfettoHost, aSecondStartFailsAndLeavesTheRunningRecording) {
    start({"host.alpha"});
    perfetto_host::RecordingConfig other;
    other.enabled_categories = {"host.beta"};
    // The refused start must not leave its categories behind either: if it switched host.beta on,
    // "off" would turn up next to "kept".
    EXPECT_FALSE(perfetto_host::StartRecording(other));
    TRACE_EVENT_INSTANT("host.alpha", "kept", uint64_t{1});
    TRACE_EVENT_INSTANT("host.beta", "off", uint64_t{2});
    const DecodedTrace trace = stop();
    ASSERT_EQ(trace.events.size(), 1u);
    EXPECT_EQ(trace.events[0].name, "kept");
}

TEST_F(PerfettoHost, eventsCarryTypeCategoryNameTimestampAndTheThreadTrack) {
    // Named before its first event of this recording, so that the name can reach the track's
    // descriptor; the checks below look the track up by it.
    pthread_setname_np(pthread_self(), "HostMain");
    start();
    {
        std::string name = "dyn(42)";
        TRACE_EVENT_BEGIN("host.alpha", perfetto::DynamicString{name}, uint64_t{1000});
        name = "overwritten";  // the name was copied
    }
    TRACE_EVENT_INSTANT("host.beta", "literal", uint64_t{1500});
    TRACE_EVENT_END("host.alpha", uint64_t{2000});
    const uint64_t before = now();
    // No timestamp is passed, so the SDK reads the clock itself, and the readings before and after
    // bound the result. The 3 is the length of the name.
    TRACE_EVENT_INSTANT("host.alpha", perfetto::DynamicString("now", 3));
    const uint64_t after = now();
    TRACE_COUNTER("host.beta", perfetto::CounterTrack("depth").set_unit_name("items"),
                  uint64_t{3000}, 7);
    TRACE_COUNTER("host.beta", perfetto::CounterTrack("load"), uint64_t{3100}, 0.25);
    // The unit is not part of a counter track's identity: this "depth" has none, yet it lands on
    // the track of the first one, whose descriptor keeps "items". So three counter events make two
    // tracks.
    TRACE_COUNTER("host.beta", perfetto::CounterTrack("depth"), uint64_t{3200}, -2);
    const DecodedTrace trace = stop();
    // Undoes the rename, since the main thread goes on to run other tests. The kernel keeps at
    // most 15 characters of a thread name, which this one fills exactly.
    pthread_setname_np(pthread_self(), "perfetto_host_t");

    EXPECT_EQ(trace.pid, getpid());
    ASSERT_EQ(trace.threadsNamed("HostMain").size(), 1u);
    const ThreadTrack thread = trace.threadsNamed("HostMain")[0];
    EXPECT_EQ(thread.pid, getpid());
    EXPECT_EQ(thread.tid, gettid());

    // One begin, one end, two instants and three counter samples. An ASSERT, because the code
    // below indexes the events up to 6.
    ASSERT_EQ(trace.events.size(), 7u);
    struct Expected {
        int type;
        const char* category;
        const char* name;    // null: none
        uint64_t timestamp;  // 0: between before and after
    };
    const Expected expected[] = {
            {kSliceBegin, "host.alpha", "dyn(42)", 1000}, {kInstant, "host.beta", "literal", 1500},
            {kSliceEnd, "host.alpha", nullptr, 2000},     {kInstant, "host.alpha", "now", 0},
            {kCounter, "host.beta", nullptr, 3000},       {kCounter, "host.beta", nullptr, 3100},
            {kCounter, "host.beta", nullptr, 3200},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Event& event = trace.events[i];
        const Expected& e = expected[i];
        EXPECT_EQ(event.type, e.type) << "event " << i;
        EXPECT_EQ(event.category, e.category) << "event " << i;
        // Slice ends and counter samples carry no name of their own: an end closes the slice open
        // on its track, and a counter's name is in its track's descriptor.
        EXPECT_EQ(event.hasName, e.name != nullptr) << "event " << i;
        if (e.name != nullptr) {
            EXPECT_EQ(event.name, e.name) << "event " << i;
        }
        if (e.timestamp != 0) {
            EXPECT_EQ(event.timestamp, e.timestamp) << "event " << i;
        } else {
            EXPECT_GE(event.timestamp, before) << "event " << i;
            EXPECT_LE(event.timestamp, after) << "event " << i;
        }
        // Slices and instants given no track lie on the writing thread's track; counters have
        // tracks of their own, checked after the loop.
        if (e.type != kCounter) {
            EXPECT_EQ(event.trackUuid, thread.uuid) << "event " << i;
        }
    }
    // One thread's events come back in the order it wrote them, so the three counter samples are
    // events 4 to 6.
    const Event& depth = trace.events[4];
    const Event& load = trace.events[5];
    const Event& depthAgain = trace.events[6];
    EXPECT_EQ(trace.counters.size(), 2u);
    EXPECT_EQ(trace.counters.at(depth.trackUuid).name, "depth");
    EXPECT_EQ(trace.counters.at(depth.trackUuid).unitName, "items");
    EXPECT_EQ(trace.counters.at(load.trackUuid).name, "load");
    EXPECT_EQ(depthAgain.trackUuid, depth.trackUuid) << "a counter track is named, not per call";
    // A value keeps the type it was written with: 7 arrives as an integer and 0.25 as a double,
    // and the reader notes which.
    EXPECT_FALSE(depth.isDouble);
    EXPECT_EQ(depth.counterValue, 7);
    EXPECT_TRUE(load.isDouble);
    EXPECT_EQ(load.doubleCounterValue, 0.25);
    EXPECT_EQ(depthAgain.counterValue, -2);
}

TEST_F(PerfettoHost, categoryPatternsEnableTheirCategoriesOnly) {
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> written;  // names of the events that were kept
    };
    // A pattern ending in * matches by prefix; any other must equal the whole name, so "host.alph"
    // keeps nothing. Wildcards skip the tagged host.slow, which has to be listed by name, alone or
    // next to "*". An explicitly empty list keeps no event.
    const Case cases[] = {
            {{"*"}, {"alpha", "beta", "other"}},
            {{"host.*"}, {"alpha", "beta"}},
            {{"host.beta", "other"}, {"beta", "other"}},
            {{"host.slow"}, {"slow"}},
            {{"*", "host.slow"}, {"alpha", "beta", "other", "slow"}},
            {{"host.alph"}, {}},
            {{}, {}},
    };
    for (const Case& c : cases) {
        std::string which;
        for (const auto& p : c.patterns) which += p + " ";
        start(c.patterns);
        // True even for the empty list: this tells whether the data source runs in a recording,
        // not whether any category of it is on.
        EXPECT_TRUE(hosttest::TrackEvent::IsEnabled()) << which;
        TRACE_EVENT_INSTANT("host.alpha", "alpha", uint64_t{1});
        TRACE_EVENT_INSTANT("host.beta", "beta", uint64_t{2});
        TRACE_EVENT_INSTANT("other", "other", uint64_t{3});
        TRACE_EVENT_INSTANT("host.slow", "slow", uint64_t{4});
        std::vector<std::string> written;
        for (const Event& event : stop().events) written.push_back(event.name);
        EXPECT_EQ(written, c.written) << "patterns: " << which;
    }
}

TEST_F(PerfettoHost, aDisabledCategoryDoesNotEvaluateItsArguments) {
    start({"host.alpha"});
    int evaluated = 0;
    const auto name = [&evaluated] {
        ++evaluated;
        return std::string("x");
    };
    // The macro tests the category first and evaluates the other arguments only behind that test.
    // Building a name therefore costs nothing while its category is off, and an argument with a
    // side effect would act only in some recordings.
    TRACE_EVENT_INSTANT("host.beta", perfetto::DynamicString{name()}, uint64_t{1});
    EXPECT_EQ(evaluated, 0);
    TRACE_EVENT_INSTANT("host.alpha", perfetto::DynamicString{name()}, uint64_t{1});
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(stop().events.size(), 1u);
}

TEST_F(PerfettoHost, concurrentWritersEachGetTheirOwnSequenceAndLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kEvents = 3000;
    start();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ready] {
            const std::string threadName = "Writer" + std::to_string(t);
            pthread_setname_np(pthread_self(), threadName.c_str());
            // A starting line: each writer counts itself in and then yields until all 8 have done
            // so, so that their first events, which set up the sequences, come at about the same
            // time.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kEvents; ++i) {
                // The name is the event's number, so a lost, doubled or swapped event shows by its
                // place: slice 5 must be events 10 and 11 of its thread, named "5" and ending at
                // 6.
                const std::string name = std::to_string(i);
                TRACE_EVENT_BEGIN("host.alpha", perfetto::DynamicString{name},
                                  static_cast<uint64_t>(i));
                TRACE_EVENT_END("host.alpha", static_cast<uint64_t>(i) + 1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const DecodedTrace trace = stop();
    EXPECT_EQ(trace.sequenceIds.size(), kThreads + 1u) << "one per writer and the process's";
    // An unset id reads as 0 in protobuf, so this catches packets written without a sequence.
    EXPECT_EQ(trace.sequenceIds.count(0), 0u);
    for (int t = 0; t < kThreads; ++t) {
        const std::string threadName = "Writer" + std::to_string(t);
        ASSERT_EQ(trace.threadsNamed(threadName).size(), 1u) << threadName;
        const auto events = trace.eventsOn(threadName);
        // Stops the test before the loop would index past the end if events were missing.
        ASSERT_EQ(events.size(), 2u * kEvents) << threadName;
        for (int i = 0; i < kEvents; ++i) {
            ASSERT_EQ(events[2 * i].name, std::to_string(i)) << threadName << " event " << i;
            ASSERT_EQ(events[2 * i + 1].type, kSliceEnd) << threadName << " event " << i;
            ASSERT_EQ(events[2 * i + 1].timestamp, static_cast<uint64_t>(i) + 1) << threadName;
        }
    }
}

TEST_F(PerfettoHost, aThreadThatEndedBeforeTheStopKeepsItsEvents) {
    start();
    // The thread is joined, and its thread-local state destroyed, before the stop, so what it
    // wrote has to outlive it in the recorder.
    std::thread([] {
        pthread_setname_np(pthread_self(), "ShortLived");
        TRACE_EVENT_INSTANT("host.alpha", "bye", uint64_t{9});
    }).join();
    const DecodedTrace trace = stop();
    EXPECT_EQ(trace.eventsOn("ShortLived").size(), 1u);
}

TEST_F(PerfettoHost, eachRecordingStartsFreshSequencesWithTheirOwnDescriptors) {
    for (int round = 0; round < 2; ++round) {
        start();
        const std::string name = "round" + std::to_string(round);
        TRACE_EVENT_INSTANT("host.alpha", perfetto::DynamicString{name}, uint64_t{1});
        const DecodedTrace trace = stop();
        ASSERT_EQ(trace.events.size(), 1u) << name;
        EXPECT_EQ(trace.events[0].name, name);
        // The same thread writes in both rounds. If the recorder took its track as already
        // described in round 0, the trace of round 1 would have no thread here.
        EXPECT_EQ(trace.threads.size(), 1u) << name;
    }
}

TEST_F(PerfettoHost, registeringDuringARecordingAppliesItsCategories) {
    // No category of hosttest is called "late", so the only event this recording can hold comes
    // from latecats.
    start({"late"});
    EXPECT_FALSE(latecats::TrackEvent::IsEnabled()) << "not registered yet";
    // The check above needs latecats unregistered, so no test that runs earlier in this process
    // may register it. Registering has to apply the running recording's patterns at once, without
    // waiting for another start.
    ASSERT_TRUE(latecats::TrackEvent::Register());
    EXPECT_TRUE(latecats::TrackEvent::IsEnabled());
    writeLateEvent();
    const DecodedTrace trace = stop();
    ASSERT_EQ(trace.events.size(), 1u);
    EXPECT_EQ(trace.events[0].category, "late");
    const auto registered = perfetto_host::GetInitRecord().registered_categories;
    // Exactly one: the category is listed, and the registration did not add it twice.
    EXPECT_EQ(std::count(registered.begin(), registered.end(), "late"), 1);
}

// Holds each stop of the "hosttest" data source it is told of, until the test lets go; lets go of
// all of them and leaves when it goes.
class StopHolder : public perfetto::TrackEventSessionObserver {
  public:
    StopHolder() { hosttest::TrackEvent::AddSessionObserver(this); }
    ~StopHolder() override {
        // Leaving the observer list first means that no new stop arrives while the loop empties
        // mHeld. Each held closure must be called, because its data source instance stays taken
        // until then.
        hosttest::TrackEvent::RemoveSessionObserver(this);
        while (letGoOldest()) {
        }
    }
    void OnStop(const perfetto::DataSourceBase::StopArgs& args) override {
        // Stops can arrive while another thread is calling letGoOldest(), as one test does on
        // purpose, so both lists are touched only under the lock.
        std::lock_guard<std::mutex> guard(mLock);
        // Asking for this closure is what defers the stop: the instance counts as stopped only
        // when the closure is called, not when OnStop returns.
        mHeld.push_back(args.HandleStopAsynchronously());
        mInstances.push_back(args.internal_instance_index);
    }
    // False if none is held.
    bool letGoOldest() {
        std::function<void()> closure;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mHeld.empty()) return false;
            closure = std::move(mHeld.front());
            mHeld.erase(mHeld.begin());
        }
        // Called after the lock is released: it runs recorder code that finishes the stop, and
        // holding mLock through that could deadlock with OnStop, which takes the same lock.
        closure();
        return true;
    }
    // The instance of each stop held so far.
    std::vector<uint32_t> instances() {
        std::lock_guard<std::mutex> guard(mLock);
        return mInstances;
    }

  private:
    std::mutex mLock;
    std::vector<std::function<void()>> mHeld;
    // Grows with each stop and, unlike mHeld, keeps the entry when that stop is let go.
    std::vector<uint32_t> mInstances;
};

// Categories stay at the config's default, which must include host.alpha, since the tests that use
// this count its events.
void startWithStopTimeout(uint32_t timeoutMs) {
    perfetto_host::RecordingConfig config;
    config.data_source_stop_timeout_ms = timeoutMs;
    ASSERT_TRUE(perfetto_host::StartRecording(config));
}

// As with the SDK: the service waits for a held stop up to its limit and ends the recording, but
// the data source stays enabled until its observer lets go, however late; one let go in time
// ends the stop at once.
TEST_F(PerfettoHost, aStopHeldPastItsLimitKeepsTheDataSourceEnabledUntilLetGo) {
    StopHolder holder;
    startWithStopTimeout(20);
    TRACE_EVENT_INSTANT("host.alpha", "kept", uint64_t{1});
    // Nobody lets go here, so the call waits out the 20 ms limit and then returns the trace all
    // the same.
    const DecodedTrace trace = stop();
    EXPECT_TRUE(perfetto_host::LastStopTimedOut());
    EXPECT_FALSE(perfetto_host::IsRecording());
    ASSERT_EQ(trace.events.size(), 1u) << "the recording ended whole at the limit";
    EXPECT_TRUE(hosttest::TrackEvent::IsEnabled()) << "the instance is still held";
    ASSERT_TRUE(holder.letGoOldest());
    EXPECT_FALSE(hosttest::TrackEvent::IsEnabled());

    // Let go from another thread while the stop waits: the stop returns with the data source off.
    startWithStopTimeout(60000);
    // Spins until a stop is held, which happens only once stop() below is under way. The limit is
    // 60 s, far longer than this handover takes, so a timeout would mean that letting go did not
    // end the wait.
    std::thread letGo([&holder] {
        while (!holder.letGoOldest()) std::this_thread::yield();
    });
    stop();
    letGo.join();
    EXPECT_FALSE(perfetto_host::LastStopTimedOut());
    EXPECT_FALSE(hosttest::TrackEvent::IsEnabled());
}

// A data source has 8 instances: with 8 stops held, a recording runs without it and says so, as
// the SDK logs it; once one is let go, the next recording has it again.
TEST_F(PerfettoHost, eightHeldStopsExhaustTheInstancesAndTheNextRecordingHasNoEvents) {
    constexpr uint32_t kInstances = 8;
    StopHolder holder;
    // Each round gives up on its stop after 1 ms and leaves one more instance held, so the next
    // round has to take another. All 8 recordings still get their event.
    for (uint32_t i = 0; i < kInstances; ++i) {
        startWithStopTimeout(1);
        TRACE_EVENT_INSTANT("host.alpha", "held", uint64_t{1});
        ASSERT_EQ(stop().events.size(), 1u) << "recording " << i;
    }
    std::vector<uint32_t> instances = holder.instances();
    // Only the set of instances matters, each of 0 to 7 taken once, not the order in which they
    // were handed out.
    std::sort(instances.begin(), instances.end());
    EXPECT_EQ(instances, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    // Capturing begins before the start, because the message may come as soon as the recorder
    // looks for a free instance.
    testing::internal::CaptureStderr();
    startWithStopTimeout(1);
    TRACE_EVENT_INSTANT("host.alpha", "lost", uint64_t{2});
    const DecodedTrace exhausted = stop();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(exhausted.events.empty());
    EXPECT_NE(said.find("Maximum number of data source instances exhausted"), std::string::npos)
            << said;
    // Still 8: the ninth recording got no instance, so the observer heard of no stop for it.
    EXPECT_EQ(holder.instances().size(), kInstances) << "no stop for an instance never taken";

    // A single freed instance is enough for the next recording to have its events again.
    ASSERT_TRUE(holder.letGoOldest());
    startWithStopTimeout(1);
    TRACE_EVENT_INSTANT("host.alpha", "again", uint64_t{3});
    const DecodedTrace again = stop();
    ASSERT_EQ(again.events.size(), 1u);
    EXPECT_EQ(again.events[0].name, "again");
}

// Protobuf writes each field once, in field-number order, with minimal varints: an event packet
// that serializes back to its own bytes carries no stray, reordered or over-long field or length.
TEST_F(PerfettoHost, eventPacketsAreTheCanonicalEncodingOfWhatTheyCarry) {
    // Both sides of each varint width: in the name's length and, through it, in the lengths of
    // the event and packet around it; in timestamps and counter values.
    const size_t nameLengths[] = {0, 1, 127, 128, 16383, 16384, 70000};
    // A varint byte holds 7 bits: 127 fits in one byte, 128 needs two, 2^35 needs six and
    // UINT64_MAX all ten.
    const uint64_t timestamps[] = {0, 127, 128, uint64_t{1} << 35, UINT64_MAX};
    // A negative int64 is encoded as its 64-bit two's complement, so -1 and INT64_MIN take ten
    // bytes, while 300 takes two and INT64_MAX nine.
    const int64_t counterValues[] = {0, -1, 300, INT64_MIN, INT64_MAX};
    start();
    for (size_t length : nameLengths) {
        const std::string name(length, 'n');
        for (uint64_t timestamp : timestamps) {
            TRACE_EVENT_BEGIN("host.alpha", perfetto::DynamicString{name}, timestamp);
            // The end names another category than its begin, so the check below can tell that it
            // carries its own. Ends are matched to begins by track, not by category.
            TRACE_EVENT_END("host.beta", timestamp);
        }
    }
    for (int64_t value : counterValues) {
        TRACE_COUNTER("host.beta", perfetto::CounterTrack("int").set_unit_multiplier(-3),
                      uint64_t{5}, value);
    }
    TRACE_COUNTER("host.alpha", perfetto::CounterTrack("double").set_unit_name("ms"), uint64_t{6},
                  -0.5);
    const std::string bytes = perfetto_host::StopRecording();

    // Each Trace.packet field on its own, its key and length included.
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    size_t eventPackets = 0;
    while (input.CurrentPosition() < static_cast<int>(bytes.size())) {
        const int begin = input.CurrentPosition();
        uint32_t length = 0;
        std::string packetBytes;
        // 0x0a is field 1 with wire type 2 (length-delimited), that is (1 << 3) | 2: the key of
        // Trace.packet.
        ASSERT_EQ(input.ReadTag(), 0x0au) << "at " << begin;
        ASSERT_TRUE(input.ReadVarint32(&length) && input.ReadString(&packetBytes, length))
                << "at " << begin;
        // Runs from the key to the end of the payload, so the comparison also covers how the
        // packet's own length was encoded.
        const std::string field = bytes.substr(begin, input.CurrentPosition() - begin);
        perfetto::protos::Trace one;
        ASSERT_TRUE(one.add_packet()->ParseFromString(packetBytes)) << "at " << begin;
        // Other packets, such as descriptors, only have to parse; the byte comparison is for
        // events.
        if (!one.packet(0).has_track_event()) continue;
        ++eventPackets;
        // Compared with == inside EXPECT_TRUE, as EXPECT_EQ would print both binary strings on a
        // mismatch, and some hold a name of 70000 bytes.
        EXPECT_TRUE(one.SerializeAsString() == field) << "event packet at " << begin;
    }
    // With 7 name lengths, 5 timestamps and 5 counter values this is 70 + 5 + 1 = 76; it also
    // shows that the loop did not pass over events unseen.
    EXPECT_EQ(eventPackets,
              2 * std::size(nameLengths) * std::size(timestamps) + std::size(counterValues) + 1);

    const DecodedTrace trace = decodeTrace(bytes);
    ASSERT_TRUE(trace.ok) << trace.error;
    const size_t slices = 2 * std::size(nameLengths) * std::size(timestamps);
    ASSERT_EQ(trace.events.size(), slices + std::size(counterValues) + 1);
    for (size_t i = 0; i < slices; i += 2) {
        // Undoes the nested loops above, with the timestamps as the inner one. For i = 24 the pair
        // is 12: 12 / 5 = 2 gives length 127, and 12 % 5 = 2 gives timestamp 128.
        const size_t length = nameLengths[i / 2 / std::size(timestamps)];
        const uint64_t timestamp = timestamps[i / 2 % std::size(timestamps)];
        EXPECT_EQ(trace.events[i].name, std::string(length, 'n')) << "begin " << i;
        EXPECT_EQ(trace.events[i].timestamp, timestamp) << "begin " << i;
        EXPECT_EQ(trace.events[i + 1].category, "host.beta") << "end " << i;
        EXPECT_EQ(trace.events[i + 1].timestamp, timestamp) << "end " << i;
    }
    for (size_t i = 0; i < std::size(counterValues); ++i) {
        EXPECT_EQ(trace.events[slices + i].counterValue, counterValues[i]) << "counter " << i;
    }
    EXPECT_EQ(trace.events.back().doubleCounterValue, -0.5);
}

// Another process's track, as a log reader gives each process of the log: its descriptor holds
// what was set and nothing else, and counters and instants name it.
TEST_F(PerfettoHost, trackDescriptorsDescribeOtherProcessesWithTheirCountersAndInstants) {
    struct Case {
        uint64_t id;
        int32_t pid;
        const char* processName;  // null: left unset, as the name and parent below
        const char* name;
        uint64_t parent;
    };
    // Values must pass through as given: the second case has a negative pid and nothing else set,
    // and the third names a parent, 99, that no descriptor here defines.
    const Case cases[] = {
            {1, 4001, "alpha", "alpha track", 0},
            {2, -7, nullptr, nullptr, 0},
            {3, 4003, "gamma", nullptr, 99},
    };
    std::vector<perfetto::Track> tracks;
    start();
    for (const Case& c : cases) {
        tracks.emplace_back(c.id);
        perfetto::protos::gen::TrackDescriptor desc;
        // The track's uuid is not the id it was made from, which is XORed with this process's own
        // uuid, so the descriptor has to take it from the track.
        desc.set_uuid(tracks.back().uuid);
        desc.mutable_process()->set_pid(c.pid);
        if (c.processName != nullptr) desc.mutable_process()->set_process_name(c.processName);
        if (c.name != nullptr) desc.set_name(c.name);
        if (c.parent != 0) desc.set_parent_uuid(c.parent);
        hosttest::TrackEvent::SetTrackDescriptor(tracks.back(), desc);
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        // A counter's uuid depends on its parent as well as its name, so "clock" under three
        // processes gives three tracks. Each pass writes a counter and then an instant, which the
        // checks find at events 2 * i and 2 * i + 1.
        TRACE_COUNTER("host.beta", perfetto::CounterTrack("clock", tracks[i]), uint64_t{10 + i},
                      static_cast<int64_t>(i));
        TRACE_EVENT_INSTANT("host.alpha", "reset", tracks[i], uint64_t{20 + i});
    }
    TRACE_COUNTER("host.beta", perfetto::CounterTrack("clock"), uint64_t{30}, 9);
    const std::string bytes = perfetto_host::StopRecording();

    perfetto::protos::Trace raw;
    ASSERT_TRUE(raw.ParseFromString(bytes));
    std::map<uint64_t, perfetto::protos::TrackDescriptor> described;
    for (const auto& packet : raw.packet()) {
        // The raw messages are needed to tell an unset field from an empty one, as both read as
        // "". Thread and counter tracks have no process part and are left out.
        if (packet.has_track_descriptor() && packet.track_descriptor().has_process()) {
            described[packet.track_descriptor().uuid()] = packet.track_descriptor();
        }
    }
    const DecodedTrace trace = decodeTrace(bytes);
    ASSERT_TRUE(trace.ok) << trace.error;
    EXPECT_EQ(trace.pid, getpid());
    // This process's own descriptor and the three set above.
    ASSERT_EQ(trace.processes.size(), 1 + std::size(cases));
    std::set<uint64_t> counterTracks;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const uint64_t uuid = tracks[i].uuid;
        EXPECT_EQ(uuid, c.id ^ perfetto::internal::ProcessTrackUuid()) << i;
        ASSERT_EQ(described.count(uuid), 1u) << i;
        const perfetto::protos::TrackDescriptor& d = described[uuid];
        EXPECT_EQ(d.process().pid(), c.pid) << i;
        EXPECT_EQ(d.process().has_process_name(), c.processName != nullptr) << i;
        EXPECT_EQ(d.process().process_name(), c.processName ? c.processName : "") << i;
        EXPECT_EQ(d.has_name(), c.name != nullptr) << i;
        EXPECT_EQ(d.name(), c.name ? c.name : "") << i;
        EXPECT_EQ(d.has_parent_uuid(), c.parent != 0) << i;
        EXPECT_EQ(d.parent_uuid(), c.parent) << i;

        const Event& counter = trace.events.at(2 * i);
        const Event& instant = trace.events.at(2 * i + 1);
        ASSERT_EQ(counter.type, kCounter) << i;
        EXPECT_EQ(counter.counterValue, static_cast<int64_t>(i));
        EXPECT_EQ(trace.counters.at(counter.trackUuid).name, "clock") << i;
        EXPECT_EQ(trace.counters.at(counter.trackUuid).parentUuid, uuid) << i;
        counterTracks.insert(counter.trackUuid);
        ASSERT_EQ(instant.type, kInstant) << i;
        EXPECT_EQ(instant.name, "reset") << i;
        EXPECT_EQ(instant.trackUuid, uuid) << i;
        EXPECT_EQ(instant.timestamp, 20 + i) << i;
    }
    // The same name under this process is a track of its own.
    const Event& own = trace.events.back();
    EXPECT_EQ(trace.counters.at(own.trackUuid).parentUuid, perfetto::internal::ProcessTrackUuid());
    counterTracks.insert(own.trackUuid);
    // Four in all: one "clock" under each described process and one under this process.
    EXPECT_EQ(counterTracks.size(), 1 + std::size(cases));
}

// A streamed recording holds about one chunk per thread: the file grows while it records, and
// at the stop it holds the same events, in each thread's order, as a recording kept in memory.
TEST_F(PerfettoHost, aStreamedRecordingWritesAsItGoesAndGivesTheWholeTrace) {
    const std::string path = testing::TempDir() + "perfetto_host_streamed.pftrace";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr int kThreads = 3;
    constexpr int kEvents = 20000;  // a few 64 KiB chunks per thread
    perfetto_host::RecordingConfig config;
    // The descriptor stays the test's own: it must remain open until the stop has written the
    // rest, and the test closes it after that.
    config.output_fd = fd;
    ASSERT_TRUE(perfetto_host::StartRecording(config));
    auto writeEvents = [](int thread) {
        pthread_setname_np(pthread_self(), ("streamer" + std::to_string(thread)).c_str());
        for (int i = 0; i < kEvents; ++i) {
            const std::string name = std::to_string(thread) + ":" + std::to_string(i);
            TRACE_EVENT_INSTANT("host.alpha", perfetto::DynamicString{name}, uint64_t(1 + i));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(writeEvents, t);
    for (std::thread& thread : threads) thread.join();
    struct stat whileRecording = {};
    // The writers have finished but the recording still runs, so their last, partly filled chunks
    // are not in the file yet. The size taken here must exceed 131072 bytes and still be below
    // that of the finished file.
    ASSERT_EQ(fstat(fd, &whileRecording), 0);
    EXPECT_TRUE(perfetto_host::StopRecording().empty());
    EXPECT_FALSE(perfetto_host::LastRecordingOutputFailed());
    close(fd);

    const std::string bytes = readFile(path);
    EXPECT_GT(whileRecording.st_size, 2 * 64 * 1024) << "written while recording";
    EXPECT_GT(bytes.size(), static_cast<size_t>(whileRecording.st_size)) << "the rest at the stop";
    const DecodedTrace trace = decodeTrace(bytes);
    ASSERT_TRUE(trace.ok) << trace.error;
    for (int t = 0; t < kThreads; ++t) {
        // Chunks of different threads may alternate in the file; order is only promised within a
        // thread, so each is checked alone.
        const std::vector<Event> events = trace.eventsOn("streamer" + std::to_string(t));
        ASSERT_EQ(events.size(), static_cast<size_t>(kEvents)) << "thread " << t;
        for (int i = 0; i < kEvents; ++i) {
            ASSERT_EQ(events[i].name, std::to_string(t) + ":" + std::to_string(i));
        }
    }
}

TEST_F(PerfettoHost, aStreamedRecordingThatCannotWriteSaysSo) {
    perfetto_host::RecordingConfig config;
    // Opening /dev/full works but each write to it fails with ENOSPC, so the start succeeds and
    // the error can appear only once the recorder writes.
    config.output_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(config.output_fd, 0);
    ASSERT_TRUE(perfetto_host::StartRecording(config));
    TRACE_EVENT_INSTANT("host.alpha", "lost", uint64_t{1});
    perfetto_host::StopRecording();
    // The only sign of the failure: a streamed recording's stop returns an empty string whether or
    // not its writes worked.
    EXPECT_TRUE(perfetto_host::LastRecordingOutputFailed());
    close(config.output_fd);
}

TEST_F(PerfettoHost, stopToAnUnwritableFileFailsAndStopsTheRecording) {
    start();
    EXPECT_FALSE(perfetto_host::StopRecordingToFile("/nonexistent-dir/trace.pftrace"));
    // The trace is lost, but the recording must not stay active, or the next start would be
    // refused.
    EXPECT_FALSE(perfetto_host::IsRecording());
}

TEST_F(PerfettoHost, environmentVariablesRecordAnyProgramAndWriteTheTraceAtExit) {
    const std::string path =
            testing::TempDir() + "perfetto_host_env_probe." + std::to_string(getpid()) + ".pftrace";
    // Removes a leftover of an earlier run with the same pid, so that what is read below can only
    // come from this child.
    unlink(path.c_str());
    // The list has a space after its comma, which must not become part of a pattern, and a name
    // that matches no category of the probe.
    std::vector<std::string> env = {"PERFETTO_HOST_TRACE_FILE=" + path,
                                    "PERFETTO_HOST_TRACE_CATEGORIES=probe.on, unused"};
    for (char** e = environ; *e != nullptr; ++e) {
        // Leaves out recorder settings inherited from the test's own environment, so that the
        // child sees just the two above. 14 is the length of the prefix.
        if (strncmp(*e, "PERFETTO_HOST_", 14) != 0) env.push_back(*e);
    }
    // These pointers lead into the strings of env, so they are collected only once env has stopped
    // growing. The array must end in a null pointer.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // An array rather than a pointer to the literal, because argv takes char* and not const char*.
    char program[] = PERFETTO_HOST_ENV_PROBE;
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself and does not report through errno; 0 means that
    // the child was started.
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // The child writes its trace as it exits, so the file may be read only after this wait.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const DecodedTrace trace = decodeTrace(readFile(path));
    unlink(path.c_str());
    ASSERT_TRUE(trace.ok) << trace.error;
    EXPECT_EQ(trace.pid, child);
    EXPECT_EQ(trace.processName, "perfetto_host_env_probe");
    std::vector<std::string> names;
    for (const Event& event : trace.events) {
        names.push_back(std::to_string(event.type) + " " + event.name + " " +
                        std::to_string(event.timestamp) + " " + event.threadName);
    }
    // Each string is type, name, timestamp and thread, with 1 for a begin, 2 for an end, 3 for an
    // instant and 4 for a counter. Ends and counters have no name and the counter no thread, hence
    // the double and trailing spaces. The "probe.off" event is missing because its category was
    // not asked for, and the main thread has the program's name cut to 15 characters.
    EXPECT_EQ(names, (std::vector<std::string>{"3 early=0 late=1 enabled=1 1000 perfetto_host_e",
                                               "1 work 2000 ProbeWorker", "4  2500 ",
                                               "2  3000 ProbeWorker"}));
}

}  // namespace
}  // namespace tracetest

void writeLateEvent() {
    // Holds until the end of the enclosing scope, so it sits in a function of its own; in the
    // test's body the macros after it would no longer find the categories of hosttest.
    PERFETTO_USE_CATEGORIES_FROM_NAMESPACE_SCOPED(latecats);
    TRACE_EVENT_INSTANT("late", "registered late", uint64_t{3});
}
