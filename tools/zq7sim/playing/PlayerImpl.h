#pragma once

// The player's insides (see Player.h), shared by the files of playing/ that define them:
//
//   Player.cpp        the run: every event of the scenario scheduled, then dispatched in order
//   SessionLife.cpp   a codec component's start (registration, the VPU, admission), bitrate,
//                     idle and stop
//   VpuReset.cpp      a reset, what each session is told, and its recovery
//   Frames.cpp        frames arriving, going to the firmware model and completing
//   TraceFeed.cpp     a completed frame's firmware records going to the session's ZQ7Trace
//   Observing.cpp     what the library and the simulated VPU did, into the timeline and the
//                     VPU's series; the resource reports; the library's log lines
//
// Threads as in Player.h: all on the thread of run(), but add() and libraryLog() from any.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include <utils/Mutex.h>

#include "FrameRate.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7Trace.h"
#include "ZQ7VpuInitializer.h"
#include "playing/FirmwareModel.h"
#include "playing/Player.h"
#include "playing/SessionResource.h"
#include "zq7_vpu_sim.h"

namespace zq7tool {

class Player::Impl {
  public:
    Impl(const Scenario& scenario, PlayerOptions options)
        : mScenario(scenario), mOptions(std::move(options)), mFirmware(scenario.vpu.cores) {}

    RunResult run(uint64_t& epochNs);
    void libraryLog(int priority, const char* tag, const char* message);

  private:
    using VpuOp = zq7sim::VpuOp;

    // In the order they run at the same instant.
    enum class ItemType {
        FrameDone,
        FinalReport,
        Stop,
        IdleEnd,
        IdleBegin,
        BitrateChange,
        Reset,
        Start,
        Report,
        FrameArrival,
    };

    struct Item {
        SimTime t;
        ItemType type;
        uint64_t seq;
        size_t session;
        size_t index;  // idle interval, bitrate change, event or frame number
        uint64_t generation;
    };

    struct Later {
        bool operator()(const Item& a, const Item& b) const {
            if (a.t != b.t) return a.t > b.t;
            if (a.type != b.type) return a.type > b.type;
            return a.seq > b.seq;
        }
    };

    struct InFlight {
        uint64_t frame;
        FrameTiming timing;
    };

    enum class State { Pending, Running, Refused, Stopped };

    struct Session {
        const SessionConfig* config = nullptr;
        size_t index = 0;
        int32_t id = 0;
        State state = State::Pending;
        bool added = false;  // in the manager's list
        bool idle = false;
        bool recovering = false;
        SimTime recoverAt = 0;  // a session told of a reset restarts from here on
        bool waitingNoted = false;
        SimTime lastDrop = -1;  // when a frame was last dropped; -1: never
        uint32_t bitrateKbps = 0;
        std::shared_ptr<SessionResource> resource;
        std::shared_ptr<ZQ7VpuInitializer> vpu;
        std::unique_ptr<FrameRate> frameRate;
        int32_t measuredFps = 0;
        std::unique_ptr<ZQ7Trace> trace;
        bool traceStarted = false;
        TickBase tickBase;
        std::deque<InFlight> inFlight;
        uint64_t generation = 0;         // bumped when in-flight frames are lost
        uint64_t arrivalGeneration = 0;  // bumped when the frame clock stops or restarts
    };

    static uint32_t calls(const zq7sim::VpuSimState& s, VpuOp op) {
        return s.calls[zq7sim::index(op)];
    }

    using Notes = std::vector<TimelineEvent>;

    // --- the run (Player.cpp)
    void push(SimTime t, ItemType type, size_t session = 0, size_t index = 0,
              uint64_t generation = 0) {
        mQueue.push(Item{t, type, mSeq++, session, index, generation});
    }
    void schedule();
    void dispatch(const Item& item);
    void tallyVpu();
    SimTime frameTime(const Session& s, uint64_t k) const {
        return s.config->start +
               static_cast<SimTime>(std::llround(k * kUsPerSecond / s.config->fps));
    }

    // --- the component's life (SessionLife.cpp)
    void start(Session& s);
    bool registerSession(Session& s);
    bool acquireVpu(Session& s);
    bool admit(Session& s);
    void refuse(Session& s, const std::string& by, const std::string& reason);
    void reportBitrate(Session& s);
    void changeBitrate(Session& s, uint32_t kbps);
    void stop(Session& s);
    void idleBegin(Session& s);
    void idleEnd(Session& s);

    // --- resets (VpuReset.cpp)
    void reset(const TimedEvent& event);
    void onVpuReset(size_t index);
    bool recover(Session& s);

    // --- frames (Frames.cpp, TraceFeed.cpp)
    void frameArrival(Session& s, uint64_t frame, uint64_t generation);
    void frameDone(Session& s, uint64_t generation);
    void complete(Session& s, const InFlight& frame);
    void traceFrame(Session& s, const InFlight& frame);

    // --- observing the library and the simulated VPU (Observing.cpp)
    void report(bool final);
    Notes step(const std::function<bool()>& action);
    void noteVpuChanges(const zq7sim::VpuSimState& before, const zq7sim::VpuSimState& after,
                        Notes& notes) const;
    void noteVotes(const zq7sim::VpuSimState& before, const zq7sim::VpuSimState& after, bool votes,
                   Notes& notes) const;
    void sample(const zq7sim::VpuSimState& state);
    // A sample of the series that no later step can change: to the options' sink and the result.
    void settle(const VpuSample& sample);

    // --- the timeline
    TimelineEvent event(const std::string& who, EventBody body) const {
        return TimelineEvent{mNow, who, std::move(body)};
    }
    void add(TimelineEvent e) EXCLUDES(mTimelineLock) {
        android::Mutex::Autolock lock(mTimelineLock);
        if (mRunOver || (mOptions.timeline && !mOptions.timeline(e))) return;
        mTimeline.push_back(std::move(e));
    }
    void add(Notes notes) {
        for (auto& e : notes) add(std::move(e));
    }
    SessionOutcome& outcome(const Session& s) { return mResult.sessions[s.index]; }

    const Scenario& mScenario;
    const PlayerOptions mOptions;
    std::unique_ptr<ZQ7ResourceManager> mManager;
    FirmwareModel mFirmware;
    std::vector<Session> mSessions;
    std::priority_queue<Item, std::vector<Item>, Later> mQueue;
    uint64_t mSeq = 0;
    // Read by libraryLog() on the library's threads too.
    std::atomic<SimTime> mNow{0};
    uint32_t mClockHz = 0;  // the simulated VPU's clock, as of the last step
    size_t mNotified = 0;
    SimTime mRecoverAfter = 0;  // of the reset being triggered
    // Trace time: the tick base in force and the boot time of scenario time 0.
    TickBase mTickBase;
    bool mEpochKnown = false;
    uint64_t mEpochNs = 0;

    // The library logs from its trace workers too: libraryLog() adds to the timeline from there.
    // A leaf lock: nothing is taken under it (the options' timeline sink runs under it).
    android::Mutex mTimelineLock;
    std::vector<TimelineEvent> mTimeline GUARDED_BY(mTimelineLock);
    // Set as run() returns: a line the library logs later (its workers live on until the player
    // is destroyed) goes nowhere, so the timeline sink is never called after run().
    bool mRunOver GUARDED_BY(mTimelineLock) = false;
    RunResult mResult;  // all but the timeline, which joins it at the end of the run
    // The series' last samples, which a step at the same instant may still change.
    std::vector<VpuSample> mSeriesTail;
};

}  // namespace zq7tool
