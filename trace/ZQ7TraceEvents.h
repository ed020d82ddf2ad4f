#pragma once

// How one timed entry of a firmware record becomes a track event on the calling thread's track.

#include <cstdint>
#include <string>

// Writes the event that the entry `name` stands for, at `timestampNs` (boot time), named after
// `recordId`:
//   "hostCmdEndTick"    instant "hostCmdE(<id>)"
//   "hostCmdStartTick"  instant "hostCmdS(<id>)"
//   contains "Start"    slice begin named by the text before the first "Start" + "(<id>)"
//   contains "End"      slice end
//   anything else       no event; the warning "Unknown trace data name, ignore"
// Nothing is written while the category "vpu" is disabled; the warning does not depend on it.
// Runs on a worker thread.
void emitTraceEntry(const std::string& name, uint64_t timestampNs, int64_t recordId);
