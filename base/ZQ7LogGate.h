#pragma once

// Every log line of the library goes to the platform log under its unit's tag, gated by the
// logging library's process-wide level gMinLogSev, which is read anew at each line:
//
//   error    ANDROID_LOG_ERROR  always
//   warning  ANDROID_LOG_WARN   gMinLogSev >= 1
//   info     ANDROID_LOG_INFO   gMinLogSev >= 2
//   debug    ANDROID_LOG_DEBUG  gMinLogSev >= 3 for the two "skip ... due to no active vpu" lines,
//                               gMinLogSev >= 4 for every other debug line

#include <android/log.h>

#include "zq7_log.h"

#define ZQ7_LOG_GATED(minSev, prio, tag, ...)                \
    do {                                                     \
        if (gMinLogSev >= (minSev)) {                        \
            __android_log_print((prio), (tag), __VA_ARGS__); \
        }                                                    \
    } while (0)

#define ZQ7_LOGE(tag, ...) __android_log_print(ANDROID_LOG_ERROR, (tag), __VA_ARGS__)
#define ZQ7_LOGW(tag, ...) ZQ7_LOG_GATED(1u, ANDROID_LOG_WARN, tag, __VA_ARGS__)
#define ZQ7_LOGI(tag, ...) ZQ7_LOG_GATED(2u, ANDROID_LOG_INFO, tag, __VA_ARGS__)
// Debug lines that must show up one level earlier than the rest.
#define ZQ7_LOGD_EARLY(tag, ...) ZQ7_LOG_GATED(3u, ANDROID_LOG_DEBUG, tag, __VA_ARGS__)
#define ZQ7_LOGD(tag, ...) ZQ7_LOG_GATED(4u, ANDROID_LOG_DEBUG, tag, __VA_ARGS__)
