#pragma once

// Track events: categories and the macros that write slices, instants and counters.
//
// In a header, list the categories:
//
//   PERFETTO_DEFINE_CATEGORIES(
//       perfetto::Category("vpu").SetDescription("vpu firmware stats"));
//
// In one source file, give them storage:
//
//   PERFETTO_TRACK_EVENT_STATIC_STORAGE();
//
// Then, after Tracing::Initialize() and perfetto::TrackEvent::Register():
//
//   TRACE_EVENT_BEGIN("vpu", perfetto::DynamicString{name}, timestampNs);
//   TRACE_EVENT_END("vpu", timestampNs);
//   TRACE_EVENT_INSTANT("vpu", perfetto::DynamicString{name}, timestampNs);
//   TRACE_COUNTER("vpu", perfetto::CounterTrack("clock"), timestampNs, value);
//
// Slices and instants land on the writing thread's own track; a slice end closes the innermost
// open slice of that track. Timestamps are optional uint64_t CLOCK_BOOTTIME nanoseconds (now
// when left out). A category that no running recording enables costs one relaxed load and a
// branch; its arguments are not evaluated.
//
// Categories live in perfetto::perfetto_track_event, the SDK's default, unless
// PERFETTO_TRACK_EVENT_NAMESPACE names another before this header. A program that links a library
// which uses the default (for instance libzq7_utils) must put its own categories in another one,
// since the library exports `perfetto::perfetto_track_event::internal::kCategories` and friends:
//
//   #define PERFETTO_TRACK_EVENT_NAMESPACE mytool
//   #include <perfetto.h>
//   PERFETTO_DEFINE_CATEGORIES(perfetto::Category("mytool"));

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "perfetto/base/export.h"
#include "perfetto/tracing/internal/track_event_data_source.h"
#include "perfetto/tracing/string_helpers.h"
#include "perfetto/tracing/track.h"
#include "perfetto/tracing/track_event_category_registry.h"

#ifndef PERFETTO_TRACK_EVENT_NAMESPACE
#define PERFETTO_TRACK_EVENT_NAMESPACE perfetto_track_event
#endif

// The category table, registry and state are data of the component that defines them, visible
// to whoever loads it.
#define PERFETTO_INTERNAL_CATEGORY_DATA __attribute__((visibility("default")))

// Categories of `ns` go into ns::PERFETTO_TRACK_EVENT_NAMESPACE, with ns::TrackEvent naming
// their data source, as in the SDK.
#define PERFETTO_DEFINE_CATEGORIES_IN_NAMESPACE(ns, ...)                                          \
    namespace ns {                                                                                \
    namespace PERFETTO_TRACK_EVENT_NAMESPACE {                                                    \
    namespace internal {                                                                          \
    PERFETTO_INTERNAL_CATEGORY_DATA inline constexpr ::perfetto::Category kCategories[] = {       \
            __VA_ARGS__};                                                                         \
    constexpr size_t kCategoryCount = sizeof(kCategories) / sizeof(kCategories[0]);               \
    PERFETTO_INTERNAL_CATEGORY_DATA extern std::atomic<uint8_t>                                   \
            g_category_state_storage[kCategoryCount];                                             \
    extern std::atomic<uint8_t> g_track_event_state;                                              \
    constexpr ::perfetto::internal::TrackEventCategoryRegistry kConstExprCategoryRegistry(        \
            kCategoryCount, &kCategories[0], nullptr, nullptr);                                   \
    PERFETTO_INTERNAL_CATEGORY_DATA extern const ::perfetto::internal::TrackEventCategoryRegistry \
            kCategoryRegistry;                                                                    \
    static_assert(kConstExprCategoryRegistry.ValidateCategories(),                                \
                  "Invalid category names found");                                                \
    }                                                                                             \
    struct TrackEvent                                                                             \
        : public ::perfetto::internal::TrackEventDataSource<TrackEvent,                           \
                                                            &internal::kCategoryRegistry> {       \
        /* True while a recording runs, whatever categories it enables. Any thread. */            \
        static bool IsEnabled() {                                                                 \
            return internal::g_track_event_state.load(std::memory_order_relaxed) != 0;            \
        }                                                                                         \
    };                                                                                            \
    }                                                                                             \
    using PERFETTO_TRACK_EVENT_NAMESPACE::TrackEvent;                                             \
    }                                                                                             \
    static_assert(true, "")

// Makes the categories of `ns` the ones the trace macros of this file use.
#define PERFETTO_USE_CATEGORIES_FROM_NAMESPACE(ns)                                    \
    namespace PERFETTO_TRACK_EVENT_NAMESPACE {                                        \
    using ::ns::PERFETTO_TRACK_EVENT_NAMESPACE::TrackEvent;                           \
    namespace internal {                                                              \
    using ::ns::PERFETTO_TRACK_EVENT_NAMESPACE::internal::kConstExprCategoryRegistry; \
    using ::ns::PERFETTO_TRACK_EVENT_NAMESPACE::internal::kCategoryRegistry;          \
    using ::ns::PERFETTO_TRACK_EVENT_NAMESPACE::internal::g_category_state_storage;   \
    }                                                                                 \
    }                                                                                 \
    static_assert(true, "")

// The same for one block scope.
#define PERFETTO_USE_CATEGORIES_FROM_NAMESPACE_SCOPED(ns) \
    namespace PERFETTO_TRACK_EVENT_NAMESPACE = ns::PERFETTO_TRACK_EVENT_NAMESPACE

#define PERFETTO_TRACK_EVENT_STATIC_STORAGE_IN_NAMESPACE(ns)                                      \
    namespace ns {                                                                                \
    namespace PERFETTO_TRACK_EVENT_NAMESPACE {                                                    \
    namespace internal {                                                                          \
    std::atomic<uint8_t> g_category_state_storage[kCategoryCount];                                \
    std::atomic<uint8_t> g_track_event_state{0};                                                  \
    const ::perfetto::internal::TrackEventCategoryRegistry kCategoryRegistry(                     \
            kCategoryCount, &kCategories[0], &g_category_state_storage[0], &g_track_event_state); \
    }                                                                                             \
    }                                                                                             \
    }                                                                                             \
    static_assert(true, "")

// The program's default categories, in perfetto::PERFETTO_TRACK_EVENT_NAMESPACE.
#define PERFETTO_DEFINE_CATEGORIES(...)                             \
    PERFETTO_DEFINE_CATEGORIES_IN_NAMESPACE(perfetto, __VA_ARGS__); \
    PERFETTO_USE_CATEGORIES_FROM_NAMESPACE(perfetto)

#define PERFETTO_TRACK_EVENT_STATIC_STORAGE() \
    PERFETTO_TRACK_EVENT_STATIC_STORAGE_IN_NAMESPACE(perfetto)

// The category is looked up at build time; an undefined one does not compile.
#define PERFETTO_INTERNAL_TRACK_EVENT_CALL(category, method, ...)                                \
    do {                                                                                         \
        constexpr size_t perfetto_internal_category_index =                                      \
                PERFETTO_TRACK_EVENT_NAMESPACE::internal::kConstExprCategoryRegistry.Find(       \
                        category);                                                               \
        static_assert(                                                                           \
                perfetto_internal_category_index != ::perfetto::internal::kInvalidCategoryIndex, \
                "category not defined with PERFETTO_DEFINE_CATEGORIES");                         \
        if (PERFETTO_UNLIKELY(PERFETTO_TRACK_EVENT_NAMESPACE::internal::g_category_state_storage \
                                      [perfetto_internal_category_index]                         \
                                              .load(std::memory_order_relaxed) != 0)) {          \
            PERFETTO_TRACK_EVENT_NAMESPACE::TrackEvent::method(perfetto_internal_category_index, \
                                                               __VA_ARGS__);                     \
        }                                                                                        \
    } while (false)

#define TRACE_EVENT_BEGIN(category, name, ...)                     \
    PERFETTO_INTERNAL_TRACK_EVENT_CALL(category, TraceForCategory, \
                                       ::perfetto::internal::kTypeSliceBegin, name, ##__VA_ARGS__)

#define TRACE_EVENT_END(category, ...)                                      \
    PERFETTO_INTERNAL_TRACK_EVENT_CALL(category, TraceForCategory,          \
                                       ::perfetto::internal::kTypeSliceEnd, \
                                       ::perfetto::internal::NoName{}, ##__VA_ARGS__)

#define TRACE_EVENT_INSTANT(category, name, ...)                   \
    PERFETTO_INTERNAL_TRACK_EVENT_CALL(category, TraceForCategory, \
                                       ::perfetto::internal::kTypeInstant, name, ##__VA_ARGS__)

// TRACE_COUNTER(category, track, value) or TRACE_COUNTER(category, track, timestamp, value).
#define TRACE_COUNTER(category, track, ...) \
    PERFETTO_INTERNAL_TRACK_EVENT_CALL(category, TraceCounter, track, __VA_ARGS__)
