// zq7sim's output files in this process: the longest names, a mode that cannot be set, an
// interrupt at any moment of writing, and the text and JSON written as the run goes. (The
// command-line cases are in CommandLineTest.cpp.)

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
#include <sstream>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "playing/Player.h"
#include "reading/ScenarioParser.h"
#include "writing/OutputFile.h"
#include "writing/Outputs.h"

namespace {

// ThreadSanitizer defers a signal that arrives while the program runs its own code and hands it
// to the handler at a later call into the runtime, even one made while the program holds that
// signal back: the hold around creating a temporary file cannot work under it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsDeferred = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSignalsDeferred = true;
#else
constexpr bool kSignalsDeferred = false;
#endif
#else
constexpr bool kSignalsDeferred = false;
#endif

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
    if (kSignalsDeferred) GTEST_SKIP() << "ThreadSanitizer delivers held signals late";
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

// Streamed as the run goes, the text is byte for byte what writeText() writes of the whole
// result, and the JSON the document runToJson() makes, its keys in the README's order.
TEST(RunStream, writesWhatTheWholeResultWritersWrite) {
    using namespace zq7tool;
    for (const char* name : {"example.json", "reset-recovery.json", "limits-admission.json"}) {
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(loadScenarioFile(simtest::scenarioFile(name), scenario, error)) << error;
        TempDir dir;
        StreamedFile text, json;
        ASSERT_TRUE(text.open(dir.file("run.txt"), error)) << error;
        ASSERT_TRUE(json.open(dir.file("run.json"), error)) << error;
        RunStream textStream(RunStream::Format::Text, text, scenario);
        RunStream jsonStream(RunStream::Format::Json, json, scenario);
        PlayerOptions options;
        options.timeline = [&](const TimelineEvent& e) {
            textStream.event(e);
            jsonStream.event(e);
            return true;
        };
        options.series = [&](const VpuSample& s) {
            jsonStream.sample(s);
            return true;
        };
        Player player(scenario, options);
        const RunResult result = player.run();
        ASSERT_FALSE(result.timeline.empty()) << name;
        ASSERT_TRUE(textStream.finish(result, error) && text.commit(error)) << error;
        ASSERT_TRUE(jsonStream.finish(result, error) && json.commit(error)) << error;

        std::ostringstream whole;
        writeText(whole, scenario, result);
        EXPECT_EQ(readFile(dir.file("run.txt")), whole.str()) << name;
        const std::string streamed = readFile(dir.file("run.json"));
        EXPECT_EQ(nlohmann::json::parse(streamed), runToJson(scenario, result)) << name;
        // Indented as dumpJson() indents, one document, its keys in order.
        EXPECT_EQ(dumpJson(nlohmann::json::parse(streamed)).size() + 1, streamed.size()) << name;
        size_t previous = 0;
        for (const char* key : {"format", "version", "scenario", "source", "timeline", "series",
                                "sessions", "reports", "vpu"}) {
            const size_t at = streamed.find("\n  \"" + std::string(key) + "\": ");
            ASSERT_NE(at, std::string::npos) << name << ": " << key;
            EXPECT_GT(at, previous) << name << ": " << key;
            previous = at;
        }
    }
}

// A write that fails ends the stream, and finish() says why in one line.
TEST(RunStream, aFailedWriteFailsTheFinish) {
    using namespace zq7tool;
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(loadScenarioFile(simtest::scenarioFile("example.json"), scenario, error));
    for (RunStream::Format format : {RunStream::Format::Text, RunStream::Format::Json}) {
        StreamedFile full;
        ASSERT_TRUE(full.open("/dev/full", error)) << error;
        RunStream stream(format, full, scenario);
        EXPECT_FALSE(stream.finish(RunResult{}, error));
        EXPECT_EQ(error, "/dev/full: cannot write (No space left on device)");
    }
}

}  // namespace
