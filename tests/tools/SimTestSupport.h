#pragma once

// Helpers for the zq7sim tests: the scenario files, a run in this process, lookups in the
// timeline, and a run of the built binary with its exit status and outputs.

#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capabilities/XmlDocument.h"
#include "model/Scenario.h"
#include "model/Timeline.h"
#include "playing/Player.h"
#include "writing/Telling.h"

namespace simtest {

// A file of tools/scenarios.
std::string scenarioFile(const std::string& name);

// Parses and plays a scenario in this process; fails the test on a parse fault.
zq7tool::RunResult play(const std::string& file, zq7tool::Scenario* scenario = nullptr,
                        zq7tool::PlayerOptions options = {});
// The same for a scenario's text, named `source`.
zq7tool::RunResult playText(const std::string& text, const std::string& source,
                            zq7tool::Scenario* scenario = nullptr,
                            zq7tool::PlayerOptions options = {});

// A key of a session and the value a test gives it (any JSON: a string where a number belongs
// makes a wrong type).
struct SessionKey {
    std::string key;
    nlohmann::json value;
};
// A session of a scenario file as one line of JSON: decoder "a", h264 1280x720 at 30 fps, 2000
// kbit/s, from 0 to 1 s, with the keys of `changes` set instead (in place) or added (at the end).
//   sessionJson({{"fps", -1}})  // {"name": "a", ..., "fps": -1, "bitrateKbps": 2000, ...}
std::string sessionJson(std::initializer_list<SessionKey> changes = {});
// A scenario file of these sessions, then `more` (such as `, "events": [...]`).
std::string scenarioJson(const std::vector<std::string>& sessions, const std::string& more = "");

zq7tool::SimTime at(double seconds);

// The entries of one kind ("clock", "admission", ...) at scenario time `t`, in order, optionally
// of one session only.
std::vector<const zq7tool::TimelineEvent*> entriesAt(const zq7tool::RunResult& result, double t,
                                                     const std::string& what,
                                                     const std::string& who = "");
std::vector<const zq7tool::TimelineEvent*> entries(const zq7tool::RunResult& result,
                                                   const std::string& what,
                                                   const std::string& who = "");
// The last clock (or bandwidth) vote made at `t`: what the instant ends with. Null if none.
const zq7tool::TimelineEvent* lastAt(const zq7tool::RunResult& result, double t,
                                     const std::string& what);

const zq7tool::SessionOutcome* outcomeOf(const zq7tool::RunResult& result, const std::string& name);
// The simulated VPU's state at `t` (after the last step at or before it).
zq7tool::VpuSample vpuAt(const zq7tool::RunResult& result, double t);

// A run of the zq7sim binary.
struct Run {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string out;
    std::string err;
};
// Where a run's standard input and output go.
struct RunIo {
    std::string input = "/dev/null";
    std::string output;        // a file to open for writing; empty: captured in Run::out
    bool closeOutput = false;  // stdout closed (>&-)
    bool asNobody = false;     // through setpriv as the user nobody (for permission cases)
    size_t fileSizeLimit = 0;  // through prlimit --fsize: the largest file it may write
};
Run runSim(const std::vector<std::string>& args, const RunIo& io = {});
// Fails the test unless the run wrote exactly one line to stderr, "zq7sim: error: ..." holding
// `message`; `where` names the case in the failure.
void expectOneErrorLine(const Run& run, const std::string& message, const std::string& where);
// Whether runs as nobody work here (setpriv present, this process root, the binary reachable);
// false with the reason.
bool canRunAsNobody(std::string& why);
// A run of any program (python3 for the SVG check).
Run runProgram(const std::string& program, const std::vector<std::string>& args);

// A fresh directory for one test, removed with its content by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }
    // Writes `content` to `name` in the directory and returns the path.
    std::string write(const std::string& name, const std::string& content) const;
    // Names of the entries in the directory.
    std::vector<std::string> list() const;

  private:
    std::string mPath;
};

std::string readFile(const std::string& path);
// `text` read by the XML reader that --check uses; fails the test, naming `what`, when it is not
// XML.
zq7tool::XmlElement parsedXml(const std::string& text, const std::string& what);

}  // namespace simtest
