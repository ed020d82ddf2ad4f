// Whole-or-nothing output files.

#include "writing/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zq7tool {
namespace {

// A temporary file in the target's directory, so that the final rename stays on one file system.
int createTemporary(const std::string& path, std::string& temporary, std::string& error) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        error = path + ": names a directory, not a file";
        return -1;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": is a directory";
        return -1;
    }
    std::string pattern = (slash == std::string::npos ? "" : dir) + "." + base + ".zq7sim-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = path + ": cannot write here (" + std::strerror(errno) + ")";
        return -1;
    }
    temporary = name.data();
    return fd;
}

}  // namespace

bool checkWritable(const std::string& path, std::string& error) {
    std::string temporary;
    int fd = createTemporary(path, temporary, error);
    if (fd < 0) return false;
    close(fd);
    unlink(temporary.c_str());
    return true;
}

bool writeFileWhole(const std::string& path, const std::string& content, std::string& error) {
    std::string temporary;
    int fd = createTemporary(path, temporary, error);
    if (fd < 0) return false;
    fchmod(fd, 0644);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = path + ": write failed (" + std::strerror(errno) + ")";
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": cannot finish writing (" + std::strerror(errno) + ")";
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool StreamedFile::open(const std::string& path, std::string& error) {
    discard();
    mFd = createTemporary(path, mTemporary, error);
    if (mFd < 0) return false;
    fchmod(mFd, 0644);
    mPath = path;
    return true;
}

bool StreamedFile::commit(std::string& error) {
    if (mFd < 0) {
        error = mPath + ": not open";
        return false;
    }
    const int fd = mFd;
    mFd = -1;
    if (close(fd) != 0 || rename(mTemporary.c_str(), mPath.c_str()) != 0) {
        error = mPath + ": cannot finish writing (" + std::strerror(errno) + ")";
        unlink(mTemporary.c_str());
        return false;
    }
    return true;
}

void StreamedFile::discard() {
    if (mFd < 0) return;
    close(mFd);
    mFd = -1;
    unlink(mTemporary.c_str());
}

}  // namespace zq7tool
