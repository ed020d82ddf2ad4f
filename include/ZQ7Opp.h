#pragma once

// The platform's VPU performance figures: the operating performance points (OPP) the clock is
// chosen from, the cycles a kilobit of stream costs per engine, and the firmware cost of the
// pre-entropy stage. Constant data, read without a lock from any thread; nothing here fails.
//
//   const auto& table = getOppTable();      // four rows, lowest clock first
//   uint32_t coreCycles = bitrateKbps * getCyclePerKbits(HW_ENGINE_CORE);

#include <cstdint>
#include <vector>

#include "ZQ7Export.h"

// One operating performance point.
struct ZQ7OppTable {
    uint32_t ppsPerCore;  // pixels per second one VPU core handles at this clock
    uint32_t clockRate;   // Hz
};

// The VPU's hardware engines, for the cost of a kilobit.
enum HwEngine : int32_t {
    HW_ENGINE_CORE = 0,
    HW_ENGINE_PRE_ENT = 1,
};

// The OPP table: never empty, both columns strictly rising. Built when the library is loaded and
// never released, so it stays readable while the process exits; it never changes.
ZQ7_EXPORT const std::vector<ZQ7OppTable>& getOppTable();
// 977 for HW_ENGINE_CORE, 4883 for any other engine.
ZQ7_EXPORT uint32_t getCyclePerKbits(HwEngine engine);
ZQ7_EXPORT uint32_t getVP9PreEntFwInCycle();
ZQ7_EXPORT uint32_t getAV1PreEntFwInCycle();
// Whether this platform supports dynamic clock scaling (the low-OPP rule).
ZQ7_EXPORT bool supportDynamicClockScaling();
