// The process-wide trace time base.

#include "ZQ7Trace.h"

uint64_t ZQ7Trace::mBaseTime = 0;
uint32_t ZQ7Trace::mBaseTick = 0;

void ZQ7Trace::resetBase() {
    mBaseTime = 0;
    mBaseTick = 0;
}
