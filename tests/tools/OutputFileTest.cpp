// zq7sim's output files in this process: the longest names, a mode that cannot be set, and an
// interrupt at any moment of writing. (The command-line cases are in CommandLineTest.cpp.)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "writing/OutputFile.h"

namespace {

// fchmod() fails with this errno while it is not 0 (a file system without modes, a sandbox).
std::atomic<int> gFchmodError{0};

}  // namespace

// Takes the place of the C library's for this test program, zq7sim's output code included.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (int error = gFchmodError.load()) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

namespace {

using simtest::readFile;
using simtest::TempDir;
using zq7tool::StreamedFile;
using zq7tool::writeFileWhole;

TEST(OutputFile, namesUpToTheLongestAFolderHoldsAreWritten) {
    struct Case {
        size_t length;
        bool written;
    } cases[] = {{1, true},   {240, true},      {241, true},
                 {254, true}, {NAME_MAX, true}, {NAME_MAX + 1, false}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string name(c.length, 'n');
        const std::string path = dir.file(name);
        std::string error;
        // Once new, once over an old file of that name.
        for (const char* content : {"first", "second"}) {
            EXPECT_EQ(writeFileWhole(path, content, error), c.written) << c.length << ": " << error;
            if (!c.written) {
                EXPECT_NE(error.find("(File name too long)"), std::string::npos) << error;
                continue;
            }
            EXPECT_EQ(readFile(path), content) << c.length;
            EXPECT_EQ(dir.list(), std::vector<std::string>{name}) << c.length << ": only the file";
        }
        if (!c.written) {
            EXPECT_TRUE(dir.list().empty()) << c.length;
        }
    }
}

TEST(OutputFile, aModeThatCannotBeSetFailsTheWriteAndLeavesTheOldFile) {
    TempDir dir;
    const std::string old = dir.write("old.svg", "old");
    chmod(old.c_str(), 0640);
    const std::string fresh = dir.file("new.svg");
    gFchmodError = EPERM;
    for (const std::string& path : {old, fresh}) {
        std::string error;
        EXPECT_FALSE(writeFileWhole(path, "new", error)) << path;
        EXPECT_EQ(error, path + ": cannot set the file's mode (Operation not permitted)");
        StreamedFile streamed;
        EXPECT_FALSE(streamed.open(path, error)) << path;
    }
    gFchmodError = 0;
    EXPECT_EQ(readFile(old), "old");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"old.svg"}) << "no temporary file, no new one";
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An interrupt that lands anywhere in creating, writing, committing or discarding outputs
// leaves only the outputs that were put in place: never a temporary file. A child writes in a
// loop until it is stopped a little later each time.
TEST(OutputFile, anInterruptAtAnyMomentLeavesNoTemporaryFile) {
    for (int round = 0; round < 300; ++round) {
        TempDir dir;
        const std::string path = dir.file("out.json");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            zq7tool::removeTemporariesOnInterrupt();
            std::string error;
            for (;;) {
                StreamedFile file;
                if (!file.open(path, error) || !file.write("{}", error)) _exit(3);
                if (!zq7tool::checkWritable(path, error)) _exit(3);
                // Every other one put in place, the others discarded.
                static bool keep = false;
                keep = !keep;
                if (keep && !file.commit(error)) _exit(3);
            }
        }
        usleep(static_cast<useconds_t>(round * 7 % 1500));
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
                << "round " << round << ": status " << status;
        for (const std::string& name : dir.list()) {
            EXPECT_EQ(name, "out.json") << "round " << round;
        }
    }
}

}  // namespace
