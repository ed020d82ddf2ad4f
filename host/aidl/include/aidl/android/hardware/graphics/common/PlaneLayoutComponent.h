#pragma once

// Host stand-in for the graphics common AIDL record PlaneLayoutComponent: data only.

#include <cstdint>

#include <aidl/android/hardware/graphics/common/ExtendableType.h>

namespace aidl::android::hardware::graphics::common {

struct PlaneLayoutComponent {
    ExtendableType type;
    int64_t offsetInBits = 0;
    int64_t sizeInBits = 0;
};

}  // namespace aidl::android::hardware::graphics::common
