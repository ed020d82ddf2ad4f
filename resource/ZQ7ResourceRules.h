#pragma once

// The manager's fixed limits and the tests against them, in one place: the library applies them
// and zq7sim quotes them when it says why something was refused. Tests keep their own figures.

#include <cstdint>

namespace zq7rm {

// Registration: instances in all, and secure ones among them.
constexpr uint32_t kMaxRegistered = 32;
constexpr uint32_t kMaxSecure = 4;

// Admission: 4096 x 2160 x 120 pixels per second, and the VPU's internal memory.
constexpr uint64_t kMaxPixelRate = 1061683200;
constexpr uint32_t kMaxInternalMemory = 905744;

// The limit that refuses one more instance, from the counts registered before it.
enum class RegistrationLimit { NONE, TOTAL, SECURE };
constexpr RegistrationLimit registrationLimit(uint32_t total, uint32_t secure, bool isSecure) {
    if (total >= kMaxRegistered) return RegistrationLimit::TOTAL;
    if (isSecure && secure >= kMaxSecure) return RegistrationLimit::SECURE;
    return RegistrationLimit::NONE;
}

// The limit that the live resources' sums exceed; the pixel rate is tested first.
enum class AdmissionLimit { NONE, PIXEL_RATE, INTERNAL_MEMORY };
constexpr AdmissionLimit admissionLimit(uint64_t pixelRate, uint32_t internalMemory) {
    if (pixelRate > kMaxPixelRate) return AdmissionLimit::PIXEL_RATE;
    if (internalMemory > kMaxInternalMemory) return AdmissionLimit::INTERNAL_MEMORY;
    return AdmissionLimit::NONE;
}

}  // namespace zq7rm
