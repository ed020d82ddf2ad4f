// Admission by load: the summed pixel rate and internal memory of the live resources against the
// VPU's limits.

#include <cstdint>
#include <limits>

#include "ReportText.h"
#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using AdmissionTest = ResourceManagerTest;

// The cases below sit exactly on these two limits, and the expected error lines repeat them in
// digits, so constants and strings have to change together.
constexpr uint64_t kPixelLimit = 1061683200;  // 4096 x 2160 x 120
constexpr uint32_t kMemoryLimit = 905744;

// A sum equal to a limit is admitted: 1061682200 + 1000 = 1061683200 returns 0, while 1061683200 +
// 1 returns 12.
TEST_F(AdmissionTest, sumsAtTheLimitsPassAndOneMoreFails) {
    struct Case {
        const char* name;
        uint64_t pixelRate[2];  // of two resources
        uint32_t memory[2];
        int32_t status;
        const char* message;  // the error line, or null
    };
    // clang-format off
    const Case cases[] = {
        // name                                        pixel rates                 memory                 status  error line
        {"both at the limits",                         {kPixelLimit - 1000, 1000}, {kMemoryLimit - 4, 4}, 0,      nullptr},
        {"pixel rate one over",                        {kPixelLimit, 1},           {0, 0},                12,     "total pixels rate (1061683201) > limit (1061683200)"},
        {"memory one over",                            {0, 0},                     {kMemoryLimit, 1},     12,     "total required intenal memory (905745) > limit (905744)"},
        {"both over: only the pixel rate is reported", {kPixelLimit, 5},           {kMemoryLimit, 5},     12,     "total pixels rate (1061683205) > limit (1061683200)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A fresh manager for each case keeps the loads of one case out of the sums of the next.
        ZQ7ResourceManager manager;
        // The returned resources stay in a local until the end of the case, because entries whose
        // resource is gone are cleaned and would no longer count.
        const auto resources = addLoads(manager, c.pixelRate, c.memory);
        // Drops whatever was logged while adding, so that lines[0] below is the first line of the
        // validation itself.
        mLog.clear();
        EXPECT_EQ(manager.validateAvailableResources(), c.status) << c.name;
        auto lines = mLog.lines(kRmTag);
        if (c.message == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        // The reason at error priority, then the whole report.
        ASSERT_GE(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0].text, c.message) << c.name;
        EXPECT_EQ(lines[0].priority, ANDROID_LOG_ERROR) << c.name;
        EXPECT_EQ(lines[1].text, kReportBegin) << c.name;
        EXPECT_EQ(lines.back().text, kReportEnd) << c.name;
        // Both limit messages start with "total ", so a single match shows that the memory excess
        // was not reported as well.
        EXPECT_EQ(rmLines("total ").size(), 1u) << c.name << ": only the first limit exceeded";
        EXPECT_EQ(manager.getResourceEntryCount(), 2u) << c.name << ": the list is unchanged";
    }
}

TEST_F(AdmissionTest, idleInstancesCountAndEveryOneIsAskedOnce) {
    auto idle = addFake(1);
    idle->setPixelRate(kPixelLimit);
    idle->setInternalMemory(10);
    auto active = addFake(2);
    active->setPixelRate(1);
    // The idle resource alone is exactly at the limit and the active one adds 1, so the refusal
    // with 12 below happens only if both are summed.
    mManager.updateIdle(1, true);
    // The counters restart here so that only queries made by the validation are counted.
    idle->resetCalls();
    active->resetCalls();
    EXPECT_EQ(mManager.validateAvailableResources(), 12);
    for (auto* r : {idle.get(), active.get()}) {
        EXPECT_EQ(r->calls(FakeResource::Call::GetPixelRate), 1u);
        EXPECT_EQ(r->calls(FakeResource::Call::GetInternalMemory), 1u);
    }
}

TEST_F(AdmissionTest, noResourcesFitWithoutAnyCall) {
    EXPECT_EQ(mManager.validateAvailableResources(), 0);
    EXPECT_TRUE(rmLog().empty());

    // Entries that are all gone are cleaned first, and then nothing is left to ask.
    auto gone = addFake(1);
    // One over the limit by itself: if the entry were still counted after the reset, the result
    // would be 12 instead of 0.
    gone->setPixelRate(kPixelLimit + 1);
    gone.reset();
    mLog.clear();
    EXPECT_EQ(mManager.validateAvailableResources(), 0);
    EXPECT_EQ(rmLog(), (std::vector<std::string>{"cleaned 1 expired resources"}));
}

TEST_F(AdmissionTest, sumsThatWouldWrapAreStillRefused) {
    // A wrapped sum would land back under the limits and admit an overcommitted VPU.
    auto huge = addFake(1);
    // 2^64 - 1 plus 2 would wrap to 1; the expected message shows the sum held at the 64-bit
    // maximum instead.
    huge->setPixelRate(std::numeric_limits<uint64_t>::max());
    auto small = addFake(2);
    small->setPixelRate(2);
    EXPECT_EQ(mManager.validateAvailableResources(), 12);
    EXPECT_TRUE(rmLogged("total pixels rate (18446744073709551615) > limit (1061683200)"));

    // The pixel rate is reported first and would hide the memory result, so it is taken out of
    // play.
    huge->setPixelRate(0);
    small->setPixelRate(0);
    huge->setInternalMemory(std::numeric_limits<uint32_t>::max());
    // Chosen so that a wrapped 32-bit sum lands exactly on the limit: 4294967295 + 905745 leaves
    // 905744, which would be admitted.
    small->setInternalMemory(kMemoryLimit + 1);
    mLog.clear();
    EXPECT_EQ(mManager.validateAvailableResources(), 12);
    EXPECT_TRUE(rmLogged("total required intenal memory (4294967295) > limit (905744)"));
}

TEST_F(AdmissionTest, validationIsOneTraceSectionWhenTheHalTagIsOn) {
    auto resource = addFake(1);
    // Discards markers left from the setup, so the checks below see only those of the validations.
    TraceMarkers::clear();
    mManager.validateAvailableResources();
    EXPECT_TRUE(TraceMarkers::markers().empty()) << "tag off: no marker";

    TraceMarkers::setHalTagEnabled(true);
    mManager.validateAvailableResources();
    EXPECT_EQ(TraceMarkers::sections("validateAvailableResources"), 1u);
    EXPECT_EQ(TraceMarkers::markers().size(), 2u) << "begin and end, nothing else";
}

}  // namespace
}  // namespace zq7test
