#pragma once

// zq7sim capabilities: what the VPU admits, as the codec limits a HAL declares to Android.
//
// For each kind, codec, standard size and frame rate, codec components are started one after
// the other against the real ZQ7ResourceManager and the host VPU simulator, as the HAL's would,
// until the manager refuses one. What comes out is the count it admitted, the limit that refused
// the next one (the manager's own rule applied to its counts and sums, with its log line), and
// the clock and bandwidth the VPU was given for that count, from the manager's record of its
// last commit. Per size, the performance point is the highest frame rate one instance is
// admitted at whose pixel load the top OPP row can still carry (the record says the load is
// within its capability); the point declared is the highest of Android's standard rates at most
// that (AndroidPoints.h), lowered where the instances the performance class tests derive from the
// points are not admitted together.
//
//   CapabilityConfig config;                          // the session model, one core
//   if (!loadCapabilityFile(path, config, error)) ... // or a file: cores, per-codec figures
//   Capabilities caps = deriveCapabilities(config);
//   writeCapabilitiesXml(std::cout, caps);            // Outputs in CapabilitiesOutput.cpp
//
// Threads: deriveCapabilities() runs on one thread and owns the process's library state while it
// runs: it resets the host VPU simulator. It leaves the logger and the log level alone; what it
// reports comes from the manager's records (getLastAdmission, getLastCommit). Nothing else may
// use the library or the simulator meanwhile.

#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZQ7ResourceManager.h"
#include "capabilities/AndroidPoints.h"
#include "model/LoadModel.h"
#include "model/Scenario.h"

namespace zq7tool {

inline constexpr auto& kCapabilityKinds = kSessionKinds;
inline constexpr auto& kCapabilityCodecs = kCodecs;

struct FrameSize {
    uint32_t width;
    uint32_t height;
};

std::string sizeText(FrameSize size);  // "1920x1080"
// A class test's instances (ClassPlan::run): "3 x 3840x2160 + 3 x 1920x1080".
std::string runText(const std::vector<ClassPart>& run);

// The sizes (smallest first) and frame rates the limits are given for: Android's grid sizes
// (AndroidPoints.h) and two more, 2560x1440 and 4096x2160.
const std::vector<FrameSize>& standardSizes();
const std::vector<uint32_t>& standardFrameRates();

// What one instance of a kind and codec asks of the VPU.
struct CodecFigures {
    LoadFigures load;
    // The bitrate it reports: pixel rate x bits per pixel, in thousandths of a bit (0.1 bit).
    uint32_t milliBitsPerPixel = 100;
    bool lowOpp = false;      // its canUseLowOpp() answer
    bool overridden = false;  // a capabilities file changed a figure
};

struct CapabilityConfig {
    CapabilityConfig();  // zq7sim's session model for every kind and codec, one core

    std::string source;  // the capabilities file, empty when there is none
    VpuConfig vpu;
    CodecFigures& figures(SessionKind kind, Codec codec);
    const CodecFigures& figures(SessionKind kind, Codec codec) const;

  private:
    CodecFigures mFigures[std::size(kCapabilityKinds)][std::size(kCapabilityCodecs)];
};

// Reads a capabilities file (JSON with comments, in the scenario format's style; see
// tools/scenarios/README.md). On failure one line in `error` and `out` untouched.
bool parseCapabilityFile(const std::string& text, const std::string& source, CapabilityConfig& out,
                         std::string& error);
bool loadCapabilityFile(const std::string& path, CapabilityConfig& out, std::string& error);

// The limit that refused one more.
enum class Limit {
    None,
    Registration,    // registerType: all instances
    Secure,          // registerType: secure instances
    PixelRate,       // validateAvailableResources
    InternalMemory,  // validateAvailableResources
    Capability,      // performance point only: the load is beyond the top OPP row
    SearchCeiling,   // performance point only: kMaxFps reached
};
const char* limitName(Limit limit);  // "registration", "secure", "pixel rate", ...

struct Refusal {
    Limit limit = Limit::None;
    std::string line;    // the manager's log line that said so (ZQ7ResourceManager::refusalLine)
    uint64_t bound = 0;  // the limit's value (0 for those without one)
};

// The limit and its bound: "pixel rate (1234)".
std::string refusalText(const Refusal& r);

// The VPU after the last commit, as the manager's record of it (getLastCommit()) says.
struct CommitView {
    uint64_t totalPps = 0;                    // the pixel load the manager summed
    uint32_t cores = 0;                       // the core count it read
    bool withinCapability = true;             // false: the load reaches the top OPP row's capacity
    std::string capabilityLine;               // then the manager's line that said so
    uint32_t pixelClockHz = 0;                // the manager's choice for the pixel load
    uint32_t bitrateClockHz = 0;              // its bitrate floor
    ZQ7ClockTerm setBy = ZQ7ClockTerm::NONE;  // which of the two the vote took
    uint32_t clockHz = 0;                     // the clock voted
    uint32_t oppRow = 0;                      // its row in the OPP table
    Bandwidth bandwidth;                      // the sums voted
    // The driver took both votes. Always so while the store holds the VPU up, unless a fault
    // was injected into the simulator.
    bool votesTaken = true;
    int32_t clockStatus = 0;  // the driver's statuses, negative when it refused
    int32_t bandwidthStatus = 0;
};

// How many instances of one size and rate run together.
struct InstanceLimit {
    SessionKind kind = SessionKind::Decoder;
    Codec codec = Codec::H264;
    FrameSize size = {0, 0};
    uint32_t fps = 0;
    uint32_t instances = 0;  // admitted together
    Refusal refusal;         // of the next one
    CommitView vpu;          // with `instances` running
};

// The highest rate one instance of a size reaches, and the performance point it declares.
struct PerformancePoint {
    SessionKind kind = SessionKind::Decoder;
    Codec codec = Codec::H264;
    FrameSize size = {0, 0};
    uint32_t fps = 0;          // the exact highest whole rate; 0: not even at 1 fps
    Refusal limitedBy;         // what stops fps + 1
    CommitView vpu;            // one instance at `fps`
    bool onGrid = false;       // Android names the size (AndroidPoints.h)
    uint32_t declaredFps = 0;  // the highest grid rate at most `fps`; 0: none (or not on grid)
    CommitView declaredVpu;    // one instance at `declaredFps`
    // Why `declaredFps` is below the highest standard rate one instance reaches: the instances
    // a performance class test derives from it were refused together. Empty when it is not.
    std::string loweredBy;
};

// What the point declares: its grid rate, "none", or "-" when its size is not Android's.
std::string declaredText(const PerformancePoint& p);

// Which of the two terms the voted clock is: "pixel load", "bitrate floor" or "both".
const char* clockSetBy(const CommitView& vpu);

struct Capabilities {
    CapabilityConfig config;
    uint32_t cores = 0;                    // as the simulated VPU reported them
    bool dynamicClockScaling = false;      // as the manager had it
    std::vector<InstanceLimit> limits;     // by kind, codec, size, rate
    std::vector<PerformancePoint> points;  // by kind, codec, size
    // By kind and codec: the most instances of the codec alone, at the smallest size and rate
    // (concurrent-instances).
    std::vector<InstanceLimit> concurrent;
};

// Which rows the outputs show: a kind, codec or size left out is not narrowed.
struct CapabilityFilter {
    std::vector<SessionKind> kinds;
    std::vector<Codec> codecs;
    std::vector<FrameSize> sizes;
};

// Probes every kind, codec, size and rate, narrows the result to `filter`, then lowers each
// point of what is left whose instances a performance class test derives from the points
// (AndroidPoints.h, planClass) are not admitted together (PerformancePoint::loweredBy).
Capabilities deriveCapabilities(const CapabilityConfig& config,
                                const CapabilityFilter& filter = {});

// Trials against one manager and the simulated VPU, set up as deriveCapabilities() sets them
// up: the same process-wide ownership of the library and the simulator while the object lives.
class CapabilityTrials {
  public:
    explicit CapabilityTrials(const CapabilityConfig& config);
    ~CapabilityTrials();
    CapabilityTrials(const CapabilityTrials&) = delete;
    CapabilityTrials& operator=(const CapabilityTrials&) = delete;

    uint32_t cores() const;
    bool dynamicClockScaling() const;
    // Starts up to `count` instances of one load together and stops them again: how many were
    // admitted, the refusal of the next (none when all `count` were), the VPU with them running.
    InstanceLimit run(SessionKind kind, Codec codec, FrameSize size, uint32_t fps, uint32_t count);
    // The same with a class test's instances (ClassPlan::run), each part's `required` of its
    // size, started in order (`size` is the first's).
    InstanceLimit runTogether(SessionKind kind, Codec codec, const std::vector<ClassPart>& run,
                              uint32_t fps);

  private:
    struct State;
    const CapabilityConfig mConfig;
    std::unique_ptr<State> mState;
};

// The pixel load the top OPP row carries on `cores` cores.
uint64_t topRowCapacity(uint32_t cores);
// `load` as a share of that, in percent with one decimal: "87.5%".
std::string topRowShare(uint64_t load, uint32_t cores);
// The rate each of the instances running reaches: all of it while the top row carries their
// load, else the top row's share.
double reachedFps(const CommitView& vpu, uint32_t fps);

// Android's names: "video/avc", ... and the HAL's components, "c2.zq7.avc.decoder", ...
const char* mimeType(Codec codec);
bool codecOfMimeType(const std::string& type, Codec& codec);
std::string componentName(SessionKind kind, Codec codec);

// Narrows `caps` to the rows of `filter` (the concurrent-instances stay per kind and codec).
void filterCapabilities(Capabilities& caps, const CapabilityFilter& filter);

// --- Outputs (CapabilitiesOutput.cpp); none of them fails, the caller owns the stream ---------

// "VPU with 1 core, dynamic clock scaling disabled"
std::string vpuHeadline(uint32_t cores, bool dynamicClockScaling);
std::string vpuHeadline(const Capabilities& caps);
// The table: instance limits by kind and codec, then the performance points.
void writeCapabilitiesText(std::ostream& out, const Capabilities& caps);
// The documented JSON document (tools/scenarios/README.md, "Capabilities").
nlohmann::json capabilitiesToJson(const Capabilities& caps);
// A media codecs XML fragment per codec and kind.
void writeCapabilitiesXml(std::ostream& out, const Capabilities& caps);
// A panel per kind and codec: a cell per size and rate with the instances admitted, coloured by
// the limit that stopped one more, and a row of the performance points (CapabilitiesSvg.cpp).
void writeCapabilitiesSvg(std::ostream& out, const Capabilities& caps);

// `zq7sim capabilities ...`: argv[0] is "capabilities". Exit status 0, 1 (an output file could
// not be written) or 2 (bad input: one error line on stderr).
int capabilitiesCommand(int argc, const char* const* argv);

}  // namespace zq7tool
