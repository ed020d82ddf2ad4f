#pragma once

// zq7sim's exit statuses, each with its one error line on stderr ("zq7sim: error: ..."):
// 2 for bad input or usage, 1 for an output that could not be written whole.

#include <cstdio>
#include <string>

#include "writing/OutputFile.h"

namespace zq7tool {

// Writes the error line and gives `status` back.
inline int failWith(int status, const std::string& message) {
    std::fprintf(stderr, "zq7sim: error: %s\n", message.c_str());
    return status;
}

inline int badInput(const std::string& message) {
    return failWith(2, message);
}

inline int badOutput(const std::string& message) {
    return failWith(1, message);
}

// 0, or 1 with the error line when `path` ("-": standard output) does not take all of `text`.
inline int writeOutput(const std::string& path, const std::string& text) {
    std::string error;
    return writeFileWhole(path, text, error) ? 0 : badOutput(error);
}

inline int writeStandardOutput(const std::string& text) {
    return writeOutput("-", text);
}

}  // namespace zq7tool
