#pragma once

// Marks the library's external interface. The library is built with hidden default visibility, so
// only what carries this mark (and matches libzq7_utils.map) is visible to the HAL.
#define ZQ7_EXPORT __attribute__((visibility("default")))
