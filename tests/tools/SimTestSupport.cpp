// Helpers for the zq7sim tests.

#include "SimTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "reading/ScenarioParser.h"

extern char** environ;

namespace simtest {

using namespace zq7tool;

std::string scenarioFile(const std::string& name) {
    return std::string(ZQ7SIM_SCENARIO_DIR) + "/" + name;
}

RunResult play(const std::string& file, Scenario* scenarioOut, PlayerOptions options) {
    Scenario scenario;
    std::string error;
    bool loaded = loadScenarioFile(file, scenario, error);
    EXPECT_TRUE(loaded) << error;
    if (!loaded) return RunResult();
    Player player(scenario, std::move(options));
    RunResult result = player.run();
    if (scenarioOut != nullptr) *scenarioOut = scenario;
    return result;
}

SimTime at(double seconds) {
    return static_cast<SimTime>(std::llround(seconds * kUsPerSecond));
}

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

VpuSample vpuAt(const RunResult& result, double t) {
    VpuSample state;
    for (const auto& s : result.series) {
        if (s.t <= at(t)) state = s;
    }
    return state;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

Run runProgram(const std::string& program, const std::vector<std::string>& args) {
    Run run;
    TempDir dir;
    std::string outPath = dir.file("stdout");
    std::string errPath = dir.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

Run runSim(const std::vector<std::string>& args) {
    return runProgram(ZQ7SIM_BINARY, args);
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zq7sim-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) mPath = name.data();
}

TempDir::~TempDir() {
    if (mPath.empty()) return;
    for (const auto& entry : list()) unlink(file(entry).c_str());
    rmdir(mPath.c_str());
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    std::string path = file(name);
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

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
