// zq7sim --trace over many random scenarios: each trace is whole (every slice closes after it
// opens, on the run's time line) or the run fails. Seeded, so a failure names a scenario that
// fails again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "TraceReader.h"

namespace {

using simtest::runSim;
using simtest::TempDir;

// Numbers from the engine by our own arithmetic, so that a seed makes one scenario everywhere
// (the standard distributions may differ between libraries).
class Dice {
  public:
    explicit Dice(uint64_t seed) : mEngine(seed) {}
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(mEngine() >> 11) / 9007199254740992.0; }
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // Spread evenly over the orders of magnitude from `lo` to `hi`.
    double spread(double lo, double hi) { return lo * std::pow(hi / lo, unit()); }
    uint64_t below(uint64_t n) { return mEngine() % n; }

  private:
    std::mt19937_64 mEngine;
};

// Three decimals, as a user writes times and rates.
std::string decimal(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.3f", v);
    return buffer;
}

// A scenario of one to four sessions over at most 30 s, at the extremes of size, rate and
// bitrate, sometimes with a reset (which clears the trace base when the VPU comes up again).
std::string randomScenario(Dice& dice) {
    static const char* const kinds[] = {"decoder", "encoder", "secure-decoder"};
    static const char* const codecs[] = {"h264", "hevc", "vp9", "av1"};
    const double duration = dice.between(5, 30);
    std::vector<std::string> sessions;
    const uint64_t count = 2 + dice.below(3);
    for (uint64_t i = 0; i < count; ++i) {
        const double fps = std::max(0.1, std::round(dice.spread(0.1, 60) * 1000) / 1000);
        const double start = dice.between(0, duration - 1);
        const double stop = std::min(duration, start + dice.between(0.5, duration));
        const double maxKbps = std::min(800000.0, std::floor(800000 * fps));
        sessions.push_back(simtest::sessionJson(
                {{"name", "s" + std::to_string(i)},
                 {"kind", kinds[dice.below(3)]},
                 {"codec", codecs[dice.below(4)]},
                 {"width", 16 + dice.below(4096 - 16)},
                 {"height", 16 + dice.below(2160 - 16)},
                 {"fps", std::stod(decimal(fps))},
                 {"bitrateKbps", static_cast<uint64_t>(dice.spread(maxKbps / 1000, maxKbps))},
                 {"start", std::stod(decimal(start))},
                 {"stop", std::stod(decimal(std::max(stop, start + 0.5)))}}));
    }
    std::string more = ", \"duration\": " + decimal(duration + 1) +
                       ", \"vpu\": {\"cores\": " + std::to_string(dice.below(4) == 0 ? 2 : 1) +
                       ", \"dynamicClockScaling\": " + (dice.below(4) != 0 ? "true" : "false") +
                       "}";
    if (dice.below(4) == 0) {
        more += ", \"events\": [{\"at\": " + decimal(dice.between(0, duration)) +
                ", \"type\": \"reset\", \"recoverAfter\": " + decimal(dice.between(0.01, 2)) + "}]";
    }
    return simtest::scenarioJson(sessions, more);
}

// Why `trace` is not whole, empty if it is: on every track its slices, in the file's order, go
// forward in time, never end one more than they began, and all end; and every firmware event
// lies within the run (`epochNs`, scenario time 0, to `lastNs`), not where a wrapped tick
// would put it.
std::string brokenSlices(const tracetest::DecodedTrace& trace, uint64_t epochNs, uint64_t lastNs) {
    struct Track {
        int depth = 0;
        uint64_t last = 0;
    };
    std::map<uint64_t, Track> tracks;
    for (const tracetest::Event& e : trace.events) {
        if (e.type == tracetest::kCounter) continue;
        const std::string what = e.threadName + " " + (e.hasName ? e.name : "end") + " at " +
                                 std::to_string(e.timestamp) + " ns";
        if (e.timestamp < epochNs || e.timestamp > lastNs) return what + ": outside the run";
        if (e.type == tracetest::kInstant) continue;
        Track& track = tracks[e.trackUuid];
        if (e.timestamp < track.last) return what + ": before the slice event ahead of it";
        track.last = e.timestamp;
        track.depth += e.type == tracetest::kSliceBegin ? 1 : -1;
        if (track.depth < 0) return what + ": ends a slice that never began";
    }
    for (const auto& [uuid, track] : tracks) {
        if (track.depth != 0) return "a slice on track " + std::to_string(uuid) + " never ends";
    }
    return "";
}

// Plays `text` with --trace; empty when the trace came out whole, else what went wrong.
std::string traceFault(const std::string& text, double durationLimitS) {
    TempDir dir;
    const std::string scenario = dir.write("s.json", text);
    const std::string path = dir.file("run.pftrace");
    simtest::Run run = runSim({scenario, "--trace", path, "--json"});
    if (run.status != 0) return "exit " + std::to_string(run.status) + ": " + run.err;
    const tracetest::DecodedTrace trace = tracetest::decodeTrace(tracetest::readFile(path));
    if (!trace.ok) return trace.error;
    // The VPU clock's first sample is at scenario time 0.
    uint64_t epochNs = UINT64_MAX;
    for (const tracetest::Event& e : trace.events) {
        if (e.type == tracetest::kCounter && trace.counters.at(e.trackUuid).name == "VPU clock") {
            epochNs = std::min(epochNs, e.timestamp);
        }
    }
    if (epochNs == UINT64_MAX) return "no VPU clock samples";
    return brokenSlices(trace, epochNs, epochNs + static_cast<uint64_t>(durationLimitS * 1e9));
}

// Frames finish at most a minute after the scenario ends (one frame's work is seconds long).
constexpr double kLateS = 60;

TEST(TraceScenarios, twoSessionsWhoseFirstTracedFrameIsNotTheEarliestTraceWhole) {
    // The encoder's frame completes first and sets the base; the decoder's frames, sent
    // earlier at a four times higher clock, were below it and wrapped.
    const std::string text = R"({"vpu": {"cores": 1, "dynamicClockScaling": true},
        "sessions": [
        {"name": "dec", "kind": "secure-decoder", "codec": "vp9", "width": 3113, "height": 1176,
         "fps": 3.06, "bitrateKbps": 390482, "start": 6, "stop": 24.5},
        {"name": "enc", "kind": "encoder", "codec": "hevc", "width": 4096, "height": 2160,
         "fps": 0.116, "bitrateKbps": 46974, "start": 5.453, "stop": 24.108}]})";
    EXPECT_EQ(traceFault(text, 24.5 + kLateS), "");
}

// Four seeds of 100 scenarios each, so that each test stays short under qemu too.
class RandomTraceScenarios : public testing::TestWithParam<uint64_t> {};

TEST_P(RandomTraceScenarios, everyOneTracesWhole) {
    Dice dice(GetParam());
    for (int i = 0; i < 100; ++i) {
        const std::string text = randomScenario(dice);
        const std::string fault = traceFault(text, 31 + kLateS);
        EXPECT_EQ(fault, "") << "scenario " << i << " of seed " << GetParam() << ":\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(TraceScenarios, RandomTraceScenarios,
                         testing::Values(20270103, 20270104, 20270105, 20270106));

}  // namespace
