// The library's lines of a log, recognised by their exact texts and rebuilt into events.

#include "logcat/LogcatRebuild.h"

#include <algorithm>
#include <cstring>

#include "ZQ7Opp.h"
#include "writing/Telling.h"

namespace zq7tool {
namespace {

constexpr std::string_view kManagerTag = "ZQ7_ResourceManager";
constexpr std::string_view kInitializerTag = "ZQ7_VpuInitializer";
// Lines with these tags count as the library's and end a commit being read, but no event is made
// from them and their text is not kept.
constexpr std::string_view kOtherLibraryTags[] = {"ZQ7_Trace", "FrameRate",
                                                  "ZQ7GraphicBufferLayout"};

constexpr std::string_view kDumpBegin = "Beginning of dump -- ZQ7ComponentStore: VPU Resources";
constexpr std::string_view kDumpEnd = "End of dump -- ZQ7ComponentStore: VPU Resources";

// The fields of a message read against one of the library's printf formats, exactly: every
// literal character as written, %d an optional '-' and digits, %u %lu %llu %zu digits, %p a
// hexadecimal address, %lld as %d. Up to six fields.
struct Fields {
    // The number without its sign, which `negative` holds apart, so that one array serves both %d
    // and the full range of %llu. `text` has the characters as they stood, sign included. A field
    // read as "-19" is n 19 and negative, and i() gives -19.
    uint64_t n[6] = {};
    bool negative[6] = {};
    std::string_view text[6];
    int64_t i(size_t k) const {
        return negative[k] ? -static_cast<int64_t>(n[k]) : static_cast<int64_t>(n[k]);
    }
};

// Walks the format and the message side by side and gives up at the first difference. The formats
// come from the callers here and must hold no more than six fields, since the field index is not
// tested against the arrays.
bool scan(std::string_view msg, const char* format, Fields& f) {
    size_t at = 0;
    size_t field = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            if (at >= msg.size() || msg[at] != *p) return false;
            ++at;
            continue;
        }
        // Length letters are skipped: every number is read into 64 bits whatever its printf type
        // was.
        ++p;
        bool isSigned = false;
        bool isPointer = false;
        while (*p == 'l' || *p == 'z') ++p;
        if (*p == 'd') {
            isSigned = true;
        } else if (*p == 'p') {
            isPointer = true;
        } else if (*p != 'u') {
            return false;
        }
        const size_t from = at;
        if (isPointer) {
            // `at` never passes the end of the message, so substr cannot throw here; at the very
            // end it gives an empty view, which fails the comparison.
            if (msg.substr(at, 2) != "0x") return false;
            at += 2;
            while (at < msg.size() && std::isxdigit(static_cast<unsigned char>(msg[at]))) ++at;
            if (at == from + 2) return false;
            // An address is kept as text only, and its `n` is not set. The live list uses that
            // text as its key.
            f.text[field++] = msg.substr(from, at - from);
            continue;
        }
        // A minus is taken for %d only; before an unsigned field it fails as a missing digit.
        if (isSigned && at < msg.size() && msg[at] == '-') {
            f.negative[field] = true;
            ++at;
        }
        const size_t digitsFrom = at;
        uint64_t v = 0;
        while (at < msg.size() && msg[at] >= '0' && msg[at] <= '9') {
            // Tested before the step, so that v * 10 + 9, the largest next value, still fits in 64
            // bits. A longer number refuses the message instead of wrapping.
            if (v > (UINT64_MAX - 9) / 10) return false;
            v = v * 10 + static_cast<uint64_t>(msg[at] - '0');
            ++at;
        }
        if (at == digitsFrom) return false;
        // printf writes no leading zeros.
        if (at - digitsFrom > 1 && msg[digitsFrom] == '0') return false;
        f.text[field] = msg.substr(from, at - from);
        f.n[field++] = v;
    }
    // Text left over after the format ends means another message, so a format that is only the
    // beginning of a line does not match it.
    return at == msg.size();
}

// The row of the OPP table a clock is, or the last.
uint32_t rowOfClock(uint32_t hz) {
    // Compares for equality, without looking for the nearest row. A clock that is in no row, such
    // as a floor of 0 in a table without one, falls to the last row.
    const auto& table = getOppTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].clockRate == hz) return static_cast<uint32_t>(i);
    }
    return static_cast<uint32_t>(table.size() - 1);
}

}  // namespace

bool isLibraryTag(std::string_view tag) {
    if (tag == kManagerTag || tag == kInitializerTag) return true;
    return std::find(std::begin(kOtherLibraryTags), std::end(kOtherLibraryTags), tag) !=
           std::end(kOtherLibraryTags);
}

// One process's state between its lines.
struct LogRebuilder::Process {
    LoggedProcess out;
    // Time since this process's first library line, in microseconds. It never goes back while
    // lines are read; endCommit() sets it back for one sample and restores it.
    SimTime now = 0;

    // The commit being read: its lines come one after the other.
    enum class Stage { None, Load, Selected, Clock, Bandwidth } stage = Stage::None;
    // Filled line by line and copied into the timeline with each vote, so a clock vote holds what
    // was known when its line was read.
    ZQ7CommitRecord commit;
    SimTime commitAt = 0;
    SimTime bandwidthAt = 0;
    bool clockLine = false;  // this commit logged its clock vote
    // Outlives the commit: a new commit clears `commit` but not this, because the floor stays in
    // force until a line gives another.
    uint32_t floorHz = 0;
    uint32_t clockBeforeHz = 0;  // the clock before the vote being read

    // The refusal whose "type count" lines follow, and the next kind they give.
    size_t registrationEvent = SIZE_MAX;
    int nextKind = 0;
    // The report being read.
    bool inReport = false;
    ReportWritten report;
    SimTime reportAt = 0;

    // The VPU as the lines so far leave it. sample() copies it into the series, so a change shows
    // in the outputs only once sample() is called after it.
    VpuSample vpu;
    std::map<std::string, size_t, std::less<>> instances;  // address: row in run.sessions

    void add(SimTime t, EventBody body) {
        out.run.timeline.push_back(TimelineEvent{t, "VPU", std::move(body)});
    }
    // Keeps the series to one sample per time and to real changes. A clock and a bandwidth voted
    // at the same time end as one sample with both, and a vote that repeats the last figures adds
    // none.
    void sample() {
        auto& series = out.run.series;
        VpuSample s = vpu;
        s.t = now;
        if (!series.empty() && series.back().t == s.t) {
            series.back() = s;
            return;
        }
        if (!series.empty()) {
            const VpuSample& b = series.back();
            if (b.up == s.up && b.clockHz == s.clockHz &&
                b.bandwidth.readAvgKbps == s.bandwidth.readAvgKbps &&
                b.bandwidth.readPeakKbps == s.bandwidth.readPeakKbps &&
                b.bandwidth.writeAvgKbps == s.bandwidth.writeAvgKbps &&
                b.bandwidth.writePeakKbps == s.bandwidth.writePeakKbps) {
                return;
            }
        }
        series.push_back(s);
    }
    // The highest level of which a line was recognised. finish() uses it to tell "did not happen"
    // from "would not have been logged".
    void seen(uint32_t level) { out.levelSeen = std::max(out.levelSeen, level); }
    void keep(const LogLine& line) {
        if (keptLines >= kMaxKeptLines) {
            ++out.droppedLines;
            return;
        }
        ++keptLines;
        out.run.timeline.push_back(
                TimelineEvent{now, "log",
                              LibraryLine{std::string(1, line.priority), std::string(line.tag),
                                          std::string(line.message)}});
    }
    size_t keptLines = 0;

    // Ends the commit being read: what it voted goes into the timeline.
    void endCommit() {
        // Makes a second call harmless, so every line that may end a commit can call this without
        // asking whether one is open.
        if (stage == Stage::None) return;
        if (stage == Stage::Bandwidth) {
            if (commit.bandwidthVoted) {
                // A refused vote is still put in the timeline with its status, but the bandwidth
                // in force stays the one before.
                if (commit.bandwidthStatus >= 0) {
                    vpu.bandwidth = Bandwidth{commit.readAvgKbps, commit.readPeakKbps,
                                              commit.writeAvgKbps, commit.writePeakKbps};
                }
                add(bandwidthAt, BandwidthVote{commit});
                // The vote is known to be complete only at a later line, but it belongs to the
                // time of its own. With the bandwidth line at 100 and the next line at 250, the
                // sample must stand at 100.
                const SimTime keep = now;
                now = bandwidthAt;
                sample();
                now = keep;
            } else if (!clockLine) {
                add(bandwidthAt, NoVote{});
            }
        }
        stage = Stage::None;
    }

    void clockVoted(const Fields& f) {
        commit.clockHz = static_cast<uint32_t>(f.n[0]);
        commit.bitrateClockHz = floorHz;
        commit.bitrateRow = rowOfClock(floorHz);
        // The higher of the two clocks is named as the one that decided: a load clock of 300 over
        // a floor of 200 gives PIXEL_LOAD, the reverse BITRATE_FLOOR, equal ones BOTH.
        commit.clockSetBy = commit.ppsClockHz > floorHz   ? ZQ7ClockTerm::PIXEL_LOAD
                            : floorHz > commit.ppsClockHz ? ZQ7ClockTerm::BITRATE_FLOOR
                                                          : ZQ7ClockTerm::BOTH;
        commit.clockVoted = true;
        commit.clockStatus = 0;
        clockLine = true;
        // Saved before the new clock overwrites it, for the line that may follow and say the
        // driver refused.
        clockBeforeHz = vpu.clockHz;
        vpu.up = true;
        vpu.clockHz = commit.clockHz;
        add(now, ClockVote{commit});
        sample();
    }

    // A refusal as a row of its own beside the instances, the first kMaxRefusalRows of them.
    size_t refusalRows = 0;
    void refusedRow(const char* by, const std::string& reason) {
        // Only the row is left out past the limit; the caller has already put the refusal itself
        // in the timeline.
        if (refusalRows == kMaxRefusalRows) return;
        ++refusalRows;
        SessionOutcome row;
        row.name = by;
        row.refusedBy = by;
        row.refusal = reason;
        row.refusedAt = now;
        out.run.sessions.push_back(row);
    }

    // Every recognised line of the manager; false for a text it does not know.
    bool manager(const LogLine& line);
    bool initializer(const LogLine& line);
};

// A commit is followed through `stage`: "commit resources" opens Load, "select opp" leads to
// Selected, the clock line or its skip to Clock, and the bandwidth line to Bandwidth, where the
// next line settles the outcome. Several texts count only in their stage, so the same words
// outside a commit are read by the later, general tests.
bool LogRebuilder::Process::manager(const LogLine& line) {
    const std::string_view m = line.message;
    Fields f;
    // A report's lines come one after the other, each as "%s".
    if (inReport) {
        seen(2);
        if (m == kDumpEnd) {
            report.lines.emplace_back(m);
            inReport = false;
            add(reportAt, report);
            report = ReportWritten{};
            return true;
        }
        // Lines past the limit are dropped, but the closing line above is added regardless, so a
        // shortened report still shows its end.
        if (report.lines.size() < kMaxReportLines) report.lines.emplace_back(m);
        constexpr std::string_view kScaling = "    Dynamic clock scaling: ";
        if (m.substr(0, kScaling.size()) == kScaling) {
            const std::string_view v = m.substr(kScaling.size());
            if (v == "enabled" || v == "disabled") out.dynamicClockScaling = v == "enabled";
        }
        return true;
    }
    if (m == kDumpBegin) {
        seen(2);
        inReport = true;
        // The report enters the timeline when its last line is read but carries the time of its
        // first, which is one reason finish() may have to sort.
        reportAt = now;
        report.lines.emplace_back(m);
        return true;
    }

    // The lines that close a commit's clock or bandwidth step.
    if (stage == Stage::Clock && clockLine && scan(m, "set clock rate %d fails %d", f)) {
        seen(1);
        auto& vote = std::get<ClockVote>(out.run.timeline.back().body);
        vote.why.clockStatus = static_cast<int32_t>(f.i(1));
        commit.clockStatus = vote.why.clockStatus;
        vpu.clockHz = clockBeforeHz;  // the driver refused: the clock stays as it was
        sample();
        return true;
    }
    if (stage == Stage::Bandwidth) {
        if (m == "skip setting bandwidth due to no active vpu") {
            seen(3);
            // Set before endCommit(), which would otherwise file the figures as a vote. The VPU is
            // marked down only afterwards, so that sample is the later one.
            commit.bandwidthVoted = false;
            endCommit();
            vpu = VpuSample{};
            sample();
            return true;
        }
        if (scan(m, "set bandwidth fails %d", f)) {
            seen(1);
            commit.bandwidthStatus = static_cast<int32_t>(f.i(0));
            endCommit();
            return true;
        }
        // Anything else: the vote was taken.
        endCommit();
    }

    if (scan(m, "commit resources total pps %llu core num %d", f)) {
        seen(4);
        // Files the previous commit if it is still open, before its record is cleared for this
        // one.
        endCommit();
        commit = ZQ7CommitRecord{};
        commit.totalPps = f.n[0];
        commit.coreCount = static_cast<uint32_t>(f.n[1]);
        commit.withinCapability = true;
        out.cores = commit.coreCount;
        commitAt = now;
        clockLine = false;
        stage = Stage::Load;
        return true;
    }
    if (stage == Stage::Load && scan(m, "total pps %llu exceeds HW capability", f)) {
        seen(4);
        commit.withinCapability = false;
        return true;
    }
    if (stage == Stage::Load &&
        scan(m, "totalPps %llu select opp[%d] ppsPerCore %d clock rate %d useLowOpp %d", f)) {
        seen(4);
        const auto& table = getOppTable();
        commit.oppRow = static_cast<uint32_t>(f.n[1]);
        commit.ppsClockHz = static_cast<uint32_t>(f.n[3]);
        commit.lowOppAllowed = f.n[4] != 0;
        // The log gives the row chosen, not the one the load alone asks for, so that is worked out
        // again here. It stays the last row when the load is above every capacity.
        size_t loadRow = table.size() - 1;
        for (size_t i = 0; i < table.size(); ++i) {
            // Widened before the product, which could pass 32 bits. The capacity must be above the
            // load, not equal: with made-up rows of 100 and 200 per core on 2 cores, a load of 200
            // takes the second row, as 200 > 200 fails and 400 > 200 holds.
            if (static_cast<uint64_t>(table[i].ppsPerCore) * commit.coreCount > commit.totalPps) {
                loadRow = i;
                break;
            }
        }
        commit.loadRow = static_cast<uint32_t>(loadRow);
        commit.loadRowCapacity =
                static_cast<uint64_t>(table[loadRow].ppsPerCore) * commit.coreCount;
        // A chosen row other than the load's own is taken as the low-OPP rule at work.
        commit.lowOppApplied = commit.oppRow != commit.loadRow;
        stage = Stage::Selected;
        return true;
    }
    if (scan(m, "preEntTotalCycle %lld coreTotalCycle %lld mClockRateBitrate %d->%d", f)) {
        seen(4);
        const uint32_t before = static_cast<uint32_t>(f.n[2]);
        floorHz = static_cast<uint32_t>(f.n[3]);
        commit.preEntropyCycles = f.n[0];
        commit.coreCycles = f.n[1];
        // Inside a commit this line only brings the floor for the clock line to come. In any other
        // stage it stands for a change of bitrate, which gets an event of its own.
        if (stage != Stage::Selected) {
            // updateBitrate: the floor moved, the clock is voted again.
            endCommit();
            BitrateReported b;
            b.changed = true;
            b.fromLog = true;
            b.floorBeforeHz = before;
            b.floorAfterHz = floorHz;
            out.run.timeline.push_back(TimelineEvent{now, "store", b});
            // After endCommit(), which sets the stage to None; without this the clock line that
            // follows would not be recognised as a vote.
            stage = Stage::Selected;
        }
        return true;
    }
    if (stage == Stage::Selected && m == "skip setting clock due to no active vpu") {
        seen(3);
        commit.clockVoted = false;
        vpu = VpuSample{};
        sample();
        // The stage moves on although nothing was voted, so that the commit's bandwidth line is
        // still accepted. No event is added here, as endCommit() adds the one for both skips.
        stage = Stage::Clock;
        return true;
    }
    if (stage == Stage::Selected && scan(m, "commit clock rate %d", f)) {
        seen(4);
        clockVoted(f);
        stage = Stage::Clock;
        return true;
    }
    // Selected is accepted too, for a commit whose bandwidth line comes without a clock line
    // before it.
    if ((stage == Stage::Clock || stage == Stage::Selected) &&
        scan(m, "total BW read avg %dKbps peak %dKbps write avg %dKbps peak %dKbps", f)) {
        seen(4);
        commit.readAvgKbps = static_cast<uint32_t>(f.n[0]);
        commit.readPeakKbps = static_cast<uint32_t>(f.n[1]);
        commit.writeAvgKbps = static_cast<uint32_t>(f.n[2]);
        commit.writePeakKbps = static_cast<uint32_t>(f.n[3]);
        // Voted unless the next line says otherwise.
        commit.bandwidthVoted = true;
        commit.bandwidthStatus = 0;
        bandwidthAt = now;
        stage = Stage::Bandwidth;
        return true;
    }
    if (m == "skip setting clock due to no active vpu" ||
        m == "skip setting bandwidth due to no active vpu") {
        // Without the commit's debug lines: only that nothing was voted.
        seen(3);
        // Adds a sample only when the VPU was thought to be up, or as the first of the series;
        // repeated skips change nothing.
        if (vpu.up || out.run.series.empty()) {
            vpu = VpuSample{};
            sample();
        }
        // A commit can skip both votes, each with its line; only the clock's makes an event, so
        // the pair is not counted twice.
        if (m == "skip setting clock due to no active vpu") add(now, NoVote{});
        return true;
    }

    // Registration and admission.
    ZQ7AdmissionRecord refused;
    if (scan(m, "total registered count %d >= limit(%d)", f)) {
        refused.refusedBy = ZQ7AdmissionLimit::REGISTERED_COUNT;
    } else if (scan(m, "total registered secure count %d >= limit(%d)", f)) {
        refused.refusedBy = ZQ7AdmissionLimit::SECURE_COUNT;
    } else if (scan(m, "registerType: invalid resource type %d", f)) {
        refused.refusedBy = ZQ7AdmissionLimit::INVALID_TYPE;
    }
    if (refused.refusedBy != ZQ7AdmissionLimit::NONE) {
        seen(refused.refusedBy == ZQ7AdmissionLimit::INVALID_TYPE ? 1 : 2);
        refused.value = static_cast<uint64_t>(f.i(0));
        refused.limit = f.n[1];
        Registration r;
        r.admitted = false;
        r.reason = registrationRefusal(refused);
        // The index the event is about to get. An index stays good when the timeline grows, where
        // a pointer would not.
        registrationEvent = out.run.timeline.size();
        nextKind = 0;
        out.run.timeline.push_back(TimelineEvent{now, "store", r});
        refusedRow("registration", r.reason);
        return true;
    }
    if (scan(m, "type count[%d] = %d", f)) {
        seen(2);
        // The counts must follow in the order 0, 1, 2. Once the third is in, or with no refusal
        // before them, the index is SIZE_MAX and the line is recognised but stored nowhere.
        if (registrationEvent < out.run.timeline.size() &&
            f.n[0] == static_cast<uint64_t>(nextKind) && nextKind < 3 && !f.negative[0]) {
            auto& r = std::get<Registration>(out.run.timeline[registrationEvent].body);
            r.counts[nextKind++] = static_cast<uint32_t>(f.i(1));
            if (nextKind == 3) registrationEvent = SIZE_MAX;
        }
        return true;
    }
    bool pixels = scan(m, "total pixels rate (%lu) > limit (%d)", f);
    if (pixels || scan(m, "total required intenal memory (%u) > limit (%u)", f)) {
        // Level 0 does not raise the level seen: an admission refusal says nothing of whether
        // lower-priority lines were logged.
        seen(0);
        Admission a;
        a.status = 12;
        a.fromLog = true;
        a.checked.status = 12;
        a.checked.refusedBy =
                pixels ? ZQ7AdmissionLimit::PIXEL_RATE : ZQ7AdmissionLimit::INTERNAL_MEMORY;
        a.checked.value = f.n[0];
        a.checked.limit = f.n[1];
        if (pixels) {
            a.checked.pixelRate = f.n[0];
        } else {
            a.checked.internalMemory = static_cast<uint32_t>(f.n[0]);
        }
        a.reason = admissionRefusal(a.checked);
        out.run.timeline.push_back(TimelineEvent{now, "store", a});
        refusedRow("admission", a.reason);
        return true;
    }

    // The live list.
    const bool added = scan(m, "add resource %p. size %zu", f);
    if (added || scan(m, "remove resource %p. size %zu", f)) {
        seen(4);
        const std::string address(f.text[0]);
        auto it = instances.find(address);
        if (added) {
            // Addresses are not taken out on removal, so the limit is on distinct addresses over
            // the whole log and not on those live at once. The later removal of one not drawn
            // finds no row and is passed over.
            if (it == instances.end() && instances.size() == kMaxInstanceRows) {
                ++out.instancesNotDrawn;
                return true;
            }
            if (it == instances.end()) {
                SessionOutcome row;
                row.name = "instance " + address;
                row.admitted = true;
                it = instances.emplace(address, out.run.sessions.size()).first;
                out.run.sessions.push_back(row);
            }
            // An end of -1 marks a span still open. An address used again gets a further span on
            // its old row: added at 100, removed at 400 and added at 900 gives 100 to 400 and an
            // open one from 900.
            out.run.sessions[it->second].running.push_back({now, -1});
        } else if (it != instances.end()) {
            auto& spans = out.run.sessions[it->second].running;
            if (!spans.empty() && spans.back().second < 0) spans.back().second = now;
        }
        return true;
    }

    // Resets.
    if (scan(m, "Trigger SSR. size %zu", f)) {
        seen(2);
        ResetTriggered r;
        r.vpuUp = true;
        r.notified = f.n[0];
        r.fromLog = true;
        add(now, r);
        return true;
    }
    if (m == "VPU reset without VPU initialized") {
        seen(1);
        ResetTriggered r;
        r.fromLog = true;
        add(now, r);
        return true;
    }
    if (m == "VPU in error state before SSR finishes") {
        seen(1);
        add(now,
            InitializerRefused{"the VPU is in reset (VPU in error state before SSR finishes)"});
        return true;
    }
    return false;
}

bool LogRebuilder::Process::initializer(const LogLine& line) {
    const std::string_view m = line.message;
    Fields f;
    if (scan(m, "VPU revision %d productId %d", f)) {
        seen(2);
        add(now, VpuChanged{VpuChanged::State::Up});
        // A bring-up starts from a fresh state, so no clock or bandwidth of an earlier VPU is
        // carried over.
        vpu = VpuSample{};
        vpu.up = true;
        sample();
        return true;
    }
    if (scan(m, "VPU_Init failed with code %d", f)) {
        add(now, VpuChanged{VpuChanged::State::InitFailed});
        return true;
    }
    if (scan(m, "VPU_DeInit failed with code %d", f)) {
        add(now, VpuChanged{VpuChanged::State::Down});
        vpu = VpuSample{};
        sample();
        return true;
    }
    return false;
}

// Both are defined here, after Process, because destroying the owned Process objects needs the
// complete type.
LogRebuilder::LogRebuilder() = default;
LogRebuilder::~LogRebuilder() = default;

void LogRebuilder::line(const LogLine& line) {
    const auto key = std::make_pair(line.segment, line.pid);
    if (!isLibraryTag(line.tag)) {
        // Most of a log: one hash lookup, or none for a run of one process's lines.
        ++mOtherTagLines;
        // The segment fills the upper 32 bits and the pid the lower. The pid goes through uint32_t
        // first, as a negative one would otherwise spread its sign over the segment. Segment 1
        // with pid 5 gives 4294967301.
        const uint64_t packed =
                (static_cast<uint64_t>(line.segment) << 32) | static_cast<uint32_t>(line.pid);
        if (mLastOther == nullptr || mLastOtherKey != packed) {
            // Points at the counter inside the map, so no entry may be erased while it is in use;
            // finish() clears it before it erases.
            mLastOther = &mOtherLines[packed];
            mLastOtherKey = packed;
        }
        ++*mLastOther;
        return;
    }
    auto& slot = mProcesses[key];
    if (slot == nullptr) {
        slot = std::make_unique<Process>();
        slot->out.pid = line.pid;
        slot->out.segment = line.segment;
        slot->out.firstUs = line.timeUs;
        slot->out.firstStamp = std::string(line.stamp);
        // Raw pointers in the order of each process's first library line, which is the order of
        // the result. mProcesses owns the objects.
        mOrder.push_back(slot.get());
    }
    Process& p = *slot;
    // Lines of one process are in time order; a little disorder between buffers is not.
    p.now = std::max(p.now, line.timeUs - p.out.firstUs);
    // Built from the held-back time, not the line's own: with a first line at 1000, lines at 1500
    // and then 1400 leave this at 1500.
    p.out.lastUs = p.out.firstUs + p.now;
    p.out.lastStamp = std::string(line.stamp);
    ++p.out.libraryLines;
    bool known = false;
    if (line.tag == kManagerTag) {
        known = p.manager(line);
    } else {
        // A library line that is not the manager's cannot continue a commit, so an open one is
        // filed before the line is read.
        p.endCommit();
        if (line.tag == kInitializerTag) known = p.initializer(line);
    }
    if (known) {
        ++p.out.recognisedLines;
    } else if (line.tag == kManagerTag || line.tag == kInitializerTag) {
        // What neither reader knew is kept as text, so that it still appears in the timeline.
        p.keep(line);
    }
}

// To be called once, after the last line: it closes what is still open, moves each process into
// the result and empties the rebuilder.
LogTimeline LogRebuilder::finish(const std::string& source, const LogReadCounts& counts) {
    LogTimeline log;
    log.source = source;
    log.counts = counts;
    log.otherTagLines = mOtherTagLines;
    mLastOther = nullptr;
    for (Process* p : mOrder) {
        auto other = mOtherLines.find((static_cast<uint64_t>(p->out.segment) << 32) |
                                      static_cast<uint32_t>(p->out.pid));
        if (other != mOtherLines.end()) {
            // Moved out of the map here, so that what remains belongs to processes without a
            // library line and can be summed as such.
            p->out.otherTagLines = other->second;
            mOtherLines.erase(other);
        }
    }
    for (const auto& [key, n] : mOtherLines) log.otherProcessLines += n;
    mOtherLines.clear();
    for (Process* p : mOrder) {
        // A bandwidth vote on the last line of the log has no next line to settle it and is filed
        // here as taken.
        p->endCommit();
        if (p->inReport) p->add(p->reportAt, p->report);  // cut short by the end of the log
        LoggedProcess& out = p->out;
        for (auto& row : out.run.sessions) {
            for (auto& span : row.running) {
                // An instance never seen removed is drawn up to the process's last library line.
                if (span.second < 0) span.second = p->now;
            }
        }
        // Nearly always in order already (a vote or report goes in when its last line is read).
        const auto earlier = [](const TimelineEvent& a, const TimelineEvent& b) {
            return a.t < b.t;
        };
        if (!std::is_sorted(out.run.timeline.begin(), out.run.timeline.end(), earlier)) {
            // Stable, so events of the same time keep the order in which they were added.
            std::stable_sort(out.run.timeline.begin(), out.run.timeline.end(), earlier);
        }
        const std::string between = "between " + out.firstStamp + " and " + out.lastStamp;
        // The three tests build on each other: a log with nothing above level 1 gets all three
        // notes, one that reached level 3 only this first.
        if (out.levelSeen < 4) {
            out.unknowns.push_back(
                    "no commit lines: the log level was below 4, so the load, OPP row, core "
                    "count, clock and bandwidth of each commit are unknown " +
                    between);
        }
        if (out.levelSeen < 3) {
            out.unknowns.push_back(
                    "no \"skip setting ... due to no active vpu\" lines: the log level was below "
                    "3, so when no VPU was up is unknown " +
                    between);
        }
        if (out.levelSeen < 2) {
            out.unknowns.push_back(
                    "no info lines: the log level was below 2, so registration refusals, "
                    "resource reports, bring-ups and resets are unknown " +
                    between + "; only admission refusals (errors) and warnings are there");
        }
        out.unknowns.push_back(
                "a teardown writes no line: the VPU is known to be down only where a commit "
                "skips its votes");
        if (out.droppedLines != 0) {
            out.unknowns.push_back(std::to_string(out.droppedLines) +
                                   " more library lines not kept as text");
        }
        // Leaves the Process emptied, so nothing may read it afterwards; both containers are
        // cleared below.
        log.processes.push_back(std::move(out));
    }
    mProcesses.clear();
    mOrder.clear();
    return log;
}

}  // namespace zq7tool
