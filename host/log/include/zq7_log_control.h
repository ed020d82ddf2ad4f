#pragma once

// Control of the host logging library (libzq7_log on the host), for tests and tools.
//
// Defaults, also read from the environment when the library is loaded and again by InitLog():
//   ZQ7_LOG_SEV   -> gMinLogSev   (default 2: errors, warnings and info lines)
//   ZQ7_LOG_FW    -> gLogFw       (default 0: no firmware log)
//   ZQ7_LOG_UART  -> gUartThread  (default 0: firmware log not through the UART thread)
// Values are decimal; an unset or malformed variable keeps the default.

#include <cstdint>

namespace zq7log {

constexpr uint32_t kDefaultMinLogSev = 2;
constexpr uint32_t kDefaultLogFw = 0;
constexpr uint32_t kDefaultUartThread = 0;

// Calls of InitLog / DeInitLog since the last reset.
uint32_t initCount();
uint32_t deInitCount();
// Whether InitLog ran more often than DeInitLog.
bool started();
// Back to the defaults above (the environment is not read) and the counts to 0.
void reset();

}  // namespace zq7log
