#pragma once

// The one test helper shared by every test binary:
//  - LogCapture: every line the process writes to the platform log (priority, tag, text),
//    through liblog's __android_log_set_logger;
//  - TraceMarkers: the platform trace markers (sections begun and ended, integer counters) and
//    the HAL trace tag switch, by interposing libcutils' atrace entry points in the test binary;
//  - resetHostStandIns(): the VPU simulator, the allocator controls and the logging library's
//    values back to their defaults; driverCalls(): the simulator's count of one operation;
//  - Zq7Test: a fixture that does all of the above before each test, with gMinLogSev at 4 so
//    every line is written unless a test lowers it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zq7_vpu_sim.h"

namespace zq7test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

// Lines logged since construction or the last clear(); at most one capture is active at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<LogLine> lines(const std::string& tag) const;
    // Texts only, of one tag, in order.
    std::vector<std::string> texts(const std::string& tag) const;
    // Number of lines with exactly this tag and text (and priority, if given).
    size_t count(const std::string& tag, const std::string& text, int priority = -1) const;
    bool contains(const std::string& tag, const std::string& text, int priority = -1) const {
        return count(tag, text, priority) > 0;
    }
    // Waits until `count` lines of `tag` and `text` have been logged, for a few seconds at most;
    // true if they have. For lines that other threads write.
    bool waitFor(const std::string& tag, const std::string& text, size_t count) const;
    void clear();
};

struct TraceMarker {
    enum Kind { Begin, End, Counter };
    Kind kind;
    std::string name;  // empty for End
    int32_t value;     // counters only
    pid_t tid;
};

namespace TraceMarkers {
// What atrace_get_enabled_tags() answers: the HAL tag (1 << 11) on or off.
void setHalTagEnabled(bool enabled);
void setEnabledTags(uint64_t tags);
std::vector<TraceMarker> markers();
// Values of one counter, in order.
std::vector<int32_t> counter(const std::string& name);
// Number of begins of `name` and of ends on the same threads, balanced by thread.
size_t sections(const std::string& name);
void clear();
}  // namespace TraceMarkers

// Number of open descriptors of this process.
int openDescriptorCount();
// In a sanitizer build, starts the runtime's symbolizer (a child process on two pipes, which the
// first suppressed report would otherwise start at any time), so that a descriptor count taken
// afterwards stays put. Nothing otherwise.
void startSanitizerSymbolizer();
// Threads of this process right now (entries of /proc/self/task).
int threadCount();
// Polls `done` every millisecond until it holds, for at most 10 s: for a state another thread
// reaches without telling. True if it held.
bool waitUntil(const std::function<bool()>& done);
// A thread whose join() has returned may still be listed for a moment (under qemu-user, for
// much longer): these wait, a few seconds at most, for the kernel to let it go. No event tells
// of that, so they look again every millisecond.
//   waitForThreadCount: true once the process has exactly `expected` threads.
//   quiescentThreadCount: a baseline. Starts and joins one thread first, so that a runtime that
//   starts a thread of its own with the first one (TSan) has done so, and waits until that
//   thread has left.
bool waitForThreadCount(int expected);
int quiescentThreadCount();
// Mappings of DMA buffers in this process (a real DMA-BUF or the host allocator's memfd, both
// named "dmabuf"): the coredump buffers. Not the whole map, to which a sanitizer runtime, thread
// stacks and malloc arenas add mappings of their own and keep them.
int bufferMappingCount();

void resetHostStandIns();
// How often the library has called driver operation `op` of the VPU simulator since its reset.
uint32_t driverCalls(zq7sim::VpuOp op);

class Zq7Test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    LogCapture mLog;
};

}  // namespace zq7test
