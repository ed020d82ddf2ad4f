#pragma once

// Output files are written whole or not at all: the content goes to a temporary file beside the
// target, which is renamed over it only once everything is written.

#include <string>

namespace zq7tool {

// Whether a file could be created beside `path` (the directory exists and is writable, `path`
// is not a directory). Leaves nothing behind.
bool checkWritable(const std::string& path, std::string& error);

bool writeFileWhole(const std::string& path, const std::string& content, std::string& error);

// A file written as it goes, through its descriptor, by whoever holds it; it takes the place of
// `path` only on commit(). Destroying it uncommitted removes what was written.
class StreamedFile {
  public:
    StreamedFile() = default;
    ~StreamedFile() { discard(); }
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Creates the temporary file beside `path`; false with `error` if it cannot.
    bool open(const std::string& path, std::string& error);
    int fd() const { return mFd; }
    // Closes the file and renames it over `path`; false with `error` (and nothing left) if not.
    bool commit(std::string& error);
    void discard();

  private:
    std::string mPath;
    std::string mTemporary;
    int mFd = -1;
};

}  // namespace zq7tool
