#pragma once

// What a platform log tells of the library, rebuilt per HAL process in the run's own terms
// (Timeline.h): the votes, refusals, bring-ups, resets and reports a process's library lines
// record, at the times they were written, and what the log cannot tell.

#include <cstdint>
#include <string>
#include <vector>

#include "model/Timeline.h"

namespace zq7tool {

// What reading the log met, line by line.
struct LogReadCounts {
    uint64_t lines = 0;       // every line read
    uint64_t logLines = 0;    // lines in the logcat format
    uint64_t garbled = 0;     // inside a log, in no format
    uint64_t cut = 0;         // too long, cut
    uint64_t markers = 0;     // "--------- beginning of ..."
    uint64_t outsideLog = 0;  // a bug report's lines outside its log sections
    uint64_t sections = 0;    // a bug report's log sections
    uint64_t clockBack = 0;   // the time went back: a new segment
    uint64_t yearTurns = 0;   // a year-less date turned a year
    uint64_t bytes = 0;
    bool bugReport = false;
    bool nulBytes = false;  // a NUL byte was seen: binary, not text
};

// What a what-if VPU would have voted for one of the device's clock votes.
struct WhatIfClock {
    SimTime t = 0;
    uint32_t deviceHz = 0;  // what the device voted
    uint32_t deviceRow = 0;
    uint32_t hz = 0;  // what the manager chooses for the logged load on the what-if VPU
    uint32_t row = 0;
    bool lowOpp = false;  // its low-OPP rule applied
};

struct WhatIf {
    bool given = false;
    uint32_t cores = 1;
    bool dynamicClockScaling = false;
    std::string vpuSource;  // the capabilities file, if one was given
    std::vector<WhatIfClock> clocks;
    uint32_t refusals = 0;  // the device's refusals
    // The times of those the what-if VPU would not have made: none today, as the registration
    // and admission limits do not depend on the cores or clock scaling.
    std::vector<SimTime> refusalsAvoidedAt;
};

// One HAL process: a process id within one segment of the log (LogcatReader.h) that wrote at
// least one line under a library tag. Its run's times are microseconds after `firstUs`.
struct LoggedProcess {
    int32_t pid = 0;
    uint32_t segment = 0;
    int64_t firstUs = 0;  // the log's clock at its first library line
    int64_t lastUs = 0;   // and at its last
    std::string firstStamp;
    std::string lastStamp;
    RunResult run;  // timeline, the VPU as the votes left it (series), instances as sessions
    uint64_t libraryLines = 0;
    uint64_t recognisedLines = 0;
    uint64_t otherTagLines = 0;      // its lines under other tags
    uint64_t droppedLines = 0;       // library lines past what is kept as text
    uint64_t instancesNotDrawn = 0;  // additions of instances past the rows kept
    uint32_t levelSeen = 0;          // the lowest gMinLogSev its lines need: 0 to 4
    int dynamicClockScaling = -1;    // from a resource report: 1 enabled, 0 disabled, -1 unknown
    uint32_t cores = 0;              // from its commits; 0 unknown
    WhatIf whatIf;
    // What its lines cannot tell, one sentence each.
    std::vector<std::string> unknowns;
};

struct LogTimeline {
    std::string source;  // the file, as named on the command line
    LogReadCounts counts;
    uint64_t otherTagLines = 0;            // lines under other tags, of every process
    uint64_t otherProcessLines = 0;        // of those, the lines of processes with no library line
    std::vector<LoggedProcess> processes;  // in the order of their first library line
};

}  // namespace zq7tool
