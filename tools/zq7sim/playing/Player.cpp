// Plays a scenario against the library (see Player.h): the schedule and its dispatch.

#include "playing/PlayerImpl.h"

#include <algorithm>

#include "ZQ7Opp.h"
#include "writing/TraceFile.h"

namespace zq7tool {

// Good for one call: the queue is drained and mResult moved out. The epoch goes back through the
// reference, which Player::run() binds to its own mEpochNs.
RunResult Player::Impl::run(uint64_t& epochNs) {
    zq7sim::vpuSimReset();
    zq7sim::vpuSimSetCoreCount(mScenario.vpu.cores);
    mManager = std::make_unique<ZQ7ResourceManager>();
    mManager->setDynamicClockScaling(mScenario.vpu.dynamicClockScalingGiven
                                             ? mScenario.vpu.dynamicClockScaling
                                             : supportDynamicClockScaling());
    uint64_t startBootNs = traceClockNs();
    schedule();
    // Opens the series at time 0 and sets mClockHz before the first item runs.
    sample(zq7sim::vpuSimState());

    // Handlers push further items while this drains: each arrival queues the next one, up to the
    // session's stop, so the loop ends.
    while (!mQueue.empty()) {
        Item item = mQueue.top();
        mQueue.pop();
        mNow = item.t;
        dispatch(item);
    }

    // sample() holds back up to two samples that could still change. They settle here, in order,
    // or the series and peakClockHz would miss them.
    for (const VpuSample& s : mSeriesTail) settle(s);
    mSeriesTail.clear();
    tallyVpu();
    // Destroyed before the lock is taken, since a line logged meanwhile goes through add(), which
    // takes the same lock.
    mManager.reset();
    epochNs = mEpochKnown ? mEpochNs : startBootNs;
    android::Mutex::Autolock lock(mTimelineLock);
    mRunOver = true;
    mResult.timeline = std::move(mTimeline);
    return std::move(mResult);
}

// Every session's start, stop, idle intervals and bitrate changes, the scenario's events, the
// extra reports and the final one.
void Player::Impl::schedule() {
    // Items refer to sessions by index, and s.config points into the caller's scenario, which must
    // outlive the run.
    mSessions.resize(mScenario.sessions.size());
    mResult.sessions.resize(mScenario.sessions.size());
    for (size_t i = 0; i < mSessions.size(); ++i) {
        Session& s = mSessions[i];
        s.config = &mScenario.sessions[i];
        s.index = i;
        s.id = static_cast<int32_t>(i + 1);
        mResult.sessions[i].name = s.config->name;
        push(s.config->start, ItemType::Start, i);
        push(s.config->stop, ItemType::Stop, i);
        for (size_t j = 0; j < s.config->idle.size(); ++j) {
            // For idle intervals 1-2 s and 2-3 s, the end at 2 s runs before the begin at 2 s
            // whatever the push order, so the session goes on idling.
            push(s.config->idle[j].from, ItemType::IdleBegin, i, j);
            push(s.config->idle[j].to, ItemType::IdleEnd, i, j);
        }
        for (size_t j = 0; j < s.config->bitrateChanges.size(); ++j) {
            push(s.config->bitrateChanges[j].at, ItemType::BitrateChange, i, j);
        }
    }
    for (size_t j = 0; j < mScenario.events.size(); ++j) {
        const TimedEvent& e = mScenario.events[j];
        push(e.at, e.type == EventType::Reset ? ItemType::Reset : ItemType::Report, 0, j);
    }
    for (SimTime t : mOptions.reportTimes) {
        if (t <= mScenario.duration) push(t, ItemType::Report);
    }
    // FinalReport sorts before Stop, so sessions that stop exactly at the scenario's end have not
    // been stopped yet when it is written.
    push(mScenario.duration, ItemType::FinalReport);
}

// What the simulated VPU went through over the whole run.
void Player::Impl::tallyVpu() {
    // Read while the manager still exists, so nothing its destruction does to the VPU is counted.
    zq7sim::VpuSimState end = zq7sim::vpuSimState();
    mResult.vpu.bringUps = calls(end, VpuOp::Init);
    mResult.vpu.teardowns = calls(end, VpuOp::DeInit);
    mResult.vpu.coredumps = end.coredumps;
    mResult.vpu.clockVotes = calls(end, VpuOp::SetClockFreq);
    mResult.vpu.bandwidthVotes = calls(end, VpuOp::SetBandwidth);
    // peakClockHz: as the series' samples settle.
}

void Player::Impl::dispatch(const Item& item) {
    switch (item.type) {
        case ItemType::FrameDone:
            // Carries s.generation, whereas arrivals carry arrivalGeneration; a stale number makes
            // the handler return without effect.
            frameDone(mSessions[item.session], item.generation);
            break;
        case ItemType::FinalReport:
            report(true);
            break;
        case ItemType::Stop:
            stop(mSessions[item.session]);
            break;
        case ItemType::IdleEnd:
            idleEnd(mSessions[item.session]);
            break;
        case ItemType::IdleBegin:
            idleBegin(mSessions[item.session]);
            break;
        case ItemType::BitrateChange: {
            Session& s = mSessions[item.session];
            changeBitrate(s, s.config->bitrateChanges[item.index].bitrateKbps);
            break;
        }
        case ItemType::Reset:
            reset(mScenario.events[item.index]);
            break;
        case ItemType::Start:
            start(mSessions[item.session]);
            break;
        case ItemType::Report:
            report(false);
            break;
        case ItemType::FrameArrival:
            // Here index is the frame number, not a position in a scenario list.
            frameArrival(mSessions[item.session], item.index, item.generation);
            break;
    }
}

// ---------------------------------------------------------------------------------------------

Player::Player(const Scenario& scenario, PlayerOptions options)
    : mImpl(std::make_unique<Impl>(scenario, std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
Player::~Player() = default;

RunResult Player::run() {
    return mImpl->run(mEpochNs);
}

void Player::libraryLog(int priority, const char* tag, const char* message) {
    mImpl->libraryLog(priority, tag, message);
}

}  // namespace zq7tool
