// zq7sim capabilities: the limits, found by driving the resource manager (see Capabilities.h).

#include "capabilities/Capabilities.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7VpuInitializer.h"
#include "capabilities/AndroidPoints.h"
#include "zq7_vpu_sim.h"

namespace zq7tool {
namespace {

// Never reached: the manager refuses long before. Only keeps a manager without limits finite.
constexpr uint32_t kMaxProbedInstances = 4096;

// --- The components ----------------------------------------------------------------------------

// What one instance asks of the VPU, from its size, rate and figures.
struct Load {
    uint64_t pixelRate;
    uint32_t pps;
    uint32_t internalMemory;
    Bandwidth bandwidth;
    ZQ7BitrateInfo bitrate;
    bool lowOpp;
};

Load loadOf(Codec codec, FrameSize size, uint32_t fps, const CodecFigures& figures) {
    Load load;
    load.pixelRate = pixelRate(size.width, size.height, fps);
    load.pps = ppsFromPixelRate(load.pixelRate);
    load.internalMemory = internalMemory(size.width, size.height, figures.load);
    load.bandwidth = bandwidth(figures.load, load.pixelRate);
    // kbit/s = pixel/s x milli-bits per pixel / 1000 / 1000, at least 1 so it is reported.
    constexpr uint64_t kMillion = 1000000;
    uint64_t kbps = load.pixelRate / kMillion * figures.milliBitsPerPixel +
                    load.pixelRate % kMillion * figures.milliBitsPerPixel / kMillion;
    load.bitrate =
            bitrateInfo(codec, static_cast<uint32_t>(std::clamp<uint64_t>(kbps, 1, UINT32_MAX)));
    load.lowOpp = figures.lowOpp;
    return load;
}

// A codec component with a constant load. The manager calls it with its resource lock held, on
// the prober's thread; no VPU reset is ever triggered.
class ProbeResource : public ZQ7Resource {
  public:
    ProbeResource(int32_t id, const Load& load) : mId(id), mLoad(load) {}
    uint32_t getPps() override { return mLoad.pps; }
    void getReadBW(uint32_t& avg, uint32_t& peak) override {
        avg = mLoad.bandwidth.readAvgKbps;
        peak = mLoad.bandwidth.readPeakKbps;
    }
    void getWriteBW(uint32_t& avg, uint32_t& peak) override {
        avg = mLoad.bandwidth.writeAvgKbps;
        peak = mLoad.bandwidth.writePeakKbps;
    }
    bool canUseLowOpp() override { return mLoad.lowOpp; }
    int32_t getId() override { return mId; }
    uint32_t getInternalMemory() override { return mLoad.internalMemory; }
    void onVpuReset() override {}
    uint64_t getPixelRate() override { return mLoad.pixelRate; }
    std::ostream& dump(std::ostream& os) override {
        return os << "    probe " << mId << ": pps " << mLoad.pps << ", pixel rate "
                  << mLoad.pixelRate << ", internal memory " << mLoad.internalMemory;
    }

  private:
    const int32_t mId;
    const Load mLoad;
};

// The VPU after the last commit, from the manager's record of it; the one line quoted is the
// manager's own when the load is beyond the top row.
CommitView lastCommit(ZQ7ResourceManager& manager) {
    const ZQ7CommitRecord why = manager.getLastCommit();
    CommitView view;
    view.totalPps = why.totalPps;
    view.cores = why.coreCount;
    view.withinCapability = why.withinCapability;
    view.capabilityLine = ZQ7ResourceManager::capabilityLine(why);
    view.pixelClockHz = why.ppsClockHz;
    view.bitrateClockHz = why.bitrateClockHz;
    view.setBy = why.clockSetBy;
    view.clockHz = why.clockHz;
    view.oppRow = why.clockSetBy == ZQ7ClockTerm::BITRATE_FLOOR ? why.bitrateRow : why.oppRow;
    view.bandwidth =
            Bandwidth{why.readAvgKbps, why.readPeakKbps, why.writeAvgKbps, why.writePeakKbps};
    view.votesTaken = why.clockVoted && why.clockStatus >= 0 && why.bandwidthVoted &&
                      why.bandwidthStatus >= 0;
    view.clockStatus = why.clockStatus;
    view.bandwidthStatus = why.bandwidthStatus;
    return view;
}

// The component store and its codec components: one manager for the whole derivation, with the
// VPU kept up between probes so that no probe pays a bring-up. Every probe starts from no
// registered instance and no resource.
class Prober {
  public:
    explicit Prober(const CapabilityConfig& config) {
        zq7sim::vpuSimReset();
        zq7sim::vpuSimSetCoreCount(config.vpu.cores);
        mManager = std::make_unique<ZQ7ResourceManager>();
        mManager->setDynamicClockScaling(config.vpu.dynamicClockScalingGiven
                                                 ? config.vpu.dynamicClockScaling
                                                 : supportDynamicClockScaling());
        mVpu = mManager->getVpuInitializer();
    }
    ~Prober() {
        if (mVpu) mManager->putVpuInitializer(mVpu);
        mManager.reset();
    }
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    ZQ7ResourceManager& manager() { return *mManager; }

    // Starts the instances of `loads` in order until the manager refuses one, notes the VPU
    // with those that run, and stops them again. The count admitted.
    uint32_t fill(ZQ7ResourceType type, const std::vector<Load>& loads, Refusal& refusal,
                  CommitView& vpu) {
        std::vector<Component> running;
        refusal = Refusal();
        for (const Load& load : loads) {
            Component c;
            if (!start(type, load, c, refusal)) break;
            running.push_back(std::move(c));
        }
        vpu = lastCommit(*mManager);
        for (auto it = running.rbegin(); it != running.rend(); ++it) stop(*it, true);
        return static_cast<uint32_t>(running.size());
    }

    // One instance of `load`: whether it is admitted, and the VPU with it running.
    bool single(ZQ7ResourceType type, const Load& load, Refusal& refusal, CommitView& vpu) {
        Component c;
        refusal = Refusal();
        if (!start(type, load, c, refusal)) return false;
        vpu = lastCommit(*mManager);
        stop(c, true);
        return true;
    }

  private:
    struct Component {
        ZQ7ResourceType type = RESOURCE_TYPE_DECODER;
        std::shared_ptr<ProbeResource> resource;
        std::shared_ptr<ZQ7VpuInitializer> vpu;
    };

    // As a codec component starts: registerType, getVpuInitializer, addResource,
    // validateAvailableResources, updateBitrate. A refusal is undone as the component would.
    bool start(ZQ7ResourceType type, const Load& load, Component& c, Refusal& refusal) {
        if (!mManager->registerType(type)) {
            refusal = refusalOf(mManager->getLastAdmission());
            return false;
        }
        c.type = type;
        c.vpu = mManager->getVpuInitializer();
        if (!c.vpu) {
            mManager->unRegisterType(type);
            refusal = Refusal{Limit::None, "getVpuInitializer gave no VPU", 0};
            return false;
        }
        c.resource = std::make_shared<ProbeResource>(mNextId++, load);
        mManager->addResource(c.resource);
        if (mManager->validateAvailableResources() != 0) {
            refusal = refusalOf(mManager->getLastAdmission());
            stop(c, false);
            return false;
        }
        mManager->updateBitrate(c.resource->getId(), load.bitrate);
        return true;
    }

    // Which limit refused, as the manager recorded it right after the refused call, with the
    // line it logged for it.
    static Refusal refusalOf(const ZQ7AdmissionRecord& refused) {
        Limit limit = Limit::None;
        switch (refused.refusedBy) {
            case ZQ7AdmissionLimit::REGISTERED_COUNT:
                limit = Limit::Registration;
                break;
            case ZQ7AdmissionLimit::SECURE_COUNT:
                limit = Limit::Secure;
                break;
            case ZQ7AdmissionLimit::PIXEL_RATE:
                limit = Limit::PixelRate;
                break;
            case ZQ7AdmissionLimit::INTERNAL_MEMORY:
                limit = Limit::InternalMemory;
                break;
            case ZQ7AdmissionLimit::NONE:
            case ZQ7AdmissionLimit::INVALID_TYPE:
                return Refusal{Limit::None, ZQ7ResourceManager::refusalLine(refused), 0};
        }
        return Refusal{limit, ZQ7ResourceManager::refusalLine(refused), refused.limit};
    }

    void stop(Component& c, bool reportedBitrate) {
        const int32_t id = c.resource->getId();
        if (reportedBitrate) mManager->updateBitrate(id, ZQ7BitrateInfo{0, 0});
        mManager->removeResource(c.resource);
        mManager->putVpuInitializer(c.vpu);
        mManager->unRegisterType(c.type);
        mManager->eraseIdle(id);
        c.resource.reset();
    }

    std::unique_ptr<ZQ7ResourceManager> mManager;
    std::shared_ptr<ZQ7VpuInitializer> mVpu;  // the store's own hold on the VPU
    int32_t mNextId = 1;
};

// Up to `count` instances of one load together: the row of the table they make.
InstanceLimit instanceLimit(Prober& prober, SessionKind kind, Codec codec, FrameSize size,
                            uint32_t fps, const CodecFigures& figures, uint32_t count) {
    InstanceLimit l;
    l.kind = kind;
    l.codec = codec;
    l.size = size;
    l.fps = fps;
    const std::vector<Load> loads(count, loadOf(codec, size, fps, figures));
    l.instances = prober.fill(resourceType(kind), loads, l.refusal, l.vpu);
    return l;
}

// The highest whole rate in 1..kMaxFps at which one instance is admitted and its load stays
// within the top OPP row. Both only fail more as the rate rises, so the search halves.
PerformancePoint exactPoint(Prober& prober, SessionKind kind, Codec codec, FrameSize size,
                            const CodecFigures& figures) {
    const ZQ7ResourceType type = resourceType(kind);
    auto fits = [&](uint32_t fps, Refusal& why, CommitView& vpu) {
        if (!prober.single(type, loadOf(codec, size, fps, figures), why, vpu)) return false;
        if (vpu.withinCapability) return true;
        why = Refusal{Limit::Capability, vpu.capabilityLine, 0};
        return false;
    };
    PerformancePoint point;
    point.kind = kind;
    point.codec = codec;
    point.size = size;
    const uint32_t ceiling = static_cast<uint32_t>(kMaxFps);
    Refusal why;
    CommitView vpu;
    if (fits(ceiling, why, vpu)) {
        point.fps = ceiling;
        point.limitedBy = Refusal{Limit::SearchCeiling, "", ceiling};
        point.vpu = vpu;
        return point;
    }
    uint32_t low = 0;         // fits, or 0
    uint32_t high = ceiling;  // does not fit; `why` says why
    Refusal highWhy = why;
    while (high - low > 1) {
        uint32_t mid = low + (high - low) / 2;
        if (fits(mid, why, vpu)) {
            low = mid;
            point.vpu = vpu;
        } else {
            high = mid;
            highWhy = why;
        }
    }
    point.fps = low;
    point.limitedBy = highWhy;
    return point;
}

// The exact point and the one Android reads: for the same reason the highest grid rate at most
// the exact one fits as well.
PerformancePoint performancePoint(Prober& prober, SessionKind kind, Codec codec, FrameSize size,
                                  const CodecFigures& figures) {
    PerformancePoint point = exactPoint(prober, kind, codec, size, figures);
    point.onGrid = onGrid(size.width, size.height);
    point.declaredFps = highestGridRate(size.width, size.height, point.fps);
    if (point.declaredFps == point.fps) {
        point.declaredVpu = point.vpu;
    } else if (point.declaredFps != 0) {
        Refusal unused;
        prober.single(resourceType(kind), loadOf(codec, size, point.declaredFps, figures), unused,
                      point.declaredVpu);
    }
    return point;
}

}  // namespace

namespace {

Capabilities probeCapabilities(const CapabilityConfig& config) {
    Capabilities caps;
    caps.config = config;
    Prober prober(config);
    caps.cores = zq7sim::vpuSimState().coreCount;
    caps.dynamicClockScaling = prober.manager().isDynamicClockScaling();
    for (SessionKind kind : kCapabilityKinds) {
        for (Codec codec : kCapabilityCodecs) {
            const CodecFigures& figures = config.figures(kind, codec);
            const size_t first = caps.limits.size();  // the smallest size and rate
            for (const FrameSize& size : standardSizes()) {
                for (uint32_t fps : standardFrameRates()) {
                    caps.limits.push_back(instanceLimit(prober, kind, codec, size, fps, figures,
                                                        kMaxProbedInstances));
                }
            }
            caps.concurrent.push_back(caps.limits[first]);
            for (const FrameSize& size : standardSizes()) {
                caps.points.push_back(performancePoint(prober, kind, codec, size, figures));
            }
        }
    }
    return caps;
}

// Lowers the declared points of one kind and codec until the instances every performance class
// test derives from them are admitted together, as --check starts them: a point one instance
// reaches may imply more instances than the VPU admits together (internal memory).
void fitPerformanceClasses(CapabilityTrials& trials, Capabilities& caps,
                           const InstanceLimit& most) {
    const uint32_t concurrent = std::clamp<uint32_t>(most.instances, 1, 256);
    for (bool lowered = true; lowered;) {
        lowered = false;
        std::vector<AndroidPoint> points;
        std::vector<PerformancePoint*> at;
        for (PerformancePoint& p : caps.points) {
            if (p.kind != most.kind || p.codec != most.codec || !p.onGrid || p.declaredFps == 0) {
                continue;
            }
            points.push_back({p.size.width, p.size.height, p.declaredFps, p.declaredFps});
            at.push_back(&p);
        }
        for (int pc = kFirstPerformanceClass; pc <= kLastPerformanceClass && !lowered; ++pc) {
            const ClassPlan plan = planClass(pc, most.kind, most.codec, points, concurrent);
            if (!plan.started) continue;
            uint32_t needed = 0;
            for (const ClassPart& part : plan.run) needed += part.required;
            const InstanceLimit l =
                    trials.runTogether(most.kind, most.codec, plan.run, kClassInstanceFps);
            if (l.instances >= needed) continue;
            // The chosen point with the most macroblocks a second steps down a standard rate.
            const ClassInstances* chosen = &plan.counts.front();
            for (const ClassInstances& c : plan.counts) {
                if (c.mbRate > chosen->mbRate) chosen = &c;
            }
            PerformancePoint& p = *at[chosen->point];
            if (p.loweredBy.empty()) {
                p.loweredBy = "from " + std::to_string(p.declaredFps) + ": performance class " +
                              std::to_string(pc) + " runs " + runText(plan.run) + " at 30 fps, " +
                              std::to_string(l.instances) + " admitted, then refused by " +
                              refusalText(l.refusal);
            }
            p.declaredFps = highestGridRate(p.size.width, p.size.height, p.declaredFps - 1);
            if (p.declaredFps != 0) {
                p.declaredVpu = trials.run(p.kind, p.codec, p.size, p.declaredFps, 1).vpu;
            }
            lowered = true;
        }
    }
}

}  // namespace

Capabilities deriveCapabilities(const CapabilityConfig& config, const CapabilityFilter& filter) {
    Capabilities caps = probeCapabilities(config);
    filterCapabilities(caps, filter);
    CapabilityTrials trials(config);
    for (const InstanceLimit& most : caps.concurrent) fitPerformanceClasses(trials, caps, most);
    return caps;
}

struct CapabilityTrials::State {
    explicit State(const CapabilityConfig& config) : prober(config) {}
    Prober prober;
};

CapabilityTrials::CapabilityTrials(const CapabilityConfig& config)
    : mConfig(config), mState(std::make_unique<State>(config)) {}

CapabilityTrials::~CapabilityTrials() = default;

uint32_t CapabilityTrials::cores() const {
    return zq7sim::vpuSimState().coreCount;
}

bool CapabilityTrials::dynamicClockScaling() const {
    return mState->prober.manager().isDynamicClockScaling();
}

InstanceLimit CapabilityTrials::run(SessionKind kind, Codec codec, FrameSize size, uint32_t fps,
                                    uint32_t count) {
    return instanceLimit(mState->prober, kind, codec, size, fps, mConfig.figures(kind, codec),
                         count);
}

InstanceLimit CapabilityTrials::runTogether(SessionKind kind, Codec codec,
                                            const std::vector<ClassPart>& run, uint32_t fps) {
    std::vector<Load> loads;
    for (const ClassPart& p : run) {
        loads.insert(loads.end(), p.required,
                     loadOf(codec, {p.width, p.height}, fps, mConfig.figures(kind, codec)));
    }
    InstanceLimit l;
    l.kind = kind;
    l.codec = codec;
    l.size = run.empty() ? FrameSize{0, 0} : FrameSize{run.front().width, run.front().height};
    l.fps = fps;
    l.instances = mState->prober.fill(resourceType(kind), loads, l.refusal, l.vpu);
    return l;
}

}  // namespace zq7tool
