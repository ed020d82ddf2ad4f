// Output files that never harm what their path names (see OutputFile.h).

#include "writing/OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zq7tool {
namespace {

// Links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinkHops = 40;

enum class Kind { Regular, New, Stream, Descriptor, StandardOutput };

std::string shown(const std::string& path) {
    return path == "-" ? kStandardOutputName : path;
}

std::string failure(const std::string& path, const char* what, int err) {
    return shown(path) + ": " + what + " (" + std::strerror(err) + ")";
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What `path` names, following symbolic links to the file that is to be written (`target`).
bool resolve(const std::string& path, std::string& target, Kind& kind, struct stat& st,
             std::string& error) {
    if (path == "-") {
        kind = Kind::StandardOutput;
        return true;
    }
    target = path;
    for (int hop = 0;; ++hop) {
        if (target.empty() || target.back() == '/') {
            error = failure(path, "cannot write", EISDIR);
            return false;
        }
        if (lstat(target.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = failure(path, "cannot write", errno);
                return false;
            }
            kind = Kind::New;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (target.rfind("/proc/", 0) == 0) {
            // A descriptor's link (/dev/stdout, /dev/fd/N): what it names ("pipe:[...]", or a
            // file a shell has already opened) is reached only through the link, and written
            // where the descriptor's file ends, as the shell's >> would.
            if (stat(path.c_str(), &st) != 0) {
                error = failure(path, "cannot write", errno);
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                error = failure(path, "cannot write", EISDIR);
                return false;
            }
            target = path;
            kind = Kind::Descriptor;
            return true;
        }
        if (hop == kMaxLinkHops) {
            error = failure(path, "cannot write", ELOOP);
            return false;
        }
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(target.c_str(), link.data(), link.size() - 1);
        if (n < 0) {
            error = failure(path, "cannot follow the link", errno);
            return false;
        }
        std::string next(link.data(), static_cast<size_t>(n));
        target = next.front() == '/' ? next : directoryOf(target) + "/" + next;
    }
    if (S_ISREG(st.st_mode)) {
        kind = Kind::Regular;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        kind = Kind::Stream;
    } else if (S_ISDIR(st.st_mode)) {
        error = failure(path, "cannot write", EISDIR);
        return false;
    } else {
        error = shown(path) +
                ": cannot write (not a file, FIFO or character device; an output is never "
                "written over a block device or socket)";
        return false;
    }
    return true;
}

mode_t currentUmask() {
    // Read once, before the run starts threads that create files.
    static const mode_t mask = [] {
        mode_t m = umask(077);
        umask(m);
        return m;
    }();
    return mask;
}

// The temporary files being written, for the handler of an interrupt (Ctrl-C, kill): a fixed
// table, as a signal handler may neither allocate nor lock. A slot's name is written before the
// slot is marked in use, and the mark is cleared before the name is written again. Only the main
// thread creates and removes outputs; the handler may run on any thread.
constexpr size_t kMaxTemporaries = 4;
struct TemporarySlot {
    std::atomic<bool> inUse{false};
    char name[PATH_MAX];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the marks");
TemporarySlot gTemporaries[kMaxTemporaries];

void remember(const std::string& temporary) {
    if (temporary.size() >= PATH_MAX) return;
    for (TemporarySlot& slot : gTemporaries) {
        if (slot.inUse.load()) continue;
        std::memcpy(slot.name, temporary.c_str(), temporary.size() + 1);
        slot.inUse.store(true);
        return;
    }
}

void forget(const std::string& temporary) {
    for (TemporarySlot& slot : gTemporaries) {
        if (slot.inUse.load() && temporary == slot.name) slot.inUse.store(false);
    }
}

void removeTemporary(const std::string& temporary) {
    unlink(temporary.c_str());
    forget(temporary);
}

extern "C" void removeTemporariesAndStop(int signal) {
    for (TemporarySlot& slot : gTemporaries) {
        if (slot.inUse.load()) unlink(slot.name);
    }
    // Stop as the signal would have stopped the program, so that its caller sees which one.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The signals removeTemporariesOnInterrupt() catches.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the interrupts back for its lifetime, on this thread: one that comes meanwhile is
// handled once it ends.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kInterrupts) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &mBefore);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &mBefore, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t mBefore;
};

// What a temporary name adds to the target's: "." before it, ".zq7sim-XXXXXX" after.
constexpr size_t kTemporaryExtra = 1 + 14;

// A temporary file beside `target`, so that the final rename stays on one file system. Its name
// is the target's, cut short where the two would pass the longest name a folder can hold.
int createTemporary(const std::string& path, const std::string& target, std::string& temporary,
                    std::string& error) {
    size_t slash = target.rfind('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() + kTemporaryExtra > NAME_MAX) base.resize(NAME_MAX - kTemporaryExtra);
    std::string pattern = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." +
                          base + ".zq7sim-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Created and recorded with no interrupt between: its handler removes what is recorded.
    InterruptsHeld held;
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failure(path, "cannot write here", errno);
        return -1;
    }
    temporary = name.data();
    remember(temporary);
    return fd;
}

bool standardOutputWritable(std::string& error) {
    int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        error = failure("-", "cannot write", EBADF);
        return false;
    }
    return true;
}

// The file an output would write: its device and inode when it exists (standard output's for
// "-"), else the place a new file would take, its folder's real path and its name. False when
// `path` cannot be an output at all (checkWritable() says why).
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string place;
};

bool outputIdentity(const std::string& path, FileIdentity& id) {
    std::string target, error;
    Kind kind;
    struct stat st;
    if (!resolve(path, target, kind, st, error)) return false;
    if (kind == Kind::StandardOutput && fstat(STDOUT_FILENO, &st) != 0) return false;
    if (kind == Kind::Descriptor && stat(path.c_str(), &st) != 0) return false;
    if (kind != Kind::New) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return true;
    }
    char* folder = realpath(directoryOf(target).c_str(), nullptr);
    if (folder == nullptr) return false;
    id.place = std::string(folder) + "/" + target.substr(target.rfind('/') + 1);
    std::free(folder);
    return true;
}

}  // namespace

bool writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool isStandardOutput(const std::string& path) {
    if (path == "-") return true;
    struct stat out, named;
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &named) == 0 &&
           out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

bool outputsCollide(const std::string& a, const std::string& b) {
    FileIdentity x, y;
    if (!outputIdentity(a, x) || !outputIdentity(b, y)) return false;
    if (x.exists != y.exists) return false;
    return x.exists ? x.device == y.device && x.inode == y.inode : x.place == y.place;
}

bool writesOverInput(const std::string& output, const std::string& input) {
    struct stat in;
    if (input == "-" || stat(input.c_str(), &in) != 0 || !S_ISREG(in.st_mode)) return false;
    FileIdentity out;
    return outputIdentity(output, out) && out.exists && out.device == in.st_dev &&
           out.inode == in.st_ino;
}

bool checkWritable(const std::string& path, std::string& error) {
    std::string target;
    Kind kind;
    struct stat st;
    if (!resolve(path, target, kind, st, error)) return false;
    switch (kind) {
        case Kind::StandardOutput:
            return standardOutputWritable(error);
        case Kind::Stream:
        case Kind::Descriptor:
            if (access(target.c_str(), W_OK) != 0) {
                error = failure(path, "cannot write", errno);
                return false;
            }
            return true;
        case Kind::Regular:
        case Kind::New: {
            // The one sure test of a directory is to create a file in it.
            std::string temporary;
            int fd = createTemporary(path, target, temporary, error);
            if (fd < 0) return false;
            close(fd);
            removeTemporary(temporary);
            return true;
        }
    }
    return false;
}

bool writeFileWhole(const std::string& path, const std::string& content, std::string& error) {
    StreamedFile file;
    return file.open(path, error) && file.write(content, error) && file.commit(error);
}

bool StreamedFile::open(const std::string& path, std::string& error) {
    discard();
    Kind kind;
    struct stat st;
    std::string target;
    if (!resolve(path, target, kind, st, error)) return false;
    mPath = path;
    mTarget = target;
    switch (kind) {
        case Kind::StandardOutput:
            if (!standardOutputWritable(error)) return false;
            mFd = STDOUT_FILENO;
            mStream = true;
            mOwnsFd = false;
            return true;
        case Kind::Stream:
        case Kind::Descriptor:
            mFd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY |
                                                 (kind == Kind::Descriptor ? O_APPEND : 0));
            if (mFd < 0) {
                error = failure(path, "cannot write", errno);
                return false;
            }
            mStream = true;
            mOwnsFd = true;
            return true;
        case Kind::Regular:
        case Kind::New:
            mFd = createTemporary(path, target, mTemporary, error);
            if (mFd < 0) return false;
            mStream = false;
            mOwnsFd = true;
            if (kind == Kind::Regular) {
                // Best effort: only root may give a file to another owner; ours then.
                if (fchown(mFd, st.st_uid, st.st_gid) != 0) errno = 0;
            }
            // A file that would not get its mode is not written: it would replace the old one
            // with mkstemp's 0600.
            if (fchmod(mFd, kind == Kind::Regular ? st.st_mode & 07777 : 0666 & ~currentUmask()) !=
                0) {
                error = failure(path, "cannot set the file's mode", errno);
                discard();
                return false;
            }
            return true;
    }
    return false;
}

bool StreamedFile::write(const std::string& data, std::string& error) {
    if (mFd < 0) {
        error = shown(mPath) + ": cannot write (not open)";
        return false;
    }
    if (!writeAll(mFd, data.data(), data.size())) {
        error = failure(mPath, "cannot write", errno);
        discard();
        return false;
    }
    return true;
}

bool StreamedFile::commit(std::string& error) {
    if (mFd < 0) {
        error = shown(mPath) + ": cannot write (not open)";
        return false;
    }
    const int fd = mFd;
    mFd = -1;
    if (mStream) {
        if (mOwnsFd && close(fd) != 0) {
            error = failure(mPath, "cannot write", errno);
            return false;
        }
        return true;
    }
    // The line says errno of the step that failed; the temporary file goes with it.
    auto failed = [&](const char* what, int stillOpen = -1) {
        error = failure(mPath, what, errno);
        if (stillOpen >= 0) close(stillOpen);
        removeTemporary(mTemporary);
        return false;
    };
    if (fsync(fd) != 0) return failed("cannot write", fd);
    if (close(fd) != 0) return failed("cannot write");
    if (rename(mTemporary.c_str(), mTarget.c_str()) != 0) {
        return failed("cannot put the file in place");
    }
    forget(mTemporary);
    // The rename itself survives a crash only once the directory is on disk too.
    int dir = ::open(directoryOf(mTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void StreamedFile::discard() {
    if (mFd < 0) return;
    if (mOwnsFd) close(mFd);
    mFd = -1;
    if (!mStream) removeTemporary(mTemporary);
}

namespace {
constexpr size_t kBlockBytes = 64 * 1024;
}  // namespace

StreamedFileBuffer::StreamedFileBuffer(StreamedFile& file) : mFile(file) {
    mBlock.reserve(kBlockBytes);
}

StreamedFileBuffer::int_type StreamedFileBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
}

std::streamsize StreamedFileBuffer::xsputn(const char* data, std::streamsize size) {
    // Taken whole after a failure too: the stream stays good, finish() tells.
    if (mError.empty()) {
        mBlock.append(data, static_cast<size_t>(size));
        if (mBlock.size() >= kBlockBytes) flush();
    }
    return size;
}

int StreamedFileBuffer::sync() {
    flush();
    return mError.empty() ? 0 : -1;
}

void StreamedFileBuffer::flush() {
    if (!mError.empty() || mBlock.empty()) return;
    if (!mFile.write(mBlock, mError) && mError.empty()) mError = "cannot write";
    mBlock.clear();
}

bool StreamedFileBuffer::finish(std::string& error) {
    flush();
    if (mError.empty()) return true;
    error = mError;
    return false;
}

void removeTemporariesOnInterrupt() {
    for (int signal : kInterrupts) {
        struct sigaction old;
        // A signal ignored by whoever started the program (nohup, a background job) stays so.
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporariesAndStop;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void guardStandardDescriptors() {
    // Placeholders opened the wrong way round: a read from 0 or a write to 1 or 2 fails.
    const int modes[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int placeholder = ::open("/dev/null", modes[fd] | O_CLOEXEC);
        if (placeholder >= 0 && placeholder != fd) {
            dup2(placeholder, fd);
            close(placeholder);
        }
    }
}

}  // namespace zq7tool
