// Every line of the manager at its priority, written only from its gMinLogSev threshold on.

#include "ReportText.h"
#include "ResourceTestSupport.h"
#include "ZQ7VpuInitializer.h"

namespace zq7test {
namespace {

using LogLevelTest = ResourceManagerTest;
using zq7sim::VpuOp;

// One pass over every path that logs, on a fresh manager.
void logEverything(uint32_t level) {
    // Set before the manager exists, so that its whole life runs at the level under test.
    gMinLogSev = level;
    ZQ7ResourceManager m;
    // Nothing is registered yet, so this gives the "already 0" warning.
    m.unRegisterType(RESOURCE_TYPE_DECODER);
    m.registerType(static_cast<ZQ7ResourceType>(9));
    for (int i = 0; i < 4; i++) m.registerType(RESOURCE_TYPE_SECURE);
    // The fifth secure registration meets the secure limit of 4. The 28 decoders below then bring
    // the total to 32, and one more meets the overall limit.
    m.registerType(RESOURCE_TYPE_SECURE);
    for (int i = 0; i < 28; i++) m.registerType(RESOURCE_TYPE_DECODER);
    m.registerType(RESOURCE_TYPE_DECODER);

    // The temporary shared_ptr dies at the end of this statement, leaving a weak_ptr that is
    // already expired. Adding and removing it give one warning each.
    std::weak_ptr<ZQ7Resource> expired = std::make_shared<FakeResource>(1);
    m.addResource(expired);
    auto r = std::make_shared<FakeResource>(2);
    r->setPps(kPps3);
    m.addResource(r);
    auto gone = std::make_shared<FakeResource>(3);
    m.addResource(gone);
    // Expires after being added, unlike the first one, so it is the commit that finds and cleans
    // it.
    gone.reset();
    m.commitResources();
    m.removeResource(std::make_shared<FakeResource>(4));
    m.removeResource(expired);

    r->setPixelRate(2000000000);
    m.validateAvailableResources();
    // Back to zero so that the second validation exceeds only the memory limit, 1000000 against
    // 905744.
    r->setPixelRate(0);
    r->setInternalMemory(1000000);
    m.validateAvailableResources();
    // Descriptor -1 makes the write fail, which gives the dumping warning.
    m.dumpResources(-1, false);

    // Without an active VPU a commit skips the clock and bandwidth calls, so the failures armed
    // below would never be met.
    auto vpu = m.getVpuInitializer();
    gMinLogSev = level;  // the logging library's start may have reset it
    zq7sim::vpuSimFailOnce(VpuOp::SetClockFreq, -3);
    zq7sim::vpuSimFailOnce(VpuOp::SetBandwidth, -4);
    m.commitResources();
    m.removeResource(r);
    m.putVpuInitializer(vpu);
}

TEST_F(LogLevelTest, eachLineHasItsPriorityAndThreshold) {
    struct Line {
        // Only the start of a line is compared, because some lines go on with an address or other
        // values that vary.
        const char* prefix;
        int priority;
        uint32_t minLevel;
    };
    const Line lines[] = {
            {"registered count for type 0 is already 0", ANDROID_LOG_WARN, 1},
            {"registerType: invalid resource type 9", ANDROID_LOG_WARN, 1},
            {"total registered secure count 4 >= limit(4)", ANDROID_LOG_INFO, 2},
            {"total registered count 32 >= limit(32)", ANDROID_LOG_INFO, 2},
            {"type count[2] = 4", ANDROID_LOG_INFO, 2},
            {kReportBegin, ANDROID_LOG_INFO, 2},
            {"can't add expired resource", ANDROID_LOG_WARN, 1},
            {"add resource 0x", ANDROID_LOG_DEBUG, 4},
            {"commit resources total pps ", ANDROID_LOG_DEBUG, 4},
            {"total pps 501350400 exceeds HW capability", ANDROID_LOG_DEBUG, 4},
            {"totalPps 501350400 select opp[3]", ANDROID_LOG_DEBUG, 4},
            {"preEntTotalCycle 0 coreTotalCycle 0 mClockRateBitrate 0->150000000",
             ANDROID_LOG_DEBUG, 4},
            {"skip setting clock due to no active vpu", ANDROID_LOG_DEBUG, 3},
            {"total BW read avg 0Kbps", ANDROID_LOG_DEBUG, 4},
            {"skip setting bandwidth due to no active vpu", ANDROID_LOG_DEBUG, 3},
            {"cleaned 1 expired resources", ANDROID_LOG_WARN, 1},
            {"unknown resource 0x", ANDROID_LOG_WARN, 1},
            {"can't remove expired resource", ANDROID_LOG_WARN, 1},
            {"total pixels rate (2000000000) > limit (1061683200)", ANDROID_LOG_ERROR, 0},
            {"total required intenal memory (1000000) > limit (905744)", ANDROID_LOG_ERROR, 0},
            {"dumping failed -- write()", ANDROID_LOG_WARN, 1},
            {"commit clock rate 600000000", ANDROID_LOG_DEBUG, 4},
            {"set clock rate 600000000 fails -3", ANDROID_LOG_WARN, 1},
            {"set bandwidth fails -4", ANDROID_LOG_WARN, 1},
            {"remove resource 0x", ANDROID_LOG_DEBUG, 4},
    };
    // The thresholds in the table run from 0 to 4, so each is tried at its own level and, except
    // for 0, just below it.
    for (uint32_t level = 0; level <= 4; level++) {
        mLog.clear();
        logEverything(level);
        auto logged = mLog.lines(kRmTag);
        for (const Line& line : lines) {
            const std::string prefix = line.prefix;
            size_t found = 0;
            for (auto& l : logged) {
                // Matches at position 0 only, so "total pps" is not found inside "commit resources
                // total pps".
                if (l.text.compare(0, prefix.size(), prefix) != 0) continue;
                found++;
                EXPECT_EQ(l.priority, line.priority) << prefix;
            }
            // Checks both directions: a line with threshold 3 must appear at 3 and 4 and be absent
            // at 0, 1 and 2.
            EXPECT_EQ(found > 0, level >= line.minLevel)
                    << "\"" << prefix << "\" at gMinLogSev " << level;
        }
        if (level == 0) {
            // Goes over everything logged, so a line that the table does not list is caught too if
            // it is written at level 0 without being an error.
            for (auto& l : logged) EXPECT_EQ(l.priority, ANDROID_LOG_ERROR) << l.text;
        }
    }
}

}  // namespace
}  // namespace zq7test
