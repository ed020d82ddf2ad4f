// Registration by kind: the limits of 32 in all and 4 secure, the refusal's log record, and
// unregistration.

#include <climits>

#include "ReportText.h"
#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using RegistrationTest = ResourceManagerTest;

// Registers and unregisters instances by kind and checks the three counters together with the log
// lines. A registration passes the check of the kind, then the total limit, then the secure limit,
// and a refusal changes no counter but logs its reason, the report and the counters. Tests clear
// the log just before the step they examine, since they compare whole lists of lines. This helper
// adds the public counters, the sum that the limit of 32 applies to.
uint32_t total(ZQ7ResourceManager& m) {
    return m.getTypeCount(RESOURCE_TYPE_DECODER) + m.getTypeCount(RESOURCE_TYPE_ENCODER) +
           m.getTypeCount(RESOURCE_TYPE_SECURE);
}

TEST_F(RegistrationTest, newManagerHasNothingRegisteredAndNoVpu) {
    EXPECT_EQ(total(mManager), 0u);
    EXPECT_FALSE(mManager.isEncoderPresent());
    EXPECT_EQ(mManager.getResourceEntryCount(), 0u);
    EXPECT_EQ(mManager.getClockRate(), 0u);
    EXPECT_EQ(mManager.getClockRatePps(), 0u);
    EXPECT_EQ(mManager.getClockRateBitrate(), 0u);
    EXPECT_FALSE(mManager.isDynamicClockScaling());
    EXPECT_FALSE(mManager.isVpuActive());
    EXPECT_TRUE(rmLog().empty()) << "the constructor logs nothing";
}

TEST_F(RegistrationTest, thirtyThirdInstanceOfAnyKindIsRefusedUntilOneLeaves) {
    for (int i = 0; i < 14; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER));
    for (int i = 0; i < 14; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_ENCODER));
    // 14 + 14 + 4 = 32 brings the total and the secure kind to their limits at the same time. A
    // secure request now breaks both rules, which lets the loop below see which one is checked
    // first.
    for (int i = 0; i < 4; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));
    ASSERT_EQ(total(mManager), 32u);

    for (ZQ7ResourceType type :
         {RESOURCE_TYPE_DECODER, RESOURCE_TYPE_ENCODER, RESOURCE_TYPE_SECURE}) {
        mLog.clear();
        EXPECT_FALSE(mManager.registerType(type)) << "type " << type;
        // The total comes first, also for a secure instance at its own limit.
        EXPECT_TRUE(rmLogged("total registered count 32 >= limit(32)", ANDROID_LOG_INFO))
                << "type " << type;
        EXPECT_TRUE(rmLines("total registered secure").empty()) << "type " << type;
    }
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_DECODER), 14u);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_ENCODER), 14u);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_SECURE), 4u);

    // The freed encoder place goes to a decoder, because the limit holds for the sum and not for a
    // kind: 15 + 13 + 4 is 32 again, so the next request is refused.
    mManager.unRegisterType(RESOURCE_TYPE_ENCODER);
    EXPECT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER));
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_DECODER), 15u);
    EXPECT_FALSE(mManager.registerType(RESOURCE_TYPE_DECODER));
}

TEST_F(RegistrationTest, fifthSecureInstanceIsRefusedWhileOtherKindsStillFit) {
    for (int i = 0; i < 4; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));
    mLog.clear();
    EXPECT_FALSE(mManager.registerType(RESOURCE_TYPE_SECURE));
    EXPECT_TRUE(rmLogged("total registered secure count 4 >= limit(4)", ANDROID_LOG_INFO));
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_SECURE), 4u);

    // Four secure instances fill their own limit but only 4 of the 32 places, so other kinds are
    // still accepted.
    EXPECT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER));
    EXPECT_TRUE(mManager.registerType(RESOURCE_TYPE_ENCODER));
    mManager.unRegisterType(RESOURCE_TYPE_SECURE);
    EXPECT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));
}

TEST_F(RegistrationTest, refusalLogsReasonThenReportThenCounters) {
    auto live = addFake(1);
    live->setDumpText("live decoder");
    auto gone = addFake(2);
    for (int i = 0; i < 4; i++) ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_ENCODER));
    // Drops the last reference, but the manager's entry stays in the list as an expired one. The
    // refusal has to clean it away, which gives the line "cleaned 1 expired resources" and an
    // entry count of 1.
    gone.reset();
    mLog.clear();

    EXPECT_FALSE(mManager.registerType(RESOURCE_TYPE_SECURE));

    // The list is cleaned before the report, which then shows only the live resource.
    std::vector<std::string> expected = {"total registered secure count 4 >= limit(4)",
                                         "cleaned 1 expired resources"};
    // The report part is built by reportLines with a default ReportStatus, which fits because no
    // VPU was brought up and no load was set. Any change to the report text has to be made there
    // as well.
    for (const std::string& line : reportLines({"live decoder"}, ReportStatus{}))
        expected.push_back(line);
    expected.insert(expected.end(),
                    {"type count[0] = 0", "type count[1] = 1", "type count[2] = 4"});
    // Compares the complete log, so an extra line or a swapped step fails as well as a missing
    // one. The counters 0, 1 and 4 are those from before the refused request.
    EXPECT_EQ(rmLog(), expected);
    EXPECT_EQ(mManager.getResourceEntryCount(), 1u);
    EXPECT_EQ(live->calls(FakeResource::Call::Dump), 1u);
}

TEST_F(RegistrationTest, printTypeCountLogsTheThreeKindsInOrder) {
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_ENCODER));
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_ENCODER));
    mLog.clear();
    // The caller must hold the kind lock; this test is the manager's only user.
    [this]() NO_THREAD_SAFETY_ANALYSIS { mManager.printTypeCountLocked(); }();
    EXPECT_EQ(rmLog(), (std::vector<std::string>{"type count[0] = 0", "type count[1] = 2",
                                                 "type count[2] = 0"}));
}

TEST_F(RegistrationTest, encoderPresenceFollowsItsCounter) {
    EXPECT_FALSE(mManager.isEncoderPresent());
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER));
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_SECURE));
    EXPECT_FALSE(mManager.isEncoderPresent()) << "other kinds are not encoders";
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_ENCODER));
    EXPECT_TRUE(mManager.isEncoderPresent());
    mManager.unRegisterType(RESOURCE_TYPE_ENCODER);
    EXPECT_FALSE(mManager.isEncoderPresent());
}

TEST_F(RegistrationTest, unregisteringAtZeroLeavesTheCounterAtZeroWithAWarning) {
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER));
    mManager.unRegisterType(RESOURCE_TYPE_DECODER);
    EXPECT_TRUE(rmLog().empty()) << "a normal unregistration logs nothing";

    // Nothing is left to take away. The counters are read as uint32_t, where one step below zero
    // would be 4294967295, and with such a total no further registration would fit under the
    // limit.
    mManager.unRegisterType(RESOURCE_TYPE_DECODER);
    mManager.unRegisterType(RESOURCE_TYPE_SECURE);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_DECODER), 0u);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_SECURE), 0u);
    EXPECT_EQ(rmLog(), (std::vector<std::string>{"registered count for type 0 is already 0",
                                                 "registered count for type 2 is already 0"}));
    EXPECT_TRUE(rmLogged("registered count for type 0 is already 0", ANDROID_LOG_WARN));
    // A counter that remembered the surplus unregistration would still show 0 after this; it must
    // show 1.
    EXPECT_TRUE(mManager.registerType(RESOURCE_TYPE_DECODER)) << "no debt was recorded";
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_DECODER), 1u);
}

TEST_F(RegistrationTest, typeOutsideTheThreeKindsIsRefusedAndTouchesNoCounter) {
    // Gives one counter a value other than zero, so that an invalid kind that wrongly changed or
    // reset it would show at the end of the test.
    ASSERT_TRUE(mManager.registerType(RESOURCE_TYPE_ENCODER));
    // The valid kinds are 0 to 2. The values -1 and 3 are the nearest ones outside, and INT_MIN
    // and INT_MAX catch a range check that looks at one side only or overflows.
    for (int32_t value : {-1, 3, 4, INT_MAX, INT_MIN}) {
        auto type = static_cast<ZQ7ResourceType>(value);
        mLog.clear();
        EXPECT_FALSE(mManager.registerType(type)) << "type " << value;
        mManager.unRegisterType(type);
        EXPECT_EQ(rmLog(),
                  (std::vector<std::string>{
                          "registerType: invalid resource type " + std::to_string(value),
                          "unRegisterType: invalid resource type " + std::to_string(value)}))
                << "type " << value;
        // The comparison above covers texts only; this adds the priority and that the line appears
        // exactly once.
        EXPECT_EQ(mLog.count(kRmTag, "registerType: invalid resource type " + std::to_string(value),
                             ANDROID_LOG_WARN),
                  1u)
                << "type " << value;
        EXPECT_EQ(mManager.getTypeCount(type), 0u) << "type " << value;
    }
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_DECODER), 0u);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_ENCODER), 1u);
    EXPECT_EQ(mManager.getTypeCount(RESOURCE_TYPE_SECURE), 0u);
}

}  // namespace
}  // namespace zq7test
