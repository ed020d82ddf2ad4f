// The platform's performance figures.

#include <gtest/gtest.h>

#include "ZQ7Opp.h"

namespace {

// Pins the constants that clock selection builds on: capacities in equal steps of 125337600 per
// core against clock rates that do not rise evenly, the cycle costs per kilobit, and scaling
// support switched off. The size is asserted first, so that the loop cannot index past a shorter
// table.
TEST(OppTableTest, tableHasFourRisingRowsFromThePlatform) {
    const auto& table = getOppTable();
    ASSERT_EQ(table.size(), 4u);
    const ZQ7OppTable expected[] = {{125337600, 150000000},
                                    {250675200, 300000000},
                                    {376012800, 400000000},
                                    {501350400, 600000000}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(table[i].ppsPerCore, expected[i].ppsPerCore) << "row " << i;
        EXPECT_EQ(table[i].clockRate, expected[i].clockRate) << "row " << i;
    }
    EXPECT_EQ(&getOppTable(), &table) << "one table for the whole process";
}

TEST(OppTableTest, cycleFiguresAndScalingSupport) {
    EXPECT_EQ(getCyclePerKbits(HW_ENGINE_CORE), 977u);
    EXPECT_EQ(getCyclePerKbits(HW_ENGINE_PRE_ENT), 4883u);
    // The value 7 stands for an engine without a figure of its own; it gets the higher cost, 4883,
    // not 977.
    EXPECT_EQ(getCyclePerKbits(static_cast<HwEngine>(7)), 4883u) << "any other engine";
    EXPECT_EQ(getVP9PreEntFwInCycle(), 400000u);
    EXPECT_EQ(getAV1PreEntFwInCycle(), 400000u);
    EXPECT_FALSE(supportDynamicClockScaling());
}

}  // namespace
