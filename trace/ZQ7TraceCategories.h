#pragma once

// The library's one track-event category. Defined in the SDK's default namespace; the library
// exports its table, registry and state.

#include <perfetto.h>

PERFETTO_DEFINE_CATEGORIES(perfetto::Category("vpu").SetDescription("vpu firmware stats"));
