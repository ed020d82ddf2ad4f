#pragma once

#include <cstdint>

namespace perfetto {

// Where the process sends its trace data. On this host every backend is served by the
// in-process recorder (perfetto_host/recorder.h) that stands in for the tracing service.
enum BackendType : uint32_t {
    kUnspecifiedBackend = 0,
    kInProcessBackend = 1 << 0,
    kSystemBackend = 1 << 1,
    kCustomBackend = 1 << 2,
};

}  // namespace perfetto
