#pragma once

// Reads a scenario from JSON text (comments allowed) into a Scenario and checks it.
//
//   Scenario scenario;
//   std::string error;
//   if (!loadScenarioFile("tools/scenarios/example.json", scenario, error)) {
//       fprintf(stderr, "zq7sim: %s\n", error.c_str());  // one line, exit status 2
//   }
//
// Every fault comes back as one line that names the source, the line and column, the key path
// and the problem, for instance
//   example.json:12:16: sessions[1].width: must be a whole number greater than 0, got -5
//   (allowed: 1 to 8192)
// On failure `out` is left untouched. Nothing here throws or writes anywhere.

#include <string>

#include "model/Scenario.h"

namespace zq7tool {

// `source` names the text in messages (a file name, or "built-in").
bool parseScenario(const std::string& text, const std::string& source, Scenario& out,
                   std::string& error);

// Reads the whole file first ("-": standard input, named "standard input"); a file that cannot
// be read is reported with its path and the reason, a file over kMaxInputBytes is refused.
bool loadScenarioFile(const std::string& path, Scenario& out, std::string& error);

// The scenario zq7sim plays when it is given no file, as scenario text.
const std::string& builtInScenarioText();

}  // namespace zq7tool
