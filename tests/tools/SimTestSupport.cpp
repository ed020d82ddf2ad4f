// Helpers for the zq7sim tests.

#include "SimTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "reading/ScenarioParser.h"

// POSIX leaves this declaration to the program. spawn passes it on, so the child gets the same
// environment as the tests, PATH included.
extern char** environ;

namespace simtest {

using namespace zq7tool;

// ZQ7SIM_SCENARIO_DIR has to be defined at compile time; the slash is added here.
std::string scenarioFile(const std::string& name) {
    return std::string(ZQ7SIM_SCENARIO_DIR) + "/" + name;
}

namespace {

// The common end of play and playText. It uses EXPECT and a plain return because ASSERT needs a
// function returning void. After a failed load the caller gets an empty result, in which the
// lookups below find nothing, and scenarioOut is left as it was.
RunResult playLoaded(bool loaded, const std::string& error, const Scenario& scenario,
                     Scenario* scenarioOut, PlayerOptions options) {
    EXPECT_TRUE(loaded) << error;
    if (!loaded) return RunResult();
    Player player(scenario, std::move(options));
    RunResult result = player.run();
    if (scenarioOut != nullptr) *scenarioOut = scenario;
    return result;
}

}  // namespace

RunResult play(const std::string& file, Scenario* scenarioOut, PlayerOptions options) {
    Scenario scenario;
    std::string error;
    bool loaded = loadScenarioFile(file, scenario, error);
    return playLoaded(loaded, error, scenario, scenarioOut, std::move(options));
}

// source takes the place of the file name in error messages.
RunResult playText(const std::string& text, const std::string& source, Scenario* scenarioOut,
                   PlayerOptions options) {
    Scenario scenario;
    std::string error;
    bool loaded = parseScenario(text, source, scenario, error);
    return playLoaded(loaded, error, scenario, scenarioOut, std::move(options));
}

// Starts from a valid session and applies the changes in order. A known key keeps its place and
// gets the new value; an unknown one is added at the end, which serves for optional keys. {{"fps",
// 960}} gives the default session at 960 fps.
std::string sessionJson(std::initializer_list<SessionKey> changes) {
    std::vector<SessionKey> keys = {{"name", "a"},         {"kind", "decoder"}, {"codec", "h264"},
                                    {"width", 1280},       {"height", 720},     {"fps", 30},
                                    {"bitrateKbps", 2000}, {"start", 0},        {"stop", 1}};
    for (const SessionKey& change : changes) {
        auto same = [&](const SessionKey& k) { return k.key == change.key; };
        auto it = std::find_if(keys.begin(), keys.end(), same);
        if (it == keys.end()) {
            keys.push_back(change);
        } else {
            it->value = change.value;
        }
    }
    std::string text;
    for (const SessionKey& k : keys) {
        text += (text.empty() ? "{" : ", ") + nlohmann::json(k.key).dump() + ": " + k.value.dump();
    }
    return text + "}";
}

// more is put in right after the sessions array, so unless it is empty it has to begin with a
// comma.
std::string scenarioJson(const std::vector<std::string>& sessions, const std::string& more) {
    std::string text = "{\"sessions\": [";
    for (size_t i = 0; i < sessions.size(); ++i) text += (i != 0 ? ", " : "") + sessions[i];
    return text + "]" + more + "}";
}

SimTime at(double seconds) {
    // Rounds instead of cutting off: values such as 20.1 have no exact double, and one microsecond
    // too few would make entriesAt miss its entry.
    return static_cast<SimTime>(std::llround(seconds * kUsPerSecond));
}

// An empty who matches everyone. The pointers lead into result.timeline, so result must outlive
// them unchanged.
std::vector<const TimelineEvent*> entriesAt(const RunResult& result, double t,
                                            const std::string& what, const std::string& who) {
    std::vector<const TimelineEvent*> found;
    for (const auto& e : result.timeline) {
        if (e.t == at(t) && kindOf(e) == what && (who.empty() || e.who == who)) found.push_back(&e);
    }
    return found;
}

std::vector<const TimelineEvent*> entries(const RunResult& result, const std::string& what,
                                          const std::string& who) {
    std::vector<const TimelineEvent*> found;
    for (const auto& e : result.timeline) {
        if (kindOf(e) == what && (who.empty() || e.who == who)) found.push_back(&e);
    }
    return found;
}

// Walks back from the last entry of the instant. Kinds other than clock and bandwidth votes are
// passed over, so asking for those gives null.
const TimelineEvent* lastAt(const RunResult& result, double t, const std::string& what) {
    auto found = entriesAt(result, t, what);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        // A note that nothing was voted is no vote.
        if (std::holds_alternative<ClockVote>((*it)->body) ||
            std::holds_alternative<BandwidthVote>((*it)->body)) {
            return *it;
        }
    }
    return nullptr;
}

const SessionOutcome* outcomeOf(const RunResult& result, const std::string& name) {
    for (const auto& s : result.sessions) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// The state in force at t, not just a change at t: the last sample not later than t wins, also
// among several at one instant. This relies on the series being in time order. Before the first
// sample the result is a default VpuSample.
VpuSample vpuAt(const RunResult& result, double t) {
    VpuSample state;
    for (const auto& s : result.series) {
        if (s.t <= at(t)) state = s;
    }
    return state;
}

// A file that cannot be opened reads as empty, which spawn relies on when standard output went
// elsewhere.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

XmlElement parsedXml(const std::string& text, const std::string& what) {
    XmlElement root;
    std::string error;
    EXPECT_TRUE(parseXml(text, what, root, error)) << what << ": " << error;
    return root;
}

namespace {

// Runs a program to its end with its output caught in files. Files cannot fill up like a pipe, so
// nothing has to be read while the child runs. The TempDir goes away on return, after both files
// have been read.
Run spawn(const std::string& program, const std::vector<std::string>& args, const RunIo& io) {
    Run run;
    TempDir dir;
    std::string outPath = dir.file("stdout");
    std::string errPath = dir.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (io.closeOutput) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (!io.output.empty()) {
        // Opened without O_CREAT, so the target must exist.
        posix_spawn_file_actions_addopen(&actions, 1, io.output.c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, io.input.c_str(), O_RDONLY, 0);
    std::vector<std::string> all;
    if (io.fileSizeLimit != 0) {
        // Wrappers go in front of the program, each starting the next; the limit is inherited
        // through them. It also covers what the child writes to the two capture files.
        all = {"prlimit", "--fsize=" + std::to_string(io.fileSizeLimit), "--"};
    }
    if (io.asNobody) {
        // The capture files are opened before this change of user, so the child can write to them
        // although their directory belongs to the caller.
        all.insert(all.end(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, which must not change from here on.
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child ended by a signal; exit codes lie between 0 and 255.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

}  // namespace

Run runProgram(const std::string& program, const std::vector<std::string>& args) {
    return spawn(program, args, RunIo());
}

Run runSim(const std::vector<std::string>& args, const RunIo& io) {
    return spawn(ZQ7SIM_BINARY, args, io);
}

void expectOneErrorLine(const Run& run, const std::string& message, const std::string& where) {
    EXPECT_EQ(run.err.rfind("zq7sim: error: ", 0), 0u) << where << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << where << ": " << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << where << ": " << run.err;
}

// Sets why when the answer is no. The trial run at the end covers what the first two checks
// cannot, such as a build directory closed to other users.
bool canRunAsNobody(std::string& why) {
    if (geteuid() != 0) {
        why = "not root: setpriv cannot change the user";
        return false;
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        why = "no setpriv";
        return false;
    }
    RunIo io;
    io.asNobody = true;
    Run probe = spawn(ZQ7SIM_BINARY, {"--version"}, io);
    if (probe.status != 0) {
        why = "zq7sim does not run as nobody here: " + probe.err;
        return false;
    }
    return true;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zq7sim-test-XXXXXX";
    // mkdtemp writes the final name over the six X, so it needs a writable, null-terminated
    // buffer. If it fails, mPath stays empty.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) mPath = name.data();
}

TempDir::~TempDir() {
    // No directory was made, so there is nothing to remove.
    if (mPath.empty()) return;
    std::error_code ignored;  // links are removed, never followed
    std::filesystem::remove_all(mPath, ignored);
}

// The stream closes on return, so the content is in the file when the caller gets the path.
std::string TempDir::write(const std::string& name, const std::string& content) const {
    std::string path = file(name);
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

// Names come in the order of readdir, which is not sorted, and subdirectories are not entered. A
// directory that cannot be opened looks like an empty one.
std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    DIR* dir = opendir(mPath.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace simtest
