#include "trace/ZQ7TraceEvents.h"

#include "base/ZQ7LogGate.h"
#include "trace/ZQ7TraceCategories.h"

namespace {
constexpr const char* kTag = "ZQ7_Trace";
constexpr uint64_t kRefreshPeriodNs = 1000000000;  // 1 s, as platform recordings clear
}  // namespace

void refreshTraceSequence(uint64_t nowNs) {
    // Per writing thread, as the SDK's incremental state is.
    static thread_local uint64_t lastNs = 0;
    if (nowNs - lastNs < kRefreshPeriodNs) return;
    lastNs = nowNs;
    // The SDK offers a writer no word of its own losses (its drop count is not reachable from
    // a trace point), so clear unconditionally; it costs one descriptor per second per worker.
    perfetto::TrackEvent::Trace(
            [](perfetto::TrackEvent::TraceContext ctx) { ctx.GetIncrementalState()->Clear(); });
}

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
