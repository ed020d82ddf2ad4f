#pragma once

// A platform log's side of zq7sim's outputs: the library's lines of a run in logcat's format
// (`--logcat`), and a log read back (`zq7sim logcat`) as text, JSON and SVG. Like Outputs.h,
// each only reads; none fails (the caller owns the stream).

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "model/LogTimeline.h"
#include "model/Timeline.h"

namespace zq7tool {

// The date a run's scenario time 0 is written at: 01-01 00:00:00, year-less.
// One line as `adb logcat -v threadtime -v usec` writes it, newline included; a message of
// several lines gives one line each, as logcat does.
std::string threadtimeLines(SimTime t, int pid, int tid, char priority, const std::string& tag,
                            const std::string& message);
// A library line of the run (a LibraryLine event) on the scenario's time; "" for other events.
std::string asLogcat(const TimelineEvent& event, int pid);

// The readable timeline of every HAL process of the log, what it cannot tell, the what-if.
void writeLogText(std::ostream& out, const LogTimeline& log);
// The same as one JSON document.
nlohmann::json logToJson(const LogTimeline& log);
// One process's clock, bandwidth, instances, refusals and resets, as a run's chart; with a
// what-if, its clock drawn over the device's and the refusals it avoids marked apart.
void writeLogSvg(std::ostream& out, const LogTimeline& log, const LoggedProcess& process);

}  // namespace zq7tool
