#pragma once

// The library's one track-event category. Defined in the SDK's default namespace
// (perfetto::perfetto_track_event); the library exports its table, registry and state.

#include "trace/ZQ7Perfetto.h"

// Default visibility, whatever the SDK's own attributes: libzq7_utils.map lets these out, and
// nothing else of the SDK's inline code.
#pragma GCC visibility push(default)
PERFETTO_DEFINE_CATEGORIES(perfetto::Category("vpu").SetDescription("vpu firmware stats"));
#pragma GCC visibility pop
