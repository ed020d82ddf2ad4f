#pragma once

// The ways zq7sim shows a run: a timeline for people, JSON for machines, an SVG chart. Each only
// reads the scenario and the result; none of them fails (the caller owns the stream).

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "model/Scenario.h"
#include "model/Timeline.h"

namespace zq7tool {

// The readable timeline, then the sessions' outcomes and the VPU's totals.
void writeText(std::ostream& out, const Scenario& scenario, const RunResult& result);

// The documented JSON document (tools/scenarios/README.md, "JSON output").
nlohmann::json runToJson(const Scenario& scenario, const RunResult& result);

// The voted clock and bandwidth over time, with the sessions as bars.
void writeSvg(std::ostream& out, const Scenario& scenario, const RunResult& result);

// `text` with the characters XML gives a meaning to written as entities, for SVG and XML outputs.
std::string escapeXml(const std::string& text);

// The scenario as the simulator understood it, in the scenario file's own format.
nlohmann::json scenarioToJson(const Scenario& scenario);

}  // namespace zq7tool
