// What the timeline's events say (see Telling.h).

#include "writing/Telling.h"

#include <android-base/strings.h>

#include <sstream>

#include "ZQ7ResourceManager.h"
#include "writing/Figures.h"

namespace zq7tool {
namespace {

using json = nlohmann::json;

// A default stream prints up to six significant digits and no trailing zeros, so 30.0 reads "30"
// and 29.97 stays "29.97"; std::to_string would give "30.000000".
std::string fpsText(double fps) {
    std::ostringstream os;
    os << fps;
    return os.str();
}

// Which candidate set the clock, in words.
const char* decidedBy(ZQ7ClockTerm term) {
    // BOTH and NONE share one phrase because neither names a single winner. The text goes into the
    // vote's first line after "set by the " and unchanged into the JSON's "decidedBy", so
    // rewording it changes both outputs.
    if (term == ZQ7ClockTerm::BOTH || term == ZQ7ClockTerm::NONE) {
        return "pixel load and the bitrate floor alike";
    }
    return clockTermName(term);
}

// Prints both sums next to their limits whether the check passed or not. It needs a record in
// which both sums are filled in, so a refusal read from a log, which has only one of them, must
// not come here.
std::string admissionSums(const ZQ7AdmissionRecord& checked) {
    return "pixel rate " + std::to_string(checked.pixelRate) + " of " +
           std::to_string(ZQ7ResourceLimits::kMaxPixelRate) + " px/s, internal memory " +
           std::to_string(checked.internalMemory) + " of " +
           std::to_string(ZQ7ResourceLimits::kMaxInternalMemory);
}

// The order of counts is fixed: index 0 is decoders, 1 encoders, 2 secure. The Registration
// overload in Facts reads the same indexes, so the two must change together.
std::string countText(const Registration& r) {
    return "decoders " + std::to_string(r.counts[0]) + ", encoders " + std::to_string(r.counts[1]) +
           ", secure " + std::to_string(r.counts[2]);
}

// The pixel-load half of a clock vote's why.
std::string oppRowText(const ZQ7CommitRecord& why) {
    // Tested first, so a load beyond the last row is told as such even if the low-OPP rule was
    // applied as well.
    if (!why.withinCapability) {
        return "beyond the last row's capacity " + std::to_string(why.loadRowCapacity) +
               " px/s: OPP row " + std::to_string(why.oppRow) + " (" + mhz(why.ppsClockHz) + ")";
    }
    // Here the two rows differ in meaning: loadRow is the one the load led to, oppRow the one used
    // after the rule. With loadRow 3 and oppRow 2 the text is "OPP row 3, one lower by the low-OPP
    // rule: row 2", followed by the clock of ppsClockHz.
    if (why.lowOppApplied) {
        return "OPP row " + std::to_string(why.loadRow) + ", one lower by the low-OPP rule: row " +
               std::to_string(why.oppRow) + " (" + mhz(why.ppsClockHz) + ")";
    }
    return "OPP row " + std::to_string(why.oppRow) + " (" + mhz(why.ppsClockHz) + ", capacity " +
           std::to_string(why.loadRowCapacity) + " px/s)";
}

// --- One overload per event type: its kind, its lines, its facts ----------------------------

struct Kind {
    const char* operator()(const SessionStarted&) const { return "start"; }
    const char* operator()(const Registration&) const { return "register"; }
    // Shares "vpu" with VpuChanged. In the JSON the two are told apart by their facts: this one
    // has "initializer" and "reason", the other has "state".
    const char* operator()(const InitializerRefused&) const { return "vpu"; }
    const char* operator()(const VpuChanged&) const { return "vpu"; }
    const char* operator()(const Admission&) const { return "admission"; }
    const char* operator()(const ClockVote&) const { return "clock"; }
    const char* operator()(const BandwidthVote&) const { return "bandwidth"; }
    // Shares "clock" with ClockVote, so an entry of that kind need not hold "clockHz": for this
    // event the facts are just "voted": false.
    const char* operator()(const NoVote&) const { return "clock"; }
    const char* operator()(const BitrateReported&) const { return "bitrate"; }
    // The one overload that looks into its event: a single type yields two kinds, depending on the
    // direction of the change.
    const char* operator()(const IdleChanged& e) const { return e.idle ? "idle" : "resume"; }
    const char* operator()(const FrameRateMeasured&) const { return "framerate"; }
    const char* operator()(const FallingBehind&) const { return "behind"; }
    const char* operator()(const ResetTriggered&) const { return "reset"; }
    const char* operator()(const Recovery&) const { return "recovery"; }
    const char* operator()(const SessionStopped&) const { return "stop"; }
    const char* operator()(const ReportWritten&) const { return "report"; }
    const char* operator()(const LibraryLine&) const { return "log"; }
};

using Lines = std::vector<std::string>;

// Each overload returns at least one line. The first is the headline that gets the time and name
// columns in the text output; the rest are continuation lines, which bring their own two-space
// indent where they are details of the headline.
struct Describe {
    Lines operator()(const SessionStarted& e) const {
        return {"starts: " + std::string(kindName(e.kind)) + " " + codecName(e.codec) + " " +
                std::to_string(e.width) + "x" + std::to_string(e.height) + " " + fpsText(e.fps) +
                " fps " + std::to_string(e.bitrateKbps) + " kbit/s, until " +
                formatSeconds(e.stop) + " s"};
    }
    Lines operator()(const Registration& e) const {
        if (!e.admitted) return {"registerType refused: " + e.reason + " (" + countText(e) + ")"};
        return {"registerType admitted (" + countText(e) + ")"};
    }
    Lines operator()(const InitializerRefused& e) const {
        return {"getVpuInitializer gave nothing: " + e.reason};
    }
    Lines operator()(const VpuChanged& e) const {
        // There is no default label, so a compiler that warns about unhandled enumerators can
        // point out a new state. Down leaves the switch and takes the return below it, which also
        // gives the function a value on every path.
        switch (e.state) {
            case VpuChanged::State::Up:
                return {"brought up (VPU_Init); the firmware trace base is cleared"};
            case VpuChanged::State::InitFailed:
                return {"VPU_Init failed"};
            case VpuChanged::State::Down:
                break;
        }
        return {"torn down (VPU_DeInit)"};
    }
    Lines operator()(const Admission& e) const {
        // Must come before the plain status test, which would match a logged refusal too and then
        // print both sums although the log holds only the one that refused. The reason text
        // already carries that one.
        if (e.status != 0 && e.fromLog) {
            return {"validateAvailableResources refused (" + std::to_string(e.status) +
                    "): " + e.reason};
        }
        // A refusal by the running manager has its whole record, so the sums follow as a second
        // line and the reader sees how close the other limit was.
        if (e.status != 0) {
            return {"validateAvailableResources refused (" + std::to_string(e.status) +
                            "): " + e.reason,
                    admissionSums(e.checked)};
        }
        return {"admitted: " + admissionSums(e.checked)};
    }
    Lines operator()(const ClockVote& e) const {
        const ZQ7CommitRecord& why = e.why;
        // Three lines: the resulting clock, then the two candidates it was chosen from, pixel load
        // and bitrate floor. Only a negative clockStatus counts as a refusal; zero and positive
        // values are success, the same test that Facts uses for "accepted".
        return {"clock " + mhz(why.clockHz) +
                        (why.clockStatus >= 0 ? "" : " refused by the driver") + ", set by the " +
                        decidedBy(why.clockSetBy),
                "  pixel load " + std::to_string(why.totalPps) + " px/s on " +
                        std::to_string(why.coreCount) +
                        (why.coreCount == 1 ? " core: " : " cores: ") + oppRowText(why),
                "  bitrate floor " + mhz(why.bitrateClockHz) + " (core " +
                        std::to_string(why.coreCycles) + ", pre-entropy " +
                        std::to_string(why.preEntropyCycles) + " cycles/s)"};
    }
    Lines operator()(const BandwidthVote& e) const {
        const ZQ7CommitRecord& why = e.why;
        // Each pair is average before peak. With read 1000 and 2000, write 500 and 800, the line
        // is "bandwidth read 1000/2000, write 500/800 kbit/s (average/peak)", and a negative
        // bandwidthStatus appends the refusal.
        return {"bandwidth read " + std::to_string(why.readAvgKbps) + "/" +
                std::to_string(why.readPeakKbps) + ", write " + std::to_string(why.writeAvgKbps) +
                "/" + std::to_string(why.writePeakKbps) + " kbit/s (average/peak)" +
                (why.bandwidthStatus >= 0 ? "" : ": refused by the driver")};
    }
    Lines operator()(const NoVote&) const { return {"no clock or bandwidth vote: no VPU is up"}; }
    Lines operator()(const BitrateReported& e) const {
        // Handled apart because e.info has no bitrate to show for a logged call. The floor is
        // printed as before and after even when both are equal; the changed flag is not consulted
        // here.
        if (e.fromLog) {
            return {"updateBitrate (the bitrate is not in the log): bitrate floor " +
                    mhz(e.floorBeforeHz) + " -> " + mhz(e.floorAfterHz)};
        }
        // A bitrate of 0 is a removal, not a rate, so it gets its own wording and no cycle count.
        // Otherwise the pre-entropy cycles are mentioned only when nonzero.
        std::string text =
                e.info.bitrate == 0
                        ? "updateBitrate 0: the session's entry is forgotten"
                        : "updateBitrate " + std::to_string(e.info.bitrate) + " kbit/s" +
                                  (e.info.preEntFwInCycle != 0
                                           ? " with " + std::to_string(e.info.preEntFwInCycle) +
                                                     " pre-entropy firmware cycles"
                                           : "");
        // The whole conditional is appended, since += takes everything to its right. An unchanged
        // floor is given once, as "stays", instead of as a pair of equal values.
        text += e.changed ? ": bitrate floor " + mhz(e.floorBeforeHz) + " -> " + mhz(e.floorAfterHz)
                          : ": bitrate floor stays " + mhz(e.floorAfterHz);
        return {text};
    }
    Lines operator()(const IdleChanged& e) const {
        // The std::string around the first choice is needed: without it the + would join two
        // character pointers and not compile. For id 3 going idle the line reads "goes idle:
        // updateIdle(3, true), commitResources".
        return {std::string(e.idle ? "goes idle" : "resumes") + ": updateIdle(" +
                std::to_string(e.id) + (e.idle ? ", true" : ", false") + "), commitResources"};
    }
    Lines operator()(const FrameRateMeasured& e) const {
        return {"FrameRate measures " + std::to_string(e.fps) + " fps from the timestamps: load " +
                std::to_string(e.pps) + " px/s, commitResources"};
    }
    Lines operator()(const FallingBehind& e) const {
        return {"falls behind: " + std::to_string(e.framesInFlight) +
                " frames are still on the VPU, new frames are dropped"};
    }
    Lines operator()(const ResetTriggered& e) const {
        // A logged reset has neither reason nor coredump to quote, so both of its cases return
        // before the code below reads those fields.
        if (e.fromLog) {
            if (!e.vpuUp) return {"triggerVpuReset with no VPU up: nothing dumped, no one told"};
            return {"triggerVpuReset: " + std::to_string(e.notified) +
                    " components told (the reason and the coredump are not in the log)"};
        }
        // Without a VPU there was nothing to dump or restart, so this returns before the coredump,
        // the number told and the restart delay are worded.
        if (!e.vpuUp) {
            return {"triggerVpuReset \"" + e.reason +
                    "\": no VPU is up, nothing is dumped and no session is told"};
        }
        Lines lines = {"triggerVpuReset \"" + e.reason +
                       "\": " + (e.coredump ? "coredump written, " : "no coredump, ") +
                       std::to_string(e.notified) +
                       " sessions told; each gives its initializer back and restarts after " +
                       formatSeconds(e.recoverAfter) + " s"};
        // Each line of the dump becomes a continuation line of its own, so the text output can
        // indent it under the headline. An empty dump adds none, as splitLines() then returns an
        // empty list.
        for (const std::string& line : splitLines(e.coredumpText)) lines.push_back("  " + line);
        return lines;
    }
    Lines operator()(const Recovery& e) const {
        if (!e.recovered) {
            return {"getVpuInitializer gave nothing: the VPU is still in reset, frames wait"};
        }
        return {"gets the VPU again and commits"};
    }
    Lines operator()(const SessionStopped& e) const {
        // The done count is always shown, the other three only when nonzero. With 300 done, 2
        // dropped, 0 lost and 5 skipped the line is "stops: 300 frames done, 2 dropped, 5 skipped
        // while the VPU restarted"; the JSON keeps all four, zeros included.
        std::string frames = std::to_string(e.framesDone) + " frames done";
        if (e.framesDropped != 0) frames += ", " + std::to_string(e.framesDropped) + " dropped";
        if (e.framesLostInReset != 0) {
            frames += ", " + std::to_string(e.framesLostInReset) + " lost in resets";
        }
        if (e.framesSkipped != 0) {
            frames += ", " + std::to_string(e.framesSkipped) + " skipped while the VPU restarted";
        }
        return {"stops: " + frames};
    }
    Lines operator()(const ReportWritten& e) const {
        // The final flag changes only the heading. The heading is there even for a report without
        // lines, so the event never vanishes from the timeline.
        Lines lines = {e.final ? "resource report at the end:" : "resource report:"};
        for (const auto& line : e.lines) lines.push_back("  " + line);
        return lines;
    }
    Lines operator()(const LibraryLine& e) const {
        return {e.priority + " " + e.tag + ": " + e.message};
    }
};

// The braces rely on nlohmann::json's rule that a list made up of two-element lists, each starting
// with a string, becomes an object. Adding an element that is not such a pair would turn the whole
// result into an array.
struct Facts {
    json operator()(const SessionStarted& e) const {
        // The stop time is kept in microseconds; dividing by the double 1e6 keeps the fraction, so
        // 2500000 becomes 2.5.
        return {{"kind", kindName(e.kind)},
                {"codec", codecName(e.codec)},
                {"width", e.width},
                {"height", e.height},
                {"fps", e.fps},
                {"bitrateKbps", e.bitrateKbps},
                {"stopS", e.stop / 1e6}};
    }
    json operator()(const Registration& e) const {
        json facts = {
                {"admitted", e.admitted},
                {"typeCounts",
                 {{"decoder", e.counts[0]}, {"encoder", e.counts[1]}, {"secure", e.counts[2]}}}};
        // The key exists only on a refusal, so a reader of the JSON has to test "admitted" or the
        // key's presence first.
        if (!e.admitted) facts["reason"] = e.reason;
        return facts;
    }
    json operator()(const InitializerRefused& e) const {
        return {{"initializer", false}, {"reason", e.reason}};
    }
    json operator()(const VpuChanged& e) const {
        // InitFailed and Down both become "down" here; only the sentence from describe() tells a
        // failed start from a teardown.
        return {{"state", e.state == VpuChanged::State::Up ? "up" : "down"}};
    }
    json operator()(const Admission& e) const {
        json facts = {{"admitted", e.status == 0},
                      {"status", e.status},
                      {"pixelRate", e.checked.pixelRate},
                      {"pixelRateLimit", ZQ7ResourceLimits::kMaxPixelRate},
                      {"internalMemory", e.checked.internalMemory},
                      {"internalMemoryLimit", ZQ7ResourceLimits::kMaxInternalMemory}};
        if (e.status != 0) facts["reason"] = e.reason;
        // The log gives the one sum that refused.
        if (e.fromLog) {
            // A refusal by pixel rate keeps "pixelRate" and drops "internalMemory"; any other
            // value of refusedBy does the reverse. Both limits stay in the facts either way.
            facts.erase(e.checked.refusedBy == ZQ7AdmissionLimit::PIXEL_RATE ? "internalMemory"
                                                                             : "pixelRate");
        }
        return facts;
    }
    json operator()(const ClockVote& e) const {
        const ZQ7CommitRecord& why = e.why;
        // Holds the inputs of the choice as well as its result, so the vote can be followed from
        // the JSON alone. "beyondCapacity" is the negation of the record's withinCapability, and
        // loadRow and oppRow are both given because the low-OPP rule can make them differ.
        return {{"clockHz", why.clockHz},
                {"accepted", why.clockStatus >= 0},
                {"decidedBy", decidedBy(why.clockSetBy)},
                {"totalPps", why.totalPps},
                {"cores", why.coreCount},
                {"loadRow", why.loadRow},
                {"oppRow", why.oppRow},
                {"oppClockHz", why.ppsClockHz},
                {"lowOpp", why.lowOppApplied},
                {"beyondCapacity", !why.withinCapability},
                {"bitrateFloorHz", why.bitrateClockHz},
                {"coreCycles", why.coreCycles},
                {"preEntropyCycles", why.preEntropyCycles}};
    }
    json operator()(const BandwidthVote& e) const {
        const ZQ7CommitRecord& why = e.why;
        return {{"readAvgKbps", why.readAvgKbps},
                {"readPeakKbps", why.readPeakKbps},
                {"writeAvgKbps", why.writeAvgKbps},
                {"writePeakKbps", why.writePeakKbps},
                {"accepted", why.bandwidthStatus >= 0}};
    }
    json operator()(const NoVote&) const { return {{"voted", false}}; }
    json operator()(const BitrateReported& e) const {
        // The keys depend on where the event came from: a logged call has the two floors and no
        // bitrate, a simulated one has the bitrate and no floors.
        if (e.fromLog)
            return {{"floorBeforeHz", e.floorBeforeHz}, {"floorAfterHz", e.floorAfterHz}};
        return {{"bitrateKbps", e.info.bitrate}};
    }
    // An explicit empty object, because an empty pair of braces would make a JSON null, and a
    // consumer that expects named fields would then meet another type.
    json operator()(const IdleChanged&) const { return json::object(); }
    json operator()(const FrameRateMeasured& e) const { return {{"fps", e.fps}, {"pps", e.pps}}; }
    json operator()(const FallingBehind&) const { return json::object(); }
    json operator()(const ResetTriggered& e) const {
        json facts = {{"reason", e.reason}, {"coredump", e.coredump}, {"notified", e.notified}};
        // The key depends on a VPU being up, not on a dump having been written, so it can stand
        // beside "coredump": false. The text stays one string here, while describe() splits it.
        if (e.vpuUp) facts["coredumpText"] = e.coredumpText;
        return facts;
    }
    json operator()(const Recovery& e) const { return {{"recovered", e.recovered}}; }
    json operator()(const SessionStopped& e) const {
        return {{"framesDone", e.framesDone},
                {"framesDropped", e.framesDropped},
                {"framesLostInReset", e.framesLostInReset},
                {"framesSkipped", e.framesSkipped}};
    }
    json operator()(const ReportWritten& e) const {
        // The lines go in as they are, without the two-space indent that describe() adds for
        // display.
        return {{"final", e.final}, {"lines", e.lines}};
    }
    json operator()(const LibraryLine& e) const {
        return {{"priority", e.priority}, {"tag", e.tag}, {"message", e.message}};
    }
};

}  // namespace

// std::visit needs a matching overload for every alternative of event.body, so a new event type
// does not build until Kind, Describe and Facts all handle it. The pointer returned is to a string
// literal and stays valid after the event is gone.
const char* kindOf(const TimelineEvent& event) {
    return std::visit(Kind{}, event.body);
}

std::vector<std::string> describe(const TimelineEvent& event) {
    return std::visit(Describe{}, event.body);
}

nlohmann::json factsOf(const TimelineEvent& event) {
    return std::visit(Facts{}, event.body);
}

std::string registrationRefusal(const ZQ7AdmissionRecord& refused) {
    // What value and limit count depends on refusedBy, so each case brings its own wording: value
    // 17 with limit 16 under REGISTERED_COUNT reads "17 instances are registered, the limit is
    // 16". Limits other than the two counts get the manager's own line.
    switch (refused.refusedBy) {
        case ZQ7AdmissionLimit::REGISTERED_COUNT:
            return std::to_string(refused.value) + " instances are registered, the limit is " +
                   std::to_string(refused.limit);
        case ZQ7AdmissionLimit::SECURE_COUNT:
            return std::to_string(refused.value) +
                   " secure instances are registered, the limit is " +
                   std::to_string(refused.limit);
        default:
            break;
    }
    return ZQ7ResourceManager::refusalLine(refused);
}

std::string admissionRefusal(const ZQ7AdmissionRecord& checked) {
    // The counterpart of registrationRefusal() for the two sums. A record refused for one of the
    // counts, or for anything else, takes the default and gets the manager's own line.
    switch (checked.refusedBy) {
        case ZQ7AdmissionLimit::PIXEL_RATE:
            return "the pixel rate " + std::to_string(checked.value) + " px/s is over the limit " +
                   std::to_string(checked.limit);
        case ZQ7AdmissionLimit::INTERNAL_MEMORY:
            return "the internal memory " + std::to_string(checked.value) + " is over the limit " +
                   std::to_string(checked.limit);
        default:
            break;
    }
    return ZQ7ResourceManager::refusalLine(checked);
}

std::vector<std::string> splitLines(const std::string& text) {
    if (text.empty()) return {};
    // Split keeps empty pieces, so blank lines inside the text survive. "a\n\nb\n" splits into
    // "a", "", "b", "" and only the last piece is dropped, which leaves three lines; a text
    // without a final newline loses nothing.
    std::vector<std::string> lines = android::base::Split(text, "\n");
    if (lines.back().empty()) lines.pop_back();  // after the last newline
    return lines;
}

}  // namespace zq7tool
