// Fuzzer for the trace worker's record processing: arbitrary records (entry names, ticks, clock
// rates, record ids) and an arbitrary time base go through a real ZQ7Trace::VCoreThread while a
// recording runs, with "vpu" enabled or not. The recorded events must be exactly those that a
// plain model of the rules gives: entries sorted stably by tick, tick 0 skipped, names classified
// as instant / slice begin / slice end / warning, ticks converted to boot-time nanoseconds
// (saturating where the product leaves the 64-bit range), one warning per unknown name.

#include <android/log.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZQ7Opp.h"
#include "ZQ7Trace.h"
#include "perfetto_host/recorder.h"
#include "zq7_log.h"

namespace {

// --- Log lines of the trace unit --------------------------------------------------------------

// Written by the logger on the worker's thread, read by the fuzzer's. A leaf lock.
android::Mutex gLogLock;
android::Condition gLogChanged;
uint32_t gWarnings GUARDED_BY(gLogLock) = 0;    // "Unknown trace data name, ignore" lines
uint32_t gOtherLines GUARDED_BY(gLogLock) = 0;  // anything else under "ZQ7_Trace"

void logger(const struct __android_logger_data* data, const char* message) EXCLUDES(gLogLock) {
    if (data->tag == nullptr || strcmp(data->tag, "ZQ7_Trace") != 0) return;
    android::Mutex::Autolock guard(gLogLock);
    if (data->priority == ANDROID_LOG_WARN &&
        strcmp(message, "Unknown trace data name, ignore") == 0) {
        gWarnings++;
    } else {
        gOtherLines++;
    }
    gLogChanged.broadcast();
}

// --- The few trace fields compared ------------------------------------------------------------

struct Event {
    uint32_t type = 0;
    std::string name;
    uint64_t timestamp = 0;
    bool operator==(const Event& o) const {
        return type == o.type && name == o.name && timestamp == o.timestamp;
    }
};

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p < end; shift += 7) {
            const uint8_t b = *p++;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    // One field: its number, and either its varint or its bytes. False at the end or on a fault.
    bool field(uint32_t& number, uint64_t& value, const uint8_t*& bytes, size_t& length) {
        if (p >= end) return false;
        uint64_t key;
        if (!varint(key)) abort();
        number = static_cast<uint32_t>(key >> 3);
        bytes = nullptr;
        switch (key & 7) {
            case 0:
                if (!varint(value)) abort();
                return true;
            case 1:
                if (end - p < 8) abort();
                p += 8;
                return true;
            case 2:
                if (!varint(value) || value > static_cast<uint64_t>(end - p)) abort();
                bytes = p;
                length = static_cast<size_t>(value);
                p += value;
                return true;
            case 5:
                if (end - p < 4) abort();
                p += 4;
                return true;
            default:
                abort();
        }
    }
};

std::vector<Event> trackEvents(const std::string& trace) {
    std::vector<Event> events;
    Reader top{reinterpret_cast<const uint8_t*>(trace.data()),
               reinterpret_cast<const uint8_t*>(trace.data()) + trace.size()};
    uint32_t number;
    uint64_t value;
    const uint8_t* bytes;
    size_t length;
    while (top.field(number, value, bytes, length)) {
        if (number != 1 || bytes == nullptr) continue;
        Reader packet{bytes, bytes + length};
        Event event;
        bool isEvent = false;
        while (packet.field(number, value, bytes, length)) {
            if (number == 8 && bytes == nullptr) event.timestamp = value;
            if (number == 11 && bytes != nullptr) {
                isEvent = true;
                Reader body{bytes, bytes + length};
                while (body.field(number, value, bytes, length)) {
                    if (number == 9 && bytes == nullptr) event.type = static_cast<uint32_t>(value);
                    if (number == 23 && bytes != nullptr) {
                        event.name.assign(reinterpret_cast<const char*>(bytes), length);
                    }
                    if (number == 22 && bytes != nullptr &&
                        std::string(reinterpret_cast<const char*>(bytes), length) != "vpu") {
                        abort();  // the library's only category
                    }
                }
            }
        }
        if (isEvent) events.push_back(event);
    }
    return events;
}

// --- The model --------------------------------------------------------------------------------

int64_t saturatedOffset(double product) {
    if (product >= 9223372036854775808.0) return INT64_MAX;
    if (product < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(product);
}

struct Model {
    std::vector<Event> events;
    uint32_t warnings = 0;
};

void model(const TraceData& record, uint64_t timeBase, uint32_t tickBase, bool vpuEnabled,
           Model& out) {
    auto ticks = record.ticks;
    std::stable_sort(ticks.begin(), ticks.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    const uint32_t clock = record.clockHz != 0 ? record.clockHz : getOppTable()[0].clockRate;
    const double nsPerTick = (1000000000.0 / static_cast<double>(clock)) * 256.0;
    const std::string id = "(" + std::to_string(record.recordId) + ")";
    for (const auto& [name, tick] : ticks) {
        if (tick == 0) continue;
        const int64_t delta = static_cast<int64_t>(tick) - static_cast<int64_t>(tickBase);
        const uint64_t timestamp =
                timeBase +
                static_cast<uint64_t>(saturatedOffset(nsPerTick * static_cast<double>(delta)));
        Event event;
        event.timestamp = timestamp;
        const size_t start = name.find("Start");
        if (name == "hostCmdEndTick") {
            event = {3, "hostCmdE" + id, timestamp};
        } else if (name == "hostCmdStartTick") {
            event = {3, "hostCmdS" + id, timestamp};
        } else if (start != std::string::npos) {
            event = {1, name.substr(0, start) + id, timestamp};
        } else if (name.find("End") != std::string::npos) {
            event = {2, "", timestamp};
        } else {
            out.warnings++;
            continue;
        }
        if (vpuEnabled) out.events.push_back(event);
    }
}

// --- Inputs -----------------------------------------------------------------------------------

const char* const kNames[] = {"hostCmdEndTick",
                              "hostCmdStartTick",
                              "Start",
                              "End",
                              "frameStartTick",
                              "frameEndTick",
                              "vpuEndTick",
                              "EndStart",
                              "xStartyEnd",
                              "hostCmdEndTicx",
                              "hostCmdStartTic",
                              "hostCmdStartTickk",
                              "",
                              "S",
                              "En",
                              "start",
                              "END",
                              "pic_Start_End"};

std::string consumeName(FuzzedDataProvider& provider) {
    if (provider.ConsumeBool()) return provider.PickValueInArray(kNames);
    return provider.ConsumeRandomLengthString(24);
}

uint32_t consumeClock(FuzzedDataProvider& provider) {
    switch (provider.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            return 0;
        case 1:
            return 150000000;
        case 2:
            return 600000000;
        case 3:
            return provider.ConsumeIntegralInRange<uint32_t>(1, 1000);  // products overflow
        default:
            return provider.ConsumeIntegral<uint32_t>();
    }
}

uint32_t consumeTick(FuzzedDataProvider& provider, uint32_t tickBase) {
    switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return 0;
        case 1:
            return tickBase + provider.ConsumeIntegralInRange<uint32_t>(0, 64) - 32;
        default:
            return provider.ConsumeIntegral<uint32_t>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __android_log_set_logger(logger);
    gMinLogSev = 1;    // the warnings are counted
    ZQ7Trace connect;  // tracing set up and the category registered, once for the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const uint64_t timeBase = provider.ConsumeIntegral<uint64_t>();
    const uint32_t tickBase = provider.ConsumeIntegral<uint32_t>();
    const bool vpuEnabled = provider.ConsumeBool();

    std::vector<std::unique_ptr<TraceData>> records(provider.ConsumeIntegralInRange<size_t>(0, 6));
    Model expected;
    for (auto& record : records) {
        record = std::make_unique<TraceData>();
        record->coreIdc = provider.ConsumeIntegral<int32_t>();  // not read by the worker
        record->clockHz = consumeClock(provider);
        record->recordId = provider.ConsumeIntegral<int64_t>();
        record->ticks.resize(provider.ConsumeIntegralInRange<size_t>(0, 10));
        for (auto& entry : record->ticks) {
            entry.first = consumeName(provider);
            entry.second = consumeTick(provider, tickBase);
        }
        model(*record, timeBase, tickBase, vpuEnabled, expected);
    }

    perfetto_host::RecordingConfig config;
    config.enabled_categories =
            vpuEnabled ? std::vector<std::string>{"vpu"} : std::vector<std::string>{};
    if (!perfetto_host::StartRecording(config)) abort();
    uint32_t warningsBefore;
    {
        android::Mutex::Autolock guard(gLogLock);
        warningsBefore = gWarnings;
    }

    android::sp<ZQ7Trace::VCoreThread> worker = new ZQ7Trace::VCoreThread(timeBase, tickBase);
    for (auto& record : records) worker->TraceEvent(std::move(record));
    // A last record whose only entry draws a warning: once that is logged, every record ahead
    // of it has been processed, and the worker can be stopped without losing any.
    auto sentinel = std::make_unique<TraceData>();
    sentinel->ticks = {{"sentinel", 1}};
    worker->TraceEvent(std::move(sentinel));
    if (worker->run("VCoreIdc1", -10, 0) != android::OK) abort();
    {
        android::Mutex::Autolock lock(gLogLock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (gWarnings < warningsBefore + expected.warnings + 1) {
            const auto left = deadline - std::chrono::steady_clock::now();
            // A warning went missing, or the worker never ran.
            if (left <= std::chrono::nanoseconds::zero()) abort();
            gLogChanged.waitRelative(
                    gLogLock, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        }
        if (gWarnings != warningsBefore + expected.warnings + 1 || gOtherLines != 0) abort();
    }
    worker->requestExit();
    worker->TraceEvent(nullptr);
    worker->join();
    worker.clear();

    const std::vector<Event> events = trackEvents(perfetto_host::StopRecording());
    if (!(events == expected.events)) abort();
    return 0;
}
