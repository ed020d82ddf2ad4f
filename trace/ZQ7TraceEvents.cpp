#include "trace/ZQ7TraceEvents.h"

#include "trace/ZQ7TraceCategories.h"
#include "vpu/ZQ7LogGate.h"

namespace {
constexpr const char* kTag = "ZQ7_Trace";
}  // namespace

void emitTraceEntry(const std::string& name, uint64_t timestampNs, int64_t recordId) {
    const std::string suffix = "(" + std::to_string(recordId) + ")";
    if (name == "hostCmdEndTick") {
        const std::string eventName = "hostCmdE" + suffix;
        TRACE_EVENT_INSTANT("vpu", perfetto::DynamicString{eventName}, timestampNs);
        return;
    }
    if (name == "hostCmdStartTick") {
        const std::string eventName = "hostCmdS" + suffix;
        TRACE_EVENT_INSTANT("vpu", perfetto::DynamicString{eventName}, timestampNs);
        return;
    }
    const size_t start = name.find("Start");
    if (start != std::string::npos) {
        const std::string eventName = name.substr(0, start) + suffix;
        TRACE_EVENT_BEGIN("vpu", perfetto::DynamicString{eventName}, timestampNs);
        return;
    }
    if (name.find("End") != std::string::npos) {
        TRACE_EVENT_END("vpu", timestampNs);
        return;
    }
    ZQ7_LOGW(kTag, "Unknown trace data name, ignore");
}
