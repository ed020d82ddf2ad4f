// ZQ7Trace::VCoreThread: one firmware engine's worker.

#include <algorithm>
#include <cstdint>

#include <pthread.h>

#include "ZQ7Opp.h"
#include "ZQ7Trace.h"
#include "base/ZQ7LogGate.h"
#include "trace/ZQ7TraceCategories.h"
#include "trace/ZQ7TraceDrain.h"
#include "trace/ZQ7TraceEvents.h"

namespace {

constexpr const char* kTag = "ZQ7_Trace";

// The offset in nanoseconds, truncated toward zero; a product beyond the signed 64-bit range
// (a clock of a few Hz, a tick far from the base) saturates instead of overflowing the
// conversion.
int64_t truncatedOffset(double productNs) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (productNs >= kLimit) return INT64_MAX;
    if (productNs < -kLimit) return INT64_MIN;
    return static_cast<int64_t>(productNs);
}

// Sorts, converts and writes one record on the calling worker thread.
void writeRecord(TraceData& data, uint64_t timeBase, uint32_t tickBase) {
    std::stable_sort(data.ticks.begin(), data.ticks.end(), ZQ7Trace::VCoreThread::Comparator);
    const uint32_t clockHz = data.clockHz != 0 ? data.clockHz : getOppTable()[0].clockRate;
    // Nanoseconds per tick (256 cycles), once per record; the order of operations is part of
    // the result.
    const double nsPerTick = (1000000000.0 / static_cast<double>(clockHz)) * 256.0;
    ZQ7TraceRecordEvents events(data.recordId);
    for (const auto& entry : data.ticks) {
        if (entry.second == 0) continue;
        // Widened without sign extension: a tick below the base gives a negative delta. A
        // wrap-around of the firmware's 32-bit counter is not corrected.
        const int64_t delta = static_cast<int64_t>(entry.second) - static_cast<int64_t>(tickBase);
        const int64_t offsetNs = truncatedOffset(nsPerTick * static_cast<double>(delta));
        const uint64_t timestampNs = timeBase + static_cast<uint64_t>(offsetNs);
        events.emit(entry.first, timestampNs);
    }
}

}  // namespace

ZQ7Trace::VCoreThread::VCoreThread(uint64_t baseTime, uint32_t baseTick)
    : android::Thread(/*canCallJava=*/false), mTimeBase(baseTime), mTickBase(baseTick) {
    {
        // Room for a high-water backlog from the start: a feed below it never grows the queues.
        android::Mutex::Autolock lock(mMutex);
        mQueue.reserve(kHighWaterRecords);
        mBatch.reserve(kHighWaterRecords);
    }
    addTraceWorker(this);  // last: a stop may ask for a drain from now on
}

ZQ7Trace::VCoreThread::~VCoreThread() {
    removeTraceWorker(this);
    // A worker whose thread never ran, or ended without taking these, writes nothing more.
    std::vector<std::shared_ptr<ZQ7TraceDrain>> drains;
    {
        android::Mutex::Autolock lock(mMutex);
        drains.swap(mDrains);
    }
    for (const auto& drain : drains) drain->arrive();
}

void ZQ7Trace::VCoreThread::TraceEvent(std::unique_ptr<TraceData> data) {
    bool wake;
    {
        android::Mutex::Autolock lock(mMutex);
        const bool marker = data == nullptr;
        if (mStopping) {
            // Behind the marker, or after the end: never written. A record is counted and
            // destroyed on the way out, after the lock; a second marker changes nothing.
            if (!marker) mTurnedAway.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The stop marker always gets in: it is what ends the thread.
        if (!marker && mQueue.size() >= kMaxQueuedRecords) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            // `data` is destroyed on the way out, after the lock.
        } else {
            if (marker) {
                mStopping = true;
            } else {
                mPending.fetch_add(1, std::memory_order_relaxed);
            }
            mQueue.push_back(std::move(data));
        }
        // A worker in its short wait comes back by itself: signalling it per record would cost
        // each producer a system call. Only a parked worker, a backlog that should not wait for
        // the timeout, and the stop marker are worth one.
        wake = marker || mWait == Wait::kParked ||
               (mWait == Wait::kShort && mQueue.size() == kHighWaterRecords);
        if (wake) mWait = Wait::kNone;  // one signal per wait is enough
    }
    if (wake) mCondition.signal();
}

void ZQ7Trace::VCoreThread::requestExit() {
    TraceEvent(nullptr);
}

uint64_t ZQ7Trace::VCoreThread::droppedRecords() const {
    return mDropped.load(std::memory_order_relaxed) + mTurnedAway.load(std::memory_order_relaxed);
}

void ZQ7Trace::VCoreThread::requestDrain(const std::shared_ptr<ZQ7TraceDrain>& drain) {
    // A worker that was never run (or whose run failed) would hold the stop until it is
    // destroyed. Asked before mMutex is taken: android::Thread's lock is never taken under it.
    const bool running = isRunning();
    bool answered;
    {
        android::Mutex::Autolock lock(mMutex);
        // An ended worker committed everything when it took the stop marker, and its thread
        // ends only there: nothing it was given can still be written.
        answered = mEnded || !running;
        if (!answered) {
            mDrains.push_back(drain);
            mWait = Wait::kNone;
        }
    }
    if (answered) {
        drain->arrive();
    } else {
        mCondition.signal();
    }
}

bool ZQ7Trace::VCoreThread::isParked() {
    android::Mutex::Autolock lock(mMutex);
    return mWait == Wait::kParked;
}

bool ZQ7Trace::VCoreThread::Comparator(const std::pair<std::string, uint32_t>& a,
                                       const std::pair<std::string, uint32_t>& b) {
    return a.second < b.second;
}

void ZQ7Trace::VCoreThread::finishDrains(std::vector<std::shared_ptr<ZQ7TraceDrain>>& drains) {
    if (drains.empty()) return;
    // Commits this thread's chunk, which would otherwise wait until it fills.
    perfetto::TrackEvent::Flush();
    for (const auto& drain : drains) drain->arrive();
    drains.clear();
}

void ZQ7Trace::VCoreThread::reportDrops() {
    const uint64_t dropped = mDropped.load(std::memory_order_relaxed);
    if (dropped == mReportedDrops) return;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    ZQ7_LOGW(kTag, "Trace queue of %s full: dropped %llu records (%llu in all)", name,
             static_cast<unsigned long long>(dropped - mReportedDrops),
             static_cast<unsigned long long>(dropped));
    mReportedDrops = dropped;
}

bool ZQ7Trace::VCoreThread::threadLoop() {
    std::vector<std::shared_ptr<ZQ7TraceDrain>> drains;
    {
        android::Mutex::Autolock lock(mMutex);
        if (mQueue.empty() && mDrains.empty()) {
            // Only a worker that has been fed expects more soon; a new one parks at once, so
            // that its first record wakes it.
            if (mFed) {
                mWait = Wait::kShort;
                mCondition.waitRelative(mMutex, kShortWaitNs);
            }
            // A wait that brought nothing means the feed stopped: park until a producer signals.
            while (mQueue.empty() && mDrains.empty()) {
                mWait = Wait::kParked;
                mCondition.wait(mMutex);
            }
            mWait = Wait::kNone;
        }
        // The whole backlog at once, so that producers meet the lock free while it is written.
        // A drain asked for before this point is answered once this batch is written.
        mBatch.swap(mQueue);
        drains.swap(mDrains);
    }
    reportDrops();
    if (!mBatch.empty()) refreshTraceSequence(perfetto::base::GetBootTimeNs().count());
    mFed = true;
    for (auto it = mBatch.begin(); it != mBatch.end(); ++it) {
        // The stop marker ends the thread by itself. Relying on android::Thread's exit flag
        // instead would lose the backlog when exit is requested before the thread reaches its
        // first pass, which android::Thread then skips. It is the last thing queued: what came
        // after it was turned away and counted.
        if (*it == nullptr) {
            {
                android::Mutex::Autolock lock(mMutex);
                mEnded = true;
                // Asked for since the swap: answered now, nothing more will be written.
                drains.insert(drains.end(), mDrains.begin(), mDrains.end());
                mDrains.clear();
            }
            mBatch.clear();
            finishDrains(drains);
            return false;
        }
        writeRecord(**it, mTimeBase, mTickBase);
        it->reset();
        mPending.fetch_sub(1, std::memory_order_relaxed);
    }
    mBatch.clear();
    finishDrains(drains);
    return true;
}
