#pragma once

// zq7sim's command line.

#include <string>
#include <vector>

#include "model/Scenario.h"

namespace zq7tool {

struct Options {
    std::string scenarioPath;  // empty: the built-in scenario
    bool json = false;
    bool showScenario = false;
    bool help = false;
    std::string tracePath;
    std::string svgPath;
    std::vector<SimTime> reportTimes;
    unsigned verbosity = 0;  // -v count
};

// False with one line in `error` for an unknown option, a missing or bad value, or a second
// scenario file.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

const char* helpText();

// The library's log level for a -v count: 1 (warnings and errors) without -v, up to 4.
unsigned logLevelFor(unsigned verbosity);

}  // namespace zq7tool
