// Storage of the "vpu" category.

#include "trace/ZQ7TraceCategories.h"

PERFETTO_TRACK_EVENT_STATIC_STORAGE();
