// The resource manager's hot paths with logs gated off and an active VPU, each beside a loop that
// does the part of the work that cannot be avoided:
//  - commitResources() with 1..32 live fake resources against a loop making the same virtual
//    calls on the same resources (two walks: getId + getPps, then getId + getReadBW +
//    getWriteBW). Two more rows say where the rest goes: the commit with no resource (locks,
//    attribute read, votes) and the two walks done with a weak reference locked and an idle
//    lookup per entry in each walk, which the commit avoids by resolving its resources once.
//  - updateBitrate() with 1..32 entries (the floor unchanged, so no vote) against the same sums
//    over a flat array under a mutex.
//  - validateAvailableResources() with 32 resources against the same 64 virtual calls, and
//    beside it the same calls through a strong reference per entry: what the walk must pay.
//  The commit's rows add the same: the two walks over resources resolved once.
// The yardsticks make their calls in BenchSupport.cpp, where the compiler sees no resource class
// and so cannot inline the fake's answers in place of the virtual calls the library makes.

#include <benchmark/benchmark.h>

#include <cutils/trace.h>

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include <utils/Mutex.h>

#include "FakeResource.h"
#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7VpuInitializer.h"
#include "bench/BenchSupport.h"
#include "zq7_log.h"
#include "zq7_vpu_sim.h"

namespace {

using zq7test::FakeResource;

// A manager with `count` live, non-idle resources and a VPU brought up through it.
struct Fixture {
    explicit Fixture(int count) {
        zq7sim::vpuSimReset();
        gMinLogSev = 0;
        vpu = manager.getVpuInitializer();
        for (int i = 0; i < count; ++i) {
            auto r = std::make_shared<FakeResource>(100 + i);
            r->setPps(1920 * 1088 * 30 / static_cast<uint32_t>(count));
            r->setReadBW(200000, 400000);
            r->setWriteBW(100000, 200000);
            r->setPixelRate(1280ull * 720 * 30);  // 32 of them fit the pixel-rate limit
            r->setInternalMemory(20000);
            manager.updateIdle(r->getId(), false);
            manager.addResource(r);
            resources.push_back(r);
        }
    }
    ~Fixture() {
        for (auto& r : resources) manager.removeResource(r);
        manager.putVpuInitializer(vpu);
    }

    // The resources as the yardsticks walk them: plain pointers, or the manager's weak references.
    std::vector<ZQ7Resource*> pointers() const {
        std::vector<ZQ7Resource*> result;
        for (auto& r : resources) result.push_back(r.get());
        return result;
    }
    std::list<std::weak_ptr<ZQ7Resource>> weakList() const {
        return {resources.begin(), resources.end()};
    }

    ZQ7ResourceManager manager;
    std::shared_ptr<ZQ7VpuInitializer> vpu;
    std::vector<std::shared_ptr<ZQ7Resource>> resources;
};

void note(benchmark::State& state, Fixture& f) {
    state.counters["resources"] = static_cast<double>(f.resources.size());
    state.counters["vpu_active"] = f.manager.isVpuActive() ? 1 : 0;
    state.counters["hal_tag_on"] = (atrace_get_enabled_tags() & ATRACE_TAG_HAL) ? 1 : 0;
}

// A yardstick's loop: `walk` adds up its calls into fresh sums each iteration.
template <class Walk>
void runWalk(benchmark::State& state, Fixture& f, Walk walk) {
    for (auto _ : state) {
        zq7bench::ResourceSums sums;
        walk(sums);
        benchmark::DoNotOptimize(sums);
    }
    note(state, f);
}

uint32_t driverCalls(zq7sim::VpuOp op) {
    return zq7sim::vpuSimState().calls[zq7sim::index(op)];
}

void BM_Commit(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const uint32_t votesBefore = driverCalls(zq7sim::VpuOp::SetBandwidth);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.manager.commitResources());
    }
    const uint32_t votes = driverCalls(zq7sim::VpuOp::SetBandwidth) - votesBefore;
    if (f.manager.isVpuActive() && votes != state.iterations()) {
        state.SkipWithError("a commit did not vote");
    }
    note(state, f);
}
BENCHMARK(BM_Commit)->Name("commit/zq7")->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Arg(32);

// The same virtual calls, in the same order, on the same resources.
void BM_CommitVirtualCalls(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const std::vector<ZQ7Resource*> rs = f.pointers();
    runWalk(state, f, [&](zq7bench::ResourceSums& sums) {
        zq7bench::commitCalls(rs.data(), rs.size(), sums);
    });
}
BENCHMARK(BM_CommitVirtualCalls)->Name("commit/virtual_calls")->Arg(1)->Arg(4)->Arg(16)->Arg(32);

// The same calls through the walk every manager loop uses: a list of weak references, a strong
// reference taken and released per entry, and the idle lookup by id.
void BM_CommitWeakWalks(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const std::list<std::weak_ptr<ZQ7Resource>> list = f.weakList();
    std::unordered_map<int32_t, bool> idle;
    for (auto& r : f.resources) idle[r->getId()] = false;
    runWalk(state, f, [&](zq7bench::ResourceSums& sums) {
        zq7bench::commitCallsThroughWeak(list, idle, sums);
    });
}
BENCHMARK(BM_CommitWeakWalks)->Name("commit/weak_walks")->Arg(1)->Arg(4)->Arg(16)->Arg(32);

// What any commit that keeps the manager's rule pays beyond those calls: each live resource
// resolved once from its weak reference (a strong reference taken and, after both walks,
// released), then the same two walks. The manager's commit is this plus its locks, the
// attribute read, the votes and its record.
void BM_CommitStrongRefsOnce(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const std::list<std::weak_ptr<ZQ7Resource>> list = f.weakList();
    runWalk(state, f, [&](zq7bench::ResourceSums& sums) {
        std::shared_ptr<ZQ7Resource> held[32];
        ZQ7Resource* raw[32];
        size_t count = 0;
        for (auto& w : list) {
            held[count] = w.lock();
            if (held[count]) {
                raw[count] = held[count].get();
                ++count;
            }
        }
        zq7bench::commitCalls(raw, count, sums);
    });
}
BENCHMARK(BM_CommitStrongRefsOnce)->Name("commit/strong_refs_once")->Arg(32);

// ---- Bitrate ------------------------------------------------------------------------------

constexpr uint32_t kKbps = 2000;  // 32 streams of it stay under the first row's clock

// The row's argument: how many streams of kKbps are set before the timed updates.
template <class Update>
int setStreams(benchmark::State& state, Update update) {
    const int entries = static_cast<int>(state.range(0));
    for (int id = 0; id < entries; ++id) update(id, ZQ7BitrateInfo{kKbps, 0});
    return entries;
}

// The timed updates: one stream at a time, by 1 kbps up and down.
template <class Update>
void timeUpdates(benchmark::State& state, int entries, Update update) {
    uint32_t i = 0;
    for (auto _ : state) {
        const ZQ7BitrateInfo info{kKbps + (i & 1), 0};
        benchmark::DoNotOptimize(update(static_cast<int32_t>(i % entries), info));
        ++i;
    }
    state.counters["entries"] = entries;
}

void BM_UpdateBitrate(benchmark::State& state) {
    Fixture f(1);
    auto update = [&f](int32_t id, ZQ7BitrateInfo info) {
        return f.manager.updateBitrate(id, info);
    };
    const int entries = setStreams(state, update);
    const uint32_t votesBefore = driverCalls(zq7sim::VpuOp::SetClockFreq);
    timeUpdates(state, entries, update);
    if (driverCalls(zq7sim::VpuOp::SetClockFreq) != votesBefore) {
        state.SkipWithError("the floor moved: the figure would include votes");
    }
}
BENCHMARK(BM_UpdateBitrate)->Name("bitrate/zq7")->Arg(1)->Arg(4)->Arg(16)->Arg(32);

// The same arithmetic over a flat array under a mutex: the floor from the two cycle sums.
class FlatBitrate {
  public:
    bool update(int32_t id, ZQ7BitrateInfo info) {
        android::Mutex::Autolock lock(mLock);
        mEntries[id] = info;
        if (id >= mCount) mCount = id + 1;
        uint64_t core = 0, preEnt = 0;
        for (int32_t j = 0; j < mCount; ++j) {
            const ZQ7BitrateInfo& e = mEntries[j];
            core += static_cast<uint32_t>(e.bitrate * mCoreCycles);
            if (e.preEntFwInCycle != 0) {
                preEnt += static_cast<uint32_t>(e.bitrate * mPreEntCycles + e.preEntFwInCycle);
            }
        }
        const uint64_t total = core > preEnt ? core : preEnt;
        size_t row = mTable.size() - 1;
        for (size_t r = 0; r + 1 < mTable.size(); ++r) {
            if (mTable[r].clockRate > total) {
                row = r;
                break;
            }
        }
        const bool changed = mTable[row].clockRate != mFloor;
        mFloor = mTable[row].clockRate;
        return changed;
    }

  private:
    android::Mutex mLock;
    ZQ7BitrateInfo mEntries[32] = {};
    int32_t mCount = 0;
    uint32_t mFloor = 0;
    const std::vector<ZQ7OppTable>& mTable = getOppTable();
    const uint32_t mCoreCycles = getCyclePerKbits(HW_ENGINE_CORE);
    const uint32_t mPreEntCycles = getCyclePerKbits(HW_ENGINE_PRE_ENT);
};

void BM_UpdateBitrateFlat(benchmark::State& state) {
    FlatBitrate flat;
    auto update = [&flat](int32_t id, ZQ7BitrateInfo info) { return flat.update(id, info); };
    timeUpdates(state, setStreams(state, update), update);
}
BENCHMARK(BM_UpdateBitrateFlat)->Name("bitrate/flat_array")->Arg(1)->Arg(4)->Arg(16)->Arg(32);

// ---- Admission ----------------------------------------------------------------------------

void BM_Admission(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.manager.validateAvailableResources());
    }
    if (f.manager.validateAvailableResources() != 0) state.SkipWithError("admission refused");
    note(state, f);
}
BENCHMARK(BM_Admission)->Name("admission/zq7")->Arg(32);

void BM_AdmissionVirtualCalls(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const std::vector<ZQ7Resource*> rs = f.pointers();
    runWalk(state, f, [&](zq7bench::ResourceSums& sums) {
        zq7bench::admissionCalls(rs.data(), rs.size(), sums);
    });
}
BENCHMARK(BM_AdmissionVirtualCalls)->Name("admission/virtual_calls")->Arg(32);

// The same calls through the walk the manager's rule asks for: one pass over the weak
// references, a strong reference taken and released per entry. With the fake's calls counting
// themselves atomically, each reference costs about what a call does: this row, not the one
// above, is what admission cannot go below.
void BM_AdmissionStrongRefs(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    const std::list<std::weak_ptr<ZQ7Resource>> list = f.weakList();
    runWalk(state, f,
            [&](zq7bench::ResourceSums& sums) { zq7bench::admissionCallsThroughWeak(list, sums); });
}
BENCHMARK(BM_AdmissionStrongRefs)->Name("admission/strong_refs")->Arg(32);

}  // namespace
