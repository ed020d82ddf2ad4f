#pragma once

// What the timeline's events say: the lines a person reads and the named facts the JSON holds.
// Pure functions of an event (and the manager's limits), shared by every output; none fails.
//
//   for (const TimelineEvent& e : result.timeline) {
//       kindOf(e);    // "clock"
//       describe(e);  // {"clock 300 MHz, set by the pixel load", "  pixel load ...", ...}
//       factsOf(e);   // {"clockHz": 300000000, "decidedBy": "pixel load", ...}
//   }

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Timeline.h"

namespace zq7tool {

// The kind of the event: start, register, vpu, admission, clock, bandwidth, bitrate, idle,
// resume, framerate, behind, reset, recovery, stop, report, log.
const char* kindOf(const TimelineEvent& event);
// The first line, then continuation lines.
std::vector<std::string> describe(const TimelineEvent& event);
// The same facts as named fields.
nlohmann::json factsOf(const TimelineEvent& event);

// Why a registration or an admission was refused, in words, from the manager's record of the
// refusal (getLastAdmission() right after the refused call).
std::string registrationRefusal(const ZQ7AdmissionRecord& refused);
std::string admissionRefusal(const ZQ7AdmissionRecord& checked);

// The lines of a text whose every line ends in a newline (the last one may lack it).
std::vector<std::string> splitLines(const std::string& text);

}  // namespace zq7tool
