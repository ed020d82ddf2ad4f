// The platform's VPU performance figures.

#include "ZQ7Opp.h"

#include <android-base/no_destructor.h>

namespace {

// Built by the library's one static initializer, when it is loaded, and never destroyed: a
// commit still running on another thread while the process exits reads a whole table.
const android::base::NoDestructor<std::vector<ZQ7OppTable>> gOppTable(std::vector<ZQ7OppTable>{
        {125337600, 150000000},  // 1920 x 1088 x 60
        {250675200, 300000000},  // 1920 x 1088 x 120
        {376012800, 400000000},  // 1920 x 1088 x 180
        {501350400, 600000000},  // 1920 x 1088 x 240
});

}  // namespace

const std::vector<ZQ7OppTable>& getOppTable() {
    return *gOppTable;
}

uint32_t getCyclePerKbits(HwEngine engine) {
    return engine == HW_ENGINE_CORE ? 977 : 4883;
}

uint32_t getVP9PreEntFwInCycle() {
    return 400000;
}

uint32_t getAV1PreEntFwInCycle() {
    return 400000;
}

bool supportDynamicClockScaling() {
    return false;
}
