/*
 * Supplies the clocks, heap and child-process figures, and resource walks that the benchmarks
 * share. The two frequency functions each measure on their first call and keep the result in a
 * function-local static, so later calls cost nothing. A child's peak memory comes back as text:
 * the launcher is forked and executed with its stdout on a pipe, and the number it prints is
 * parsed. The walks add into sums that the caller owns and never reset them.
 */
#include "bench/BenchSupport.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace zq7bench {

std::string simPath() {
    // A variable that is set wins even when empty, and then gives the same empty path as a build
    // without the simulator.
    if (const char* env = std::getenv("ZQ7_SIM")) return env;
#ifdef ZQ7_SIM_PATH
    return ZQ7_SIM_PATH;
#else
    return "";
#endif
}

std::string launcherPath() {
    if (const char* env = std::getenv("ZQ7_PEAK_RSS")) return env;
    // Unlike the simulator's path, this macro has no fallback, so the build must define it.
    return ZQ7_PEAK_RSS_PATH;
}

uint64_t referenceTicks() {
#if defined(__x86_64__)
    return __rdtsc();
#elif defined(__aarch64__)
    uint64_t v;
    asm volatile("mrs %0, cntvct_el0" : "=r"(v));
    return v;
#else
    // With no counter, referenceTickHz() works out to 0 as well.
    return 0;
#endif
}

double referenceTickHz() {
    static const double hz = [] {
        using Clock = std::chrono::steady_clock;
        // The clock reads enclose the tick reads, so the measured time is never shorter than the
        // tick interval. The first caller pays the 50 ms sleep.
        const auto t0 = Clock::now();
        const uint64_t r0 = referenceTicks();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint64_t r1 = referenceTicks();
        const auto t1 = Clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        return s > 0 ? static_cast<double>(r1 - r0) / s : 0.0;
    }();
    return hz;
}

namespace {

// 16 dependent additions per pass; the empty asm keeps each one a separate instruction that the
// compiler cannot fold, and emits nothing itself.
uint64_t addChain(uint64_t passes, uint64_t x) {
    for (uint64_t i = 0; i < passes; ++i) {
// Each step needs the previous x, so the additions cannot overlap. The number of steps per pass
// must match the factor 16 in coreClockHz().
#define ZQ7_STEP \
    x += i;      \
    asm volatile("" : "+r"(x));
        ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP
                ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP ZQ7_STEP
#undef ZQ7_STEP
    }
    return x;
}

}  // namespace

double coreClockHz() {
    static const double hz = [] {
        using Clock = std::chrono::steady_clock;
        constexpr uint64_t kPasses = 20'000'000;  // 320 M additions, ~0.1 s at 3 GHz
        // An interruption only lengthens a round, so the fastest of the five is nearest the true
        // clock: 320 M additions in 0.1 s give 3.2 GHz.
        double best = 0;
        uint64_t sink = 1;
        for (int round = 0; round < 5; ++round) {
            const auto t0 = Clock::now();
            sink = addChain(kPasses, sink);
            const auto t1 = Clock::now();
            const double s = std::chrono::duration<double>(t1 - t0).count();
            best = std::max(best, static_cast<double>(kPasses * 16) / s);
        }
        // Uses the final value, so the chain is not discarded as dead code.
        asm volatile("" : : "r"(sink));
        return best;
    }();
    return hz;
}

size_t heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

long childPeakRssKib(const std::string& launcher, const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<std::string> all = {launcher};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // These pointers refer to the strings in `all`, which must stay unchanged until execv.
    // Building the array before fork leaves the child only system calls to make.
    for (auto& a : all) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(args[0], args.data());
        // Reached only if execv fails; _exit skips this process's exit handlers and stdio
        // flushing, and status 127 becomes -1 in the parent.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file.
    close(out[1]);
    std::string text;
    char buf[64];
    // The pipe is drained before waitpid, so a child cannot block on a full pipe while the parent
    // waits for it.
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

// --- The resource manager's calls ----------------------------------------------------------------

void commitCalls(ZQ7Resource* const* resources, size_t count, ResourceSums& sums) {
    for (size_t i = 0; i < count; ++i) {
        (void)resources[i]->getId();
        sums.pps += resources[i]->getPps();
    }
    // A separate second loop, so every resource is visited twice, as in the commit.
    for (size_t i = 0; i < count; ++i) {
        (void)resources[i]->getId();
        uint32_t avg = 0, peak = 0;
        resources[i]->getReadBW(avg, peak);
        sums.readAvg += avg;
        sums.readPeak += peak;
        resources[i]->getWriteBW(avg, peak);
        sums.writeAvg += avg;
        sums.writePeak += peak;
    }
}

void commitCallsThroughWeak(const std::list<std::weak_ptr<ZQ7Resource>>& entries,
                            const std::unordered_map<int32_t, bool>& idle, ResourceSums& sums) {
    auto isIdle = [&idle](int32_t id) {
        auto it = idle.find(id);
        // An id missing from the map counts as busy, and find adds no entry for it.
        return it != idle.end() && it->second;
    };
    for (auto& w : entries) {
        std::shared_ptr<ZQ7Resource> r = w.lock();
        // An expired entry is passed over and stays in the list.
        if (!r) continue;
        if (!isIdle(r->getId())) sums.pps += r->getPps();
    }
    for (auto& w : entries) {
        std::shared_ptr<ZQ7Resource> r = w.lock();
        if (!r) continue;
        uint32_t avg = 0, peak = 0;
        if (isIdle(r->getId())) continue;
        r->getReadBW(avg, peak);
        sums.readAvg += avg;
        sums.readPeak += peak;
        r->getWriteBW(avg, peak);
        sums.writeAvg += avg;
        sums.writePeak += peak;
    }
}

void admissionCalls(ZQ7Resource* const* resources, size_t count, ResourceSums& sums) {
    for (size_t i = 0; i < count; ++i) {
        sums.pixelRate += resources[i]->getPixelRate();
        sums.internalMemory += resources[i]->getInternalMemory();
    }
}

void admissionCallsThroughWeak(const std::list<std::weak_ptr<ZQ7Resource>>& entries,
                               ResourceSums& sums) {
    for (auto& w : entries) {
        std::shared_ptr<ZQ7Resource> r = w.lock();
        if (!r) continue;
        sums.pixelRate += r->getPixelRate();
        sums.internalMemory += r->getInternalMemory();
    }
}

}  // namespace zq7bench
