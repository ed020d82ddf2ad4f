#include "trace/ZQ7TraceEvents.h"

#include "base/ZQ7LogGate.h"
#include "trace/ZQ7TraceCategories.h"

namespace {
constexpr const char* kTag = "ZQ7_Trace";
}  // namespace

ZQ7TraceRecordEvents::ZQ7TraceRecordEvents(int64_t recordId)
    : mSuffix("(" + std::to_string(recordId) + ")") {}

void ZQ7TraceRecordEvents::emit(const std::string& name, uint64_t timestampNs) {
    if (name == "hostCmdEndTick") {
        mEventName.assign("hostCmdE").append(mSuffix);
        TRACE_EVENT_INSTANT("vpu", perfetto::DynamicString{mEventName}, timestampNs);
        return;
    }
    if (name == "hostCmdStartTick") {
        mEventName.assign("hostCmdS").append(mSuffix);
        TRACE_EVENT_INSTANT("vpu", perfetto::DynamicString{mEventName}, timestampNs);
        return;
    }
    const size_t start = name.find("Start");
    if (start != std::string::npos) {
        mEventName.assign(name, 0, start).append(mSuffix);
        TRACE_EVENT_BEGIN("vpu", perfetto::DynamicString{mEventName}, timestampNs);
        return;
    }
    if (name.find("End") != std::string::npos) {
        TRACE_EVENT_END("vpu", timestampNs);
        return;
    }
    ZQ7_LOGW(kTag, "Unknown trace data name, ignore");
}
