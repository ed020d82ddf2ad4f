#pragma once

// The manager's fixed limits, in one place: the library applies them and zq7sim quotes them
// when it says why something was refused. Tests keep their own figures.

#include <cstdint>

namespace zq7rm {

// Registration: instances in all, and secure ones among them.
constexpr uint32_t kMaxRegistered = 32;
constexpr uint32_t kMaxSecure = 4;

// Admission: 4096 x 2160 x 120 pixels per second, and the VPU's internal memory.
constexpr uint64_t kMaxPixelRate = 1061683200;
constexpr uint32_t kMaxInternalMemory = 905744;

}  // namespace zq7rm
