// Storage of the "vpu" category.

#include "trace/ZQ7TraceCategories.h"

#pragma GCC visibility push(default)
PERFETTO_TRACK_EVENT_STATIC_STORAGE();
#pragma GCC visibility pop
