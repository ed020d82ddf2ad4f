// Plays a scenario against the library (see Player.h).

#include "Player.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <sstream>
#include <utility>

#include <android/log.h>
#include <utils/Mutex.h>

#include "FirmwareModel.h"
#include "FrameRate.h"
#include "SessionResource.h"
#include "TraceFile.h"
#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "ZQ7Trace.h"
#include "ZQ7VpuInitializer.h"
#include "zq7_vpu_sim.h"

namespace zq7tool {
namespace {

using json = nlohmann::json;
using zq7sim::VpuOp;

// Frames a session keeps queued on the VPU; the next one is dropped.
constexpr size_t kMaxFramesInFlight = 4;
// The manager's limits, for saying why it refused.
constexpr uint32_t kRegisteredLimit = 32;
// Named in a registration refusal when fewer than kRegisteredLimit instances were registered
// before the call.
constexpr uint32_t kSecureLimit = 4;
// Compared only after the manager has refused a session: a sum above it is given as the reason,
// otherwise the internal memory is.
constexpr uint64_t kPixelRateLimit = 1061683200;
constexpr uint32_t kInternalMemoryLimit = 905744;

// In the order they run at the same instant.
enum class ItemType {
    // First, so that a frame ending at the instant another arrives frees its place: with four in
    // flight, the arrival finds three and is scheduled.
    FrameDone,
    // Before Stop, so a session that stops exactly at the end of the scenario is still in the last
    // report.
    FinalReport,
    // Before Start, so a session handing over at the same instant has given back its registration
    // and load when the next one asks for admission.
    Stop,
    // Before IdleBegin, so intervals that touch stay apart: with 1 to 2 s and 2 to 3 s, the first
    // is closed at 2 s and then the second opens. The other way round idleBegin() would return at
    // once, as the session is still idle.
    IdleEnd,
    IdleBegin,
    BitrateChange,
    Reset,
    Start,
    // After Start, so a report shows the sessions that start at its own instant.
    Report,
    // Last, so a frame meets the state that everything else at its instant has left behind.
    FrameArrival,
};

// Items are never taken out of the queue early. A frame item that no longer applies is recognised
// by its generation when it comes up, and ignored.
struct Item {
    SimTime t;
    ItemType type;
    uint64_t seq;
    // 0 for resets and reports, which belong to no session; dispatch() does not read it for them.
    size_t session;
    size_t index;  // idle interval, bitrate change, event or frame number
    // FrameDone carries Session::generation and FrameArrival carries Session::arrivalGeneration;
    // for the other types it is 0 and not looked at.
    uint64_t generation;
};

// std::priority_queue puts the greatest element on top, so the comparison is turned round to bring
// out the earliest. A Stop and a Start at 5 s come out in that order by type; two Starts at 5 s
// come out in the order they were pushed, by seq.
struct Later {
    bool operator()(const Item& a, const Item& b) const {
        if (a.t != b.t) return a.t > b.t;
        if (a.type != b.type) return a.type > b.type;
        return a.seq > b.seq;
    }
};

// Shortens only what divides evenly, so no digit is lost: 300000000 gives "300 MHz", 300500000
// gives "300500000 Hz".
std::string mhz(uint32_t hz) {
    if (hz % 1000000 == 0) return std::to_string(hz / 1000000) + " MHz";
    return std::to_string(hz) + " Hz";
}

// The stream drops trailing zeros, so 30.0 reads "30" and 29.97 reads "29.97"; std::to_string
// would give "30.000000".
std::string fpsText(double fps) {
    std::ostringstream os;
    os << fps;
    return os.str();
}

// The simulator only counts its calls, so callers compare two readings to learn whether an
// operation took place in between.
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

// A newline at the end adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The timing is worked out in full when the frame arrives; completing the frame only counts and
// traces it.
struct InFlight {
    uint64_t frame;
    FrameTiming timing;
};

// start() moves a session from Pending to Running or Refused, and stop() from Running to Stopped.
// Refused and Stopped are final, and the items still queued for such a session do nothing.
enum class State { Pending, Running, Refused, Stopped };

struct Session {
    // Points into the scenario, which therefore has to outlive the run.
    const SessionConfig* config = nullptr;
    size_t index = 0;
    // The index plus one, so never 0; the manager's idle and bitrate entries are keyed by it.
    int32_t id = 0;
    State state = State::Pending;
    // Set before the session is Running, because admission is judged with the session already in
    // the list. The sums in start() and explainClock() go by this flag, not by the state.
    bool added = false;  // in the manager's list
    bool idle = false;
    // Set by onVpuReset() and cleared by recover(); while it is set, arriving frames are skipped
    // unless the recovery succeeds on the spot.
    bool recovering = false;
    SimTime recoverAt = 0;  // a session told of a reset restarts from here on
    // Keeps the timeline to one waiting note per reset, however many frames try to recover in
    // vain.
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
    // Oldest first; frameDone() takes the front.
    std::deque<InFlight> inFlight;
    uint64_t generation = 0;         // bumped when in-flight frames are lost
    uint64_t arrivalGeneration = 0;  // bumped when the frame clock stops or restarts
};

// Why the clock is what it is, from the manager's choices and the sessions' answers.
struct ClockWhy {
    uint64_t totalPps = 0;
    uint32_t cores = 0;
    int loadRow = 0;  // the row the load calls for
    int oppRow = -1;  // the row the manager chose
    bool beyondCapacity = false;
    bool lowOpp = false;
    uint32_t ppsClockHz = 0;
    uint32_t floorHz = 0;
    uint64_t coreCycles = 0;
    uint64_t preEntCycles = 0;
    std::string decidedBy;
};

}  // namespace

class Player::Impl {
  public:
    // Keeps a reference to the scenario, not a copy. The firmware model gets the same core count
    // that run() gives the simulated VPU.
    Impl(const Scenario& scenario, PlayerOptions options)
        : mScenario(scenario), mOptions(std::move(options)), mFirmware(scenario.vpu.cores) {}

    // Good for one call per object: the result is moved out at the end and the sessions stay in
    // their final states.
    RunResult run(uint64_t& epochNs);
    // Can run on the library's threads during a run, so it touches only mNow, which is atomic, and
    // the timeline, which has its lock.
    void libraryLog(int priority, const char* tag, const char* message);

  private:
    using Notes = std::vector<TimelineEntry>;

    // --- scheduling
    void push(SimTime t, ItemType type, size_t session = 0, size_t index = 0,
              uint64_t generation = 0) {
        mQueue.push(Item{t, type, mSeq++, session, index, generation});
    }
    void dispatch(const Item& item);
    // Counted from the start each time, so rounding does not add up: at 30 fps frames 1, 2 and 3
    // come 33333, 66667 and 100000 us after the start, where adding a rounded period would give
    // 99999 for the third.
    SimTime frameTime(const Session& s, uint64_t k) const {
        return s.config->start +
               static_cast<SimTime>(std::llround(k * kUsPerSecond / s.config->fps));
    }

    // --- the component's life
    void start(Session& s);
    void stop(Session& s);
    void idleBegin(Session& s);
    void idleEnd(Session& s);
    void changeBitrate(Session& s, uint32_t kbps);
    void reportBitrate(Session& s, Notes& notes, std::string& text);
    void reset(const TimedEvent& event);
    void onVpuReset(size_t index);
    // onVpuReset() takes no delay as an argument and runs inside the trigger call, so reset()
    // leaves it here beforehand.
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
    ClockWhy explainClock();
    void sample(const zq7sim::VpuSimState& state);

    // --- the timeline
    TimelineEntry entry(const std::string& who, const std::string& what,
                        std::vector<std::string> lines, json data = json::object()) const {
        // Only builds the entry, stamped with the current scenario time. The caller decides when
        // to add it, which lets it put its own line before the VPU's reactions that step()
        // returned.
        TimelineEntry e;
        e.t = mNow;
        e.who = who;
        e.what = what;
        e.lines = std::move(lines);
        e.data = std::move(data);
        return e;
    }
    // The mutex is not recursive and libraryLog() takes it as well, so it must not be held across
    // a call into the library.
    void add(TimelineEntry e) EXCLUDES(mTimelineLock) {
        android::Mutex::Autolock lock(mTimelineLock);
        mResult.timeline.push_back(std::move(e));
    }
    // Takes the lock once per entry, so a log line from another thread can land between two notes.
    void add(Notes notes) {
        for (auto& e : notes) add(std::move(e));
    }
    SessionOutcome& outcome(const Session& s) { return mResult.sessions[s.index]; }

    const Scenario& mScenario;
    const PlayerOptions mOptions;
    // run() destroys it before returning. Left to the destructor it would go after mTimelineLock
    // and mResult, as members are destroyed in reverse order, and a log line during its teardown
    // would reach a dead timeline.
    std::unique_ptr<ZQ7ResourceManager> mManager;
    FirmwareModel mFirmware;
    // Sized once in run() and never grown, so references to sessions, and the indexes held by the
    // reset callbacks, stay valid.
    std::vector<Session> mSessions;
    std::priority_queue<Item, std::vector<Item>, Later> mQueue;
    uint64_t mSeq = 0;
    // Read by libraryLog() on the library's threads too.
    std::atomic<SimTime> mNow{0};
    // 0 while the VPU is down. New frames are timed with it.
    uint32_t mClockHz = 0;  // the simulated VPU's clock, as of the last step
    std::map<int32_t, ZQ7BitrateInfo>
            mBitrates;  // what the sessions reported, as the manager keeps it
    // Counted by onVpuReset() while a reset is being triggered.
    size_t mNotified = 0;
    // Trace time: the tick base in force and the boot time of scenario time 0.
    TickBase mTickBase;
    // Once true, the epoch stays as it is for the rest of the run, so the sessions' traces share
    // one time line.
    bool mEpochKnown = false;
    uint64_t mEpochNs = 0;

    android::Mutex mTimelineLock;
    RunResult mResult;  // the timeline under mTimelineLock while the run goes on
};

// ---------------------------------------------------------------------------------------------

RunResult Player::Impl::run(uint64_t& epochNs) {
    // The counters are reported at the end as the totals of this run, so the simulated VPU is
    // reset and given its cores before the manager exists.
    zq7sim::vpuSimReset();
    zq7sim::vpuSimSetCoreCount(mScenario.vpu.cores);
    mManager = std::make_unique<ZQ7ResourceManager>();
    // A setting given in the scenario wins, also when it is false; otherwise the library's own
    // answer for the platform is used.
    mManager->setDynamicClockScaling(mScenario.vpu.dynamicClockScalingGiven
                                             ? mScenario.vpu.dynamicClockScaling
                                             : supportDynamicClockScaling());
    // Stands in as the epoch when no frame gets traced and so none is worked out.
    uint64_t startBootNs = traceClockNs();

    mSessions.resize(mScenario.sessions.size());
    mResult.sessions.resize(mScenario.sessions.size());
    for (size_t i = 0; i < mSessions.size(); ++i) {
        Session& s = mSessions[i];
        s.config = &mScenario.sessions[i];
        s.index = i;
        s.id = static_cast<int32_t>(i + 1);
        mResult.sessions[i].name = s.config->name;
        // Whatever the scenario fixes is queued up front; during the run only frame arrivals and
        // completions are added.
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
    for (size_t j = 0; j < mScenario.events.size(); ++j) {
        const TimedEvent& e = mScenario.events[j];
        // The index is the event's place in the scenario, where reset() finds the reason and the
        // delay; the session is unused.
        push(e.at, e.type == EventType::Reset ? ItemType::Reset : ItemType::Report, 0, j);
    }
    // Times past the end are left out. A time equal to the duration is kept and comes out after
    // the final report, by the order of the types.
    for (SimTime t : mOptions.reportTimes) {
        if (t <= mScenario.duration) push(t, ItemType::Report);
    }
    push(mScenario.duration, ItemType::FinalReport);
    // Gives the series a first point, at time 0, before anything has happened.
    sample(zq7sim::vpuSimState());

    // Scenario time jumps from item to item. mNow has to be set before the dispatch, since
    // entries, samples and new frames are all stamped with it. The queue runs dry because an
    // arrival queues at most one successor, and only before the session's stop.
    while (!mQueue.empty()) {
        Item item = mQueue.top();
        mQueue.pop();
        mNow = item.t;
        dispatch(item);
    }

    // Read before the manager is destroyed, so whatever its destruction does to the VPU is not in
    // the totals.
    zq7sim::VpuSimState end = zq7sim::vpuSimState();
    mResult.vpu.bringUps = calls(end, VpuOp::Init);
    mResult.vpu.teardowns = calls(end, VpuOp::DeInit);
    mResult.vpu.coredumps = end.coredumps;
    mResult.vpu.clockVotes = calls(end, VpuOp::SetClockFreq);
    mResult.vpu.bandwidthVotes = calls(end, VpuOp::SetBandwidth);
    // A clock that was replaced within the same instant does not count towards the peak, as
    // sample() keeps only the last state of an instant.
    for (const auto& s : mResult.series) {
        mResult.vpu.peakClockHz = std::max(mResult.vpu.peakClockHz, s.clockHz);
    }
    // Before the lock below is taken: a log line written during the destruction comes back through
    // libraryLog(), which needs that lock.
    mManager.reset();
    epochNs = mEpochKnown ? mEpochNs : startBootNs;
    android::Mutex::Autolock lock(mTimelineLock);
    return std::move(mResult);
}

// What item.index means depends on the type: a place in bitrateChanges, a place in the scenario's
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
    // Three gates in a fixed order: registration by kind, the shared VPU, then the load. A refusal
    // undoes what the earlier gates gave, latest first, and leaves the session Refused.
    const SessionConfig& config = *s.config;
    const std::string& who = config.name;
    add(entry(who, "start",
              {"starts: " + std::string(kindName(config.kind)) + " " + codecName(config.codec) +
               " " + std::to_string(config.width) + "x" + std::to_string(config.height) + " " +
               fpsText(config.fps) + " fps " + std::to_string(config.bitrateKbps) +
               " kbit/s, until " + formatSeconds(config.stop) + " s"},
              {{"kind", kindName(config.kind)},
               {"codec", codecName(config.codec)},
               {"width", config.width},
               {"height", config.height},
               {"fps", config.fps},
               {"bitrateKbps", config.bitrateKbps},
               {"stopS", config.stop / 1e6}}));

    // Registration by kind.
    uint32_t counts[3];
    for (int k = 0; k < 3; ++k) counts[k] = mManager->getTypeCount(static_cast<ZQ7ResourceType>(k));
    // Taken before the call, because it tells which limit was hit: with 32 already registered the
    // overall limit is named, with fewer the secure one.
    uint32_t total = counts[0] + counts[1] + counts[2];
    ZQ7ResourceType type = resourceType(config.kind);
    bool registered = mManager->registerType(type);
    // Read again so that the text shows the counts as the call left them.
    for (int k = 0; k < 3; ++k) counts[k] = mManager->getTypeCount(static_cast<ZQ7ResourceType>(k));
    json countData = {{"decoder", counts[0]}, {"encoder", counts[1]}, {"secure", counts[2]}};
    std::string countText = "decoders " + std::to_string(counts[0]) + ", encoders " +
                            std::to_string(counts[1]) + ", secure " + std::to_string(counts[2]);
    if (!registered) {
        std::string reason = total >= kRegisteredLimit
                                     ? std::to_string(total) +
                                               " instances are registered, the limit is " +
                                               std::to_string(kRegisteredLimit)
                                     : std::to_string(counts[2]) +
                                               " secure instances are registered, the limit is " +
                                               std::to_string(kSecureLimit);
        add(entry(who, "register", {"registerType refused: " + reason + " (" + countText + ")"},
                  {{"admitted", false}, {"reason", reason}, {"typeCounts", countData}}));
        refuse(s, "registration", reason);
        return;
    }
    add(entry(who, "register", {"registerType admitted (" + countText + ")"},
              {{"admitted", true}, {"typeCounts", countData}}));

    // The shared VPU.
    uint32_t initsBefore = calls(zq7sim::vpuSimState(), VpuOp::Init);
    std::shared_ptr<ZQ7VpuInitializer> vpu;
    // The action returns false because getting the initializer is not expected to vote, so step()
    // does not remark on a missing vote.
    Notes notes = step([&] {
        vpu = mManager->getVpuInitializer();
        return false;
    });
    if (!vpu) {
        bool tried = calls(zq7sim::vpuSimState(), VpuOp::Init) != initsBefore;
        std::string reason = tried ? "the VPU could not be brought up (VPU_Init failed)"
                                   : "the VPU is being reset";
        add(entry(who, "vpu", {"getVpuInitializer gave nothing: " + reason},
                  {{"initializer", false}, {"reason", reason}}));
        add(std::move(notes));
        // Registration is the only gate passed so far, so it is all there is to undo.
        mManager->unRegisterType(type);
        refuse(s, "vpu", reason);
        return;
    }
    add(std::move(notes));
    // Set before the session joins the manager's list, so that onVpuReset() finds the reference it
    // has to give back.
    s.vpu = std::move(vpu);

    // Admission by load: the session joins the live list, then the manager says whether all of
    // it fits.
    size_t index = s.index;
    s.resource =
            std::make_shared<SessionResource>(config, s.id, [this, index] { onVpuReset(index); });
    s.frameRate = std::make_unique<FrameRate>();
    // The VPU's reactions are held back until the admission line is out, so the timeline shows the
    // cause before the effect.
    Notes addNotes = step([&] {
        s.added = mManager->addResource(s.resource);
        return s.added;
    });
    // Asked after the session has joined, so the answer covers the new load too; a session that
    // does not fit is taken out again below.
    int32_t status = mManager->validateAvailableResources();
    uint64_t pixelSum = 0;
    uint64_t memorySum = 0;
    for (const Session& other : mSessions) {
        // Idle sessions are counted here, unlike in explainClock(). The sums serve the text only;
        // the manager's status decides.
        if (!other.added) continue;
        pixelSum += other.resource->getPixelRate();
        memorySum += other.resource->getInternalMemory();
    }
    json admission = {{"admitted", status == 0},     {"status", status},
                      {"pixelRate", pixelSum},       {"pixelRateLimit", kPixelRateLimit},
                      {"internalMemory", memorySum}, {"internalMemoryLimit", kInternalMemoryLimit}};
    std::string sums = "pixel rate " + std::to_string(pixelSum) + " of " +
                       std::to_string(kPixelRateLimit) + " px/s, internal memory " +
                       std::to_string(memorySum) + " of " + std::to_string(kInternalMemoryLimit);
    if (status != 0) {
        // If both sums are over their limits, only the pixel rate is named.
        std::string reason =
                pixelSum > kPixelRateLimit
                        ? "the pixel rate " + std::to_string(pixelSum) +
                                  " px/s is over the limit " + std::to_string(kPixelRateLimit)
                        : "the internal memory " + std::to_string(memorySum) +
                                  " is over the limit " + std::to_string(kInternalMemoryLimit);
        admission["reason"] = reason;
        add(entry(who, "admission",
                  {"validateAvailableResources refused (" + std::to_string(status) + "): " + reason,
                   sums},
                  admission));
        add(std::move(addNotes));
        // Leaves the list while the VPU is still held, so that a new vote for the remaining
        // sessions has a VPU to go to; the initializer goes back afterwards.
        add(step([&] {
            mManager->removeResource(s.resource);
            // Inside the action, because step() explains a vote as soon as the action returns, and
            // explainClock() must then count the same sessions as the manager.
            s.added = false;
            return true;
        }));
        add(step([&] {
            mManager->putVpuInitializer(s.vpu);
            return false;
        }));
        mManager->unRegisterType(type);
        mManager->eraseIdle(s.id);
        // Only once added is false: the sums above and explainClock() dereference the resource of
        // every added session.
        s.resource.reset();
        s.frameRate.reset();
        refuse(s, "admission", reason);
        return;
    }
    add(entry(who, "admission", {"admitted: " + sums}, admission));
    add(std::move(addNotes));

    // Set only after all three gates; until then the stop, idle, bitrate and frame handlers would
    // ignore the session.
    s.state = State::Running;
    SessionOutcome& o = outcome(s);
    o.admitted = true;
    // Opened with no length; stop() moves the end.
    o.running.push_back({mNow, mNow});
    s.bitrateKbps = config.bitrateKbps;
    Notes bitrateNotes;
    std::string bitrateText;
    reportBitrate(s, bitrateNotes, bitrateText);
    add(entry(who, "bitrate", {bitrateText}, {{"bitrateKbps", s.bitrateKbps}}));
    add(std::move(bitrateNotes));
    if (mOptions.firmwareTrace) s.trace = std::make_unique<ZQ7Trace>();
    // Frame 0 arrives at the start itself. Arrivals sort last within an instant, so everything
    // else due now runs first.
    push(mNow, ItemType::FrameArrival, s.index, 0, s.arrivalGeneration);
}

// Only records the outcome; what the session had already been given must be undone by the caller.
void Player::Impl::refuse(Session& s, const std::string& by, const std::string& reason) {
    s.state = State::Refused;
    SessionOutcome& o = outcome(s);
    o.admitted = false;
    o.refusedBy = by;
    o.refusal = reason;
    o.refusedAt = mNow;
}

// Serves the start, each change and the stop. The notes and the text go back to the caller, which
// adds its own entry first and the VPU's reactions after it.
void Player::Impl::reportBitrate(Session& s, Notes& notes, std::string& text) {
    ZQ7BitrateInfo info = bitrateInfo(s.config->codec, s.bitrateKbps);
    uint32_t before = mManager->getClockRateBitrate();
    // What the manager keeps once the call is made, for explaining the vote it makes.
    if (info.bitrate == 0) {
        mBitrates.erase(s.id);
    } else {
        mBitrates[s.id] = info;
    }
    bool changed = false;
    notes = step([&] {
        changed = mManager->updateBitrate(s.id, info);
        // The answer also tells step() whether a vote is to be expected: with an unchanged floor,
        // a missing vote is not worth a note.
        return changed;
    });
    uint32_t after = mManager->getClockRateBitrate();
    text = info.bitrate == 0 ? "updateBitrate 0: the session's entry is forgotten"
                             : "updateBitrate " + std::to_string(info.bitrate) + " kbit/s" +
                                       (info.preEntFwInCycle != 0
                                                ? " with " + std::to_string(info.preEntFwInCycle) +
                                                          " pre-entropy firmware cycles"
                                                : "");
    text += changed ? ": bitrate floor " + mhz(before) + " -> " + mhz(after)
                    : ": bitrate floor stays " + mhz(after);
}

// Frames scheduled from now on use the new rate; those in flight keep the timing they were given
// on arrival.
void Player::Impl::changeBitrate(Session& s, uint32_t kbps) {
    if (s.state != State::Running) return;
    s.bitrateKbps = kbps;
    Notes notes;
    std::string text;
    reportBitrate(s, notes, text);
    add(entry(s.config->name, "bitrate", {text}, {{"bitrateKbps", kbps}}));
    add(std::move(notes));
}

// The order matters: frames and trace first, then the bitrate entry, the list, the initializer and
// the registration, and last the session's own objects.
void Player::Impl::stop(Session& s) {
    if (s.state != State::Running) return;
    const std::string& who = s.config->name;
    // Frames still on the VPU count as done although their end lies ahead: three in flight add
    // three to framesDone. Their FrameDone items stay queued and are ignored later.
    while (!s.inFlight.empty()) {
        complete(s, s.inFlight.front());
        s.inFlight.pop_front();
    }
    s.generation++;
    // Only after the loop above, since complete() still hands records to it.
    s.trace.reset();  // drains and joins its workers

    SessionOutcome& o = outcome(s);
    o.running.back().second = mNow;
    // A session can stop while idle or recovering; the open interval then ends with it.
    if (s.idle) o.idle.back().second = mNow;
    if (s.recovering) o.recovering.back().second = mNow;
    std::string frames = std::to_string(o.framesDone) + " frames done";
    if (o.framesDropped != 0) frames += ", " + std::to_string(o.framesDropped) + " dropped";
    if (o.framesLostInReset != 0) {
        frames += ", " + std::to_string(o.framesLostInReset) + " lost in resets";
    }
    if (o.framesSkipped != 0) {
        frames += ", " + std::to_string(o.framesSkipped) + " skipped while the VPU restarted";
    }
    add(entry(who, "stop", {"stops: " + frames},
              {{"framesDone", o.framesDone},
               {"framesDropped", o.framesDropped},
               {"framesLostInReset", o.framesLostInReset},
               {"framesSkipped", o.framesSkipped}}));

    // A rate of 0 makes reportBitrate() remove the session's entry, so it no longer adds to the
    // bitrate floor.
    s.bitrateKbps = 0;
    Notes notes;
    std::string text;
    reportBitrate(s, notes, text);
    add(entry(who, "bitrate", {text}, {{"bitrateKbps", 0}}));
    add(std::move(notes));
    add(step([&] {
        mManager->removeResource(s.resource);
        // Cleared within the step, so the explanation of the new vote leaves this session out.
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
    s.resource.reset();
    s.frameRate.reset();
}

void Player::Impl::idleBegin(Session& s) {
    if (s.state != State::Running || s.idle) return;
    // Set before the step below, because explainClock() leaves idle sessions out of the load.
    s.idle = true;
    // Voids the arrival already queued, which stops the frame clock. Frames in flight still
    // finish, as their generation is not touched.
    s.arrivalGeneration++;
    outcome(s).idle.push_back({mNow, mNow});
    // The manager's idle record and the resource's own flag are both changed before the commit, so
    // that the commit sees them agree.
    mManager->updateIdle(s.id, true);
    s.resource->setIdle(true);
    Notes notes = step([&] {
        mManager->commitResources();
        return true;
    });
    add(entry(s.config->name, "idle",
              {"goes idle: updateIdle(" + std::to_string(s.id) + ", true), commitResources"}));
    add(std::move(notes));
}

void Player::Impl::idleEnd(Session& s) {
    if (s.state != State::Running || !s.idle) return;
    s.idle = false;
    // The arrival pushed at the end carries the new number and becomes the only valid one.
    s.arrivalGeneration++;
    outcome(s).idle.back().second = mNow;
    mManager->updateIdle(s.id, false);
    s.resource->setIdle(false);
    add(entry(s.config->name, "resume",
              {"resumes: updateIdle(" + std::to_string(s.id) + ", false), commitResources"}));
    // Getting the VPU back commits already.
    bool committed = s.recovering && mNow >= s.recoverAt && recover(s);
    // Resuming adds load again, so a commit is needed also when no recovery was due or it did not
    // succeed.
    if (!committed) {
        add(step([&] {
            mManager->commitResources();
            return true;
        }));
    }
    // Timestamps from before and after the pause do not form one steady stream, so the estimate
    // begins anew.
    s.frameRate->reset();
    // Finds the first frame of the original clock at or after now. Started at 0 with 30 fps and
    // resumed at 1010000 us, 30.3 is rounded up to 31, due at 1033333 us. The loop after it makes
    // up for floating-point error. Frames that fell into the pause are neither sent nor counted.
    uint64_t k = static_cast<uint64_t>(
            std::ceil(static_cast<double>(mNow - s.config->start) * s.config->fps / kUsPerSecond));
    while (frameTime(s, k) < mNow) ++k;
    if (frameTime(s, k) < s.config->stop) {
        push(frameTime(s, k), ItemType::FrameArrival, s.index, k, s.arrivalGeneration);
    }
}

void Player::Impl::reset(const TimedEvent& event) {
    Session* trigger = nullptr;
    // The first running session that is not recovering from an earlier reset plays the component
    // that notices the fault.
    for (Session& s : mSessions) {
        if (s.state == State::Running && !s.recovering && s.vpu) {
            trigger = &s;
            break;
        }
    }
    if (trigger == nullptr) {
        // The library is still called, so whatever it logs in this case shows up in the timeline.
        Notes notes = step([&] {
            mManager->triggerVpuReset(event.reason);
            return false;
        });
        add(entry("store", "reset",
                  {"triggerVpuReset \"" + event.reason +
                   "\": no VPU is up, nothing is dumped and no session is told"},
                  {{"reason", event.reason}, {"coredump", false}, {"notified", 0}}));
        add(std::move(notes));
        return;
    }
    // The triggering component keeps its reference while it reads the dump back.
    std::shared_ptr<ZQ7VpuInitializer> hold = trigger->vpu;
    // Fetched before the trigger, because the sessions give their initializers back during it.
    std::shared_ptr<VpuDumpBufferInfo> buffer = hold->getDmaBufferInfo();
    uint32_t dumpsBefore = zq7sim::vpuSimState().coredumps;
    // This and the delay must be set before the trigger, since onVpuReset() uses both from inside
    // it.
    mNotified = 0;
    mRecoverAfter = event.recoverAfter;
    Notes notes = step([&] {
        mManager->triggerVpuReset(event.reason);
        return false;
    });
    // Judged by the simulator's count, not by the buffer's content, which could be left from an
    // earlier dump.
    bool dumped = zq7sim::vpuSimState().coredumps != dumpsBefore;
    std::string dump;
    if (dumped && buffer && buffer->virtAddr != nullptr) {
        const char* text = static_cast<const char*>(buffer->virtAddr);
        // Bounded by the buffer's size, as the text may fill it without a terminating zero.
        dump.assign(text, strnlen(text, buffer->size));
    }
    std::vector<std::string> lines = {"triggerVpuReset \"" + event.reason +
                                      "\": " + (dumped ? "coredump written, " : "no coredump, ") +
                                      std::to_string(mNotified) +
                                      " sessions told; each gives its initializer back and "
                                      "restarts after " +
                                      formatSeconds(event.recoverAfter) + " s"};
    for (const std::string& line : splitLines(dump)) lines.push_back("  " + line);
    add(entry(trigger->config->name, "reset", lines,
              {{"reason", event.reason},
               {"coredump", dumped},
               {"coredumpText", dump},
               {"notified", mNotified}}));
    add(std::move(notes));
    // Let go before the initializer it came from is given back.
    buffer.reset();
    // The sessions returned theirs during the trigger, so the last reference can go here.
    add(step([&] {
        mManager->putVpuInitializer(hold);
        return false;
    }));
    // The frames scheduled so far are lost with the VPU, so the model starts afresh too.
    mFirmware.reset();
}

// Inside triggerVpuReset, with the manager's resource lock held: only putVpuInitializer.
void Player::Impl::onVpuReset(size_t index) {
    // Adds nothing to the timeline itself; it only counts, and reset() writes one entry for all
    // sessions told.
    Session& s = mSessions[index];
    mNotified++;
    SessionOutcome& o = outcome(s);
    o.resets++;
    if (s.vpu) mManager->putVpuInitializer(s.vpu);
    // A second reset during a recovery lengthens the open interval and does not start another.
    if (!s.recovering) o.recovering.push_back({mNow, mNow});
    s.recovering = true;
    // A further reset puts the restart off: told at 2.0 s with a delay of 0.5 s it would be 2.5 s,
    // and told again at 2.3 s it becomes 2.8 s.
    s.recoverAt = mNow + mRecoverAfter;
    s.waitingNoted = false;
    o.framesLostInReset += s.inFlight.size();
    s.inFlight.clear();
    // FrameDone items of the lost frames are still queued. Without the new number, one of them
    // could complete a frame sent after the recovery.
    s.generation++;
}

// Called once recoverAt has passed, by an arriving frame or by the end of an idle interval. On
// false the session is still recovering, and its next arrival tries again.
bool Player::Impl::recover(Session& s) {
    std::shared_ptr<ZQ7VpuInitializer> vpu;
    Notes notes = step([&] {
        vpu = mManager->getVpuInitializer();
        return false;
    });
    if (!vpu) {
        if (!s.waitingNoted) {
            add(entry(s.config->name, "recovery",
                      {"getVpuInitializer gave nothing: the VPU is still in reset, frames wait"},
                      {{"recovered", false}}));
            s.waitingNoted = true;
        }
        add(std::move(notes));
        return false;
    }
    s.vpu = std::move(vpu);
    s.recovering = false;
    outcome(s).recovering.back().second = mNow;
    add(entry(s.config->name, "recovery", {"gets the VPU again and commits"},
              {{"recovered", true}}));
    add(std::move(notes));
    // Votes for the current load on the VPU just obtained. idleEnd() relies on this and leaves out
    // its own commit when the recovery succeeds.
    add(step([&] {
        mManager->commitResources();
        return true;
    }));
    return true;
}

void Player::Impl::frameArrival(Session& s, uint64_t frame, uint64_t generation) {
    // An arrival queued before a pause has an older number, so it stays void even if the session
    // has resumed by the time it comes up.
    if (s.state != State::Running || s.idle || generation != s.arrivalGeneration) return;
    SimTime next = frameTime(s, frame + 1);
    // Queued before any of the returns below, so a skipped or dropped frame does not stop the
    // frame clock.
    if (next < s.config->stop) push(next, ItemType::FrameArrival, s.index, frame + 1, generation);
    SessionOutcome& o = outcome(s);

    // Every input buffer's timestamp goes to the estimator, also one the VPU cannot take now.
    int32_t measured = s.frameRate->get(static_cast<uint64_t>(mNow - s.config->start));
    // Results of 0 or less give no usable rate and leave the last measured one in force.
    if (measured > 0 && measured != s.measuredFps) {
        s.measuredFps = measured;
        uint32_t before = s.resource->pps();
        s.resource->setFrameRate(measured);
        // A new rate that leaves the load as it was changes nothing for the vote, so there is
        // neither a commit nor an entry.
        if (s.resource->pps() != before) {
            Notes notes = step([&] {
                mManager->commitResources();
                return true;
            });
            add(entry(s.config->name, "framerate",
                      {"FrameRate measures " + std::to_string(measured) +
                       " fps from the timestamps: load " + std::to_string(s.resource->pps()) +
                       " px/s, commitResources"},
                      {{"fps", measured}, {"pps", s.resource->pps()}}));
            add(std::move(notes));
        }
    }

    // recover() is tried only once the delay is over. If it succeeds, this same frame goes on to
    // the VPU; otherwise it counts as skipped, not as dropped.
    if (s.recovering && (mNow < s.recoverAt || !recover(s))) {
        o.framesSkipped++;
        return;
    }
    if (s.inFlight.size() >= kMaxFramesInFlight) {
        o.framesDropped++;
        // Said once for a stretch of drops less than a second apart.
        if (s.lastDrop < 0 || mNow - s.lastDrop > kUsPerSecond) {
            add(entry(s.config->name, "behind",
                      {"falls behind: " + std::to_string(kMaxFramesInFlight) +
                       " frames are still on the VPU, new frames are dropped"}));
        }
        // Updated at every drop, noted or not, so the gap between drops is measured: drops at 1.0,
        // 1.8 and 2.6 s give one note, and the next at 3.7 s gives a second.
        s.lastDrop = mNow;
        return;
    }
    // Uses the clock and bitrate of this moment; a later clock change does not move frames already
    // scheduled.
    FrameTiming timing = mFirmware.schedule(mNow, *s.config, s.bitrateKbps, mClockHz);
    s.inFlight.push_back(InFlight{frame, timing});
    push(timing.vpuEnd, ItemType::FrameDone, s.index, frame, s.generation);
}

void Player::Impl::frameDone(Session& s, uint64_t generation) {
    // Frames lost in a reset or finished early by stop() leave their items behind; the number or
    // the empty queue gives them away.
    if (generation != s.generation || s.inFlight.empty()) return;
    complete(s, s.inFlight.front());
    s.inFlight.pop_front();
}

void Player::Impl::complete(Session& s, const InFlight& frame) {
    SessionOutcome& o = outcome(s);
    o.framesDone++;
    // Measured over the host's command, from its start to its end, not up to vpuEnd, which only
    // sets when the frame leaves the queue.
    SimTime latency = frame.timing.hostCmdEnd - frame.timing.hostCmdStart;
    o.maxLatencyUs = std::max(o.maxLatencyUs, latency);
    o.totalLatencyUs += static_cast<double>(latency);
    traceFrame(s, frame);
}

void Player::Impl::traceFrame(Session& s, const InFlight& frame) {
    // Without the firmwareTrace option there is no trace object, and the library can have tracing
    // switched off as well.
    if (!s.trace || !s.trace->IsTraceEnabled()) return;
    // Session 2, frame 45: record 2000045.
    int64_t recordId =
            static_cast<int64_t>(s.index + 1) * 1000000 + static_cast<int64_t>(frame.frame);
    bool takesBase = false;
    if (!s.traceStarted) {
        // Both are zero when no base is in force, as after a bring-up, which clears it. Otherwise
        // the session joins the base that an earlier one set.
        if (ZQ7Trace::mBaseTime == 0 && ZQ7Trace::mBaseTick == 0) {
            mTickBase = FirmwareModel::baseFor(frame.timing);
            uint64_t atNs = static_cast<uint64_t>(mTickBase.at) * 1000;
            uint64_t now = traceClockNs();
            // The comparison also keeps the epoch worked out below from wrapping, as it is the
            // base time less atNs in unsigned arithmetic.
            if (!mEpochKnown && now >= atNs) {
                // The library takes this base itself, from the boot clock of this moment.
                takesBase = true;
            } else {
                // The boot clock has moved on by real time, not scenario time: a base taken from
                // it now would shift this session against the others. Give the base the library
                // would have taken had the run been real.
                if (!mEpochKnown) mEpochNs = 0;
                mEpochKnown = true;
                // Example: with the epoch at 100 s of boot time and a base at scenario time 2.5 s,
                // the base time is 102.5 s, in nanoseconds.
                ZQ7Trace::mBaseTime = mEpochNs + atNs;
                ZQ7Trace::mBaseTick = mTickBase.tick;
            }
        }
        // Each session keeps the base its trace began with, even if a later bring-up leads to a
        // new one.
        s.tickBase = mTickBase;
        s.traceStarted = true;
    }
    // Must come before the epoch is worked out: when takesBase is set, the library fills in
    // mBaseTime during this call.
    s.trace->TraceEvent(FirmwareModel::vcoreRecord(frame.timing, recordId, s.tickBase),
                        FirmwareModel::preProcRecord(frame.timing, recordId, s.tickBase));
    if (takesBase) {
        // Turns the library's base back into the boot time of scenario time 0: a base time of
        // 102.5 s taken at 2.5 s gives 100 s.
        mEpochNs = ZQ7Trace::mBaseTime - static_cast<uint64_t>(mTickBase.at) * 1000;
        mEpochKnown = true;
    }
}

// The manager writes its dump to a file descriptor, so a file in memory is used to get the text
// back. If it cannot be created, the report is still recorded, with no text.
void Player::Impl::report(bool final) {
    std::string text;
    int fd = memfd_create("zq7sim-report", MFD_CLOEXEC);
    if (fd >= 0) {
        mManager->dumpResources(fd, false);
        // Writing has left the offset at the end, so it must go back to the start before the text
        // can be read.
        if (lseek(fd, 0, SEEK_SET) == 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
        }
        close(fd);
    }
    mResult.reports.push_back(ResourceReport{mNow, final, text});
    std::vector<std::string> lines = {final ? "resource report at the end:" : "resource report:"};
    std::vector<std::string> reportLines = splitLines(text);
    for (const auto& line : reportLines) lines.push_back("  " + line);
    add(entry("store", "report", lines, {{"final", final}, {"lines", reportLines}}));
}

// --- observing ---------------------------------------------------------------------------------

Player::Impl::Notes Player::Impl::step(const std::function<bool()>& action) {
    // Tells what a library call did by comparing the simulator's counters around it. The action
    // returns whether a vote is to be expected. Whatever explainClock() reads has to be up to date
    // when the action returns.
    zq7sim::VpuSimState before = zq7sim::vpuSimState();
    bool votes = action();
    zq7sim::VpuSimState after = zq7sim::vpuSimState();
    Notes notes;
    // A failed VPU_Init is counted too, so the state afterwards tells a bring-up from a failure.
    if (calls(after, VpuOp::Init) != calls(before, VpuOp::Init)) {
        notes.push_back(after.initialised
                                ? entry("VPU", "vpu",
                                        {"brought up (VPU_Init); the firmware trace base is "
                                         "cleared"},
                                        {{"state", "up"}})
                                : entry("VPU", "vpu", {"VPU_Init failed"}, {{"state", "down"}}));
    }
    if (calls(after, VpuOp::DeInit) != calls(before, VpuOp::DeInit)) {
        notes.push_back(entry("VPU", "vpu", {"torn down (VPU_DeInit)"}, {{"state", "down"}}));
    }
    // Several votes within one action give a single note, with the last values requested.
    bool clockVoted = calls(after, VpuOp::SetClockFreq) != calls(before, VpuOp::SetClockFreq);
    bool bandwidthVoted = calls(after, VpuOp::SetBandwidth) != calls(before, VpuOp::SetBandwidth);
    if (clockVoted) {
        ClockWhy why = explainClock();
        // The simulator keeps the last clock requested apart from the one in force; they differ
        // when the driver refused the request.
        bool accepted = after.initialised && after.clockHz == after.lastClockHz;
        const auto& table = getOppTable();
        std::string row;
        if (why.beyondCapacity) {
            // Capacity is pixels per second per core times the cores: 100 million on 4 cores would
            // be 400 million px/s.
            row = "beyond the last row's capacity " +
                  std::to_string(static_cast<uint64_t>(table.back().ppsPerCore) * why.cores) +
                  " px/s: OPP row " + std::to_string(why.oppRow) + " (" + mhz(why.ppsClockHz) + ")";
        } else if (why.lowOpp) {
            row = "OPP row " + std::to_string(why.loadRow) +
                  ", one lower by the low-OPP rule: row " + std::to_string(why.oppRow) + " (" +
                  mhz(why.ppsClockHz) + ")";
        } else {
            row = "OPP row " + std::to_string(why.oppRow) + " (" + mhz(why.ppsClockHz) +
                  ", capacity " +
                  std::to_string(static_cast<uint64_t>(table[why.loadRow].ppsPerCore) * why.cores) +
                  " px/s)";
        }
        notes.push_back(entry(
                "VPU", "clock",
                {"clock " + mhz(after.lastClockHz) + (accepted ? "" : " refused by the driver") +
                         ", set by the " + why.decidedBy,
                 "  pixel load " + std::to_string(why.totalPps) + " px/s on " +
                         std::to_string(why.cores) + (why.cores == 1 ? " core: " : " cores: ") +
                         row,
                 "  bitrate floor " + mhz(why.floorHz) + " (core " +
                         std::to_string(why.coreCycles) + ", pre-entropy " +
                         std::to_string(why.preEntCycles) + " cycles/s)"},
                {{"clockHz", after.lastClockHz},
                 {"accepted", accepted},
                 {"decidedBy", why.decidedBy},
                 {"totalPps", why.totalPps},
                 {"cores", why.cores},
                 {"loadRow", why.loadRow},
                 {"oppRow", why.oppRow},
                 {"oppClockHz", why.ppsClockHz},
                 {"lowOpp", why.lowOpp},
                 {"beyondCapacity", why.beyondCapacity},
                 {"bitrateFloorHz", why.floorHz},
                 {"coreCycles", why.coreCycles},
                 {"preEntropyCycles", why.preEntCycles}}));
    }
    if (bandwidthVoted) {
        // All four values in force must match the request; one that differs marks the vote as
        // refused.
        bool accepted = after.initialised && after.readAvgKbps == after.lastBandwidth[0] &&
                        after.readPeakKbps == after.lastBandwidth[1] &&
                        after.writeAvgKbps == after.lastBandwidth[2] &&
                        after.writePeakKbps == after.lastBandwidth[3];
        notes.push_back(entry("VPU", "bandwidth",
                              {"bandwidth read " + std::to_string(after.lastBandwidth[0]) + "/" +
                               std::to_string(after.lastBandwidth[1]) + ", write " +
                               std::to_string(after.lastBandwidth[2]) + "/" +
                               std::to_string(after.lastBandwidth[3]) + " kbit/s (average/peak)" +
                               (accepted ? "" : ": refused by the driver")},
                              {{"readAvgKbps", after.lastBandwidth[0]},
                               {"readPeakKbps", after.lastBandwidth[1]},
                               {"writeAvgKbps", after.lastBandwidth[2]},
                               {"writePeakKbps", after.lastBandwidth[3]},
                               {"accepted", accepted}}));
    }
    // With a VPU up, a missing vote passes without a note; only the case where no VPU could take
    // one is mentioned.
    if (votes && !clockVoted && !bandwidthVoted && !mManager->isVpuActive()) {
        notes.push_back(entry("VPU", "clock", {"no clock or bandwidth vote: no VPU is up"},
                              {{"voted", false}}));
    }
    // After every step, so frames are scheduled with the clock that the last library call left.
    sample(after);
    return notes;
}

// Works the load row and the cycles out again for the text alone. The two clock rates are the
// manager's own answers.
ClockWhy Player::Impl::explainClock() {
    ClockWhy why;
    for (const Session& s : mSessions) {
        if (s.added && !s.idle) why.totalPps += s.resource->pps();
    }
    why.cores = zq7sim::vpuSimState().coreCount;
    const auto& table = getOppTable();
    // Stays at the last row if no row has room for the load.
    why.loadRow = static_cast<int>(table.size()) - 1;
    why.beyondCapacity = true;
    for (size_t i = 0; i < table.size(); ++i) {
        // The capacity must exceed the load, not just equal it: with a capacity of 400 px/s, a
        // load of 399 takes the row and 400 moves on to the next.
        if (static_cast<uint64_t>(table[i].ppsPerCore) * why.cores > why.totalPps) {
            why.loadRow = static_cast<int>(i);
            why.beyondCapacity = false;
            break;
        }
    }
    why.ppsClockHz = mManager->getClockRatePps();
    // The manager gives a rate and not a row, so the row is looked up by its clock; without a
    // match oppRow stays -1.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].clockRate == why.ppsClockHz) why.oppRow = static_cast<int>(i);
    }
    // Inferred from the result: the manager's row is exactly one below the row the load calls for.
    why.lowOpp = !why.beyondCapacity && why.oppRow == why.loadRow - 1;
    why.floorHz = mManager->getClockRateBitrate();
    for (const auto& [id, info] : mBitrates) {
        // Fractions are cut off per session before adding: two sessions of 1000.6 cycles add 2000,
        // not 2001.
        why.coreCycles += static_cast<uint32_t>(info.bitrate * getCyclePerKbits(HW_ENGINE_CORE));
        // Only sessions that reported pre-entropy firmware cycles load that engine, with a part
        // that grows with the bitrate and a fixed one.
        if (info.preEntFwInCycle != 0) {
            why.preEntCycles += static_cast<uint32_t>(
                    info.bitrate * getCyclePerKbits(HW_ENGINE_PRE_ENT) + info.preEntFwInCycle);
        }
    }
    // The higher of the two sets the clock, so it is named; a tie names both.
    if (why.ppsClockHz > why.floorHz) {
        why.decidedBy = "pixel load";
    } else if (why.floorHz > why.ppsClockHz) {
        why.decidedBy = "bitrate floor";
    } else {
        why.decidedBy = "pixel load and the bitrate floor alike";
    }
    return why;
}

void Player::Impl::sample(const zq7sim::VpuSimState& state) {
    // Counts as 0 while the VPU is down, whatever clock the simulator still holds.
    mClockHz = state.initialised ? state.clockHz : 0;
    VpuSample s;
    s.t = mNow;
    s.up = state.initialised;
    s.clockHz = mClockHz;
    // The bandwidth of a VPU that is down keeps its default, so values left over in the simulator
    // do not look like a change.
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
    // The series holds changes only: a point stays valid until the next one.
    if (!series.empty() && same(series.back(), s)) return;
    // What counts at an instant is the state after its last step.
    if (!series.empty() && series.back().t == s.t) {
        series.back() = s;
        // The replaced point can now equal the one before it: at 300 MHz, a step to 400 and back
        // to 300 within one instant leaves no new point.
        if (series.size() >= 2 && same(series[series.size() - 2], s)) series.pop_back();
        return;
    }
    series.push_back(s);
}

// Stamped with the scenario time at which the line arrives. A null tag or message becomes empty
// text, since a std::string must not be built from null.
void Player::Impl::libraryLog(int priority, const char* tag, const char* message) {
    TimelineEntry e;
    e.t = mNow;
    e.who = "log";
    e.what = "log";
    std::string text = message != nullptr ? message : "";
    std::string t = tag != nullptr ? tag : "";
    e.lines = {priorityLetter(priority) + " " + t + ": " + text};
    e.data = {{"priority", priorityLetter(priority)}, {"tag", t}, {"message", text}};
    add(std::move(e));
}

// ---------------------------------------------------------------------------------------------

Player::Player(const Scenario& scenario, PlayerOptions options)
    : mImpl(std::make_unique<Impl>(scenario, std::move(options))) {}

// Defined here, where Impl is complete, as the unique_ptr needs the full type to delete it.
Player::~Player() = default;

// The epoch is written straight into the player's own member, so it is valid only after the run.
RunResult Player::run() {
    return mImpl->run(mEpochNs);
}

void Player::libraryLog(int priority, const char* tag, const char* message) {
    mImpl->libraryLog(priority, tag, message);
}

}  // namespace zq7tool
