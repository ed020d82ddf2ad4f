#pragma once

// Measuring aids shared by the benchmarks: a reference tick counter, an estimate of the core
// clock made without perf counters, the heap in use, and the peak resident set of a child.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace zq7bench
