#pragma once

// The one way the library includes Perfetto. A device's client library exports
// <perfetto/tracing.h> (as does the host layer); the amalgamated SDK is one <perfetto.h>.

#if __has_include(<perfetto/tracing.h>)
#include <perfetto/base/time.h>
#include <perfetto/tracing.h>
#else
#include <perfetto.h>
#endif
