// The platform's VPU performance figures.

#include "ZQ7Opp.h"

#include <cstdlib>

namespace {

// Built by the library's one static initializer, released at exit.
std::vector<ZQ7OppTable>* gOppTable = nullptr;

void releaseOppTable() {
    delete gOppTable;
    gOppTable = nullptr;
}

struct OppTableBuilder {
    OppTableBuilder() {
        gOppTable = new std::vector<ZQ7OppTable>{
                {125337600, 150000000},  // 1920 x 1088 x 60
                {250675200, 300000000},  // 1920 x 1088 x 120
                {376012800, 400000000},  // 1920 x 1088 x 180
                {501350400, 600000000},  // 1920 x 1088 x 240
        };
        std::atexit(releaseOppTable);
    }
} gOppTableBuilder;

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
