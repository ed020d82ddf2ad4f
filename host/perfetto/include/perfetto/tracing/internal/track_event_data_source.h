#pragma once

// Not API: what the track-event macros expand to. Use the macros of track_event.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "perfetto/base/export.h"
#include "perfetto/base/time.h"
#include "perfetto/tracing/string_helpers.h"
#include "perfetto/tracing/track.h"
#include "perfetto/tracing/track_event_category_registry.h"
#include "perfetto/tracing/track_event_session_observer.h"
#include "protos/perfetto/trace/track_event/track_descriptor.gen.h"

namespace perfetto {
namespace internal {

// TrackEvent.Type on the wire.
enum TrackEventType : uint32_t {
    kTypeSliceBegin = 1,
    kTypeSliceEnd = 2,
    kTypeInstant = 3,
    kTypeCounter = 4,
};

// The name argument of TRACE_EVENT_END, which writes none.
struct NoName {};

// One event as the macros hand it to the recorder. Pointers are only read during the call.
struct TrackEventRecord {
    uint32_t type = 0;
    const char* name = nullptr;  // null: no name
    size_t name_length = 0;
    uint64_t timestamp_ns = 0;                    // CLOCK_BOOTTIME
    uint64_t track_uuid = 0;                      // slices and instants; 0: the thread's track
    const CounterTrack* counter_track = nullptr;  // counters only
    bool is_double = false;
    int64_t int_value = 0;
    double double_value = 0;
};

// Makes the registry's categories known to the recorder; false before Tracing::Initialize().
PERFETTO_EXPORT_COMPONENT bool RegisterTrackEventRegistry(
        const TrackEventCategoryRegistry* registry);

// Writes one event of category `category_index` of `registry` on the calling thread's sequence.
// Does nothing unless a recording runs with that category enabled.
PERFETTO_EXPORT_COMPONENT void WriteTrackEvent(const TrackEventCategoryRegistry* registry,
                                               size_t category_index,
                                               const TrackEventRecord& record);

// Writes `desc` as the descriptor of track `uuid` into the running recording, if the registry's
// data source is in it.
PERFETTO_EXPORT_COMPONENT void WriteTrackDescriptor(const TrackEventCategoryRegistry* registry,
                                                    uint64_t uuid,
                                                    const protos::gen::TrackDescriptor& desc);

template <typename T>
struct AlwaysFalse : std::false_type {};

inline void SetName(TrackEventRecord* record, NoName) {
    record->name = nullptr;
}
inline void SetName(TrackEventRecord* record, const char* name) {
    record->name = name;
    record->name_length = name != nullptr ? strlen(name) : 0;
}
inline void SetName(TrackEventRecord* record, StaticString name) {
    SetName(record, name.value);
}
inline void SetName(TrackEventRecord* record, const DynamicString& name) {
    record->name = name.value != nullptr ? name.value : "";
    record->name_length = name.value != nullptr ? name.length : 0;
}

inline uint64_t EventTimestamp() {
    return static_cast<uint64_t>(base::GetBootTimeNs().count());
}

template <typename T>
uint64_t EventTimestamp(const T& timestamp) {
    static_assert(std::is_same<T, uint64_t>::value,
                  "an explicit event timestamp must be a uint64_t in CLOCK_BOOTTIME nanoseconds");
    return timestamp;
}

template <typename T, typename U, typename... More>
uint64_t EventTimestamp(const T&, const U&, const More&...) {
    static_assert(AlwaysFalse<T>::value,
                  "only an optional uint64_t timestamp may follow the event name on this host");
    return 0;
}

template <typename V>
void SetCounterValue(TrackEventRecord* record, const V& value) {
    static_assert(std::is_arithmetic<V>::value, "a counter value must be a number");
    if (std::is_floating_point<V>::value) {
        record->is_double = true;
        record->double_value = static_cast<double>(value);
    } else {
        record->int_value = static_cast<int64_t>(value);
    }
}

// The track-event data source of one category namespace; `Registry` holds its categories.
template <typename Derived, const TrackEventCategoryRegistry* Registry>
class TrackEventDataSource {
  public:
    // Any thread, any time; idempotent.
    static bool Register() { return RegisterTrackEventRegistry(Registry); }

    static uint64_t GetTraceTimeNs() { return EventTimestamp(); }

    // Events are in the recorder as soon as they are written; nothing to flush.
    static void Flush() {}

    // What Trace() hands its function: the calling thread's state in the running recording.
    // The recorder keeps no incremental state (it interns nothing and loses nothing), so there
    // is nothing to clear.
    class TraceContext {
      public:
        struct IncrementalState {
            void Clear() {}
        };
        IncrementalState* GetIncrementalState() { return &mState; }

      private:
        IncrementalState mState;
    };
    // Calls `fn` with a TraceContext once while a recording runs, else not at all.
    template <typename Lambda>
    static void Trace(Lambda fn) {
        if (Registry->GetDataSourceState()->load(std::memory_order_relaxed) != 0)
            fn(TraceContext());
    }

    // The observer stays owned by the caller and must outlive its registration.
    static bool AddSessionObserver(TrackEventSessionObserver* observer) {
        return AddTrackEventSessionObserver(Registry, observer);
    }
    static void RemoveSessionObserver(TrackEventSessionObserver* observer) {
        RemoveTrackEventSessionObserver(Registry, observer);
    }

    template <typename NameT, typename... Args>
    static void TraceForCategory(size_t category_index, uint32_t type, const NameT& name,
                                 const Args&... args) {
        TrackEventRecord record;
        record.type = type;
        SetName(&record, name);
        record.timestamp_ns = EventTimestamp(args...);
        WriteTrackEvent(Registry, category_index, record);
    }

    // On an explicit track, as TRACE_EVENT_INSTANT("cat", name, track, timestamp).
    template <typename NameT, typename... Args>
    static void TraceForCategory(size_t category_index, uint32_t type, const NameT& name,
                                 const Track& track, const Args&... args) {
        TrackEventRecord record;
        record.type = type;
        SetName(&record, name);
        record.track_uuid = track.uuid;
        record.timestamp_ns = EventTimestamp(args...);
        WriteTrackEvent(Registry, category_index, record);
    }

    // Says what `track` is; desc's uuid must be the track's, as the SDK checks. Any thread.
    // Only the running recording gets it: the SDK also keeps it for recordings started later.
    static void SetTrackDescriptor(const Track& track, const protos::gen::TrackDescriptor& desc) {
        WriteTrackDescriptor(Registry, track.uuid, desc);
    }

    template <typename V>
    static void TraceCounter(size_t category_index, const CounterTrack& track, const V& value) {
        TraceCounterAt(category_index, track, EventTimestamp(), value);
    }

    template <typename T, typename V>
    static void TraceCounter(size_t category_index, const CounterTrack& track, const T& timestamp,
                             const V& value) {
        TraceCounterAt(category_index, track, EventTimestamp(timestamp), value);
    }

  private:
    template <typename V>
    static void TraceCounterAt(size_t category_index, const CounterTrack& track, uint64_t timestamp,
                               const V& value) {
        TrackEventRecord record;
        record.type = kTypeCounter;
        record.timestamp_ns = timestamp;
        record.counter_track = &track;
        SetCounterValue(&record, value);
        WriteTrackEvent(Registry, category_index, record);
    }
};

}  // namespace internal
}  // namespace perfetto
