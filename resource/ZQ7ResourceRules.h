#pragma once

// The manager's fixed limits and the tests against them, in one place: the library applies them
// here, and its record of a refusal (ZQ7AdmissionRecord) says which one refused. The values are
// public (ZQ7ResourceLimits) for clients that quote them. Tests keep their own figures.

#include <cstdint>

#include "ZQ7ResourceManager.h"

namespace zq7rm {

// Registration: instances in all, and secure ones among them.
constexpr uint32_t kMaxRegistered = ZQ7ResourceLimits::kMaxRegistered;
constexpr uint32_t kMaxSecure = ZQ7ResourceLimits::kMaxSecure;

// Admission: 4096 x 2160 x 120 pixels per second, and the VPU's internal memory.
constexpr uint64_t kMaxPixelRate = ZQ7ResourceLimits::kMaxPixelRate;
constexpr uint32_t kMaxInternalMemory = ZQ7ResourceLimits::kMaxInternalMemory;

// The limit that refuses one more instance, from the counts registered before it: NONE,
// REGISTERED_COUNT or SECURE_COUNT. The total is tested first.
constexpr ZQ7AdmissionLimit registrationLimit(uint32_t total, uint32_t secure, bool isSecure) {
    if (total >= kMaxRegistered) return ZQ7AdmissionLimit::REGISTERED_COUNT;
    if (isSecure && secure >= kMaxSecure) return ZQ7AdmissionLimit::SECURE_COUNT;
    return ZQ7AdmissionLimit::NONE;
}

// The limit that the live resources' sums exceed: NONE, PIXEL_RATE or INTERNAL_MEMORY. The pixel
// rate is tested first.
constexpr ZQ7AdmissionLimit admissionLimit(uint64_t pixelRate, uint32_t internalMemory) {
    if (pixelRate > kMaxPixelRate) return ZQ7AdmissionLimit::PIXEL_RATE;
    if (internalMemory > kMaxInternalMemory) return ZQ7AdmissionLimit::INTERNAL_MEMORY;
    return ZQ7AdmissionLimit::NONE;
}

}  // namespace zq7rm
