// Reading an input whole: a file, a device or standard input, never more than the readers'
// size limit (see CheckedJson.h), with the reason when it cannot be read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "model/Printable.h"
#include "reading/CheckedJson.h"

namespace zq7tool {
namespace checkedjson {

bool readWholeFile(const std::string& path, const char* what, std::string& content,
                   std::string& error) {
    const bool standardInput = path == "-";
    const std::string shown = inputName(path);
    auto failedTo = [&](const char* verb, int err) {
        error = printable(shown + ": cannot " + verb + " the " + what + " (" + std::strerror(err) +
                          ")");
        return false;
    };
    auto failed = [&](int err) { return failedTo("read", err); };
    int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failedTo("open", errno);
    struct Closer {
        int fd;
        bool owned;
        ~Closer() {
            if (owned) close(fd);
        }
    } closer{fd, !standardInput};
    struct stat st;
    if (fstat(fd, &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) return failedTo("open", EISDIR);
    // One byte past the limit tells a file at the limit from a larger one.
    std::string text;
    size_t reserve = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    text.reserve(std::min(reserve, kMaxInputBytes) + 1);
    char buffer[65536];
    while (text.size() <= kMaxInputBytes) {
        size_t want = std::min(sizeof(buffer), kMaxInputBytes + 1 - text.size());
        ssize_t n = read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (!withinInputLimit(text.size(), shown + ": the " + what + " is", error)) return false;
    content = std::move(text);
    return true;
}

std::string inputName(const std::string& path) {
    return path == "-" ? kStandardInputName : path;
}

bool withinInputLimit(size_t size, const std::string& subject, std::string& error) {
    if (size <= kMaxInputBytes) return true;
    error = printable(subject + " larger than " + std::to_string(kMaxInputBytes) +
                      " bytes, the limit");
    return false;
}

}  // namespace checkedjson
}  // namespace zq7tool
