#pragma once

// The library drives a single VPU: every call into the driver passes this core index.

#include <cstdint>

namespace zq7 {

constexpr uint32_t kCoreIdx = 0;

}  // namespace zq7
