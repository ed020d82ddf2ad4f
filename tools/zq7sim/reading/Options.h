#pragma once

// zq7sim's command line, and the option scanner every zq7sim command reads its own with.

#include <string>
#include <vector>

#include "model/Scenario.h"

namespace zq7tool {

// Walks a command line with the conventions all zq7sim commands share: "--opt value" and
// "--opt=value", "--" ends the options, "-" alone is an operand (standard input or output).
//
//   OptionScanner args(argc, argv);
//   while (args.next()) {
//       if (!args.isOption()) { files.push_back(args.operand()); continue; }
//       if (args.is("--json")) { if (!args.flag(json, error)) return false; }
//       else if (args.is("--svg")) { if (!args.value(svgPath, error)) return false; }
//       else { error = args.unknown(); return false; }
//   }
//
// Errors are one line without the program's name; the caller adds its "(see zq7sim --help)".
class OptionScanner {
  public:
    // Starts at argv[first] (argv[0] is the program).
    OptionScanner(int argc, const char* const* argv, int first = 1);

    // Steps to the next argument; false at the end.
    bool next();
    // Whether the current argument is an option: it starts with '-', is not "-" and comes
    // before "--".
    bool isOption() const { return mIsOption; }
    // The option's name ("--svg" for "--svg=out.svg"); for an operand, the operand.
    const std::string& name() const { return mName; }
    const std::string& operand() const { return mName; }
    bool is(const char* option) const { return mIsOption && mName == option; }
    // The option's value: the text after '=' or the next argument (which may start with '-').
    // False with `error` when there is none, or when it is empty and `allowEmpty` is false.
    bool value(std::string& out, std::string& error, bool allowEmpty = false);
    // False with `error` when an option that takes no value was given one ("--json=yes").
    bool noValue(std::string& error) const;
    // An option that takes no value and sets `out`; false with `error` as noValue().
    bool flag(bool& out, std::string& error) const;
    // Takes the current operand as the one `what` file ("scenario") into `path`; false with
    // `error` when its name is empty or `path` holds one already.
    bool onlyOperand(std::string& path, const char* what, std::string& error) const;
    // The error for an option nobody knows.
    std::string unknown() const;

  private:
    int mArgc;
    const char* const* mArgv;
    int mNext;
    bool mEndOfOptions = false;
    bool mIsOption = false;
    bool mHasInlineValue = false;
    std::string mName;
    std::string mInlineValue;
};

struct Options {
    std::string scenarioPath;  // empty: the built-in scenario; "-": standard input
    bool json = false;
    bool showScenario = false;
    bool help = false;
    bool version = false;
    std::string tracePath;   // "-": standard output
    std::string svgPath;     // "-": standard output
    std::string logcatPath;  // "-": standard output
    std::vector<SimTime> reportTimes;
    unsigned verbosity = 0;  // -v count
};

// False with one line in `error` for an unknown option, a missing or bad value or a second
// scenario file. main() refuses what takes the files themselves to see: two outputs naming
// one file, an output naming the scenario, --json beside an output on standard output.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

const char* helpText();

// "zq7sim <the project's version>", for --version.
const char* versionText();

// The library's log level for a -v count: 1 (warnings and errors) without -v, up to 4.
unsigned logLevelFor(unsigned verbosity);

}  // namespace zq7tool
