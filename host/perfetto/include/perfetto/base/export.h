#pragma once

// Marks what the host tracing library exports; it is built with hidden default visibility.
#define PERFETTO_EXPORT_COMPONENT __attribute__((visibility("default")))

#define PERFETTO_LIKELY(x) __builtin_expect(!!(x), 1)
#define PERFETTO_UNLIKELY(x) __builtin_expect(!!(x), 0)
