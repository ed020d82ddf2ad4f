// The process-wide trace time base.

#include "trace/ZQ7TraceBase.h"

#include "base/ZQ7StaticMutex.h"
#include "trace/ZQ7TraceCategories.h"

uint64_t ZQ7Trace::mBaseTime = 0;
uint32_t ZQ7Trace::mBaseTick = 0;

namespace {
// Makes taking, setting, reading and clearing the base one step each. The pair itself is
// exported data and cannot say GUARDED_BY; the library touches it only in this file. A leaf
// lock: nothing is taken under it. The VPU bring-up clears the base with the manager's mVpuLock
// and the VPU lifetime lock held, so it comes last in their order.
ZQ7StaticMutex gBaseLock;
}  // namespace

void ZQ7Trace::resetBase() {
    ZQ7StaticMutex::Autolock lock(gBaseLock);
    mBaseTime = 0;
    mBaseTick = 0;
}

ZQ7Trace::TimeBase ZQ7Trace::timeBase() {
    ZQ7StaticMutex::Autolock lock(gBaseLock);
    return {mBaseTime, mBaseTick};
}

bool ZQ7Trace::setBase(uint64_t time, uint32_t tick) {
    ZQ7StaticMutex::Autolock lock(gBaseLock);
    if (mBaseTime != 0 || mBaseTick != 0) return false;
    mBaseTime = time;
    mBaseTick = tick;
    return true;
}

ZQ7TraceBase takeTraceBase(const TraceData* first) {
    ZQ7StaticMutex::Autolock lock(gBaseLock);
    if (ZQ7Trace::mBaseTime == 0 && ZQ7Trace::mBaseTick == 0) {
        ZQ7Trace::mBaseTime = static_cast<uint64_t>(perfetto::base::GetBootTimeNs().count());
        if (first != nullptr) {
            for (const auto& entry : first->ticks) {
                if (entry.first == "vpuEndTick") {
                    ZQ7Trace::mBaseTick = entry.second;
                    break;
                }
            }
        }
    }
    return {ZQ7Trace::mBaseTime, ZQ7Trace::mBaseTick};
}
