/*
 * Captures what the library logs and the trace markers it writes, and reads process-wide figures
 * such as open descriptors, threads and buffer mappings. The logger callback and the atrace
 * functions at the end of the file append to global lists, each under its own lock, and pass a
 * line to CallRecorder as well. The query functions copy those lists or search them under the same
 * locks, so a test can look while other threads still write. Zq7Test::SetUp resets the simulators,
 * the markers and the captured log.
 */
#include "Zq7TestSupport.h"

#include <android/log.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "BufferAllocator/BufferAllocatorControl.h"
#include "CallRecorder.h"
#include "zq7_log.h"
#include "zq7_log_control.h"
#include "zq7_vpu_sim.h"

namespace zq7test {
namespace {

std::mutex gLogLock;
std::vector<LogLine>* gLogLines = nullptr;  // guarded by gLogLock; null while nothing captures
std::condition_variable gLogLineAdded;

// Runs on whichever thread logs. Without a capture it returns early, so such a line reaches
// neither a waiter nor CallRecorder.
void captureLogger(const struct __android_logger_data* data, const char* message) {
    {
        std::lock_guard<std::mutex> guard(gLogLock);
        if (gLogLines == nullptr) return;
        gLogLines->push_back({data->priority, data->tag != nullptr ? data->tag : "",
                              message != nullptr ? message : ""});
    }
    // Past the locked block, so a woken waitFor can take gLogLock at once and CallRecorder is
    // called without it held.
    gLogLineAdded.notify_all();
    CallRecorder::note(std::string("log ") + (data->tag != nullptr ? data->tag : "") + ": " +
                       (message != nullptr ? message : ""));
}

std::mutex gTraceLock;
std::vector<TraceMarker> gMarkers;  // guarded by gTraceLock
// Atomic because the library's threads read the mask without taking gTraceLock.
std::atomic<uint64_t> gEnabledTags{0};

pid_t currentTid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The thread id is taken here, on the calling thread; sections() needs it to match begins with
// ends. An end comes with a null name, stored as empty text.
void recordMarker(TraceMarker::Kind kind, const char* name, int32_t value) {
    const std::string text = name != nullptr ? name : "";
    {
        std::lock_guard<std::mutex> guard(gTraceLock);
        gMarkers.push_back({kind, text, value, currentTid()});
    }
    switch (kind) {
        case TraceMarker::Begin:
            CallRecorder::note("atrace_begin " + text);
            break;
        case TraceMarker::End:
            CallRecorder::note("atrace_end");
            break;
        case TraceMarker::Counter:
            CallRecorder::note("atrace_int " + text + " " + std::to_string(value));
            break;
    }
}

}  // namespace

// The list is global, so only one LogCapture may be alive at a time.
LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> guard(gLogLock);
        gLogLines = new std::vector<LogLine>();
    }
    // Host liblog filters by priority before it reaches the logger: let everything through, the
    // library's own gate is what the tests look at.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    // Installed after the list exists, as captureLogger drops lines while the pointer is null.
    __android_log_set_logger(captureLogger);
}

LogCapture::~LogCapture() {
    // The logger goes first, then the list under the lock: a call still inside captureLogger finds
    // either the live list or null, not a freed one.
    __android_log_set_logger(__android_log_stderr_logger);
    std::lock_guard<std::mutex> guard(gLogLock);
    delete gLogLines;
    gLogLines = nullptr;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(gLogLock);
    return gLogLines != nullptr ? *gLogLines : std::vector<LogLine>();
}

std::vector<LogLine> LogCapture::lines(const std::string& tag) const {
    std::vector<LogLine> result;
    for (auto& line : lines()) {
        if (line.tag == tag) result.push_back(line);
    }
    return result;
}

std::vector<std::string> LogCapture::texts(const std::string& tag) const {
    std::vector<std::string> result;
    for (auto& line : lines(tag)) result.push_back(line.text);
    return result;
}

// A negative priority matches lines of any priority.
size_t LogCapture::count(const std::string& tag, const std::string& text, int priority) const {
    size_t n = 0;
    for (auto& line : lines()) {
        if (line.tag == tag && line.text == text && (priority < 0 || line.priority == priority))
            n++;
    }
    return n;
}

// Counts the lines already captured as well as new ones: with count 2 and one match present, a
// single further match ends the wait. Gives false after 10 seconds. To wait for fresh lines only,
// call clear() first.
bool LogCapture::waitFor(const std::string& tag, const std::string& text, size_t count) const {
    std::unique_lock<std::mutex> lock(gLogLock);
    return gLogLineAdded.wait_for(lock, std::chrono::seconds(10), [&] {
        if (gLogLines == nullptr) return false;
        size_t n = 0;
        for (auto& line : *gLogLines) {
            if (line.tag == tag && line.text == text) n++;
        }
        return n >= count;
    });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(gLogLock);
    if (gLogLines != nullptr) gLogLines->clear();
}

namespace TraceMarkers {

// Sets the whole mask to bit 11 (2048) or to 0, so tags set earlier through setEnabledTags are
// lost.
void setHalTagEnabled(bool enabled) {
    gEnabledTags = enabled ? (1u << 11) : 0;
}
void setEnabledTags(uint64_t tags) {
    gEnabledTags = tags;
}

std::vector<TraceMarker> markers() {
    std::lock_guard<std::mutex> guard(gTraceLock);
    return gMarkers;
}

std::vector<int32_t> counter(const std::string& name) {
    std::vector<int32_t> values;
    for (auto& marker : markers()) {
        if (marker.kind == TraceMarker::Counter && marker.name == name)
            values.push_back(marker.value);
    }
    return values;
}

size_t sections(const std::string& name) {
    // Pair each begin of `name` with the next end on its thread.
    std::vector<TraceMarker> all = markers();
    size_t complete = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].kind != TraceMarker::Begin || all[i].name != name) continue;
        int depth = 0;
        for (size_t j = i + 1; j < all.size(); j++) {
            // Ends carry no name, so thread and nesting are all that ties an end to its begin.
            if (all[j].tid != all[i].tid) continue;
            if (all[j].kind == TraceMarker::Begin) depth++;
            // For begin A, begin B, end, end: from A, depth goes to 1 at B, the first end brings
            // it back to 0, and the second finds 0 and closes A. A begin that is never closed adds
            // nothing.
            if (all[j].kind == TraceMarker::End && depth-- == 0) {
                complete++;
                break;
            }
        }
    }
    return complete;
}

void clear() {
    std::lock_guard<std::mutex> guard(gTraceLock);
    gMarkers.clear();
}

}  // namespace TraceMarkers

// Present only in sanitizer builds.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, size_t size)
        __attribute__((weak));

// The weak symbol is null in builds without a sanitizer. The text is thrown away; the call is made
// for its effect of getting the symbolizer going early.
void startSanitizerSymbolizer() {
    if (__sanitizer_symbolize_pc == nullptr) return;
    char out[256];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&startSanitizerSymbolizer), "%p %F %L", out,
                             sizeof(out));
}

namespace {

// Entries of a /proc/self folder, without "." and ".."; -1 if it cannot be read.
int entryCount(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') count++;
    }
    closedir(dir);
    return count;
}

}  // namespace

int openDescriptorCount() {
    const int count = entryCount("/proc/self/fd");
    // opendir holds a descriptor during the count and so lists itself: 5 entries mean 4 open
    // descriptors. A failure stays -1.
    return count < 0 ? -1 : count - 1;  // the folder's own descriptor
}

int threadCount() {
    return entryCount("/proc/self/task");
}

// Polls every millisecond on the calling thread for about 10 seconds. The condition is tried at
// least once, so one that already holds returns at once.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool waitForThreadCount(int expected) {
    return waitUntil([expected] { return threadCount() == expected; });
}

int quiescentThreadCount() {
    pid_t helper = 0;
    std::thread([&helper] { helper = currentTid(); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(helper);
    // join() can return before the kernel has removed the thread's entry from /proc. Waiting for
    // the helper's entry to go keeps it, and threads that ended earlier, from being counted too
    // readily.
    waitUntil([&task] { return access(task.c_str(), F_OK) != 0; });
    return threadCount();
}

// Counts mappings, not buffers: one buffer mapped twice gives 2. If the file cannot be read, the
// result is 0.
int bufferMappingCount() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        if (line.find("dmabuf") != std::string::npos) count++;
    }
    return count;
}

void resetHostStandIns() {
    zq7sim::vpuSimReset();
    zq7host::allocatorReset();
    zq7log::reset();
    TraceMarkers::setHalTagEnabled(false);
    TraceMarkers::clear();
}

uint32_t driverCalls(zq7sim::VpuOp op) {
    return zq7sim::vpuSimState().calls[zq7sim::index(op)];
}

void Zq7Test::SetUp() {
    // The logging library re-reads these at InitLog; keep the tests independent of the caller.
    unsetenv("ZQ7_LOG_SEV");
    unsetenv("ZQ7_LOG_FW");
    unsetenv("ZQ7_LOG_UART");
    resetHostStandIns();
    gMinLogSev = 4;
    // Comes last, so that lines logged by the steps above are not counted in the test.
    mLog.clear();
}

void Zq7Test::TearDown() {
    // The markers recorded so far stay readable until the next SetUp clears them.
    TraceMarkers::setHalTagEnabled(false);
}

}  // namespace zq7test

// libcutils' marker entry points, interposed: the library calls these through the dynamic
// linker, and the test binary's definitions come first in the lookup order.
extern "C" {

uint64_t atrace_get_enabled_tags() {
    // Relaxed is enough, as no other data is published through the mask.
    return zq7test::gEnabledTags.load(std::memory_order_relaxed);
}

// Records without looking at the mask: libcutils' inline wrappers check the tags before they call
// the body functions.
void atrace_begin_body(const char* name) {
    zq7test::recordMarker(zq7test::TraceMarker::Begin, name, 0);
}

void atrace_end_body() {
    zq7test::recordMarker(zq7test::TraceMarker::End, nullptr, 0);
}

void atrace_int_body(const char* name, int32_t value) {
    zq7test::recordMarker(zq7test::TraceMarker::Counter, name, value);
}

}  // extern "C"
