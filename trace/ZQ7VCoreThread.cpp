// ZQ7Trace::VCoreThread: one firmware engine's worker.

#include <algorithm>
#include <cstdint>

#include "ZQ7Opp.h"
#include "ZQ7Trace.h"
#include "trace/ZQ7TraceEvents.h"

namespace {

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
    : android::Thread(/*canCallJava=*/false), mTimeBase(baseTime), mTickBase(baseTick) {}

ZQ7Trace::VCoreThread::~VCoreThread() = default;

void ZQ7Trace::VCoreThread::TraceEvent(std::unique_ptr<TraceData> data) {
    {
        android::Mutex::Autolock lock(mMutex);
        mQueue.push_back(std::move(data));
    }
    mCondition.broadcast();
}

bool ZQ7Trace::VCoreThread::Comparator(const std::pair<std::string, uint32_t>& a,
                                       const std::pair<std::string, uint32_t>& b) {
    return a.second < b.second;
}

bool ZQ7Trace::VCoreThread::threadLoop() {
    {
        android::Mutex::Autolock lock(mMutex);
        while (mQueue.empty()) mCondition.wait(mMutex);
    }
    mMutex.lock();
    while (!mQueue.empty()) {
        std::unique_ptr<TraceData> data = std::move(mQueue.front());
        mQueue.pop_front();
        mMutex.unlock();
        // The stop marker ends the thread by itself. Relying on requestExit() instead would
        // lose the backlog when exit is requested before the thread reaches its first pass,
        // which android::Thread then skips.
        if (data == nullptr) return false;
        writeRecord(*data, mTimeBase, mTickBase);
        data.reset();
        mMutex.lock();
    }
    mMutex.unlock();
    return true;
}
