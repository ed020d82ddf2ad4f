#pragma once

// ZQ7Trace: firmware timing records turned into Perfetto track events in the category "vpu".
//
// A codec component creates one ZQ7Trace, tests IsTraceEnabled() before it builds records, and
// hands each pair of records it gets from the firmware to TraceEvent(): one for a VCore engine
// and one for the pre-processing engine. The first call made while a trace is recorded takes the
// process-wide time base (if none is set) and starts the workers "PreProc", "VCoreIdc1" and
// "VCoreIdc2", which sort each record's ticks, convert them to boot-time nanoseconds and write
// the events on their own threads, each worker on its own thread's track. Destroying the object
// drains and joins the workers. When a recording stops, the stop waits until every worker of the
// process has written the records handed over before it ("Stopping a recording" below).
//
//   ZQ7Trace trace;
//   if (trace.IsTraceEnabled()) {
//       auto vcore = std::make_unique<TraceData>(TraceData{1, clockHz, frameId, {...}});
//       auto preProc = std::make_unique<TraceData>(TraceData{0, clockHz, frameId, {...}});
//       trace.TraceEvent(std::move(vcore), std::move(preProc));
//   }
//
// Threads: IsTraceEnabled() may be called from any thread at any time. Calls of TraceEvent() on
// one object must not overlap each other or the destructor; the object takes no lock of its own
// for them. The only threads the library creates are the three workers of each started ZQ7Trace.
//
// Locks: the first TraceEvent() that starts the workers, and resetBase(), take the process-wide
// trace base lock, the last in the library's lock order (ZQ7ResourceManager.h): nothing is taken
// under it. Each worker's mMutex guards its queue and the state of its wait only; nothing is
// taken under it either, and a worker writes its events with no lock of the library held.
//
// Ownership: records pass by unique ownership, from the caller to the object, then to a
// worker's queue, then to the worker thread, which destroys them once written. The object holds
// its workers by strong reference and releases them in its destructor.
//
// Failure: nothing is reported to the caller. A worker that cannot be started is logged as an
// error under "ZQ7_Trace" and gets no records; the other workers run as usual.
//
// Bounded: a worker keeps at most VCoreThread::kMaxQueuedRecords records waiting. A record handed
// over while its worker's queue is full is destroyed at once and counted (droppedRecords()), and
// the worker logs one warning for each run of such drops once it catches up, so that a worker
// held up by a slow or stalled tracing service never grows the process nor blocks the codec.
//
// Stopping a recording: the library watches the track-event sessions of the process. When one
// stops, the stop is held (the SDK's asynchronous stop) until every running worker has written
// what it had queued at that moment and committed it, so the last records before a stop are in
// that recording; a worker whose thread is not running (never run, or ended) holds no stop. Once
// they have, the stop goes on and the recording is released (IsTraceEnabled() false). A worker
// that cannot finish in time (a service that stopped reading) only delays the stop up to the
// service's own limit for it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Thread.h>

#include "ZQ7Export.h"

class ZQ7TraceDrain;

// A time base: which boot-time reading a firmware tick stands for (ZQ7Trace::timeBase()). A plain
// value, outside the exported class so that no sanitizer's type data for it leaves the library.
struct ZQ7TraceTimeBase {
    uint64_t time;  // boot-time ns
    uint32_t tick;  // firmware tick
};

// One firmware timing record.
struct TraceData {
    // Which VCore worker takes the record when it is passed first: 1 "VCoreIdc1", 2 "VCoreIdc2";
    // any other value drops it. Not read in a record passed second.
    int32_t coreIdc = 0;
    // Clock of the engine whose ticks the record carries, Hz; 0 means the OPP table's first row.
    uint32_t clockHz = 0;
    // Label of the record, printed in decimal in its events' names.
    int64_t recordId = 0;
    // Named ticks in the order the caller filled them in; one tick is 256 cycles of clockHz. A
    // tick of 0 is ignored.
    std::vector<std::pair<std::string, uint32_t>> ticks;
};

class ZQ7_EXPORT ZQ7Trace {
  public:
    // One worker thread of the firmware trace: a first-in first-out queue of records, processed
    // on its own thread, whose events land on that thread's track. Held by android::sp; a plain
    // native thread, started by the owner with run(name, priority, stack).
    //
    // Per record: entries sorted stably by tick, ticks of 0 skipped, and each tick written at
    // baseTime + trunc((1e9 / clockHz) * 256 * (tick - baseTick)) ns, computed in double and
    // truncated toward zero; an offset beyond the signed 64-bit range saturates.
    //
    // Waking: a worker that has written its backlog waits up to 60 ms for more without being
    // signalled, so that a producer feeding it makes no system call; when such a wait brings
    // nothing, the worker parks without a time limit, as it does before its first record. A
    // producer signals only a parked worker, a worker whose queue reaches 128 records during its
    // short wait, and the stop marker. So a record is taken at most 60 ms after it was queued,
    // or as soon as the records ahead of it are written, and a worker whose feed stopped parks
    // within 120 ms of the last record and then wakes no more until the next one.
    //
    // Stopping: the stop marker (TraceEvent(nullptr) or requestExit()), which wakes a waiting
    // worker, then join(). Every record queued ahead of the marker is written first; the thread
    // ends when it takes the marker. A record handed over behind the marker, or to a worker that
    // has ended, is destroyed at once and counted (droppedRecords()), so that pendingRecords()
    // falls to 0 once the marker is taken. requestExitAndWait() is not for workers: it does not
    // queue the marker, and a parked worker would never see it.
    class ZQ7_EXPORT VCoreThread : public android::Thread {
      public:
        // `baseTime` (boot-time ns) and `baseTick` (firmware tick) map ticks to timestamps;
        // fixed for the worker's life. Creates no thread.
        VCoreThread(uint64_t baseTime, uint32_t baseTick);
        // Destroys the records still queued without writing them.
        ~VCoreThread() override;

        // Queues `data` at the back and takes its ownership. An empty record is the stop marker:
        // the worker ends when it takes one, so only the owner's stop sequence should queue one;
        // a second one is ignored. Any thread, also before run(); holds mMutex for the insertion
        // only, and signals the worker only in the cases above.
        void TraceEvent(std::unique_ptr<TraceData> data) EXCLUDES(mMutex);

        // Queues the stop marker, as TraceEvent(nullptr) does: the thread ends once it has
        // written what was queued before. Not android::Thread's flag, which would make a thread
        // that has not reached its first pass end without writing its backlog, and which a
        // waiting worker does not see. Any thread, also before run().
        void requestExit() EXCLUDES(mMutex) override;

        // True while the worker is parked: it waits without a time limit, and the next record
        // queued wakes it. For diagnostics and tests; any thread.
        bool isParked() EXCLUDES(mMutex);

        // Records queued and not yet written (the one being written included): what a producer
        // that must not outrun the worker waits on. One relaxed load; any thread.
        size_t pendingRecords() const { return mPending.load(std::memory_order_relaxed); }

        // At most this many records wait in a worker's queue, besides the batch it is writing
        // (at most as many again). With a record of a few hundred bytes that is well under 1 MiB
        // per worker; at 30 frames per second for 32 sessions it is two seconds of records.
        static constexpr size_t kMaxQueuedRecords = 2048;
        // Records destroyed unwritten since construction: handed over while the queue was full,
        // behind the stop marker, or after the thread ended. Any thread.
        uint64_t droppedRecords() const;

        // Workers constructed and not yet destroyed in the process. For diagnostics and tests
        // (a trace object's workers are gone once its destructor returns); any thread.
        static size_t liveWorkers();

        // For the library's recording-stop watch: `drain` is told once the worker has written
        // and committed every record queued before this call, or at once if its thread is not
        // running (never run, or ended). Any thread; wakes a waiting worker.
        void requestDrain(const std::shared_ptr<ZQ7TraceDrain>& drain) EXCLUDES(mMutex);

        // Orders ticks by value (unsigned); the sort that uses it is stable.
        static bool Comparator(const std::pair<std::string, uint32_t>& a,
                               const std::pair<std::string, uint32_t>& b);

      private:
        // On the worker thread: waits for records and writes them; returns false, ending the
        // thread, once it takes the stop marker.
        bool threadLoop() EXCLUDES(mMutex) override;

        // How the worker waits for mQueue, so that a producer knows whether to signal it.
        enum class Wait { kNone, kShort, kParked };
        static constexpr int64_t kShortWaitNs = 60000000;  // 60 ms
        static constexpr size_t kHighWaterRecords = 128;

        // Worker thread: commits what it wrote and tells the drains of the batch just written.
        void finishDrains(std::vector<std::shared_ptr<ZQ7TraceDrain>>& drains);
        // Worker thread: one warning for the records dropped since the last one, if any.
        void reportDrops();

        android::Condition mCondition;  // signalled as TraceEvent() says
        android::Mutex mMutex;
        // First in, first out. The worker swaps it with mBatch, so that in the steady state
        // neither side allocates per record and each keeps writing memory of its own; both keep
        // the capacity of the largest backlog (at most kMaxQueuedRecords) until the worker is
        // destroyed.
        std::vector<std::unique_ptr<TraceData>> mQueue GUARDED_BY(mMutex);
        Wait mWait GUARDED_BY(mMutex) = Wait::kNone;
        // Stops waiting for this worker, taken with the next batch.
        std::vector<std::shared_ptr<ZQ7TraceDrain>> mDrains GUARDED_BY(mMutex);
        bool mStopping GUARDED_BY(mMutex) = false;  // the stop marker is queued
        bool mEnded GUARDED_BY(mMutex) = false;     // the thread took the stop marker
        std::atomic<uint64_t> mDropped{0};          // the queue was full
        std::atomic<uint64_t> mTurnedAway{0};       // behind the stop marker, or after the end
        // Worker thread only: what it writes, whether it has written anything yet, and the drops
        // it has already reported.
        std::vector<std::unique_ptr<TraceData>> mBatch;
        bool mFed = false;
        uint64_t mReportedDrops = 0;
        std::atomic<size_t> mPending{0};  // see pendingRecords()
        const uint64_t mTimeBase;         // boot-time ns of the base
        const uint32_t mTickBase;         // firmware tick of the base
    };

    // Connects the process to the tracing service and registers the "vpu" category. Starts no
    // thread and cannot fail. Any thread.
    ZQ7Trace();
    // Stops, drains and joins the workers that were started: returns once every record queued
    // before it has been written. Returns at once if no worker was started.
    ~ZQ7Trace();
    ZQ7Trace(const ZQ7Trace&) = delete;
    ZQ7Trace& operator=(const ZQ7Trace&) = delete;

    // True while a trace with track events is recorded, whatever its categories. One relaxed
    // load; any thread.
    bool IsTraceEnabled();
    // Hands `first` to the VCore worker its coreIdc names and `second` to "PreProc"; does nothing
    // while no trace is recorded. An empty record is skipped; `first` should hold one. Records
    // that are not queued (no such worker, or its queue is full) are destroyed before the call
    // returns. Never waits for the workers, and in the steady state makes no system call: a
    // worker takes a record at most 60 ms after this call, or once it has written the records
    // ahead of it (VCoreThread, "Waking").
    void TraceEvent(std::unique_ptr<TraceData> first, std::unique_ptr<TraceData> second);
    // Records handed to TraceEvent() that the workers have not written yet, summed over the
    // three; 0 before the workers start. For a producer that paces itself (a simulator feeding
    // records faster than real time); any thread.
    size_t pendingRecords() const;

    // Records of this object's workers destroyed unwritten (VCoreThread::droppedRecords()), since
    // the workers started. From the thread that calls TraceEvent(), or while none runs.
    uint64_t droppedRecords() const;

    // Clears the time base; the next trace object that starts its workers takes a new one.
    // Workers already running keep theirs. Any thread; serialised with the taking of a base.
    static void resetBase();

    // The base in force, read under the base lock. Any thread.
    using TimeBase = ZQ7TraceTimeBase;
    static TimeBase timeBase();
    // Sets the base to `time` and `tick` if there is none (both 0), as the first worker start
    // would, and returns true; otherwise leaves the base in force alone and returns false. For
    // a caller that knows better than the boot clock of its first call where the firmware's
    // ticks lie (a simulation). Any thread; serialised with the taking and the clearing.
    static bool setBase(uint64_t time, uint32_t tick);

    // The process-wide time base: a boot-time reading (ns) and the firmware tick that belongs
    // to it; both 0 means no base, and only then is one taken. The library takes and clears the
    // pair under one lock of its own; code outside it should use resetBase(), timeBase() and
    // setBase(), since a direct access is not serialised with a worker start on another thread.
    static uint64_t mBaseTime;
    static uint32_t mBaseTick;

  private:
    bool mThreadsStarted;
    android::sp<VCoreThread> mVCoreIdc1Thread;
    android::sp<VCoreThread> mVCoreIdc2Thread;
    android::sp<VCoreThread> mPreProcThread;
};
