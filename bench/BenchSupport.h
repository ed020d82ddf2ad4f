#pragma once

// Measuring aids shared by the benchmarks: a reference tick counter, an estimate of the core
// clock made without perf counters, the heap in use, the peak resident set of a child, and the
// resource manager's calls for its yardsticks.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZQ7Resource.h"

namespace zq7bench {

// Reference ticks: the TSC on x86-64 (constant rate, not core cycles), the virtual counter on
// AArch64; 0 elsewhere. referenceTickHz() is measured against the steady clock once.
uint64_t referenceTicks();
double referenceTickHz();

// Core clock in Hz, estimated once per process by timing a chain of dependent integer additions
// (one cycle of latency each on every core this runs on). Turbo and frequency scaling make it an
// estimate of the clock under load, which is what a busy benchmark runs at.
double coreClockHz();

// Bytes handed out by malloc and not freed yet, over all arenas (mmapped chunks included).
size_t heapInUse();

// Runs `argv` with stdout and stderr sent to /dev/null, through the small launcher zq7_peak_rss
// (`launcher`), and returns the peak resident set of `argv` in KiB, or -1 if it could not be run
// or did not exit with status 0. The launcher is needed because a process forked from this one
// would count this process's pages into its own peak.
long childPeakRssKib(const std::string& launcher, const std::vector<std::string>& argv);
// The zq7sim this build made ($ZQ7_SIM first; empty when the build has none), and the launcher
// for childPeakRssKib ($ZQ7_PEAK_RSS first).
std::string simPath();
std::string launcherPath();

// --- The resource manager's calls, for its yardsticks ----------------------------------------
//
// The calls the manager's walks make, through the ZQ7Resource interface only. They are compiled
// in BenchSupport.cpp, which sees no resource class, so the compiler cannot guess the callee and
// inline it, as it does where FakeResource is defined: the library, built without the
// components, makes each of these calls through the virtual table, and so must its yardstick.

struct ResourceSums {
    uint64_t pps = 0;
    uint64_t pixelRate = 0;
    uint32_t internalMemory = 0;
    uint32_t readAvg = 0, readPeak = 0, writeAvg = 0, writePeak = 0;
};

// The commit's two walks on each resource: getId and getPps, then getId, getReadBW, getWriteBW.
void commitCalls(ZQ7Resource* const* resources, size_t count, ResourceSums& sums);
// The same walks as a manager loop makes them without resolving its resources once: in each
// walk a strong reference taken and released per entry, and the idle lookup by id.
void commitCallsThroughWeak(const std::list<std::weak_ptr<ZQ7Resource>>& entries,
                            const std::unordered_map<int32_t, bool>& idle, ResourceSums& sums);
// Admission's walk on each resource: getPixelRate, getInternalMemory.
void admissionCalls(ZQ7Resource* const* resources, size_t count, ResourceSums& sums);
// The same walk through the weak references, a strong reference taken and released per entry.
void admissionCallsThroughWeak(const std::list<std::weak_ptr<ZQ7Resource>>& entries,
                               ResourceSums& sums);

}  // namespace zq7bench
