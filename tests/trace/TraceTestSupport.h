#pragma once

// What the trace tests share: a fixture that starts each test without a time base and stops any
// recording it left running, the record builder (TraceRecords.h), and a worker started by hand.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TraceReader.h"
#include "TraceRecording.h"
#include "TraceRecords.h"
#include "ZQ7Trace.h"
#include "Zq7TestSupport.h"

namespace tracetest {

// Entries of one thread track in a compact form: "B name", "E", "I name", each "@<ts>" when
// `withTimestamps` is set.
std::vector<std::string> describe(const std::vector<Event>& events, bool withTimestamps = false);

using zq7test::threadCount;
using zq7test::waitUntil;

// A worker run by hand, as the front end runs it, with its thread named `name`.
class ManualWorker {
  public:
    ManualWorker(const char* name, uint64_t baseTime, uint32_t baseTick);
    ~ManualWorker();  // stops it if still running
    void start();
    // The owner's stop sequence: the stop marker, then join().
    void stop();
    ZQ7Trace::VCoreThread& operator*() { return *mWorker; }
    ZQ7Trace::VCoreThread* operator->() { return mWorker.get(); }

  private:
    std::string mName;
    android::sp<ZQ7Trace::VCoreThread> mWorker;
    bool mRunning = false;
};

// Each test ends with the thread count it started with: a thread of the library (or of the
// test) that outlives the test fails it, and the next test's counts see none of its threads.
class TraceTest : public zq7test::Zq7Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a recording with these categories enabled.
    static void startRecording(const std::vector<std::string>& categories = {"vpu"});
    // Stops the recording and decodes it; the decoding must succeed.
    static DecodedTrace stopAndDecode();

    static constexpr const char* kTag = "ZQ7_Trace";
    static constexpr const char* kUnknownName = "Unknown trace data name, ignore";

  private:
    int mThreadsAtStart = 0;
};

}  // namespace tracetest
