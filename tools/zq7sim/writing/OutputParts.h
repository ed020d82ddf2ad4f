#pragma once

// The pieces of the text and the JSON, shared by the whole-result writers (writeText(),
// runToJson()) and RunStream, so that each is written by one rule.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Scenario.h"
#include "model/Timeline.h"

namespace zq7tool {

namespace textparts {
// The width of the timeline's "who" column for `scenario`'s sessions.
size_t whoWidth(const Scenario& scenario);
std::string heading(const Scenario& scenario);
std::string entry(const TimelineEvent& event, size_t whoWidth);
std::string closing(const RunResult& result);
}  // namespace textparts
namespace jsonparts {
// The document's keys before the timeline, and after it and the series, in order.
std::vector<std::pair<std::string, nlohmann::json>> opening(const Scenario& scenario);
nlohmann::json entry(const TimelineEvent& event);
// "series" comes right after the timeline, its entries one by one; closing() is what follows.
nlohmann::json seriesEntry(const VpuSample& sample);
std::vector<std::pair<std::string, nlohmann::json>> closing(const RunResult& result);
}  // namespace jsonparts

}  // namespace zq7tool
