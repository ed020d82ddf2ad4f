#pragma once

// ZQ7Trace: firmware timing records turned into Perfetto track events in the category "vpu".
//
// A codec component creates one ZQ7Trace, tests IsTraceEnabled() before it builds records, and
// hands each pair of records it gets from the firmware to TraceEvent(): one for a VCore engine
// and one for the pre-processing engine. The first call made while a trace is recorded takes the
// process-wide time base (if none is set) and starts the workers "PreProc", "VCoreIdc1" and
// "VCoreIdc2", which sort each record's ticks, convert them to boot-time nanoseconds and write
// the events on their own threads. Destroying the object drains and joins the workers.
//
//   ZQ7Trace trace;
//   if (trace.IsTraceEnabled()) {
//       auto vcore = std::make_unique<TraceData>(TraceData{1, clockHz, frameId, {...}});
//       auto preProc = std::make_unique<TraceData>(TraceData{0, clockHz, frameId, {...}});
//       trace.TraceEvent(std::move(vcore), std::move(preProc));
//   }
//
// Threads: IsTraceEnabled() may be called from any thread. Calls of TraceEvent() on one object
// must not overlap each other or the destructor. The only threads the library creates are the
// three workers of each started ZQ7Trace.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <utils/Thread.h>

#include "ZQ7Export.h"

// One firmware timing record. Passed by unique ownership: the caller gives it up with the call.
struct TraceData {
    // Which VCore worker takes the record when it is passed first: 1 "VCoreIdc1", 2 "VCoreIdc2".
    int32_t coreIdc = 0;
    // Clock of the engine whose ticks the record carries, Hz; 0 means the OPP table's first row.
    uint32_t clockHz = 0;
    // Label of the record, printed in its events' names.
    int64_t recordId = 0;
    // Named ticks in the order the caller filled them in; one tick is 256 cycles of clockHz.
    std::vector<std::pair<std::string, uint32_t>> ticks;
};

class ZQ7_EXPORT ZQ7Trace {
  public:
    // One worker thread of the firmware trace: a first-in first-out queue of records, processed
    // on its own thread, whose events land on that thread's track.
    class ZQ7_EXPORT VCoreThread : public android::Thread {
      public:
        VCoreThread(uint64_t baseTime, uint32_t baseTick);
        ~VCoreThread() override;

        // Queues `data` (which may be empty: an empty record is the stop marker) and takes its
        // ownership. Any thread, also before run() and after requestExit().
        void TraceEvent(std::unique_ptr<TraceData> data);

        // Orders ticks by value (unsigned); the sort that uses it is stable.
        static bool Comparator(const std::pair<std::string, uint32_t>& a,
                               const std::pair<std::string, uint32_t>& b);

      private:
        // On the worker thread: waits for records and processes them; always returns true.
        bool threadLoop() override;

        std::condition_variable mCondition;
        std::mutex mMutex;
        std::list<std::unique_ptr<TraceData>> mQueue;  // guarded by mMutex
        const uint64_t mTimeBase;                      // boot-time ns of the base
        const uint32_t mTickBase;                      // firmware tick of the base
    };

    // Connects the process to the tracing service and registers the "vpu" category. Starts no
    // thread and cannot fail.
    ZQ7Trace();
    // Stops, drains and joins the workers that were started.
    ~ZQ7Trace();
    ZQ7Trace(const ZQ7Trace&) = delete;
    ZQ7Trace& operator=(const ZQ7Trace&) = delete;

    // True while a trace with track events is recorded (whatever its categories).
    bool IsTraceEnabled();
    // Hands `first` to the VCore worker its coreIdc names and `second` to "PreProc". Records that
    // are not queued are destroyed before the call returns.
    void TraceEvent(std::unique_ptr<TraceData> first, std::unique_ptr<TraceData> second);

    // Clears the time base; the next trace object that starts its workers takes a new one.
    static void resetBase();

    // The process-wide time base: a boot-time reading (ns) and the firmware tick that belongs
    // to it; both 0 means no base.
    static uint64_t mBaseTime;
    static uint32_t mBaseTick;

  private:
    bool mThreadsStarted;
    android::sp<VCoreThread> mVCoreIdc1Thread;
    android::sp<VCoreThread> mVCoreIdc2Thread;
    android::sp<VCoreThread> mPreProcThread;
};
