// Host logging library: the three process-wide values and the start/stop calls of libzq7_log.
// On the host the library's own log goes nowhere; the values come from the environment.

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "zq7_log.h"
#include "zq7_log_control.h"

extern "C" {
uint32_t gMinLogSev = zq7log::kDefaultMinLogSev;
uint32_t gLogFw = zq7log::kDefaultLogFw;
uint32_t gUartThread = zq7log::kDefaultUartThread;
}

namespace {

std::atomic<uint32_t> gInitCount{0};
std::atomic<uint32_t> gDeInitCount{0};

void readVariable(const char* name, uint32_t* value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > UINT32_MAX) return;
    *value = static_cast<uint32_t>(parsed);
}

void readEnvironment() {
    readVariable("ZQ7_LOG_SEV", &gMinLogSev);
    readVariable("ZQ7_LOG_FW", &gLogFw);
    readVariable("ZQ7_LOG_UART", &gUartThread);
}

__attribute__((constructor)) void loadFromEnvironment() {
    readEnvironment();
}

}  // namespace

extern "C" void InitLog(void) {
    gInitCount++;
    readEnvironment();
}

extern "C" void DeInitLog(void) {
    gDeInitCount++;
}

namespace zq7log {

uint32_t initCount() {
    return gInitCount.load();
}
uint32_t deInitCount() {
    return gDeInitCount.load();
}
bool started() {
    return gInitCount.load() > gDeInitCount.load();
}

void reset() {
    gMinLogSev = kDefaultMinLogSev;
    gLogFw = kDefaultLogFw;
    gUartThread = kDefaultUartThread;
    gInitCount = 0;
    gDeInitCount = 0;
}

}  // namespace zq7log
