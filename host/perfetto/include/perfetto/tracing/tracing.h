#pragma once

// Process-wide set-up of tracing.
//
//   perfetto::TracingInitArgs args;
//   args.backends = perfetto::kSystemBackend;
//   perfetto::Tracing::Initialize(args);
//   perfetto::TrackEvent::Register();
//
// Any thread may call these. The first Initialize() sets tracing up; later calls leave it as it
// is, so every user in a process shares one connection.

#include <cstdint>

#include "perfetto/base/export.h"
#include "perfetto/tracing/backend_type.h"

namespace perfetto {

struct TracingInitArgs {
    // A mask of BackendType values.
    uint32_t backends = 0;
    // Size hint of the buffer shared with the tracing service; 0 is the default.
    uint32_t shmem_size_hint_kb = 0;
    uint32_t shmem_page_size_hint_kb = 0;
};

class PERFETTO_EXPORT_COMPONENT Tracing {
  public:
    static void Initialize(const TracingInitArgs& args);
    static bool IsInitialized();

    Tracing() = delete;
};

}  // namespace perfetto
