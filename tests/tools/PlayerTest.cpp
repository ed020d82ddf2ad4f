// What the library decides when the scenarios of tools/scenarios play, against figures worked
// out by hand from the platform table:
//
//   row  ppsPerCore  clock      capacity on 1 core / 2 cores
//   0    125337600   150 MHz    125337600 / 250675200
//   1    250675200   300 MHz    250675200 / 501350400
//   2    376012800   400 MHz    376012800 / 752025600
//   3    501350400   600 MHz    501350400 / 1002700800
//
// A load takes the first row whose capacity is strictly above it; the bitrate floor is the first
// row whose clock is strictly above max(sum bitrate x 977, sum bitrate x 4883 + 400000 for VP9
// and AV1 streams).

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "Zq7TestSupport.h"
#include "reading/ScenarioParser.h"

namespace {

using namespace zq7tool;
using simtest::entries;
using simtest::entriesAt;
using simtest::lastAt;
using simtest::outcomeOf;
using simtest::play;
using simtest::scenarioFile;
using simtest::vpuAt;

// Adds nothing to its base class and serves to name the suite. The mLog that some tests search for
// the library's own messages is inherited from zq7test::Zq7Test.
class PlayerTest : public zq7test::Zq7Test {};

// One clock vote expected at one instant. t is in seconds and must fall on the very microsecond of
// a vote, because lastAt compares times for equality and does not fall back to an earlier vote.
struct ClockCase {
    double t;
    uint32_t clockHz;
    // The row chosen for the pixel load, which need not be the row of clockHz. At 12 s of
    // clock-and-idle the bitrate floor wins, so row 1 (300 MHz) stands beside a vote of 400 MHz.
    int oppRow;
    // Pixels per second summed over the sessions that are not idle at t.
    uint64_t totalPps;
    // Compared as exact text. A tie has its own wording: when pixel load and bitrate floor lead to
    // the same clock, the vote names both.
    const char* decidedBy;
};

// Checks each case twice over: what the library voted, and the clock the simulated VPU then ran
// at. The scenario name only labels the failure messages.
void expectClocks(const RunResult& result, const char* scenario,
                  std::initializer_list<ClockCase> cases) {
    for (const ClockCase& c : cases) {
        // Several sessions can start, stop or change at the same instant and each may vote; the
        // last vote is the settled one.
        const TimelineEvent* vote = lastAt(result, c.t, "clock");
        // ASSERT returns from this helper, not from the test that called it: the remaining cases
        // are skipped, which keeps the null pointer from being read, and the test goes on.
        ASSERT_NE(vote, nullptr) << scenario << " at " << c.t << " s: no clock vote";
        EXPECT_EQ(factsOf(*vote)["clockHz"], c.clockHz) << scenario << " at " << c.t << " s";
        EXPECT_EQ(factsOf(*vote)["oppRow"], c.oppRow) << scenario << " at " << c.t << " s";
        EXPECT_EQ(factsOf(*vote)["totalPps"], c.totalPps) << scenario << " at " << c.t << " s";
        EXPECT_EQ(factsOf(*vote)["decidedBy"], c.decidedBy) << scenario << " at " << c.t << " s";
        EXPECT_TRUE(factsOf(*vote)["accepted"].get<bool>()) << scenario << " at " << c.t << " s";
        // A vote is a request; this line proves that it reached the VPU. vpuAt gives the state in
        // force at that time.
        EXPECT_EQ(vpuAt(result, c.t).clockHz, c.clockHz)
                << scenario << " at " << c.t << " s: the simulated VPU runs another clock";
    }
}

// The loads can be followed step by step on one core. At 5 s uhd30 adds 3840 x 2160 x 30 =
// 248832000 px/s: 188006400 + 248832000 = 436838400, above row 2's 376012800, so row 3. At 10 s it
// goes idle and the sum falls back to 188006400. By 12 s another 27648000 px/s have joined, and at
// 16 s uhd30 returns: 215654400 + 248832000 = 464486400. At 18 s the 27648000 are gone again.
TEST_F(PlayerTest, clockFollowsTheOppRowsTheBitrateFloorAndIdleSessions) {
    RunResult result = play(scenarioFile("clock-and-idle.json"));
    expectClocks(result, "clock-and-idle",
                 {
                         // exactly row 0's capacity: the next row
                         {1, 300000000, 1, 125337600, "pixel load"},
                         {3, 300000000, 1, 188006400, "pixel load"},
                         {5, 600000000, 3, 436838400, "pixel load"},
                         // uhd30 idle: its load is left out
                         {10, 300000000, 1, 188006400, "pixel load"},
                         // the VP9 floor (300411520 cycles/s) is above the pixel choice
                         {12, 400000000, 1, 215654400, "bitrate floor"},
                         // 20000 kbit/s: 98060000 cycles/s, the floor drops to 150 MHz
                         {14, 300000000, 1, 215654400, "pixel load"},
                         {16, 600000000, 3, 464486400, "pixel load"},
                         {18, 600000000, 3, 436838400, "pixel load"},
                 });
    // Takes the 12 s vote apart. The VP9 stream alone gives 61440 x 4883 + 400000 = 300411520,
    // while the sum of all bitrates gives 93440 x 977 = 91290880. The larger counts, and as it is
    // just above 300 MHz the floor moves on to 400 MHz. oppClockHz keeps what the pixel load alone
    // would have taken.
    const TimelineEvent* floor = lastAt(result, 12, "clock");
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(factsOf(*floor)["bitrateFloorHz"], 400000000u);
    EXPECT_EQ(factsOf(*floor)["preEntropyCycles"], 300411520u);
    EXPECT_EQ(factsOf(*floor)["coreCycles"], (8000u + 4000 + 20000 + 61440) * 977);
    EXPECT_EQ(factsOf(*floor)["oppClockHz"], 300000000u);

    // While idle, uhd30's bandwidth is left out of the vote but its bitrate still counts.
    const TimelineEvent* bw = lastAt(result, 10, "bandwidth");
    ASSERT_NE(bw, nullptr);
    // Each figure is pinned by itself because they do not follow exactly from one another: the
    // peaks are about 1.5 times the averages, yet 2256076 x 1.5 is 3384114, one more than the
    // expected write peak.
    EXPECT_EQ(factsOf(*bw)["readAvgKbps"], 4512153u);
    EXPECT_EQ(factsOf(*bw)["readPeakKbps"], 6768229u);
    EXPECT_EQ(factsOf(*bw)["writeAvgKbps"], 2256076u);
    EXPECT_EQ(factsOf(*bw)["writePeakKbps"], 3384113u);
    // The idle stream's 20000 kbit/s stay in the sum: 32000 x 977 = 31264000.
    EXPECT_EQ(factsOf(*lastAt(result, 10, "clock"))["coreCycles"], (8000u + 4000 + 20000) * 977);
    EXPECT_EQ(vpuAt(result, 10).bandwidth.readAvgKbps, 4512153u);

    ASSERT_EQ(entriesAt(result, 10, "idle", "uhd30").size(), 1u);
    ASSERT_EQ(entriesAt(result, 16, "resume", "uhd30").size(), 1u);
    const SessionOutcome* uhd = outcomeOf(result, "uhd30");
    ASSERT_NE(uhd, nullptr);
    // At 30 fps, 150 frames are the 5 s before the idle interval begins at 10 s, and 120 are the 4
    // s after the resume at 16 s.
    EXPECT_EQ(uhd->framesDone, 150u + 120u) << "no frames while idle";
    for (const auto& s : result.sessions) {
        EXPECT_EQ(s.framesDropped, 0u) << s.name << ": the chosen clocks keep up";
    }
    // Everything stopped: the VPU was torn down at the end.
    EXPECT_FALSE(vpuAt(result, 20).up);
    // One bring-up for the whole run shows that going idle does not give the VPU back.
    EXPECT_EQ(result.vpu.bringUps, 1u);
    EXPECT_EQ(result.vpu.teardowns, 1u);
}

// On two cores 497664000 px/s need row 1 (501350400), and the rule takes one row less: row 0, 150
// MHz. At 3 s a second load of 62208000 px/s joins; the rule no longer applies and 559872000 gets
// its full row 2. At 6 s that load has gone and the lowered clock is back.
TEST_F(PlayerTest, lowOppRuleLowersTheClockOnlyForOneActiveTolerantSession) {
    RunResult result = play(scenarioFile("low-opp.json"));
    expectClocks(result, "low-opp",
                 {
                         {0, 150000000, 0, 497664000, "pixel load and the bitrate floor alike"},
                         {3, 400000000, 2, 559872000, "pixel load"},
                         {6, 150000000, 0, 497664000, "pixel load and the bitrate floor alike"},
                 });
    EXPECT_TRUE(factsOf(*lastAt(result, 0, "clock"))["lowOpp"].get<bool>());
    // loadRow keeps the row the load needs, while oppRow holds the row after lowering (0 here).
    EXPECT_EQ(factsOf(*lastAt(result, 0, "clock"))["loadRow"], 1);
    EXPECT_FALSE(factsOf(*lastAt(result, 3, "clock"))["lowOpp"].get<bool>());
    // One row below what the load needs, the VPU does not keep up.
    EXPECT_GT(outcomeOf(result, "uhd60")->framesDropped, 0u);
    EXPECT_FALSE(entries(result, "behind", "uhd60").empty());
}

// Registration is the first gate, ahead of admission, and holds two limits: 32 instances in total
// and 4 secure ones among them. The total is tested first, which the case secure-at-32 fixes
// through its reason.
TEST_F(PlayerTest, registrationRefusesTheFifthSecureAndTheThirtyThirdInstance) {
    RunResult result = play(scenarioFile("limits-registration.json"));
    struct Case {
        const char* name;
        bool admitted;
        const char* reason;
    };
    const Case cases[] = {
            {"secure-4", true, ""},
            {"secure-5", false, "4 secure instances are registered, the limit is 4"},
            {"plain-beside-secure", true, ""},
            {"tiny-32", true, ""},
            // at a total of 32 the total speaks first, also for a secure instance
            {"secure-at-32", false, "32 instances are registered, the limit is 32"},
            {"decoder-at-32", false, "32 instances are registered, the limit is 32"},
            {"after-give-back", true, ""},
    };
    for (const Case& c : cases) {
        const SessionOutcome* o = outcomeOf(result, c.name);
        ASSERT_NE(o, nullptr) << c.name;
        EXPECT_EQ(o->admitted, c.admitted) << c.name;
        if (!c.admitted) {
            EXPECT_EQ(o->refusedBy, "registration") << c.name;
            EXPECT_EQ(o->refusal, c.reason) << c.name;
            // A refused session stays in the outcome list, so its lack of frames can be checked
            // like a result.
            EXPECT_EQ(o->framesDone, 0u) << c.name;
            // A refused registration goes no further: no VPU, no admission.
            EXPECT_TRUE(entries(result, "admission", c.name).empty()) << c.name;
            EXPECT_TRUE(entries(result, "vpu", c.name).empty()) << c.name;
        }
        auto reg = entries(result, "register", c.name);
        ASSERT_EQ(reg.size(), 1u) << c.name;
        EXPECT_EQ(factsOf(*reg[0])["admitted"].get<bool>(), c.admitted) << c.name;
    }
    // The counts are those after the decision. The refused fifth secure instance is not among
    // them, so secure stays at 4.
    const auto counts = factsOf(*entries(result, "register", "secure-5")[0])["typeCounts"];
    EXPECT_EQ(counts["secure"], 4u);
    // Here the instance was admitted and counts itself, so the three types add up to the full 32.
    const auto full = factsOf(*entries(result, "register", "tiny-32")[0])["typeCounts"];
    EXPECT_EQ(full["decoder"].get<uint32_t>() + full["encoder"].get<uint32_t>() +
                      full["secure"].get<uint32_t>(),
              32u);
}

// Admission sums over the sessions present plus the one that asks, and refuses when a sum is above
// its limit. The two limits are reached separately: one-more goes over the pixel rate at a small
// 277680 of memory, while uhd15-7 stays under the pixel rate with 870912000. Each 4K session at 15
// fps takes 129600 of memory: six make 777600, seven 907200, past 905744.
TEST_F(PlayerTest, admissionRefusesPastThePixelRateAndTheInternalMemory) {
    RunResult result = play(scenarioFile("limits-admission.json"));
    struct Case {
        const char* name;
        bool admitted;
        uint64_t pixelRate;
        uint64_t internalMemory;
        const char* reason;
    };
    const Case cases[] = {
            // exactly the limit passes
            {"dci4k-b", true, 1061683200, 276480, ""},
            {"one-more", false, 1062835200, 277680,
             "the pixel rate 1062835200 px/s is over the limit 1061683200"},
            {"uhd15-6", true, 746496000, 777600, ""},
            {"uhd15-7", false, 870912000, 907200,
             "the internal memory 907200 is over the limit 905744"},
    };
    for (const Case& c : cases) {
        auto admission = entries(result, "admission", c.name);
        ASSERT_EQ(admission.size(), 1u) << c.name;
        const auto& d = factsOf(*admission[0]);
        EXPECT_EQ(d["admitted"].get<bool>(), c.admitted) << c.name;
        // Both kinds of refusal carry the same status; the reason text is what tells them apart.
        EXPECT_EQ(d["status"], c.admitted ? 0 : 12) << c.name;
        // For a refused session this is the sum that would have resulted with it, not the sum that
        // remains.
        EXPECT_EQ(d["pixelRate"], c.pixelRate) << c.name;
        EXPECT_EQ(d["internalMemory"], c.internalMemory) << c.name;
        const SessionOutcome* o = outcomeOf(result, c.name);
        EXPECT_EQ(o->admitted, c.admitted) << c.name;
        if (!c.admitted) {
            EXPECT_EQ(o->refusedBy, "admission") << c.name;
            EXPECT_EQ(o->refusal, c.reason) << c.name;
        }
    }
    // The refused session leaves no load behind: the instant ends with the two others.
    const TimelineEvent* after = lastAt(result, 3, "clock");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(factsOf(*after)["totalPps"], 1061683200u);
    // 1061683200 px/s pass admission but exceed the top row's 1002700800 on two cores. With no row
    // above the load, the clock stays at the highest, 600 MHz.
    EXPECT_TRUE(factsOf(*after)["beyondCapacity"].get<bool>());
    EXPECT_EQ(factsOf(*after)["clockHz"], 600000000u);
    EXPECT_TRUE(mLog.contains("ZQ7_ResourceManager",
                              "total pixels rate (1062835200) > limit (1061683200)"));
    EXPECT_TRUE(mLog.contains("ZQ7_ResourceManager",
                              "total required intenal memory (907200) > limit (905744)"));
    // Six 4K encoders and decoders on two cores: row 2.
    EXPECT_EQ(factsOf(*lastAt(result, 25, "clock"))["oppRow"], 2);
}

// Three resets are played: at 10 s with dec and enc on the VPU, at 20 s with the same two, and one
// that nobody is there to notice. late runs from 10.2 s to 15 s, in between, so it lives through
// none.
TEST_F(PlayerTest, resetDumpsOnceNotifiesEverySessionAndTheyRecover) {
    RunResult result = play(scenarioFile("reset-recovery.json"));
    auto resets = entries(result, "reset");
    ASSERT_EQ(resets.size(), 3u);
    EXPECT_EQ(resets[0]->t, simtest::at(10));
    EXPECT_TRUE(factsOf(*resets[0])["coredump"].get<bool>());
    // The notified sessions are those holding the VPU at the moment of the reset; late has not
    // started yet.
    EXPECT_EQ(factsOf(*resets[0])["notified"], 2u);
    EXPECT_NE(factsOf(*resets[0])["coredumpText"].get<std::string>().find("reason: first hang"),
              std::string::npos);
    EXPECT_EQ(resets[1]->t, simtest::at(20));
    EXPECT_EQ(factsOf(*resets[1])["notified"], 2u) << "late stopped at 15 s";
    // Nobody holds the VPU at 26 s.
    EXPECT_EQ(resets[2]->who, "store");
    EXPECT_FALSE(factsOf(*resets[2])["coredump"].get<bool>());
    EXPECT_EQ(factsOf(*resets[2])["notified"], 0u);
    EXPECT_TRUE(mLog.contains("ZQ7_ResourceManager", "VPU reset without VPU initialized"));

    // The reset without a holder yields no dump, hence two dumps for three resets.
    EXPECT_EQ(result.vpu.coredumps, 2u);
    // Start, late's start while the others wait, the restart after the second reset.
    EXPECT_EQ(result.vpu.bringUps, 3u);
    // Each reset with holders ends in a teardown once the last of them lets go; the third teardown
    // comes when the sessions stop.
    EXPECT_EQ(result.vpu.teardowns, 3u);

    EXPECT_FALSE(vpuAt(result, 10).up) << "every holder gave the VPU back";
    EXPECT_TRUE(vpuAt(result, 10.2).up) << "late brought it up anew";
    // One VPU entry at this instant means that late did not merely join a VPU that was still up.
    ASSERT_EQ(entriesAt(result, 10.2, "vpu").size(), 1u);
    EXPECT_EQ(factsOf(*entriesAt(result, 10.2, "vpu")[0])["state"], "up");
    for (const char* name : {"dec", "enc"}) {
        auto back = entries(result, "recovery", name);
        ASSERT_EQ(back.size(), 2u) << name;
        EXPECT_EQ(back[0]->t, simtest::at(10.5)) << name << ": recoverAfter 0.5";
        EXPECT_EQ(back[1]->t, simtest::at(20.1)) << name << ": recoverAfter by default 0.1";
        const SessionOutcome* o = outcomeOf(result, name);
        EXPECT_EQ(o->resets, 2u) << name;
        // Frames that fall due during recovery count as skipped, not dropped: 30 x 0.5 = 15 and 30
        // x 0.1 = 3.
        EXPECT_EQ(o->framesSkipped, 15u + 3u) << name << ": 30 fps for 0.5 s and 0.1 s";
        ASSERT_EQ(o->recovering.size(), 2u) << name;
        EXPECT_EQ(o->recovering[0], Span(simtest::at(10), simtest::at(10.5))) << name;
    }
    EXPECT_EQ(outcomeOf(result, "late")->resets, 0u);
    // Back on the VPU, the commit votes again: dec + enc + late = 117504000 px/s, row 0.
    expectClocks(result, "reset-recovery",
                 {{10.5, 150000000, 0, 117504000, "pixel load and the bitrate floor alike"}});
    EXPECT_TRUE(vpuAt(result, 20.1).up);
    EXPECT_EQ(vpuAt(result, 20.1).clockHz, 150000000u);
}

// Two cores again. From 20 s the pixel load alone would do with row 0, since 615168000 - 497664000
// leaves 117504000 px/s, but the floor holds 300 MHz. At 55 s the 4K stream runs alone and needs
// row 1 for its pixels; its floor has by then dropped to 150 MHz.
TEST_F(PlayerTest, builtInScenarioShowsTheFloorTheIdleGapAndTheReset) {
    RunResult result = simtest::playText(builtInScenarioText(), "built-in");
    expectClocks(result, "built-in",
                 {
                         {0, 300000000, 1, 497664000, "pixel load and the bitrate floor alike"},
                         {5, 400000000, 2, 559872000, "pixel load"},
                         {12, 400000000, 2, 615168000, "pixel load"},
                         // the 4K stream is idle, its AV1 bitrate still holds the floor
                         {20, 300000000, 0, 117504000, "bitrate floor"},
                         {28, 400000000, 2, 615168000, "pixel load"},
                         {40.1, 400000000, 2, 615168000, "pixel load"},
                         {55, 300000000, 1, 497664000, "pixel load"},
                 });
    auto bitrate = entriesAt(result, 32, "bitrate", "playback-4k");
    ASSERT_EQ(bitrate.size(), 1u);
    // Drop to 150 MHz means the new AV1 bitrate is below 30637 kbit/s, the first value for which
    // bitrate x 4883 + 400000 reaches 150000000.
    EXPECT_NE(describe(*bitrate[0])[0].find("bitrate floor 300 MHz -> 150 MHz"), std::string::npos)
            << describe(*bitrate[0])[0];
    ASSERT_EQ(entries(result, "reset").size(), 1u);
    EXPECT_EQ(factsOf(*entries(result, "reset")[0])["notified"], 4u);
    // One report taken on the way and the final one. The final text lists the sessions still
    // registered, so it has playback-4k and no longer camera-1080p.
    ASSERT_EQ(result.reports.size(), 2u);
    EXPECT_FALSE(result.reports[0].final);
    const std::string& last = result.reports[1].text;
    EXPECT_TRUE(result.reports[1].final);
    EXPECT_NE(last.find("playback-4k (id 1)"), std::string::npos) << last;
    EXPECT_EQ(last.find("camera-1080p"), std::string::npos) << last;
    EXPECT_NE(last.find("VPU Frequency (Hz): 300000000"), std::string::npos) << last;
    for (const auto& s : result.sessions) {
        EXPECT_TRUE(s.admitted) << s.name;
        EXPECT_EQ(s.framesDropped, 0u) << s.name;
        EXPECT_EQ(s.resets, 1u) << s.name;
    }
}

}  // namespace
