// The bitrate floor: cycle sums of the reported bitrates against the OPP clock rates.

#include <string>

#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using BitrateTest = ResourceManagerTest;
using zq7sim::VpuOp;

// Builds the line logged when the floor moves. The old floor is 0 until the manager's first
// computation.
std::string floorLine(uint64_t preEnt, uint64_t core, uint32_t from, uint32_t to) {
    return "preEntTotalCycle " + std::to_string(preEnt) + " coreTotalCycle " +
           std::to_string(core) + " mClockRateBitrate " + std::to_string(from) + "->" +
           std::to_string(to);
}

// The floor is the first row whose clock is strictly above the larger of the two sums, and the
// last row when no clock is: 4000004883 cycles still give kClock3.
TEST_F(BitrateTest, floorIsTheFirstClockAboveTheLargerCycleSum) {
    struct Case {
        uint32_t bitrate;
        uint32_t preEnt;
        // With a pre-entropy figure of 0 the whole term is 0, not just the added part, which is
        // why the first case expects 0 and not 4883.
        uint64_t preEntCycles;  // bitrate x 4883 + preEnt, when preEnt is not 0
        uint32_t floor;
    };
    const Case cases[] = {
            {1, 0, 0, kClock0},  // core only: 977 cycles
            {30000, 3509999, 149999999, kClock0},
            {30000, 3510000, 150000000, kClock1},  // strictly greater: the next row
            {1, 299999999 - 4883, 299999999, kClock1},
            {1, 300000000 - 4883, 300000000, kClock2},
            {1, 399999999 - 4883, 399999999, kClock2},
            {1, 400000000 - 4883, 400000000, kClock3},
            {1, 4000000000u, 4000004883u, kClock3},
            // Core cycles dominate: 200000 kbit/s is 195400000 core cycles.
            {200000, 0, 0, kClock1},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.bitrate) + " kbit/s, " +
                                 std::to_string(c.preEnt) + " pre-entropy cycles";
        // A new manager for each case starts with floor 0, so updateBitrate() returns true even
        // where the result is row 0.
        ZQ7ResourceManager manager;
        mLog.clear();
        EXPECT_TRUE(manager.updateBitrate(3, {c.bitrate, c.preEnt})) << name;
        EXPECT_EQ(manager.getClockRateBitrate(), c.floor) << name;
        EXPECT_EQ(rmLines("preEntTotalCycle"),
                  std::vector<std::string>{
                          floorLine(c.preEntCycles, uint64_t(c.bitrate) * 977, 0, c.floor)})
                << name;
    }
}

TEST_F(BitrateTest, workedExampleOfOneStreamWithPreEntropy) {
    EXPECT_TRUE(mManager.updateBitrate(1, {61440, getVP9PreEntFwInCycle()}));
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock2);
    // The figure from getVP9PreEntFwInCycle() is 400000 here: 61440 x 4883 + 400000 = 300411520,
    // just above 300 MHz, so row 2 is chosen. The core sum, 61440 x 977, would be content with row
    // 0.
    EXPECT_EQ(rmLines("preEntTotalCycle"),
              std::vector<std::string>{floorLine(300411520, 60026880, 0, kClock2)});
    EXPECT_TRUE(rmLogged(floorLine(300411520, 60026880, 0, kClock2), ANDROID_LOG_DEBUG));
}

TEST_F(BitrateTest, entriesAreSummedOverwrittenAndForgottenAtBitrateZero) {
    EXPECT_TRUE(mManager.updateBitrate(1, {61440, 400000}));
    EXPECT_TRUE(mManager.updateBitrate(2, {61440, 400000}));  // 600823040 pre-entropy cycles
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock3);
    EXPECT_TRUE(mManager.updateBitrate(2, {1000, 0}));  // overwrites instance 2's entry
    // Instance 2 now adds no pre-entropy cycles, which leaves the 300411520 of instance 1 to
    // decide.
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock2);
    // Bitrate 0 forgets the entry whatever the pre-entropy figure says.
    EXPECT_TRUE(mManager.updateBitrate(1, {0, 400000}));
    // What remains is instance 2 with 1000 x 977 = 977000 core cycles, far below the first clock.
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock0);
    mLog.clear();
    EXPECT_FALSE(mManager.updateBitrate(2, {0, 0}));
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock0) << "an empty map is row 0";
    EXPECT_TRUE(rmLog().empty()) << "the floor did not move: no line, no vote";
}

TEST_F(BitrateTest, firstRecomputationMovesTheFloorFromZeroEvenForAnUnknownIdAtZero) {
    mLog.clear();
    // The sums are 0, yet the floor goes from its initial 0 to the clock of row 0. That counts as
    // a move, so the call returns true, logs its line and tries a vote, which is skipped without
    // an active VPU.
    EXPECT_TRUE(mManager.updateBitrate(42, {0, 0}));
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock0);
    EXPECT_EQ(rmLog(), (std::vector<std::string>{floorLine(0, 0, 0, kClock0),
                                                 "skip setting clock due to no active vpu"}));
    EXPECT_EQ(driverCalls(VpuOp::SetClockFreq), 0u);
}

TEST_F(BitrateTest, reportThatLeavesTheFloorReturnsFalseAndVotesNothing) {
    EXPECT_TRUE(mManager.updateBitrate(1, {1000, 0}));
    mLog.clear();
    EXPECT_FALSE(mManager.updateBitrate(1, {2000, 0}));
    // A second instance raises the core sum to (2000 + 3000) x 977 = 4885000 cycles, still within
    // row 0, so nothing moves.
    EXPECT_FALSE(mManager.updateBitrate(7, {3000, 0}));
    EXPECT_TRUE(rmLog().empty());
}

// Each entry's cycles are computed in 32 bits and then added up in 64 bits. The logged sums show
// both: the first two cases wrap inside one entry, the third stays exact across two.
TEST_F(BitrateTest, eachEntryWrapsAt32BitsButTheSumsDoNot) {
    struct Case {
        const char* name;
        ZQ7BitrateInfo entries[2];  // bitrate 0: no entry
        const char* lastLine;       // what the last report logs
        uint32_t floor;
    };
    const Case cases[] = {
            // 879586 x 4883 + 400000 = 4295418438; 451142 is left after the wrap.
            {"pre-entropy term wraps",
             {{879586, 400000}, {0, 0}},
             "preEntTotalCycle 451142 coreTotalCycle 859355522 mClockRateBitrate 0->600000000",
             kClock3},
            // Both terms wrap to small remainders, so the floor stays at row 0.
            {"both terms wrap",
             {{4397796, 400000}, {0, 0}},
             "preEntTotalCycle 1388 coreTotalCycle 1679396 mClockRateBitrate 0->150000000",
             kClock0},
            // 390800000 + 4294892000 core cycles: the sum goes past 32 bits.
            {"sum above 32 bits",
             {{400000, 0}, {4396000, 0}},
             "preEntTotalCycle 0 coreTotalCycle 4685692000 mClockRateBitrate "
             "400000000->600000000",
             kClock3},
    };
    for (const Case& c : cases) {
        ZQ7ResourceManager manager;
        mLog.clear();
        for (int i = 0; i < 2; i++) {
            if (c.entries[i].bitrate != 0) {
                // Each report has to move the floor to return true. In the third case the first
                // entry, 390800000 cycles, sets 400 MHz and the second lifts it to 600 MHz; a sum
                // wrapped to 390724704 would have left it at 400 MHz.
                EXPECT_TRUE(manager.updateBitrate(i, c.entries[i])) << c.name << ", entry " << i;
            }
        }
        EXPECT_EQ(manager.getClockRateBitrate(), c.floor) << c.name;
        auto lines = rmLines("preEntTotalCycle");
        ASSERT_FALSE(lines.empty()) << c.name;
        // Compares the last line because the third case logs two moves, one for each entry.
        EXPECT_EQ(lines.back(), c.lastLine) << c.name;
    }
}

// The floor comes from the reported bitrates alone. Neither idling nor removing the resource drops
// its entry; as the entries test shows, a report of bitrate 0 does that.
TEST_F(BitrateTest, idleFlagsAndRemovalLeaveTheFloorAlone) {
    auto resource = addFake(1, 1000);
    EXPECT_TRUE(mManager.updateBitrate(1, {61440, 400000}));
    mManager.updateIdle(1, true);
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock2);
    mManager.removeResource(resource);
    EXPECT_EQ(mManager.getClockRateBitrate(), kClock2);
}

}  // namespace
}  // namespace zq7test
