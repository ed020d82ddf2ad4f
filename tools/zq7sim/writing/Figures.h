#pragma once

// How figures are written in zq7sim's outputs, one way each for the timeline, the capabilities
// table, the check lines and both SVGs.

#include <cstdint>
#include <cstdio>
#include <string>

namespace zq7tool {

// `v` with `decimals` digits after the point: fixed(12.25, 1) is "12.2" (printf's rounding).
inline std::string fixed(double v, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, v);
    return buffer;
}

// A coordinate or length in an SVG.
inline std::string svgNumber(double v) {
    return fixed(v, 1);
}

// A clock: "300 MHz", or "123456 Hz" when it is not whole megahertz.
inline std::string mhz(uint32_t hz) {
    if (hz % 1000000 == 0) return std::to_string(hz / 1000000) + " MHz";
    return std::to_string(hz) + " Hz";
}

// `s` left-aligned in a column `width` wide (a longer `s` as it is).
inline std::string pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace zq7tool
