// The process-wide trace time base.

#include "trace/ZQ7TraceBase.h"

#include <utils/Mutex.h>

#include "trace/ZQ7TraceCategories.h"

uint64_t ZQ7Trace::mBaseTime = 0;
uint32_t ZQ7Trace::mBaseTick = 0;

namespace {
// Makes taking a base (test and set of both halves) and clearing it one step each.
android::Mutex gBaseLock;
}  // namespace

void ZQ7Trace::resetBase() {
    android::Mutex::Autolock lock(gBaseLock);
    mBaseTime = 0;
    mBaseTick = 0;
}

ZQ7TraceBase takeTraceBase(const TraceData* first) {
    android::Mutex::Autolock lock(gBaseLock);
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
