#pragma once

// zq7sim's exit statuses, each with its one error line on stderr ("zq7sim: error: ..."):
// 2 for bad input or usage, 1 for an output that could not be written whole.

#include <cstdio>
#include <string>

#include "writing/OutputFile.h"

namespace zq7tool {

inline int badInput(const std::string& message) {
    std::fprintf(stderr, "zq7sim: error: %s\n", message.c_str());
    return 2;
}

inline int badOutput(const std::string& message) {
    std::fprintf(stderr, "zq7sim: error: %s\n", message.c_str());
    return 1;
}

// 0, or 1 with the error line when standard output does not take all of `text`.
inline int writeStandardOutput(const std::string& text) {
    std::string error;
    return writeFileWhole("-", text, error) ? 0 : badOutput(error);
}

}  // namespace zq7tool
