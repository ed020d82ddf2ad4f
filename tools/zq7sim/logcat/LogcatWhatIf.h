#pragma once

// What another VPU would have chosen: each clock vote's logged load played through the manager
// (its public interface) on the simulated VPU of `vpu`, into every process's `whatIf`.
//
// The log gives a commit's summed load, not its instances: the load is one component's, whose
// canUseLowOpp() answers as the device's low-OPP flag did where the device's clock scaling was
// on, and yes otherwise. The bitrate floor is the device's (it does not depend on the cores).
// Runs on the calling thread; silences the library's log while it plays.

#include <string>

#include "model/LogTimeline.h"
#include "model/Scenario.h"

namespace zq7tool {

void playWhatIf(LogTimeline& log, const VpuConfig& vpu, const std::string& source);

}  // namespace zq7tool
