#pragma once

// Output files are written whole or not at all: the content goes to a temporary file beside the
// target, which is renamed over it only once everything is written.

#include <string>

namespace zq7tool {

// Whether a file could be created beside `path` (the directory exists and is writable, `path`
// is not a directory). Leaves nothing behind.
bool checkWritable(const std::string& path, std::string& error);

bool writeFileWhole(const std::string& path, const std::string& content, std::string& error);

}  // namespace zq7tool
