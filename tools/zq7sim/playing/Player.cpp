// Plays a scenario against the library (see Player.h).

#include "playing/Player.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <queue>
#include <utility>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>
#include <android/log.h>
#include <utils/Mutex.h>

#include "FrameRate.h"
#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7Trace.h"
#include "ZQ7VpuInitializer.h"
#include "playing/FirmwareModel.h"
#include "playing/SessionResource.h"
#include "writing/Telling.h"
#include "writing/TraceFile.h"
#include "zq7_vpu_sim.h"

namespace zq7tool {
namespace {

using zq7sim::VpuOp;

// Frames a session keeps queued on the VPU; the next one is dropped.
constexpr size_t kMaxFramesInFlight = 4;

// In the order they run at the same instant.
enum class ItemType {
    // Completions go first, so a slot freed at an instant is open to a frame arriving at that same
    // instant.
    FrameDone,
    // Runs ahead of the stops, so sessions that end with the scenario are still registered when
    // the final report is written.
    FinalReport,
    Stop,
    // Ending before beginning lets idle intervals touch: with 1-2 s and 2-3 s, the other order
    // would ignore the second begin, since the session is still idle, and then wake it.
    IdleEnd,
    IdleBegin,
    BitrateChange,
    Reset,
    // Starts follow stops, so a session leaving at this instant has given back its registration
    // and load before a newcomer is judged.
    Start,
    Report,
    // Frames come last and so see the bitrate, idle state and clock that the other items of the
    // instant left behind.
    FrameArrival,
};

// A queued item is not removed when it becomes obsolete. It carries the generation it was pushed
// with, and the frame handlers drop it if the session has moved on since.
struct Item {
    SimTime t;
    ItemType type;
    uint64_t seq;
    size_t session;
    size_t index;  // idle interval, bitrate change, event or frame number
    uint64_t generation;
};

// std::priority_queue puts the greatest element on top, so ordering by "later" yields the
// earliest. Equal time and type fall back to push order, which makes a run repeatable: two
// sessions starting at 0 start in scenario order.
struct Later {
    bool operator()(const Item& a, const Item& b) const {
        if (a.t != b.t) return a.t > b.t;
        if (a.type != b.type) return a.type > b.type;
        return a.seq > b.seq;
    }
};

// Callers compare this count in two snapshots to learn whether a driver call was made in between.
uint32_t calls(const zq7sim::VpuSimState& s, VpuOp op) {
    return s.calls[zq7sim::index(op)];
}

std::string priorityLetter(int priority) {
    switch (priority) {
        case ANDROID_LOG_ERROR:
            return "E";
        case ANDROID_LOG_WARN:
            return "W";
        case ANDROID_LOG_INFO:
            return "I";
        case ANDROID_LOG_DEBUG:
            return "D";
        case ANDROID_LOG_VERBOSE:
            return "V";
        default:
            return std::to_string(priority);
    }
}

// The timing is fixed when the frame is queued; completion only reads it for the latency and the
// trace record.
struct InFlight {
    uint64_t frame;
    FrameTiming timing;
};

// Pending leads to Running or Refused, and Running to Stopped. Nothing leaves Refused or Stopped,
// so the stop, idle, bitrate and frame items of a refused session fall through their handlers'
// state checks.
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
    // The last estimate handed to the resource; an equal one is not handed over again.
    int32_t measuredFps = 0;
    // Stays null unless firmware tracing was asked for, and is dropped when the session stops.
    std::unique_ptr<ZQ7Trace> trace;
    bool traceStarted = false;
    TickBase tickBase;
    // Oldest first, never more than kMaxFramesInFlight.
    std::deque<InFlight> inFlight;
    uint64_t generation = 0;         // bumped when in-flight frames are lost
    uint64_t arrivalGeneration = 0;  // bumped when the frame clock stops or restarts
};

}  // namespace

// A discrete-event simulation: schedule() fills the queue from the scenario, run() jumps the clock
// from item to item, and dispatch() hands each to its handler, which may push further frames.
// Handlers wrap library calls that can reach the driver in step(), which turns the simulator's
// changes into timeline notes and series samples. The handlers run on the thread that called
// run(); libraryLog() can come from others, so what it touches must be atomic or locked.
class Player::Impl {
  public:
    // The scenario is kept by reference, and sessions point into it, so it must outlive the
    // player.
    Impl(const Scenario& scenario, PlayerOptions options)
        : mScenario(scenario), mOptions(std::move(options)), mFirmware(scenario.vpu.cores) {}

    // Good for one run: the result and the timeline are moved out at the end. epochNs receives the
    // boot time of scenario time 0.
    RunResult run(uint64_t& epochNs);
    void libraryLog(int priority, const char* tag, const char* message);

  private:
    using Notes = std::vector<TimelineEvent>;

    // --- scheduling
    void push(SimTime t, ItemType type, size_t session = 0, size_t index = 0,
              uint64_t generation = 0) {
        mQueue.push(Item{t, type, mSeq++, session, index, generation});
    }
    void schedule();
    void dispatch(const Item& item);
    void tallyVpu();
    // Counted from the session's start and not from the previous frame, so rounding does not add
    // up over a long run. At 25 fps frame 3 is due 120000 us after the start.
    SimTime frameTime(const Session& s, uint64_t k) const {
        return s.config->start +
               static_cast<SimTime>(std::llround(k * kUsPerSecond / s.config->fps));
    }

    // --- the component's life
    void start(Session& s);
    bool registerSession(Session& s);
    bool acquireVpu(Session& s);
    bool admit(Session& s);
    void stop(Session& s);
    void idleBegin(Session& s);
    void idleEnd(Session& s);
    void changeBitrate(Session& s, uint32_t kbps);
    void reportBitrate(Session& s);
    void reset(const TimedEvent& event);
    void onVpuReset(size_t index);
    // The reset callback carries only a session index, so reset() leaves the delay here for
    // onVpuReset() to pick up.
    SimTime mRecoverAfter = 0;  // of the reset being triggered
    bool recover(Session& s);
    void frameArrival(Session& s, uint64_t frame, uint64_t generation);
    void frameDone(Session& s, uint64_t generation);
    void complete(Session& s, const InFlight& frame);
    void traceFrame(Session& s, const InFlight& frame);
    void report(bool final);
    void refuse(Session& s, const std::string& by, const std::string& reason);

    // --- observing the library and the simulated VPU
    Notes step(const std::function<bool()>& action);
    void noteVpuChanges(const zq7sim::VpuSimState& before, const zq7sim::VpuSimState& after,
                        Notes& notes) const;
    void noteVotes(const zq7sim::VpuSimState& before, const zq7sim::VpuSimState& after, bool votes,
                   Notes& notes) const;
    void sample(const zq7sim::VpuSimState& state);

    // --- the timeline
    TimelineEvent event(const std::string& who, EventBody body) const {
        // Stamped when the event is built, not when it is added. Notes can therefore be held back
        // and added after the event that explains them.
        return TimelineEvent{mNow, who, std::move(body)};
    }
    void add(TimelineEvent e) EXCLUDES(mTimelineLock) {
        android::Mutex::Autolock lock(mTimelineLock);
        mTimeline.push_back(std::move(e));
    }
    // The lock is taken per event, so a library log line from another thread may land between two
    // notes of one batch.
    void add(Notes notes) {
        for (auto& e : notes) add(std::move(e));
    }
    // Sessions and their outcomes share one index; schedule() sizes both vectors together.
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
    // Sessions told of the current reset: zeroed before the trigger, counted in onVpuReset().
    size_t mNotified = 0;
    // Trace time: the tick base in force and the boot time of scenario time 0.
    TickBase mTickBase;
    bool mEpochKnown = false;
    uint64_t mEpochNs = 0;

    // The library logs from its trace workers too: libraryLog() adds to the timeline from there.
    // A leaf lock: nothing is taken under it.
    android::Mutex mTimelineLock;
    std::vector<TimelineEvent> mTimeline GUARDED_BY(mTimelineLock);
    RunResult mResult;  // all but the timeline, which joins it at the end of the run
};

// ---------------------------------------------------------------------------------------------

RunResult Player::Impl::run(uint64_t& epochNs) {
    // tallyVpu() takes the simulator's raw counters as this run's totals, so they must start
    // afresh here, before the manager can touch the VPU.
    zq7sim::vpuSimReset();
    zq7sim::vpuSimSetCoreCount(mScenario.vpu.cores);
    mManager = std::make_unique<ZQ7ResourceManager>();
    // A setting given in the scenario wins; otherwise the library's own answer decides.
    mManager->setDynamicClockScaling(mScenario.vpu.dynamicClockScalingGiven
                                             ? mScenario.vpu.dynamicClockScaling
                                             : supportDynamicClockScaling());
    // The fallback epoch, used when no frame was traced and so no trace base fixed a better one.
    uint64_t startBootNs = traceClockNs();
    schedule();
    // Opens the series with the state at time 0, before anything has run.
    sample(zq7sim::vpuSimState());

    while (!mQueue.empty()) {
        // Copied, since pop() destroys the element that top() refers to.
        Item item = mQueue.top();
        mQueue.pop();
        mNow = item.t;
        dispatch(item);
    }

    // Taken while the manager still lives, so the totals cover the scenario and not its
    // destruction.
    tallyVpu();
    // Destroyed before the timeline is moved out, so lines the library logs while shutting down
    // still get in.
    mManager.reset();
    epochNs = mEpochKnown ? mEpochNs : startBootNs;
    android::Mutex::Autolock lock(mTimelineLock);
    mResult.timeline = std::move(mTimeline);
    return std::move(mResult);
}

// Every session's start, stop, idle intervals and bitrate changes, the scenario's events, the
// extra reports and the final one.
void Player::Impl::schedule() {
    // The only resize. Handlers hold references to sessions while they run, which a later change
    // of size could leave dangling.
    mSessions.resize(mScenario.sessions.size());
    mResult.sessions.resize(mScenario.sessions.size());
    for (size_t i = 0; i < mSessions.size(); ++i) {
        Session& s = mSessions[i];
        s.config = &mScenario.sessions[i];
        s.index = i;
        // Ids given to the manager start at 1, so the session at index 0 is id 1.
        s.id = static_cast<int32_t>(i + 1);
        mResult.sessions[i].name = s.config->name;
        push(s.config->start, ItemType::Start, i);
        push(s.config->stop, ItemType::Stop, i);
        for (size_t j = 0; j < s.config->idle.size(); ++j) {
            push(s.config->idle[j].from, ItemType::IdleBegin, i, j);
            push(s.config->idle[j].to, ItemType::IdleEnd, i, j);
        }
        for (size_t j = 0; j < s.config->bitrateChanges.size(); ++j) {
            push(s.config->bitrateChanges[j].at, ItemType::BitrateChange, i, j);
        }
    }
    // For these items the index is the event's place in the scenario; the session number stays 0
    // and is not used.
    for (size_t j = 0; j < mScenario.events.size(); ++j) {
        const TimedEvent& e = mScenario.events[j];
        push(e.at, e.type == EventType::Reset ? ItemType::Reset : ItemType::Report, 0, j);
    }
    for (SimTime t : mOptions.reportTimes) {
        // Extra reports asked for beyond the end are dropped, so they cannot carry the clock past
        // the scenario.
        if (t <= mScenario.duration) push(t, ItemType::Report);
    }
    push(mScenario.duration, ItemType::FinalReport);
}

// What the simulated VPU went through over the whole run.
void Player::Impl::tallyVpu() {
    zq7sim::VpuSimState end = zq7sim::vpuSimState();
    mResult.vpu.bringUps = calls(end, VpuOp::Init);
    mResult.vpu.teardowns = calls(end, VpuOp::DeInit);
    mResult.vpu.coredumps = end.coredumps;
    mResult.vpu.clockVotes = calls(end, VpuOp::SetClockFreq);
    mResult.vpu.bandwidthVotes = calls(end, VpuOp::SetBandwidth);
    // The series keeps the last state of each instant, so a clock replaced within the same instant
    // does not count towards the peak.
    for (const auto& s : mResult.series) {
        mResult.vpu.peakClockHz = std::max(mResult.vpu.peakClockHz, s.clockHz);
    }
}

// What item.index means depends on the type: a position in the bitrate changes, in the scenario's
// events, or a frame number.
void Player::Impl::dispatch(const Item& item) {
    switch (item.type) {
        case ItemType::FrameDone:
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
            frameArrival(mSessions[item.session], item.index, item.generation);
            break;
    }
}

// --- the component's life --------------------------------------------------------------------

void Player::Impl::start(Session& s) {
    const SessionConfig& config = *s.config;
    add(event(config.name, SessionStarted{config.kind, config.codec, config.width, config.height,
                                          config.fps, config.bitrateKbps, config.stop}));
    // The order matters: each stage relies on the ones before it. A stage that fails has already
    // given back what was taken and recorded the refusal, so nothing is left to undo here.
    if (!registerSession(s) || !acquireVpu(s) || !admit(s)) return;

    s.state = State::Running;
    SessionOutcome& o = outcome(s);
    o.admitted = true;
    // Intervals are opened with both ends at now; the second is overwritten when the interval
    // closes.
    o.running.push_back({mNow, mNow});
    s.bitrateKbps = config.bitrateKbps;
    reportBitrate(s);
    if (mOptions.firmwareTrace) s.trace = std::make_unique<ZQ7Trace>();
    // Frame 0 is due at once but goes through the queue, so it runs after the other items of this
    // instant.
    push(mNow, ItemType::FrameArrival, s.index, 0, s.arrivalGeneration);
}

// Registration by kind.
bool Player::Impl::registerSession(Session& s) {
    auto readCounts = [this](Registration& r) {
        for (int k = 0; k < 3; ++k) {
            r.counts[k] = mManager->getTypeCount(static_cast<ZQ7ResourceType>(k));
        }
    };
    Registration r;
    readCounts(r);
    // Saved now because the second readCounts() overwrites the counts, while the refusal text also
    // needs the total from before.
    const uint32_t totalBefore = r.counts[0] + r.counts[1] + r.counts[2];
    const ZQ7ResourceType type = resourceType(s.config->kind);
    r.admitted = mManager->registerType(type);
    readCounts(r);
    if (!r.admitted) r.reason = registrationRefusal(r, totalBefore, type == RESOURCE_TYPE_SECURE);
    add(event(s.config->name, r));
    // A refused registration holds nothing, so there is nothing to give back, unlike in the later
    // stages.
    if (!r.admitted) refuse(s, "registration", r.reason);
    return r.admitted;
}

// The shared VPU.
bool Player::Impl::acquireVpu(Session& s) {
    // The result alone does not tell why no VPU came back. If the Init count moved, bring-up was
    // tried and failed; if it stayed, say at 3, the manager refused without trying.
    uint32_t initsBefore = calls(zq7sim::vpuSimState(), VpuOp::Init);
    std::shared_ptr<ZQ7VpuInitializer> vpu;
    Notes notes = step([&] {
        vpu = mManager->getVpuInitializer();
        return false;
    });
    if (!vpu) {
        bool tried = calls(zq7sim::vpuSimState(), VpuOp::Init) != initsBefore;
        std::string reason = tried ? "the VPU could not be brought up (VPU_Init failed)"
                                   : "the VPU is being reset";
        add(event(s.config->name, InitializerRefused{reason}));
        add(std::move(notes));
        // The registration was granted one stage earlier and must be returned, or the type's count
        // would stay too high for later sessions.
        mManager->unRegisterType(resourceType(s.config->kind));
        refuse(s, "vpu", reason);
        return false;
    }
    add(std::move(notes));
    s.vpu = std::move(vpu);
    return true;
}

// Admission by load: the session joins the live list, then the manager says whether all of it
// fits.
bool Player::Impl::admit(Session& s) {
    size_t index = s.index;
    // The callback captures the index and looks the session up when the reset comes, so it holds
    // no reference to a session.
    s.resource = std::make_shared<SessionResource>(*s.config, s.id,
                                                   [this, index] { onVpuReset(index); });
    s.frameRate = std::make_unique<FrameRate>();
    // These notes wait until the admission is told, so the timeline shows the verdict first and
    // then the votes that joining caused, although the calls ran the other way round.
    Notes addNotes = step([&] {
        s.added = mManager->addResource(s.resource);
        return s.added;
    });
    Admission admission;
    // Asked after the session has joined, since the check is on the whole live list, newcomer
    // included.
    admission.status = mManager->validateAvailableResources();
    admission.checked = mManager->getLastAdmission();
    if (admission.status != 0) admission.reason = admissionRefusal(admission.checked);
    add(event(s.config->name, admission));
    add(std::move(addNotes));
    if (admission.status == 0) return true;

    // A refusal unwinds in reverse: the resource leaves the list, then the VPU reference goes
    // back, then the registration. Each driver effect is noted as a step of its own.
    add(step([&] {
        mManager->removeResource(s.resource);
        s.added = false;
        return true;
    }));
    add(step([&] {
        mManager->putVpuInitializer(s.vpu);
        return false;
    }));
    mManager->unRegisterType(resourceType(s.config->kind));
    mManager->eraseIdle(s.id);
    s.resource.reset();
    s.frameRate.reset();
    refuse(s, "admission", admission.reason);
    return false;
}

// Bookkeeping only: the caller must already have returned whatever the session held.
void Player::Impl::refuse(Session& s, const std::string& by, const std::string& reason) {
    s.state = State::Refused;
    SessionOutcome& o = outcome(s);
    o.admitted = false;
    o.refusedBy = by;
    o.refusal = reason;
    o.refusedAt = mNow;
}

// updateBitrate with the session's current bitrate, told ahead of the votes it makes.
void Player::Impl::reportBitrate(Session& s) {
    BitrateReported r;
    r.info = bitrateInfo(s.config->codec, s.bitrateKbps);
    // Read on both sides of the update, so the event can show how far this one report moved the
    // floor.
    r.floorBeforeHz = mManager->getClockRateBitrate();
    Notes notes = step([&] {
        r.changed = mManager->updateBitrate(s.id, r.info);
        return r.changed;
    });
    r.floorAfterHz = mManager->getClockRateBitrate();
    add(event(s.config->name, r));
    add(std::move(notes));
}

void Player::Impl::changeBitrate(Session& s, uint32_t kbps) {
    // Changes that fall outside the session's running time have no effect; start() takes the
    // bitrate from the configuration.
    if (s.state != State::Running) return;
    s.bitrateKbps = kbps;
    reportBitrate(s);
}

void Player::Impl::stop(Session& s) {
    if (s.state != State::Running) return;
    const std::string& who = s.config->name;
    // Frames still on the VPU count as done even if they would end after the stop. This has to
    // happen before the trace is dropped, since complete() writes their records through it.
    while (!s.inFlight.empty()) {
        complete(s, s.inFlight.front());
        s.inFlight.pop_front();
    }
    // The FrameDone items of the frames just completed are still queued; the new generation makes
    // frameDone() ignore them.
    s.generation++;
    s.trace.reset();  // drains and joins its workers

    SessionOutcome& o = outcome(s);
    o.running.back().second = mNow;
    if (s.idle) o.idle.back().second = mNow;
    if (s.recovering) o.recovering.back().second = mNow;
    // Told after the drain, so the totals include the frames completed above.
    add(event(who,
              SessionStopped{o.framesDone, o.framesDropped, o.framesLostInReset, o.framesSkipped}));

    // A bitrate of 0 is reported while the session is still listed, so the move of the floor is
    // told apart from the votes that its removal causes.
    s.bitrateKbps = 0;
    reportBitrate(s);
    add(step([&] {
        mManager->removeResource(s.resource);
        s.added = false;
        return true;
    }));
    if (s.vpu) {
        add(step([&] {
            mManager->putVpuInitializer(s.vpu);
            return false;
        }));
    }
    mManager->unRegisterType(resourceType(s.config->kind));
    mManager->eraseIdle(s.id);
    s.state = State::Stopped;
    // Dropped only now, because the removal above still needs the pointer.
    s.resource.reset();
    s.frameRate.reset();
}

void Player::Impl::idleBegin(Session& s) {
    if (s.state != State::Running || s.idle) return;
    s.idle = true;
    // Cancels the arrival already queued. Frames on the VPU belong to the other generation and
    // still complete during the idle time.
    s.arrivalGeneration++;
    outcome(s).idle.push_back({mNow, mNow});
    // Both the manager and the resource are told before the commit, so its votes already take the
    // session as idle.
    mManager->updateIdle(s.id, true);
    s.resource->setIdle(true);
    Notes notes = step([&] {
        mManager->commitResources();
        return true;
    });
    add(event(s.config->name, IdleChanged{s.id, true}));
    add(std::move(notes));
}

void Player::Impl::idleEnd(Session& s) {
    if (s.state != State::Running || !s.idle) return;
    s.idle = false;
    s.arrivalGeneration++;
    outcome(s).idle.back().second = mNow;
    mManager->updateIdle(s.id, false);
    s.resource->setIdle(false);
    add(event(s.config->name, IdleChanged{s.id, false}));
    // Getting the VPU back commits already.
    bool committed = s.recovering && mNow >= s.recoverAt && recover(s);
    if (!committed) {
        add(step([&] {
            mManager->commitResources();
            return true;
        }));
    }
    // Without this the estimator would take the idle gap for a very long frame interval and
    // measure too low a rate.
    s.frameRate->reset();
    // Frames resume on the session's original grid. At 25 fps with a start at 0, waking at 100000
    // us gives 2.5, rounded up to frame 3, due at 120000 us. The loop after it guards against a
    // rounded time that still lies in the past.
    uint64_t k = static_cast<uint64_t>(
            std::ceil(static_cast<double>(mNow - s.config->start) * s.config->fps / kUsPerSecond));
    while (frameTime(s, k) < mNow) ++k;
    if (frameTime(s, k) < s.config->stop) {
        push(frameTime(s, k), ItemType::FrameArrival, s.index, k, s.arrivalGeneration);
    }
}

void Player::Impl::reset(const TimedEvent& resetEvent) {
    Session* trigger = nullptr;
    // The first session in scenario order that is running with a VPU reference of its own plays
    // the one that finds the fault. If there is none, the reset is told as the store's.
    for (Session& s : mSessions) {
        if (s.state == State::Running && !s.recovering && s.vpu) {
            trigger = &s;
            break;
        }
    }
    if (trigger == nullptr) {
        Notes notes = step([&] {
            mManager->triggerVpuReset(resetEvent.reason);
            return false;
        });
        ResetTriggered told;
        told.reason = resetEvent.reason;
        add(event("store", told));
        add(std::move(notes));
        return;
    }
    // The triggering component keeps its reference while it reads the dump back.
    std::shared_ptr<ZQ7VpuInitializer> hold = trigger->vpu;
    // Fetched before the trigger, because during it the sessions give their references back.
    std::shared_ptr<VpuDumpBufferInfo> buffer = hold->getDmaBufferInfo();
    // A dump is recognised by this counter moving, so text left in the buffer by an earlier reset
    // is not taken for a new one.
    uint32_t dumpsBefore = zq7sim::vpuSimState().coredumps;
    mNotified = 0;
    mRecoverAfter = resetEvent.recoverAfter;
    Notes notes = step([&] {
        mManager->triggerVpuReset(resetEvent.reason);
        return false;
    });
    bool dumped = zq7sim::vpuSimState().coredumps != dumpsBefore;
    std::string dump;
    if (dumped && buffer && buffer->virtAddr != nullptr) {
        // The length is bounded by the buffer's size, so a dump that fills it without a
        // terminating zero is not read past its end.
        const char* text = static_cast<const char*>(buffer->virtAddr);
        dump.assign(text, strnlen(text, buffer->size));
    }
    add(event(trigger->config->name, ResetTriggered{resetEvent.reason, true, dumped, dump,
                                                    mNotified, resetEvent.recoverAfter}));
    add(std::move(notes));
    // The buffer goes first, so nothing here points to the VPU's memory when the last reference is
    // handed back.
    buffer.reset();
    // A step of its own, so a teardown that follows from giving up this reference is told after
    // the reset itself.
    add(step([&] {
        mManager->putVpuInitializer(hold);
        return false;
    }));
    mFirmware.reset();
}

// Inside triggerVpuReset, with the manager's resource lock held: only putVpuInitializer.
void Player::Impl::onVpuReset(size_t index) {
    Session& s = mSessions[index];
    mNotified++;
    SessionOutcome& o = outcome(s);
    o.resets++;
    if (s.vpu) mManager->putVpuInitializer(s.vpu);
    // A reset during recovery prolongs the open interval instead of starting another. With a delay
    // of 500 ms, resets at 2.0 s and 2.3 s leave one interval and a restart no earlier than 2.8 s.
    if (!s.recovering) o.recovering.push_back({mNow, mNow});
    s.recovering = true;
    s.recoverAt = mNow + mRecoverAfter;
    // Each reset may announce once more that the session is waiting.
    s.waitingNoted = false;
    // Counted before the queue is emptied, or the loss would read as 0.
    o.framesLostInReset += s.inFlight.size();
    s.inFlight.clear();
    // Otherwise a FrameDone from before the reset would complete a frame queued after recovery.
    s.generation++;
}

// Tries to get the VPU back and returns whether it did. On failure the session stays in recovery,
// and its next frame or idle end tries again.
bool Player::Impl::recover(Session& s) {
    std::shared_ptr<ZQ7VpuInitializer> vpu;
    Notes notes = step([&] {
        vpu = mManager->getVpuInitializer();
        return false;
    });
    if (!vpu) {
        // Retries come with every frame, so waiting is told once per reset and not at frame rate.
        if (!s.waitingNoted) {
            add(event(s.config->name, Recovery{false}));
            s.waitingNoted = true;
        }
        add(std::move(notes));
        return false;
    }
    s.vpu = std::move(vpu);
    s.recovering = false;
    outcome(s).recovering.back().second = mNow;
    add(event(s.config->name, Recovery{true}));
    add(std::move(notes));
    // Getting the VPU is not counted as a commit, so the load of the live sessions is committed
    // here. idleEnd() relies on this and skips its own commit after a successful recovery.
    add(step([&] {
        mManager->commitResources();
        return true;
    }));
    return true;
}

void Player::Impl::frameArrival(Session& s, uint64_t frame, uint64_t generation) {
    // The generation check stops a chain of arrivals from before an idle interval; otherwise it
    // would run beside the one idleEnd() starts and double the frame rate.
    if (s.state != State::Running || s.idle || generation != s.arrivalGeneration) return;
    SimTime next = frameTime(s, frame + 1);
    // Queued before the early returns below, so a skipped or dropped frame does not stop the
    // session's frame clock.
    if (next < s.config->stop) push(next, ItemType::FrameArrival, s.index, frame + 1, generation);
    SessionOutcome& o = outcome(s);

    // Every input buffer's timestamp goes to the estimator, also one the VPU cannot take now.
    int32_t measured = s.frameRate->get(static_cast<uint64_t>(mNow - s.config->start));
    // A result of 0 or less is taken as no estimate.
    if (measured > 0 && measured != s.measuredFps) {
        s.measuredFps = measured;
        uint32_t before = s.resource->pps();
        s.resource->setFrameRate(measured);
        // The load decides, not the rate: a new frame rate that leaves pps unchanged causes no
        // commit and no event.
        if (s.resource->pps() != before) {
            Notes notes = step([&] {
                mManager->commitResources();
                return true;
            });
            add(event(s.config->name, FrameRateMeasured{measured, s.resource->pps()}));
            add(std::move(notes));
        }
    }

    // Recovery is tried only once its time has come. If it succeeds, this same frame goes on to
    // the VPU; if not, it counts as skipped, not dropped.
    if (s.recovering && (mNow < s.recoverAt || !recover(s))) {
        o.framesSkipped++;
        return;
    }
    if (s.inFlight.size() >= kMaxFramesInFlight) {
        o.framesDropped++;
        // Said once for a stretch of drops less than a second apart.
        if (s.lastDrop < 0 || mNow - s.lastDrop > kUsPerSecond) {
            add(event(s.config->name, FallingBehind{kMaxFramesInFlight}));
        }
        // Updated with each drop, so the gap is measured from the previous drop and not from the
        // last message: drops at 0.8 s intervals give one message however long they go on.
        s.lastDrop = mNow;
        return;
    }
    // Timed with the clock as of the last step. A later clock change does not move a frame that is
    // already queued.
    FrameTiming timing = mFirmware.schedule(mNow, *s.config, s.bitrateKbps, mClockHz);
    s.inFlight.push_back(InFlight{frame, timing});
    push(timing.vpuEnd, ItemType::FrameDone, s.index, frame, s.generation);
}

void Player::Impl::frameDone(Session& s, uint64_t generation) {
    // An empty queue is checked too, since front() on it would be undefined.
    if (generation != s.generation || s.inFlight.empty()) return;
    // The oldest frame is completed, whatever frame number the item carries, so frames finish in
    // the order they were queued.
    complete(s, s.inFlight.front());
    s.inFlight.pop_front();
}

void Player::Impl::complete(Session& s, const InFlight& frame) {
    SessionOutcome& o = outcome(s);
    o.framesDone++;
    // The latency spans the host command, from its start to its end.
    SimTime latency = frame.timing.hostCmdEnd - frame.timing.hostCmdStart;
    o.maxLatencyUs = std::max(o.maxLatencyUs, latency);
    o.totalLatencyUs += static_cast<double>(latency);
    traceFrame(s, frame);
}

void Player::Impl::traceFrame(Session& s, const InFlight& frame) {
    if (!s.trace || !s.trace->IsTraceEnabled()) return;
    // Session 2, frame 45: record 2000045.
    int64_t recordId =
            static_cast<int64_t>(s.index + 1) * 1000000 + static_cast<int64_t>(frame.frame);
    bool takesBase = false;
    // Once per session, at its first traced frame. The session keeps its copy of the base, so its
    // records share one reference even if mTickBase is replaced later.
    if (!s.traceStarted) {
        const ZQ7Trace::TimeBase base = ZQ7Trace::timeBase();
        // Both zero means that no base is in force. Otherwise the session joins the one that
        // earlier sessions use, and their records line up.
        if (base.time == 0 && base.tick == 0) {
            mTickBase = FirmwareModel::baseFor(frame.timing);
            uint64_t atNs = static_cast<uint64_t>(mTickBase.at) * 1000;
            uint64_t now = traceClockNs();
            // The boot clock must have reached the frame's scenario time, or the subtraction below
            // would go under zero and wrap.
            if (!mEpochKnown && now >= atNs) {
                // The library takes this base itself, from the boot clock of this moment.
                takesBase = true;
            } else {
                // The boot clock has moved on by real time, not scenario time: a base taken from
                // it now would shift this session against the others. Give the base the library
                // would have taken had the run been real.
                if (!mEpochKnown) mEpochNs = 0;
                // From here on the epoch stays fixed for the run. With an epoch of 997 s, a base
                // needed at scenario time 10 s is set to 1007 s.
                mEpochKnown = true;
                ZQ7Trace::setBase(mEpochNs + atNs, mTickBase.tick);
            }
        }
        s.tickBase = mTickBase;
        s.traceStarted = true;
    }
    s.trace->TraceEvent(FirmwareModel::vcoreRecord(frame.timing, recordId, s.tickBase),
                        FirmwareModel::preProcRecord(frame.timing, recordId, s.tickBase));
    if (takesBase) {
        // Read after TraceEvent(), since that call sets the base. A base of 1000 s for a frame at
        // scenario time 3 s puts scenario time 0 at 997 s.
        mEpochNs = ZQ7Trace::timeBase().time - static_cast<uint64_t>(mTickBase.at) * 1000;
        mEpochKnown = true;
    }
}

void Player::Impl::report(bool final) {
    std::string text;
    android::base::unique_fd fd(memfd_create("zq7sim-report", MFD_CLOEXEC));
    // Without a descriptor the text stays empty, yet the report is still recorded and told.
    if (fd.ok()) {
        mManager->dumpResources(fd.get(), false);
        if (lseek(fd.get(), 0, SEEK_SET) != 0 || !android::base::ReadFdToString(fd, &text)) {
            text.clear();
        }
    }
    mResult.reports.push_back(ResourceReport{mNow, final, text});
    add(event("store", ReportWritten{final, splitLines(text)}));
}

// --- observing ---------------------------------------------------------------------------------

Player::Impl::Notes Player::Impl::step(const std::function<bool()>& action) {
    // Steps must not be nested: an outer step would see the inner one's calls in its own
    // comparison and note them twice.
    zq7sim::VpuSimState before = zq7sim::vpuSimState();
    bool votes = action();
    zq7sim::VpuSimState after = zq7sim::vpuSimState();
    Notes notes;
    noteVpuChanges(before, after, notes);
    noteVotes(before, after, votes, notes);
    sample(after);
    return notes;
}

// What the driver was asked to do with the VPU itself.
void Player::Impl::noteVpuChanges(const zq7sim::VpuSimState& before,
                                  const zq7sim::VpuSimState& after, Notes& notes) const {
    // Both checks are independent, so a step that brings the VPU up and takes it down again yields
    // both notes.
    if (calls(after, VpuOp::Init) != calls(before, VpuOp::Init)) {
        notes.push_back(
                event("VPU", VpuChanged{after.initialised ? VpuChanged::State::Up
                                                          : VpuChanged::State::InitFailed}));
    }
    if (calls(after, VpuOp::DeInit) != calls(before, VpuOp::DeInit)) {
        notes.push_back(event("VPU", VpuChanged{VpuChanged::State::Down}));
    }
}

// The votes that reached the driver, each with the manager's record of the decision it came
// from; or that a commit voted nothing since no VPU is up.
void Player::Impl::noteVotes(const zq7sim::VpuSimState& before, const zq7sim::VpuSimState& after,
                             bool votes, Notes& notes) const {
    // A vote that repeats the previous value still moves the counter and is noted, although the
    // series shows no change.
    bool clockVoted = calls(after, VpuOp::SetClockFreq) != calls(before, VpuOp::SetClockFreq);
    bool bandwidthVoted = calls(after, VpuOp::SetBandwidth) != calls(before, VpuOp::SetBandwidth);
    if (clockVoted || bandwidthVoted) {
        const ZQ7CommitRecord why = mManager->getLastCommit();
        if (clockVoted) notes.push_back(event("VPU", ClockVote{why}));
        if (bandwidthVoted) notes.push_back(event("VPU", BandwidthVote{why}));
    } else if (votes && !mManager->isVpuActive()) {
        // Said only when a commit was expected. Getting or returning a VPU reference passes false
        // and stays silent here.
        notes.push_back(event("VPU", NoVote{}));
    }
}

void Player::Impl::sample(const zq7sim::VpuSimState& state) {
    // A VPU that is down counts as clock 0, whatever rate the simulator still holds. Frames are
    // timed with this value.
    mClockHz = state.initialised ? state.clockHz : 0;
    VpuSample s;
    s.t = mNow;
    s.up = state.initialised;
    s.clockHz = mClockHz;
    if (state.initialised) {
        s.bandwidth = Bandwidth{state.readAvgKbps, state.readPeakKbps, state.writeAvgKbps,
                                state.writePeakKbps};
    }
    auto& series = mResult.series;
    auto same = [](const VpuSample& a, const VpuSample& b) {
        return a.up == b.up && a.clockHz == b.clockHz &&
               a.bandwidth.readAvgKbps == b.bandwidth.readAvgKbps &&
               a.bandwidth.readPeakKbps == b.bandwidth.readPeakKbps &&
               a.bandwidth.writeAvgKbps == b.bandwidth.writeAvgKbps &&
               a.bandwidth.writePeakKbps == b.bandwidth.writePeakKbps;
    };
    // Called after each step, mostly without a change, so the series grows with changes and not
    // with steps.
    if (!series.empty() && same(series.back(), s)) return;
    // What counts at an instant is the state after its last step.
    if (!series.empty() && series.back().t == s.t) {
        series.back() = s;
        if (series.size() >= 2 && same(series[series.size() - 2], s)) series.pop_back();
        return;
    }
    series.push_back(s);
}

// May run on the library's threads, so it reads just the atomic clock and adds under the timeline
// lock. Null strings become empty ones, since building a std::string from null is undefined.
void Player::Impl::libraryLog(int priority, const char* tag, const char* message) {
    add(event("log", LibraryLine{priorityLetter(priority), tag != nullptr ? tag : "",
                                 message != nullptr ? message : ""}));
}

// ---------------------------------------------------------------------------------------------

Player::Player(const Scenario& scenario, PlayerOptions options)
    : mImpl(std::make_unique<Impl>(scenario, std::move(options))) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
Player::~Player() = default;

// The epoch is stored in the player beside the returned result.
RunResult Player::run() {
    return mImpl->run(mEpochNs);
}

void Player::libraryLog(int priority, const char* tag, const char* message) {
    mImpl->libraryLog(priority, tag, message);
}

}  // namespace zq7tool
