// zq7sim logcat: the log reader's formats, the library's lines rebuilt, and the round trip of a
// run's own log through the built binary.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "TraceReader.h"
#include "logcat/LogcatRebuild.h"
#include "reading/LogcatReader.h"
#include "writing/LogcatOutputs.h"

namespace {

using namespace zq7tool;

using simtest::runSim;
using simtest::TempDir;

// What one parse delivered, side by side: the entry at index i of lines, tags, messages and stamps
// belongs to the same log line, since the callback pushes the four together. The texts are copied
// into strings of their own, and the tests compare those rather than the text fields of the stored
// lines.
struct Parsed {
    std::vector<LogLine> lines;
    std::vector<std::string> tags, messages, stamps;
    LogReadCounts counts;
};

// Runs a whole text through the parser as a stream and gathers what the callback receives. The
// default piece of 7 bytes is shorter than a timestamp, so even a single field is split between
// two calls of feed; a test with very long lines passes a larger piece.
Parsed parse(const std::string& text, size_t chunk = 7) {
    Parsed out;
    LogcatParser parser([&out](const LogLine& line) {
        out.lines.push_back(line);
        out.tags.emplace_back(line.tag);
        out.messages.emplace_back(line.message);
        out.stamps.emplace_back(line.stamp);
    });
    // Fed in small pieces, so that lines cross the pieces' edges.
    for (size_t at = 0; at < text.size(); at += chunk) {
        // The last piece is shortened to what is left: a text of 20 bytes is fed as 7, 7 and 6.
        parser.feed(text.data() + at, std::min(chunk, text.size() - at));
    }
    // Without this call a last line that has no newline would not be delivered, and the counts,
    // read just after, would miss it.
    parser.finish();
    out.counts = parser.counts();
    return out;
}

// One message written in the timestamp and uid forms that logcat's -v modifiers give. The tag,
// message, pid, tid and priority must come out the same whatever stands before them, and the time
// must be reduced to microseconds.
TEST(LogcatReader, readsThreadtimeWithEveryModifier) {
    struct Case {
        const char* line;
        int64_t timeUs;  // 0: only the fields are checked
        int pid, tid;
        char priority;
    };
    // 10957 days lie between 1970-01-01 and 2000-01-01, and two more reach 3 January. The LL makes
    // the product 64 bits wide; the microseconds would overflow an int.
    const int64_t jan3 = (10957 + 2) * 86400LL * 1000000;  // 2000-01-03, a year-less date
    // 04:03:17 as microseconds into the day: 4 * 60 + 3 = 243 minutes, 243 * 60 + 17 = 14597
    // seconds.
    const int64_t at = ((4 * 60 + 3) * 60 + 17) * 1000000LL;
    // Nanoseconds are cut to microseconds, not rounded: .123456789 gives 123456. A zone of +0100
    // is an hour ahead of UTC, so 3600000000 us are taken off. Seconds since the epoch and a small
    // monotonic time are converted as they stand. The uid before the pid may be a name or a
    // number; as a number it makes three integers in a row, and the last two are the pid and tid.
    const Case cases[] = {
            {"01-03 04:03:17.123  1234  1250 D ZQ7_ResourceManager: m", jan3 + at + 123000, 1234,
             1250, 'D'},
            {"2027-01-03 04:03:17.123  1234  1250 I ZQ7_ResourceManager: m", 0, 1234, 1250, 'I'},
            {"01-03 04:03:17.123456  1234  1250 W ZQ7_ResourceManager: m", jan3 + at + 123456, 1234,
             1250, 'W'},
            {"01-03 04:03:17.123456789  1234  1250 E ZQ7_ResourceManager: m", jan3 + at + 123456,
             1234, 1250, 'E'},
            {"01-03 04:03:17.123 +0100  1234  1250 D ZQ7_ResourceManager: m",
             jan3 + at + 123000 - 3600000000LL, 1234, 1250, 'D'},
            {"1798949397.123  1234  1250 D ZQ7_ResourceManager: m", 1798949397123000, 1234, 1250,
             'D'},
            {"   12.500  1234  1250 V ZQ7_ResourceManager: m", 12500000, 1234, 1250, 'V'},
            {"01-03 04:03:17.123 u0_a12  1234  1250 D ZQ7_ResourceManager: m", jan3 + at + 123000,
             1234, 1250, 'D'},
            {"01-03 04:03:17.123  1000  1234  1250 D ZQ7_ResourceManager: m", jan3 + at + 123000,
             1234, 1250, 'D'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = parse(std::string(c.line) + "\n");
        ASSERT_EQ(p.lines.size(), 1u);
        EXPECT_EQ(p.tags[0], "ZQ7_ResourceManager");
        EXPECT_EQ(p.messages[0], "m");
        EXPECT_EQ(p.lines[0].pid, c.pid);
        EXPECT_EQ(p.lines[0].tid, c.tid);
        EXPECT_EQ(p.lines[0].priority, c.priority);
        // The case with a written year has 0 here, so its time is not compared; the checks above
        // still cover its other fields.
        if (c.timeUs != 0) {
            EXPECT_EQ(p.lines[0].timeUs, c.timeUs);
        }
    }
}

// The text has eight lines and each must land in one place: one marker, four garbled and three
// delivered, 1 + 4 + 3 = 8. The cut line is counted twice over, as cut and as garbled, but still
// as one line.
TEST(LogcatReader, countsWhatIsNotALogLineAndCutsHugeLines) {
    const std::string good = "01-03 04:03:17.123  1234  1250 D Tag: m\n";
    // The malformed lines stand between good ones, so the test also shows that the parser finds
    // its place again after a bad line and after the line of 40000 characters.
    const std::string text = "--------- beginning of main\n" + good + "garbage here\n" +
                             "01-03 04:03:17.123  x  1250 D Tag: m\n" +  // pid not a number
                             "13-03 04:03:17.123  1 2 D Tag: m\n" +      // month 13
                             "01-03 04:03:17.123  1234  1250 D " + std::string(40000, 'x') + "\n" +
                             good + "01-03 04:03:17.123  1234  1250 D Tag: last";
    // With pieces of 4096 bytes the long line still spans about ten calls of feed, so the cut has
    // to work across pieces and not just within one.
    Parsed p = parse(text, 4096);
    EXPECT_EQ(p.counts.markers, 1u);
    EXPECT_EQ(p.counts.garbled, 4u);  // three malformed, and the cut one has no ':' left
    EXPECT_EQ(p.counts.cut, 1u);
    EXPECT_EQ(p.counts.lines, 8u);
    ASSERT_EQ(p.lines.size(), 3u);
    EXPECT_EQ(p.messages[2], "last");  // a last line without its newline
}

// Dates without a year can run backwards for two reasons, and the parser must tell them apart: a
// new year, which moves time forward, and a clock that was really set back, which starts a new
// segment.
TEST(LogcatReader, turnsTheYearAndStartsASegmentWhenTheClockGoesBack) {
    Parsed turn =
            parse("12-31 23:59:59.500  1  1 D T: a\n"
                  "01-01 00:00:00.250  1  1 D T: b\n");  // a year later, 0.75 s on
    ASSERT_EQ(turn.lines.size(), 2u);
    EXPECT_EQ(turn.counts.yearTurns, 1u);
    // From 23:59:59.500 to 00:00:00.250 is 0.75 s. Without the turn of the year the difference
    // would be nearly a whole year below zero.
    EXPECT_EQ(turn.lines[1].timeUs - turn.lines[0].timeUs, 750000);
    EXPECT_EQ(turn.lines[1].segment, turn.lines[0].segment);

    Parsed back =
            parse("01-05 10:00:01.000  1  1 D T: a\n"
                  "01-05 10:00:00.900  1  1 D T: b\n"  // a little disorder: same segment
                  "01-05 09:00:00.000  1  1 D T: c\n"  // a reboot, or a clock set back
                  "01-05 09:00:00.100  1  1 D T: d\n");
    ASSERT_EQ(back.lines.size(), 4u);
    EXPECT_EQ(back.counts.yearTurns, 0u);
    // The step back of 0.1 s from a to b is not counted, the one of an hour from b to c is. Line d
    // goes on from c and so stays in the new segment.
    EXPECT_EQ(back.counts.clockBack, 1u);
    EXPECT_EQ(back.lines[1].segment, back.lines[0].segment);
    EXPECT_NE(back.lines[2].segment, back.lines[0].segment);
    EXPECT_EQ(back.lines[3].segment, back.lines[2].segment);
}

// A bug report holds lines in logcat's format outside its log sections too. Those must not be
// delivered, and the report's other text must not count as garbled, or a good report would look
// like a damaged log.
TEST(LogcatReader, readsOnlyTheLogSectionsOfABugReport) {
    const std::string text =
            "========================================================\n"
            "== dumpstate: 2027-01-03 04:03:17\n"
            "01-03 04:03:17.123  1  1 D T: not in a log section\n"
            "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
            "--------- beginning of main\n"
            "01-03 04:03:17.123  root  1  1 D T: first\n"
            "------ 0.612s was the duration of 'SYSTEM LOG' ------\n"
            "------ CPU INFO (top -b -n 1) ------\n"
            "01-03 04:03:17.123  1  1 D T: a dumpsys line\n"
            "------ EVENT LOG (logcat -b events -v threadtime -d *:v) ------\n"
            "01-03 04:03:17.123  1  1 I T: second\n";
    Parsed p = parse(text);
    EXPECT_TRUE(p.counts.bugReport);
    EXPECT_EQ(p.counts.sections, 2u);
    // The section that follows the duration line opens no log, so its well-formed line is dropped.
    // The event log then opens a second section, and reading goes on there.
    ASSERT_EQ(p.messages, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(p.counts.outsideLog, 3u);
    EXPECT_EQ(p.counts.garbled, 0u);
}

// A run's library lines, rebuilt.
LogTimeline rebuild(const std::string& text) {
    // Declared before the parser, whose callback holds a reference to it.
    LogRebuilder rebuilder;
    LogcatParser parser([&](const LogLine& line) { rebuilder.line(line); });
    parser.feed(text.data(), text.size());
    // The order matters: the parser's finish may still deliver a last line to the rebuilder, and
    // the counts handed over below are complete only after it.
    parser.finish();
    return rebuilder.finish("test", parser.counts());
}

// Three pids share one log. Process 10 writes the library's lines at the debug level with near
// misses among them, process 20 only info lines about a refused registration, and process 30
// nothing from the library.
TEST(LogcatRebuild, readsTheLibraryTextsExactlyAndEachProcessApart) {
    const std::string rm = " D ZQ7_ResourceManager: ";
    // The near misses differ from the real commit line by a doubled space, a leading zero and a
    // capital letter. They name 400000000, so a loose match would show up as a second clock vote.
    const std::string text =
            "01-01 00:00:00.000  10  10 I ZQ7_VpuInitializer: VPU revision 1 productId 4\n"
            "01-01 00:00:00.000  10  10" +
            rm +
            "commit resources total pps 221184000 core num 1\n"
            "01-01 00:00:00.000  10  10" +
            rm +
            "totalPps 221184000 select opp[1] ppsPerCore 250675200 clock rate 300000000 "
            "useLowOpp 0\n"
            "01-01 00:00:00.000  10  10" +
            rm +
            "commit clock rate 300000000\n"
            "01-01 00:00:00.000  10  10" +
            rm +
            "total BW read avg 1Kbps peak 2Kbps write avg 3Kbps peak 4Kbps\n"
            // Near misses of the library's texts are not its lines.
            "01-01 00:00:01.000  10  10" +
            rm +
            "commit clock rate  400000000\n"
            "01-01 00:00:01.000  10  10" +
            rm +
            "commit clock rate 0400000000\n"
            "01-01 00:00:01.000  10  10" +
            rm +
            "Commit clock rate 400000000\n"
            "01-01 00:00:01.000  10  10" +
            rm + "add resource 0xb4000071. size 1\n" + "01-01 00:00:01.500  10  10" + rm +
            "remove resource 0xb4000071. size 0\n"
            "01-01 00:00:02.000  20  20 I ZQ7_ResourceManager: total registered count 32 >= "
            "limit(32)\n"
            "01-01 00:00:02.000  20  20 I ZQ7_ResourceManager: type count[0] = 30\n"
            "01-01 00:00:02.000  20  20 I ZQ7_ResourceManager: type count[1] = 2\n"
            "01-01 00:00:02.000  20  20 I ZQ7_ResourceManager: type count[2] = 0\n"
            "01-01 00:00:02.000  30  30 I OtherTag: hello\n";
    LogTimeline log = rebuild(text);
    ASSERT_EQ(log.processes.size(), 2u);
    const LoggedProcess& a = log.processes[0];
    EXPECT_EQ(a.pid, 10);
    EXPECT_EQ(a.levelSeen, 4u);
    // Process 10 wrote ten lines under the library's tags; less the three near misses, seven are
    // recognised. A near miss still counts as a library line, as that goes by the tag.
    EXPECT_EQ(a.recognisedLines, 7u);
    EXPECT_EQ(a.libraryLines, 10u);
    ASSERT_EQ(a.run.sessions.size(), 1u);
    // The log has no session names, so the instance's address from the add and remove lines stands
    // in for one. The two lines are at 1.0 s and 1.5 s, which gives the running span below.
    EXPECT_EQ(a.run.sessions[0].name, "instance 0xb4000071");
    EXPECT_EQ(a.run.sessions[0].running, (std::vector<Span>{{1000000, 1500000}}));
    // These point into the timeline held by log, which has to outlive them.
    std::vector<const ClockVote*> clocks;
    std::vector<const BandwidthVote*> bandwidth;
    for (const auto& e : a.run.timeline) {
        if (auto* c = std::get_if<ClockVote>(&e.body)) clocks.push_back(c);
        if (auto* b = std::get_if<BandwidthVote>(&e.body)) bandwidth.push_back(b);
    }
    ASSERT_EQ(clocks.size(), 1u);
    // The vote joins several lines: the commit line confirms the 300000000, and the select line
    // before it supplies the row from opp[1]. The near misses at 1 s must leave this vote as it
    // is.
    EXPECT_EQ(clocks[0]->why.clockHz, 300000000u);
    EXPECT_EQ(clocks[0]->why.oppRow, 1u);
    EXPECT_EQ(clocks[0]->why.loadRow, 1u);
    ASSERT_EQ(bandwidth.size(), 1u);
    EXPECT_EQ(bandwidth[0]->why.writePeakKbps, 4u);
    ASSERT_FALSE(a.run.series.empty());
    EXPECT_EQ(a.run.series.back().clockHz, 300000000u);

    const LoggedProcess& b = log.processes[1];
    EXPECT_EQ(b.pid, 20);
    // Four lines make one entry: the refusal and the three type counts that follow it. The counts
    // 30 and 2 add up to the 32 that the first line gives as the total.
    ASSERT_EQ(b.run.timeline.size(), 1u);
    // std::get throws if the entry is of another type, which fails the test here and not at a
    // misleading field.
    const auto& refused = std::get<Registration>(b.run.timeline[0].body);
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(refused.counts[0], 30u);
    EXPECT_EQ(refused.counts[1], 2u);
    // Process 30's line is counted here, but the process gets no entry of its own, which is why
    // there are two processes and not three.
    EXPECT_EQ(log.otherProcessLines, 1u);
    // Below level 4 the commits are unknown, and the log says so.
    ASSERT_FALSE(b.unknowns.empty());
    EXPECT_NE(b.unknowns[0].find("no commit lines"), std::string::npos);
}

// The log shows a bitrate update only by its effect on the clock floor. The floor change must
// become an entry of its own, placed before the vote that follows from it, though both lines carry
// the same time.
TEST(LogcatRebuild, aFloorChangeOutsideACommitIsABitrateUpdateAndItsVote) {
    const std::string rm = "01-01 00:00:02.000  10  10 D ZQ7_ResourceManager: ";
    LogTimeline log = rebuild(
            rm + "preEntTotalCycle 0 coreTotalCycle 500 mClockRateBitrate 150000000->400000000\n" +
            rm + "commit clock rate 400000000\n");
    ASSERT_EQ(log.processes.size(), 1u);
    const auto& timeline = log.processes[0].run.timeline;
    ASSERT_EQ(timeline.size(), 2u);
    const auto& bitrate = std::get<BitrateReported>(timeline[0].body);
    EXPECT_TRUE(bitrate.fromLog);
    EXPECT_EQ(bitrate.floorBeforeHz, 150000000u);
    EXPECT_EQ(bitrate.floorAfterHz, 400000000u);
    // The bitrate is not known from the log, so the text has to say so and give the floor in its
    // place.
    EXPECT_EQ(describe(timeline[0])[0],
              "updateBitrate (the bitrate is not in the log): bitrate floor 150 MHz -> 400 MHz");
    const auto& vote = std::get<ClockVote>(timeline[1].body);
    EXPECT_EQ(vote.why.clockHz, 400000000u);
    // The commit line names no reason. The vote is put down to the bitrate floor, as its 400000000
    // is the very value the floor was raised to one line before.
    EXPECT_EQ(vote.why.clockSetBy, ZQ7ClockTerm::BITRATE_FLOOR);
}

// At this level the log has the skip lines but no commit lines. A skip still tells that nothing
// was voted and that no VPU was up, while the clock lines stay unknown.
TEST(LogcatRebuild, atLevelThreeKnowsOnlyThatNothingWasVoted) {
    const std::string rm = "01-01 00:00:01.000  10  10 D ZQ7_ResourceManager: ";
    LogTimeline log =
            rebuild("01-01 00:00:00.000  10  10 I ZQ7_VpuInitializer: VPU revision 1 "
                    "productId 4\n" +
                    rm + "skip setting clock due to no active vpu\n" + rm +
                    "skip setting bandwidth due to no active vpu\n");
    ASSERT_EQ(log.processes.size(), 1u);
    const LoggedProcess& p = log.processes[0];
    EXPECT_EQ(p.levelSeen, 3u);
    size_t noVotes = 0;
    // A bool added to a count gives 1 for each match. The clock's and the bandwidth's skip lines
    // belong to the same commit and must fold into one entry.
    for (const auto& e : p.run.timeline) noVotes += std::holds_alternative<NoVote>(e.body);
    EXPECT_EQ(noVotes, 1u) << "one commit that voted nothing";
    ASSERT_FALSE(p.run.series.empty());
    EXPECT_FALSE(p.run.series.back().up) << "no VPU was up at 1 s";
    EXPECT_EQ(p.run.series.back().t, 1000000);
    ASSERT_FALSE(p.unknowns.empty());
    EXPECT_NE(p.unknowns[0].find("no commit lines: the log level was below 4"), std::string::npos);
}

// --- the built binary ----------------------------------------------------------------------

// The entries of a timeline that the round trip keeps: votes and refusals, with the facts a
// log line carries.
// A run's log starts at 2000-01-01 00:00:00 on the log's clock; `logClock` reads the time there.
nlohmann::json decisions(const nlohmann::json& timeline, bool logClock, const std::string& only) {
    // 946684800 s are the 10957 days from 1970 to 2000. Taken off the log's time they leave the
    // time since the run began: 946684802500000 us becomes 2500000, the same as 2.5 s in the run's
    // own output.
    constexpr int64_t kRunEpochUs = 946684800LL * 1000000;
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : timeline) {
        // An entry without the key gives an empty string, which matches none of the kinds asked
        // for, and so is skipped.
        const std::string what = e.value("what", "");
        if (what != only) continue;
        // The run's time is a double in seconds and may sit a hair below a whole microsecond once
        // multiplied. Rounding keeps it equal to the log's integer, where a plain cast could lose
        // one.
        const int64_t t = logClock ? e["logTimeUs"].get<int64_t>() - kRunEpochUs
                                   : std::llround(e["t"].get<double>() * 1e6);
        nlohmann::json kept = {{"t", t}, {"what", what}};
        // A clock entry without clockHz matches none of the branches and ends in the continue
        // below, so it is left out on both sides.
        if (what == "clock" && e.contains("clockHz")) {
            for (const char* k :
                 {"clockHz", "accepted", "decidedBy", "totalPps", "cores", "loadRow", "oppRow",
                  "oppClockHz", "lowOpp", "beyondCapacity", "bitrateFloorHz"}) {
                // The entry is const, and nlohmann's const operator[] needs the key to exist. A
                // key added to one of these lists must be written by both the run and the logcat
                // command.
                kept[k] = e[k];
            }
        } else if (what == "bandwidth") {
            for (const char* k :
                 {"readAvgKbps", "readPeakKbps", "writeAvgKbps", "writePeakKbps", "accepted"}) {
                kept[k] = e[k];
            }
        } else if ((what == "register" || what == "admission") && !e.value("admitted", true)) {
            // Just refusals get here. An entry without the admitted field is taken as admitted and
            // dropped, like one that says so.
            kept["reason"] = e["reason"];
        } else {
            continue;
        }
        out.push_back(kept);
    }
    return out;
}

// Plays a scenario while writing its log, reads that log back with the logcat command, and
// compares the two timelines. It returns void because the ASSERT macros return from the function
// they stand in; a failure ends this helper, and the calling test goes on with its next scenario.
void expectRoundTrip(const std::string& scenario, const std::string& where) {
    SCOPED_TRACE(where);
    TempDir dir;
    const std::string log = dir.file("run.log");
    simtest::Run run = runSim({"-vvv", "--json", "--logcat", log, scenario});
    ASSERT_EQ(run.status, 0) << run.err;
    simtest::Run back = runSim({"logcat", "--json", log});
    ASSERT_EQ(back.status, 0) << back.err;
    const auto played = nlohmann::json::parse(run.out);
    const auto read = nlohmann::json::parse(back.out);
    // One run writes as one process, so the log must not fall apart into several.
    ASSERT_EQ(read["processes"].size(), 1u);
    // Kind by kind: within one instant the run notes a step's votes after its refusal, where
    // the library logged the commit first.
    for (const char* what : {"clock", "bandwidth", "register", "admission"}) {
        SCOPED_TRACE(what);
        const auto expected = decisions(played["timeline"], false, what);
        const auto got = decisions(read["processes"][0]["timeline"], true, what);
        // A wrong count is reported but does not stop the test, so the loop can still show the
        // first entry that differs. Its bound is the shorter list, to stay inside both.
        EXPECT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
            // Stops at the first difference: after a missing entry the rest would be shifted and
            // differ too.
            ASSERT_EQ(got[i], expected[i]) << "entry " << i;
        }
    }
    // Two empty lists would compare equal, so this makes sure the scenario had clock votes to
    // compare.
    EXPECT_FALSE(decisions(played["timeline"], false, "clock").empty());
    EXPECT_EQ(read["garbled"], 0);
}

TEST(LogcatCommand, readsBackEveryBundledScenarioRunExactly) {
    for (const char* name : {"example.json", "clock-and-idle.json", "limits-admission.json",
                             "limits-registration.json", "low-opp.json", "reset-recovery.json"}) {
        expectRoundTrip(simtest::scenarioFile(name), name);
    }
}

// The scenarios are random but repeatable: the C++ standard fixes the sequence of mt19937 for a
// given seed, and a failure names the seed in its trace.
TEST(LogcatCommand, readsBackSeededRandomScenarioRunsExactly) {
    const char* codecs[] = {"h264", "hevc", "vp9", "av1"};
    const char* kinds[] = {"decoder", "encoder"};
    const int sizes[][2] = {{1280, 720}, {1920, 1080}, {3840, 2160}, {720, 480}};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        // Gives 0 to n - 1, so n must be positive. The plain remainder gives the same picks with
        // each standard library, which std::uniform_int_distribution does not promise.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        std::vector<std::string> sessions;
        // One to six sessions. Adding, removing or moving a pick here changes the scenarios that
        // the seeds stand for, as they all draw from one sequence.
        const int count = 1 + pick(6);
        for (int i = 0; i < count; ++i) {
            const int start = pick(4);
            const int* size = sizes[pick(4)];
            // A session starts at 0 to 3 and stops 1 to 3 later, so its stop is always after its
            // start and never later than 6. The picks in the braced list are made from left to
            // right, as the language requires.
            sessions.push_back(simtest::sessionJson({{"name", "s" + std::to_string(i)},
                                                     {"kind", kinds[pick(2)]},
                                                     {"codec", codecs[pick(4)]},
                                                     {"width", size[0]},
                                                     {"height", size[1]},
                                                     {"fps", 24 + pick(100)},
                                                     {"bitrateKbps", 500 + pick(40000)},
                                                     {"start", start},
                                                     {"stop", start + 1 + pick(3)}}));
        }
        // The text is put after the sessions inside the scenario's JSON object, which is why each
        // part begins with a comma. The two picks are independent, so a seed may get both parts,
        // one or none.
        std::string more = pick(2) == 0 ? R"(, "events": [{"at": 2.5, "type": "reset"}])" : "";
        more += pick(2) == 0 ? R"(, "vpu": {"cores": 2, "dynamicClockScaling": true})" : "";
        TempDir dir;
        const std::string file = dir.write("s.json", simtest::scenarioJson(sessions, more));
        expectRoundTrip(file, "seed " + std::to_string(seed));
    }
}

// Input that cannot be read as a log ends with status 2, one line that says why, and nothing on
// standard output, so a caller never takes part of a result for a whole one.
TEST(LogcatCommand, refusesWhatIsNotALogWithOneLine) {
    TempDir dir;
    struct Case {
        std::string path;
        const char* message;
    };
    // The binary text is given with its length of 24, since the constructor without one would stop
    // at the NUL after 19 characters. The fake zip has a real zip's first four bytes, so it is
    // opened as a zip and fails there. The missing log is a path that was never written.
    const Case cases[] = {
            {dir.write("empty.log", ""), "the log is empty"},
            {dir.write("binary.log", std::string("01-01 00:00:00.000 \0\1\2 x", 24)),
             "binary bytes"},
            {dir.path(), "Is a directory"},
            {dir.write("text.log", "hello\nworld\n"), "no line in logcat's format"},
            {dir.write("fake.zip", "PK\x03\x04garbage"), "cannot read the zip"},
            {dir.file("missing.log"), "cannot open the log"},
    };
    for (const Case& c : cases) {
        simtest::Run run = runSim({"logcat", c.path});
        EXPECT_EQ(run.status, 2) << c.path;
        simtest::expectOneErrorLine(run, c.message, c.path);
        EXPECT_TRUE(run.out.empty());
    }
}

// A zip of `entries` (name, content), as `adb bugreport` writes one.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    size_t used = 0;
    // libarchive writes into this buffer of fixed size, so the finished zip has to fit into 1 MiB.
    std::vector<char> buffer(1 << 20);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& [name, content] : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The size belongs to the header and must be set before the header is written; libarchive
        // takes no more data for the entry than it announces.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        // The entry is ours and not the archive's, so it is freed on each pass.
        archive_entry_free(e);
    }
    // Closing writes the zip's directory at the end, so `used` has its final value only from here
    // on.
    archive_write_close(a);
    archive_write_free(a);
    // Built with a length, as a zip holds NUL bytes.
    return std::string(buffer.data(), used);
}

// The same zip is read by its path and through standard input, which cannot be rewound like a
// file. The report is its second entry, so the reader has to look for it and not take the first.
TEST(LogcatCommand, readsABugReportZipFromAFileAndFromStandardInput) {
    TempDir dir;
    const std::string report =
            "========================================================\n"
            "------ SYSTEM LOG (logcat -v threadtime -d *:v) ------\n"
            "01-01 00:00:00.000  42  42 E ZQ7_ResourceManager: total pixels rate (1061683201) "
            "> limit (1061683200)\n";
    const std::string zip =
            dir.write("br.zip", zipOf({{"version.txt", "2.0"}, {"bugreport-x-2027.txt", report}}));
    for (const bool fromStdin : {false, true}) {
        simtest::RunIo io;
        if (fromStdin) io.input = zip;
        simtest::Run run = runSim({"logcat", "--json", fromStdin ? "-" : zip}, io);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto read = nlohmann::json::parse(run.out);
        ASSERT_EQ(read["processes"].size(), 1u);
        EXPECT_EQ(read["processes"][0]["pid"], 42);
        EXPECT_EQ(read["processes"][0]["timeline"][0]["what"], "admission");
        // The line gives the pixel rate alone: no memory sum is made up.
        EXPECT_EQ(read["processes"][0]["timeline"][0]["pixelRate"], 1061683201u);
        EXPECT_FALSE(read["processes"][0]["timeline"][0].contains("internalMemory"));
    }
    // A sound zip with no report in it gets a message of its own, unlike the damaged zip of the
    // test above.
    const std::string noReport = dir.write("other.zip", zipOf({{"a.txt", "x"}}));
    simtest::Run run = runSim({"logcat", noReport});
    EXPECT_EQ(run.status, 2);
    simtest::expectOneErrorLine(run, "without a bug report", noReport);
}

// Asks what the clocks would have been with other hardware. Two cores may never need a higher
// clock than the device chose and must lower at least one.
TEST(LogcatCommand, whatIfTwoCoresShowsTheClockTheManagerWouldChoose) {
    TempDir dir;
    const std::string log = dir.file("run.log");
    simtest::Run run = runSim({"-vvv", "--logcat", log, simtest::scenarioFile("example.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    simtest::Run back = runSim({"logcat", "--json", "--cores", "2", log});
    ASSERT_EQ(back.status, 0) << back.err;
    const auto read = nlohmann::json::parse(back.out);
    const auto& whatIf = read["processes"][0]["whatIf"];
    EXPECT_EQ(whatIf["cores"], 2);
    bool lower = false;
    for (const auto& k : whatIf["clocks"]) {
        EXPECT_LE(k["clockHz"].get<uint32_t>(), k["deviceClockHz"].get<uint32_t>());
        lower = lower || k["clockHz"] < k["deviceClockHz"];
    }
    EXPECT_TRUE(lower) << "two cores carry the example's load at a lower row somewhere";
    // The counter-check: with one core asked for, the what-if must repeat the device's clocks,
    // which shows that the lower clocks above come from the second core.
    simtest::Run same = runSim({"logcat", "--json", "--cores", "1", log});
    ASSERT_EQ(same.status, 0);
    const auto oneCore = nlohmann::json::parse(same.out);  // kept: the loop walks into it
    for (const auto& k : oneCore["processes"][0]["whatIf"]["clocks"]) {
        EXPECT_EQ(k["clockHz"], k["deviceClockHz"]);
    }
}

}  // namespace

namespace {

// A small capture of two HAL processes, at the debug level in one and the release level (only
// errors and warnings) in the other.
std::string twoProcessCapture() {
    // Besides the two library processes, pid 900 writes one line under a foreign tag; tests use it
    // to check that such a process gets no track and no chart.
    const std::string rm = " D ZQ7_ResourceManager: ";
    auto at = [](const char* time, int pid) {
        char prefix[64];
        // %5d pads the pids to logcat's column width. The result is 30 characters for the times
        // and pids used here, well inside the buffer.
        std::snprintf(prefix, sizeof(prefix), "01-03 %s %5d %5d", time, pid, pid);
        return std::string(prefix);
    };
    return at("10:00:00.000", 700) + " I ZQ7_VpuInitializer: VPU revision 1 productId 4\n" +
           at("10:00:00.000", 700) + rm + "commit resources total pps 501350400 core num 1\n" +
           at("10:00:00.000", 700) + rm + "total pps 501350400 exceeds HW capability\n" +
           at("10:00:00.000", 700) + rm +
           "totalPps 501350400 select opp[3] ppsPerCore 125337600 clock rate 600000000 "
           "useLowOpp 0\n" +
           at("10:00:00.000", 700) + rm + "commit clock rate 600000000\n" +
           at("10:00:00.000", 700) + rm +
           "total BW read avg 10Kbps peak 20Kbps write avg 5Kbps peak 8Kbps\n" +
           at("10:00:01.000", 700) + " I ZQ7_ResourceManager: Trigger SSR. size 1\n" +
           at("10:00:02.000", 800) +
           " E ZQ7_ResourceManager: total pixels rate (1061683201) > limit (1061683200)\n" +
           at("10:00:02.500", 900) + " I ActivityManager: Start proc\n";
}

}  // namespace

namespace {

// A logged process's events as a trace gives them: counters by track name, instants by name.
struct LoggedProcessEvents {
    uint64_t track = 0;
    std::string name;
    // The pointers lead into the decoded trace's event list, so the DecodedTrace must outlive this
    // map. Events keep the trace's order under each name.
    std::map<std::string, std::vector<const tracetest::Event*>> byName;
};

// The trace's process tracks by pid, less the one of zq7sim itself, each with the events on its
// track and its counter tracks; fails on an event under no process.
std::map<int32_t, LoggedProcessEvents> loggedProcesses(const tracetest::DecodedTrace& decoded) {
    std::map<int32_t, LoggedProcessEvents> byPid;
    std::map<uint64_t, int32_t> pidOf;
    // The tracks are gone through first, because the events below name their owner by track uuid
    // and need pidOf filled.
    for (const auto& [uuid, process] : decoded.processes) {
        if (uuid == decoded.processUuid) continue;
        // Checked before byPid is written, as operator[] creates the entry. A second track for a
        // pid would otherwise silently take the place of the first.
        EXPECT_EQ(byPid.count(process.pid), 0u) << "two tracks for pid " << process.pid;
        byPid[process.pid].track = uuid;
        byPid[process.pid].name = process.name;
        pidOf[uuid] = process.pid;
    }
    for (const tracetest::Event& e : decoded.events) {
        const bool counter = e.type == tracetest::kCounter;
        // An instant sits on the process's own track, while a counter's events sit on a track of
        // the counter, whose parent is the process. One step up is therefore needed for counters
        // alone.
        const uint64_t owner = counter ? decoded.counters.at(e.trackUuid).parentUuid : e.trackUuid;
        const auto pid = pidOf.find(owner);
        if (pid == pidOf.end()) {
            ADD_FAILURE() << "an event under no logged process: " << e.name;
            continue;
        }
        // A counter is filed under its track's name, such as "VPU clock", and an instant under its
        // own.
        const std::string name = counter ? decoded.counters.at(e.trackUuid).name : e.name;
        byPid[pid->second].byName[name].push_back(&e);
    }
    return byPid;
}

}  // namespace

TEST(LogcatCommand, writesATraceWithEachProcessOnTheLogsClock) {
    TempDir dir;
    const std::string log = dir.write("capture.log", twoProcessCapture());
    const std::string trace = dir.file("capture.pftrace");
    simtest::Run run = runSim({"logcat", "--trace", trace, log});
    ASSERT_EQ(run.status, 0) << run.err;
    const tracetest::DecodedTrace decoded = tracetest::decodeTrace(tracetest::readFile(trace));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // 2000-01-03 10:00:00 of the year-less log, in nanoseconds.
    const uint64_t start = ((10957ULL + 2) * 86400 + 10 * 3600) * 1000000000;
    // One process track per process with library lines; 900 wrote none.
    std::map<int32_t, LoggedProcessEvents> processes = loggedProcesses(decoded);
    // The helper leaves out the track of zq7sim itself, so just the processes 700 and 800 remain.
    ASSERT_EQ(processes.size(), 2u);
    ASSERT_EQ(processes.count(700), 1u);
    ASSERT_EQ(processes.count(800), 1u);
    EXPECT_EQ(processes[700].name, "HAL process 700");
    EXPECT_NE(processes[700].track, processes[800].track);
    auto& p700 = processes[700].byName;
    ASSERT_EQ(p700["VPU clock"].size(), 1u);  // brought up and voted at one instant
    EXPECT_EQ(p700["VPU clock"].back()->counterValue, 600000000);
    EXPECT_EQ(p700["VPU clock"].back()->timestamp, start);
    EXPECT_EQ(p700["VPU OPP row"].at(0)->counterValue, 3);
    ASSERT_EQ(p700["VPU reset"].size(), 1u);
    EXPECT_EQ(p700["VPU reset"][0]->type, tracetest::kInstant);
    EXPECT_EQ(p700["VPU reset"][0]->timestamp, start + 1000000000);
    const std::string refused =
            "admission refused: the pixel rate 1061683201 px/s is over the limit 1061683200";
    auto& p800 = processes[800].byName;
    // operator[] makes an empty list for a name that is missing, so the size is asserted before
    // the first element is used.
    ASSERT_EQ(p800[refused].size(), 1u) << "instants of process 800 missing";
    EXPECT_EQ(p800[refused][0]->timestamp, start + 2000000000);
    // count is used here and not operator[], which would insert the name being looked for. The
    // refusal belongs to process 800 and must not show under 700.
    EXPECT_EQ(p700.count(refused), 0u);
    EXPECT_EQ(p700.count("what-if VPU clock"), 0u);

    // With a what-if, its clock beside the device's: 501350400 px/s on two cores takes row 2.
    simtest::Run whatIf = runSim({"logcat", "--cores", "2", "--trace", trace, log});
    ASSERT_EQ(whatIf.status, 0) << whatIf.err;
    const tracetest::DecodedTrace again = tracetest::decodeTrace(tracetest::readFile(trace));
    ASSERT_TRUE(again.ok) << again.error;
    std::map<int32_t, LoggedProcessEvents> withWhatIf = loggedProcesses(again);
    std::vector<int64_t> whatIfClock;
    for (const tracetest::Event* e : withWhatIf[700].byName["what-if VPU clock"]) {
        whatIfClock.push_back(e->counterValue);
    }
    // Compares number and value at once: a single what-if point at 400000000, row 2. Two cores
    // share the load as 501350400 / 2 = 250675200 px/s each.
    EXPECT_EQ(whatIfClock, std::vector<int64_t>{400000000});
    // The what-if gets a counter of its own and leaves the device's clock as it was.
    EXPECT_EQ(withWhatIf[700].byName["VPU clock"].size(), 1u);
}

// --pid 700 picks the process for the chart, while the text still covers process 800.
TEST(LogcatCommand, textSaysWhatTheLogCannotTellAndSvgDrawsTheProcess) {
    TempDir dir;
    const std::string log = dir.write("capture.log", twoProcessCapture());
    const std::string svg = dir.file("capture.svg");
    simtest::Run run = runSim({"logcat", "--svg", svg, "--pid", "700", log});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("process 700, 01-03 10:00:00.000"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 of them from processes that wrote no library line"),
              std::string::npos);
    // Process 800 wrote only an error: the level was below 2, and the text says what that hides.
    const size_t p800 = run.out.find("process 800");
    ASSERT_NE(p800, std::string::npos);
    // The search starts at process 800's heading, so that a like line for process 700, printed
    // before it, cannot satisfy the check.
    EXPECT_NE(run.out.find("unknown: no commit lines: the log level was below 4", p800),
              std::string::npos);
    EXPECT_NE(run.out.find("unknown: no info lines: the log level was below 2", p800),
              std::string::npos);
    const std::string drawn = simtest::readFile(svg);
    simtest::parsedXml(drawn, "the log's SVG");
    EXPECT_NE(drawn.find("process 700"), std::string::npos);
    // Comes from the "Trigger SSR" line one second into the capture.
    EXPECT_NE(drawn.find("class=\"reset\""), std::string::npos);
    EXPECT_NE(drawn.find("id=\"clock-line\""), std::string::npos);

    // Process 900 is in the log but has nothing to draw, so asking for it is an error and not an
    // empty chart.
    simtest::Run none = runSim({"logcat", "--svg", svg, "--pid", "900", log});
    EXPECT_EQ(none.status, 2);
    simtest::expectOneErrorLine(none, "--pid 900 wrote no library line", "--pid 900");
}

// What an SVG's clock chart draws: the y of each point of the device's and the what-if's clock
// lines, of each OPP row's line (row 0 first), and the what-if's legend.
struct ClockChart {
    std::vector<double> deviceY, whatIfY, oppRowY;
    std::string legend;  // the what-if's, "" without one
};

ClockChart clockChart(const std::string& text) {
    ClockChart chart;
    const XmlElement root = simtest::parsedXml(text, "the log's SVG");
    // Takes the y out of a points attribute: "10,20 30,40" splits at the space into two pairs, and
    // what follows each comma gives 20 and 40.
    auto ys = [](const XmlElement& line) {
        std::vector<double> out;
        std::istringstream points(*line.attribute("points"));
        std::string point;
        while (points >> point) out.push_back(std::stod(point.substr(point.find(',') + 1)));
        return out;
    };
    for (const XmlElement* line : root.descendants("polyline")) {
        const std::string* id = line->attribute("id");
        if (*id == "clock-line") chart.deviceY = ys(*line);
        if (*id == "what-if-clock-line") chart.whatIfY = ys(*line);
    }
    for (const XmlElement* line : root.descendants("line")) {
        const std::string* cls = line->attribute("class");
        // The rows are gathered in the order the chart draws them, so the index into oppRowY is
        // the row number.
        if (cls != nullptr && *cls == "opp-row")
            chart.oppRowY.push_back(std::stod(*line->attribute("y1")));
    }
    for (const XmlElement* span : root.descendants("tspan")) {
        const std::string* id = span->attribute("id");
        if (id != nullptr && *id == "what-if-legend") chart.legend = span->text;
    }
    return chart;
}

TEST(LogcatCommand, svgDrawsTheWhatIfClockOverTheDevicesOnlyWhenAsked) {
    TempDir dir;
    const std::string log = dir.write("capture.log", twoProcessCapture());
    const std::string svg = dir.file("capture.svg");
    simtest::Run device = runSim({"logcat", "--svg", svg, "--pid", "700", log});
    ASSERT_EQ(device.status, 0) << device.err;
    const ClockChart alone = clockChart(simtest::readFile(svg));
    ASSERT_GE(alone.oppRowY.size(), 4u);
    ASSERT_FALSE(alone.deviceY.empty());
    // Compared exactly, with no tolerance: the clock line and the row's line must be drawn at the
    // same coordinate for the same clock.
    EXPECT_EQ(alone.deviceY.back(), alone.oppRowY[3]) << "the device voted 600 MHz, row 3";
    EXPECT_TRUE(alone.whatIfY.empty()) << "no what-if asked, none drawn";
    EXPECT_EQ(alone.legend, "");

    // Two cores carry the 501350400 px/s at row 2's 400 MHz, over the same axes.
    simtest::Run whatIf = runSim({"logcat", "--cores", "2", "--svg", svg, "--pid", "700", log});
    ASSERT_EQ(whatIf.status, 0) << whatIf.err;
    const ClockChart both = clockChart(simtest::readFile(svg));
    // The what-if must not shift or rescale the device's line, so the points have to match those
    // of the first chart.
    EXPECT_EQ(both.deviceY, alone.deviceY);
    ASSERT_FALSE(both.whatIfY.empty());
    for (double y : both.whatIfY) EXPECT_EQ(y, both.oppRowY[2]);
    // rfind with position 0 tests for a prefix. What follows, the state of dynamic clock scaling,
    // is left open.
    EXPECT_EQ(both.legend.rfind("dashed: what-if, 2 cores, dynamic clock scaling ", 0), 0u)
            << both.legend;
}

// Process 800's pixel-rate refusal, drawn with what the what-if holds of it.
TEST(LogcatSvg, marksTheRefusalsTheWhatIfAvoidsApartFromThoseItKeeps) {
    // The timeline is built by hand and drawn without the binary, so the what-if can hold
    // combinations that a real log would hardly give. A refusal is matched to the avoided ones by
    // its time.
    struct Case {
        const char* name;
        std::vector<SimTime> avoidedAt;  // what the what-if holds
        size_t refused, avoided;         // the marks drawn
    };
    // Two refusals, at 0.5 s and 2 s, are drawn in each case, so the two kinds of mark add up to
    // 2. The third case lists its times in reverse, so the match may not rely on their order; in
    // the last, 0.7 s meets neither refusal.
    const Case cases[] = {
            {"none avoided, as the limits do not depend on the VPU", {}, 2, 0},
            {"the second avoided", {2000000}, 1, 1},
            {"both avoided", {2000000, 500000}, 0, 2},
            {"a time with no refusal marks none", {700000}, 2, 0},
    };
    for (const Case& c : cases) {
        LogTimeline log;
        log.source = "capture.log";
        LoggedProcess p;
        p.pid = 800;
        // Lies past the later refusal, so both fall within the time that the chart covers.
        p.lastUs = 3000000;
        for (SimTime t : {SimTime{500000}, SimTime{2000000}}) {
            SessionOutcome row;
            row.name = row.refusedBy = "admission";
            row.refusal = "the pixel rate is over the limit";
            row.refusedAt = t;
            p.run.sessions.push_back(row);
        }
        p.whatIf.given = true;
        p.whatIf.cores = 2;
        p.whatIf.refusals = 2;
        p.whatIf.refusalsAvoidedAt = c.avoidedAt;
        std::ostringstream out;
        writeLogSvg(out, log, p);
        const XmlElement root = simtest::parsedXml(out.str(), c.name);
        size_t refused = 0, avoided = 0;
        for (const XmlElement* text : root.descendants("text")) {
            const std::string* cls = text->attribute("class");
            if (cls == nullptr) continue;
            // The whole class must match, so a mark counts as one kind and not as both.
            refused += *cls == "refused";
            avoided += *cls == "refusal-avoided";
        }
        EXPECT_EQ(refused, c.refused) << c.name;
        EXPECT_EQ(avoided, c.avoided) << c.name;
    }
}

TEST(LogcatCommand, refusesABadCommandLineWithOneLine) {
    TempDir dir;
    const std::string log = dir.write("capture.log", twoProcessCapture());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The cases cover the arguments themselves, outputs that clash with the log, with standard
    // output or with each other, and files that cannot be used. An output path equal to the log
    // has to be refused before it is opened, since opening it for writing would destroy the input.
    const Case cases[] = {
            {{"logcat"}, "no log given"},
            {{"logcat", log, log}, "log"},
            {{"logcat", "--bogus", log}, "--bogus"},
            {{"logcat", "--cores", "3", log}, "--cores needs a core count from 1 to 2"},
            {{"logcat", "--dynamic-clock-scaling", "maybe", log}, "needs on or off"},
            {{"logcat", "--pid", "-4", log}, "--pid needs a process id"},
            {{"logcat", "--json", "--svg", "-", log}, "both ask for standard output"},
            {{"logcat", "--svg", log, log}, "would write over the log"},
            {{"logcat", "--trace", log, log}, "--trace " + log + " would write over the log"},
            {{"logcat", "--svg", dir.path(), log}, dir.path()},
            {{"logcat", "--svg", dir.file("a"), "--trace", dir.file("a"), log}, "the same file"},
            {{"logcat", "--capabilities", dir.file("none.json"), log}, "none.json"},
    };
    for (const Case& c : cases) {
        simtest::Run run = runSim(c.args);
        EXPECT_EQ(run.status, 2) << c.args.back();
        simtest::expectOneErrorLine(run, c.message, c.args[1]);
        EXPECT_TRUE(run.out.empty());
    }
    // Just the capture is left: the output path "a" was refused before a file was made.
    EXPECT_EQ(dir.list().size(), 1u) << "nothing written beside the log";
    // Asking for help is not an error: status 0, and the usage goes to standard output.
    simtest::Run help = runSim({"logcat", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: zq7sim logcat"), std::string::npos);
}

// A failed write ends with status 1, apart from the 2 that bad input and bad command lines give,
// so a script can tell a full disk from a wrong call.
TEST(LogcatCommand, aFailedWriteExitsOneAndLeavesNothingThatLooksComplete) {
    TempDir dir;
    const std::string log = dir.write("capture.log", twoProcessCapture());
    const std::string svg = dir.file("capture.svg");
    simtest::RunIo small;
    small.fileSizeLimit = 3000;  // the chart is larger, the text on stdout not
    simtest::Run cut = runSim({"logcat", "--svg", svg, log}, small);
    EXPECT_EQ(cut.status, 1);
    simtest::expectOneErrorLine(cut, "capture.svg", "--svg past the size limit");
    // The log alone remains, so a chart cut short cannot be mistaken for a finished one.
    EXPECT_EQ(dir.list().size(), 1u) << "no chart, no temporary file";

    simtest::RunIo closed;
    // With standard output closed the text has nowhere to go. That must be noticed and reported,
    // not end as a success with no output.
    closed.closeOutput = true;
    simtest::Run noOut = runSim({"logcat", log}, closed);
    EXPECT_EQ(noOut.status, 1);
    simtest::expectOneErrorLine(noOut, "standard output", "stdout closed");
}
