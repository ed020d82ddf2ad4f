#pragma once

// The tracing SDK subset available on this host: tracing set-up, track-event categories and the
// TRACE_EVENT_BEGIN / TRACE_EVENT_END / TRACE_EVENT_INSTANT / TRACE_COUNTER macros, with the
// SDK's public names. In place of the platform's tracing service an in-process recorder takes
// the events; perfetto_host/recorder.h starts and stops it.

#include "perfetto/tracing.h"
