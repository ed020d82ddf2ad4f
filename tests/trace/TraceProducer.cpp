// A process that traces the way a codec process on a device does: one ZQ7Trace, connected to the
// platform's tracing service through the system backend, fed records once a recording with
// track events runs. Driven by tests/trace/real_service_test.sh.
//
// Prints "base <boot ns> <tick>" once its records are handed over, exits 0 once the recording
// has ended; 1 if no recording started or ended within the wait.

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "ZQ7Trace.h"

namespace {

constexpr uint32_t k256MHz = 256000000;  // one tick is exactly 1000 ns

std::unique_ptr<TraceData> record(int32_t coreIdc, int64_t id,
                                  std::vector<std::pair<std::string, uint32_t>> ticks) {
    auto data = std::make_unique<TraceData>();
    data->coreIdc = coreIdc;
    data->clockHz = k256MHz;
    data->recordId = id;
    data->ticks = std::move(ticks);
    return data;
}

bool waitFor(ZQ7Trace& trace, bool enabled) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (trace.IsTraceEnabled() != enabled) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int main() {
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
    std::printf("base %llu %u\n", static_cast<unsigned long long>(ZQ7Trace::mBaseTime),
                ZQ7Trace::mBaseTick);
    std::fflush(stdout);
    if (!waitFor(trace, false)) {
        std::fprintf(stderr, "trace producer: the recording did not end\n");
        return 1;
    }
    return 0;
}
