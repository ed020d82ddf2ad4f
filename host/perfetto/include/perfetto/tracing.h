#pragma once

#include "perfetto/base/time.h"
#include "perfetto/tracing/backend_type.h"
#include "perfetto/tracing/string_helpers.h"
#include "perfetto/tracing/tracing.h"
#include "perfetto/tracing/track.h"
#include "perfetto/tracing/track_event.h"
#include "protos/perfetto/trace/track_event/track_descriptor.gen.h"
