/*
 * Gives each trace test a clean start and end, a worker whose start and stop the test controls,
 * and a compact text form of events to compare. SetUp clears any recording and time base before it
 * notes the thread count; TearDown clears them again and then waits for that count to return.
 */
#include "TraceTestSupport.h"

#include <pthread.h>

#include "TraceRecording.h"

namespace tracetest {

std::vector<std::string> describe(const std::vector<Event>& events, bool withTimestamps) {
    std::vector<std::string> result;
    for (const Event& event : events) {
        std::string text = event.type == kSliceBegin ? "B "
                           : event.type == kSliceEnd ? "E"
                           : event.type == kInstant  ? "I "
                                                     : "C ";
        text += event.name;
        if (withTimestamps) text += "@" + std::to_string(event.timestamp);
        result.push_back(text);
    }
    return result;
}

ManualWorker::ManualWorker(const char* name, uint64_t baseTime, uint32_t baseTick)
    : mName(name), mWorker(new ZQ7Trace::VCoreThread(baseTime, baseTick)) {}

ManualWorker::~ManualWorker() {
    if (mRunning) stop();
}

void ManualWorker::start() {
    // Host libutils does not name its threads; a new thread takes its creator's name.
    char ownName[16] = {};
    pthread_getname_np(pthread_self(), ownName, sizeof(ownName));
    pthread_setname_np(pthread_self(), mName.c_str());
    ASSERT_EQ(mWorker->run(mName.c_str(), -10, 0), android::OK);
    pthread_setname_np(pthread_self(), ownName);
    mRunning = true;
}

void ManualWorker::stop() {
    // The marker has to be queued before join(), which would otherwise wait for a thread that has
    // no reason to end.
    mWorker->TraceEvent(nullptr);
    mWorker->join();
    mRunning = false;
}

void TraceTest::SetUp() {
    Zq7Test::SetUp();
    stopRecording();
    ZQ7Trace::resetBase();
    // Registers the "vpu" category, which workers run by hand rely on.
    ZQ7Trace registration;
    mThreadsAtStart = zq7test::quiescentThreadCount();
}

void TraceTest::TearDown() {
    stopRecording();
    ZQ7Trace::resetBase();
    EXPECT_TRUE(zq7test::waitForThreadCount(mThreadsAtStart))
            << threadCount() << " threads after the test, " << mThreadsAtStart << " before";
    Zq7Test::TearDown();
}

void TraceTest::startRecording(const std::vector<std::string>& categories) {
    // The qualified name reaches the free function; unqualified, the call would find this member
    // and recurse.
    ASSERT_TRUE(tracetest::startRecording(categories));
}

DecodedTrace TraceTest::stopAndDecode() {
    DecodedTrace trace = decodeTrace(tracetest::stopRecording());
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void; the
    // caller receives the trace even when decoding failed.
    EXPECT_TRUE(trace.ok) << trace.error;
    return trace;
}

}  // namespace tracetest
