// A process that traces the way a codec process on a device does: one ZQ7Trace, connected to the
// platform's tracing service through the system backend, fed records once a recording with
// track events runs. Driven by tests/trace/real_service_test.sh and real_service_fault_test.sh.
//
//   zq7_trace_producer
//       Hands over a few records once a recording runs; prints "base <boot ns> <tick>" and
//       "smb <KiB>" (its buffer shared with the service), then exits 0 once the recording has
//       ended; 1 if no recording started or ended within the wait.
//   zq7_trace_producer feed CALLS_PER_SECOND STOP_FILE
//       Takes the base itself (now, tick 1000: one tick is 1000 ns, so an event's timestamp is
//       the boot time its record was handed over at) and calls TraceEvent at that rate, whether
//       or not a recording runs, until STOP_FILE exists: call k hands over a slice "frame(k)"
//       (VCoreIdc1 or VCoreIdc2) and "pre(k)" (PreProc). Every 100 ms it prints
//       "fed <calls> <dropped records> <rss KiB>", at the end "done <calls> <dropped> <peak rss
//       KiB> <sanitized>" (1 in a sanitizer build, whose allocator keeps freed memory a while:
//       its RSS says nothing of the queues), and exits 0; 1 if it cannot read its own status.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "TraceRecords.h"
#include "ZQ7Trace.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSanitized = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSanitized = 1;
#else
constexpr int kSanitized = 0;
#endif
#else
constexpr int kSanitized = 0;
#endif

constexpr uint32_t k256MHz = 256000000;  // one tick is exactly 1000 ns
constexpr uint32_t kFeedBaseTick = 1000;

// A record at 256 MHz.
std::unique_ptr<TraceData> record(int32_t coreIdc, int64_t id, tracetest::Ticks ticks) {
    return tracetest::makeRecord(coreIdc, k256MHz, id, std::move(ticks));
}

bool waitFor(ZQ7Trace& trace, bool enabled) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (trace.IsTraceEnabled() != enabled) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The size of the buffer this process shares with the tracing service, from its mappings; 0
// when there is none.
unsigned long sharedBufferKb() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("perfetto_shmem") == std::string::npos) continue;
        unsigned long begin = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2) return (end - begin) / 1024;
    }
    return 0;
}

// A "VmRSS:" or "VmHWM:" figure of this process in KiB; -1 if it cannot be read.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

int recordOnce() {
    ZQ7Trace trace;
    if (!waitFor(trace, true)) {
        std::fprintf(stderr, "trace producer: no recording started\n");
        return 1;
    }
    {
        ZQ7Trace codec;
        // The base is the first "vpuEndTick": 2000; one tick is 1000 ns.
        codec.TraceEvent(record(1, 7,
                                {{"hostCmdStartTick", 1000},
                                 {"vpuStartTick", 1005},
                                 {"decStartTick", 1010},
                                 {"decEndTick", 1900},
                                 {"vpuEndTick", 2000},
                                 {"hostCmdEndTick", 2010}}),
                         record(0, 7, {{"preStartTick", 900}, {"preEndTick", 990}}));
        codec.TraceEvent(record(2, 8, {{"vpuStartTick", 2100}, {"vpuEndTick", 2400}}), nullptr);
    }  // the workers have written everything
    const ZQ7Trace::TimeBase base = ZQ7Trace::timeBase();
    std::printf("base %llu %u\nsmb %lu\n", static_cast<unsigned long long>(base.time), base.tick,
                sharedBufferKb());
    std::fflush(stdout);
    if (!waitFor(trace, false)) {
        std::fprintf(stderr, "trace producer: the recording did not end\n");
        return 1;
    }
    return 0;
}

int feed(long callsPerSecond, const char* stopFile) {
    ZQ7Trace codec;
    const uint64_t baseNs = tracetest::bootTimeNs();
    ZQ7Trace::setBase(baseNs, kFeedBaseTick);
    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start;
    int64_t calls = 0;
    while (access(stopFile, F_OK) != 0) {
        // Catch up with the rate, a millisecond at a time.
        const auto now = std::chrono::steady_clock::now();
        const auto elapsedUs =
                std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
        const int64_t due = elapsedUs * callsPerSecond / 1000000;
        for (; calls < due; ++calls) {
            const uint32_t tick = kFeedBaseTick +
                                  static_cast<uint32_t>((tracetest::bootTimeNs() - baseNs) / 1000);
            codec.TraceEvent(record(1 + static_cast<int32_t>(calls % 2), calls,
                                    {{"frameStartTick", tick}, {"frameEndTick", tick + 5}}),
                             record(0, calls, {{"preStartTick", tick}, {"preEndTick", tick + 3}}));
        }
        if (now >= nextReport) {
            std::printf("fed %lld %llu %ld\n", static_cast<long long>(calls),
                        static_cast<unsigned long long>(codec.droppedRecords()),
                        statusKb("VmRSS:"));
            std::fflush(stdout);
            nextReport += std::chrono::milliseconds(100);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long peak = statusKb("VmHWM:");
    if (peak < 0) return 1;
    std::printf("done %lld %llu %ld %d\n", static_cast<long long>(calls),
                static_cast<unsigned long long>(codec.droppedRecords()), peak, kSanitized);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return recordOnce();
    if (argc == 4 && std::strcmp(argv[1], "feed") == 0) {
        const long rate = std::atol(argv[2]);
        if (rate > 0) return feed(rate, argv[3]);
    }
    std::fprintf(stderr, "usage: zq7_trace_producer [feed CALLS_PER_SECOND STOP_FILE]\n");
    return 2;
}
