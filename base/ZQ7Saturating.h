#pragma once

// Unsigned sums that stop at the type's maximum instead of wrapping, for limits that an
// overflowing sum must not slip under.

#include <limits>
#include <type_traits>

namespace zq7 {

template <typename T>
T saturatingAdd(T a, T b) {
    static_assert(std::is_unsigned<T>::value, "saturation is defined for unsigned sums");
    return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

}  // namespace zq7
