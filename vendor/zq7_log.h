#pragma once

// The logging library libzq7_log as this library sees it: its start and stop calls and the three
// process-wide values it exports. gMinLogSev gates every log line of this library (see
// base/ZQ7LogGate.h); gLogFw and gUartThread decide the firmware log at VPU bring-up.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void InitLog(void);
void DeInitLog(void);

extern uint32_t gMinLogSev;
extern uint32_t gLogFw;
extern uint32_t gUartThread;

#ifdef __cplusplus
}
#endif
