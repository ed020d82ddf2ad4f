#pragma once

// Host stand-in for the graphics common AIDL record ExtendableType (NDK backend): data only.

#include <cstdint>
#include <string>

namespace aidl::android::hardware::graphics::common {

struct ExtendableType {
    std::string name;
    int64_t value = 0;
};

}  // namespace aidl::android::hardware::graphics::common
