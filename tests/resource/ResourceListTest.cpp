// The list of live resources: addition, removal by object address, expiry and its cleaning.

#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using ResourceListTest = ResourceManagerTest;
using zq7sim::VpuOp;

// Follows entries through the manager's list, which refers to resources without keeping them
// alive: when a test drops its last shared_ptr, the entry expires but stays until a cleaning.
// Adding, the public commit and admission check, and removal through an expired pointer clean; the
// walks and the ...Locked check merely skip dead entries. The tests tell a commit by the driver's
// GetAttr count, which rises by one with each, and read the summed load or the chosen clock to see
// which entries count.
TEST_F(ResourceListTest, addingAppendsAndCommits) {
    auto resource = std::make_shared<FakeResource>(1);
    EXPECT_TRUE(mManager.addResource(resource));
    EXPECT_EQ(mManager.getResourceEntryCount(), 1u);
    EXPECT_EQ(driverCalls(VpuOp::GetAttr), 1u) << "one commit";
    EXPECT_EQ(rmLog().front(), "add resource " + pointerText(resource.get()) + ". size 1");
    EXPECT_EQ(mManager.getClockRatePps(), kClock0);
}

TEST_F(ResourceListTest, expiredOrEmptyPointerIsNotAddedAndNothingElseHappens) {
    auto stale = addFake(1);
    stale.reset();  // its entry stays until the next cleaning
    mLog.clear();
    const uint32_t commitsBefore = driverCalls(VpuOp::GetAttr);

    auto gone = std::make_shared<FakeResource>(2);
    std::weak_ptr<ZQ7Resource> expired = gone;
    gone.reset();
    // A control block without an object yields no resource either.
    auto owner = std::make_shared<int>(0);
    // This pointer shares ownership of the int but holds a null address. Its weak_ptr is not
    // expired while owner lives, so a check of expired() alone would accept it; the locked pointer
    // itself has to be tested.
    std::shared_ptr<ZQ7Resource> noObject(owner, nullptr);
    for (const auto& pointer :
         {expired, std::weak_ptr<ZQ7Resource>(), std::weak_ptr<ZQ7Resource>(noObject)}) {
        EXPECT_FALSE(mManager.addResource(pointer));
    }
    EXPECT_EQ(rmLog(), std::vector<std::string>(3, "can't add expired resource"));
    EXPECT_TRUE(rmLogged("can't add expired resource", ANDROID_LOG_WARN));
    // The one entry is the stale one from the start of the test: a rejected pointer returns before
    // the cleaning that a successful addition does.
    EXPECT_EQ(mManager.getResourceEntryCount(), 1u) << "no cleaning";
    EXPECT_EQ(driverCalls(VpuOp::GetAttr), commitsBefore) << "no commit";
}

TEST_F(ResourceListTest, resourceAddedTwiceCountsTwiceAndIsRemovedOneEntryAtATime) {
    auto resource = std::make_shared<FakeResource>(1);
    // One entry gives 70000000, which row 0 with 125337600 can carry. Two give 140000000 and need
    // row 1, so the clock shows how many entries count.
    resource->setPps(70000000);
    ASSERT_TRUE(mManager.addResource(resource));
    EXPECT_EQ(mManager.getClockRatePps(), kClock0);
    ASSERT_TRUE(mManager.addResource(resource));
    EXPECT_EQ(mManager.getResourceEntryCount(), 2u);
    EXPECT_EQ(mManager.getClockRatePps(), kClock1) << "140000000 pixels/s: counted twice";

    mLog.clear();
    mManager.removeResource(resource);
    EXPECT_EQ(mManager.getResourceEntryCount(), 1u);
    EXPECT_EQ(rmLog().front(), "remove resource " + pointerText(resource.get()) + ". size 1");
    EXPECT_EQ(mManager.getClockRatePps(), kClock0) << "the remaining entry still counts";

    mManager.removeResource(resource);
    EXPECT_EQ(mManager.getResourceEntryCount(), 0u);
    mLog.clear();
    // Both entries are gone, so the same pointer is now unknown although the object is still
    // alive.
    mManager.removeResource(resource);
    EXPECT_EQ(rmLog(),
              (std::vector<std::string>{"unknown resource " + pointerText(resource.get())}));
}

TEST_F(ResourceListTest, removalMatchesTheObjectAddressAndKeepsOtherEntries) {
    auto first = addFake(1, 10);
    auto second = addFake(2, 20);
    auto third = addFake(3, 30);
    // Another owner's pointer to the same object: matched by address, not by control block.
    auto otherOwner = std::make_shared<int>(0);
    // The aliasing constructor gives a pointer with the address of second but the ownership of
    // otherOwner. A comparison by owner would find no entry and leave all three, with a total of
    // 60 instead of 10 + 30.
    std::shared_ptr<ZQ7Resource> alias(otherOwner, second.get());
    mManager.removeResource(alias);
    EXPECT_EQ(mManager.getResourceEntryCount(), 2u);
    EXPECT_EQ(totalPpsUnlocked(mManager), 40u) << "first and third stay";
}

TEST_F(ResourceListTest, removingAnUnknownResourceLogsAndDoesNotCommit) {
    auto added = addFake(1);
    auto stranger = std::make_shared<FakeResource>(2);
    const uint32_t commitsBefore = driverCalls(VpuOp::GetAttr);
    mLog.clear();
    mManager.removeResource(stranger);
    EXPECT_EQ(rmLog(),
              (std::vector<std::string>{"unknown resource " + pointerText(stranger.get())}));
    EXPECT_TRUE(rmLogged(rmLog().front(), ANDROID_LOG_WARN));
    EXPECT_EQ(driverCalls(VpuOp::GetAttr), commitsBefore);
    EXPECT_EQ(mManager.getResourceEntryCount(), 1u);

    // A list without entries takes the same path and gives the same warning as a list without a
    // match.
    ZQ7ResourceManager empty;
    mLog.clear();
    empty.removeResource(stranger);
    EXPECT_EQ(rmLog(),
              (std::vector<std::string>{"unknown resource " + pointerText(stranger.get())}));
}

TEST_F(ResourceListTest, removingAnExpiredPointerCleansTheListWithoutCommit) {
    auto live = addFake(1);
    auto gone = addFake(2);
    std::weak_ptr<ZQ7Resource> expired = gone;
    gone.reset();
    const uint32_t commitsBefore = driverCalls(VpuOp::GetAttr);
    mLog.clear();
    // An expired pointer yields no address to compare, so no particular entry can be looked up.
    // The cleaning still removes the dead one, and live stays.
    mManager.removeResource(expired);
    EXPECT_EQ(rmLog(), (std::vector<std::string>{"can't remove expired resource",
                                                 "cleaned 1 expired resources"}));
    EXPECT_TRUE(rmLogged("can't remove expired resource", ANDROID_LOG_WARN));
    EXPECT_TRUE(rmLogged("cleaned 1 expired resources", ANDROID_LOG_WARN));
    EXPECT_EQ(mManager.getResourceEntryCount(), 1u);
    EXPECT_EQ(driverCalls(VpuOp::GetAttr), commitsBefore);
}

TEST_F(ResourceListTest, expiredEntriesStayUntilTheNextCleaningAndNoWalkReachesThem) {
    auto live = addFake(1, 1000);
    auto gone1 = addFake(2, 2000);
    auto gone2 = addFake(3, 4000);
    gone1.reset();
    gone2.reset();
    EXPECT_EQ(mManager.getResourceEntryCount(), 3u) << "nothing has cleaned yet";
    // 1000 is the load of the live resource alone; with the dead entries it would be 7000.
    EXPECT_EQ(totalPpsUnlocked(mManager), 1000u) << "walks skip the dead entries";
    EXPECT_EQ(mManager.getResourceEntryCount(), 3u) << "walks remove nothing";

    mLog.clear();
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_EQ(rmLog().front(), "cleaned 2 expired resources");
    EXPECT_EQ(mManager.getResourceEntryCount(), 1u);

    mLog.clear();
    EXPECT_TRUE(mManager.commitResources());
    EXPECT_TRUE(rmLines("cleaned").empty()) << "nothing left to clean: no message";
}

TEST_F(ResourceListTest, publicCommitAndAdmissionCleanEveryExpiredEntryBeforeTheyReport) {
    // Which of five entries are gone before the call; the live ones over-fill the pixel rate, so
    // the admission check also logs its reason, which must come after the cleaning's line.
    struct Case {
        const char* name;
        // The index is both the order of addition and the resource id. The patterns put dead
        // entries at the front, at the back and next to each other, where an erase during
        // iteration can skip or lose a neighbour.
        bool gone[5];
    };
    const Case cases[] = {
            {"first", {true, false, false, false, false}},
            {"between live ones", {false, true, false, true, false}},
            {"last", {false, false, false, false, true}},
            {"all but one", {true, true, false, true, true}},
    };
    for (bool admission : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = std::string(admission ? "admission, " : "commit, ") + c.name;
            // A new manager for each case, so that the entry counts start at zero.
            ZQ7ResourceManager manager;
            std::vector<std::shared_ptr<FakeResource>> all;
            for (int i = 0; i < 5; i++) {
                all.push_back(std::make_shared<FakeResource>(i));
                all.back()->setPixelRate(1061683200);
                ASSERT_TRUE(manager.addResource(all.back())) << name;
            }
            // Released only now, so that no addition has cleaned them yet.
            std::vector<std::shared_ptr<FakeResource>> live;
            size_t goneCount = 0;
            for (int i = 0; i < 5; i++) {
                if (c.gone[i]) {
                    ++goneCount;
                } else {
                    live.push_back(all[i]);
                }
            }
            // Until here this vector also owned the resources meant to be gone. Clearing it
            // expires them together, while live keeps the others.
            all.clear();
            // The additions have already committed and asked these resources for their load;
            // without the reset the count of one below would not hold.
            for (auto& r : live) r->resetCalls();
            mLog.clear();

            if (admission) {
                // A single resource with 1061683200 is admitted, more than one are refused with
                // 12. The case "all but one" therefore passes, and the others, with three or four
                // live entries, fail.
                EXPECT_EQ(manager.validateAvailableResources(), live.size() > 1 ? 12 : 0) << name;
            } else {
                EXPECT_TRUE(manager.commitResources()) << name;
            }
            const std::vector<std::string> lines = rmLog();
            ASSERT_FALSE(lines.empty()) << name;
            EXPECT_EQ(lines[0], "cleaned " + std::to_string(goneCount) + " expired resources")
                    << name << ": before anything the call reports";
            // One line for the whole call: the dead entries are removed in a single pass, not
            // reported one by one.
            EXPECT_EQ(rmLines("cleaned").size(), 1u) << name;
            EXPECT_EQ(manager.getResourceEntryCount(), live.size()) << name;
            for (auto& r : live) {
                const FakeResource::Call asked =
                        admission ? FakeResource::Call::GetPixelRate : FakeResource::Call::GetPps;
                EXPECT_EQ(r->calls(asked), 1u) << name << ": every live entry once";
            }
        }
    }
}

TEST_F(ResourceListTest, lockedAdmissionCheckSkipsExpiredEntriesWithoutCleaning) {
    auto live = addFake(1);
    live->setPixelRate(1000);
    auto gone = addFake(2);
    // If the expired entry counted, the recorded pixel rate would be 1061684200 and not 1000.
    gone->setPixelRate(1061683200);
    gone.reset();
    mLog.clear();
    EXPECT_EQ(
            [this]() NO_THREAD_SAFETY_ANALYSIS {
                return mManager.validateAvailableResourcesLocked();
            }(),
            0);
    EXPECT_TRUE(rmLog().empty());
    EXPECT_EQ(mManager.getResourceEntryCount(), 2u) << "the caller's cleaning, not the check's";
    EXPECT_EQ(mManager.getLastAdmission().pixelRate, 1000u);
}

TEST_F(ResourceListTest, addingCleansExpiredEntriesFirst) {
    auto gone = addFake(1);
    gone.reset();
    mLog.clear();
    auto next = std::make_shared<FakeResource>(2);
    EXPECT_TRUE(mManager.addResource(next));
    ASSERT_GE(rmLog().size(), 2u);
    EXPECT_EQ(rmLog()[0], "cleaned 1 expired resources");
    // The size is 1 because the dead entry left before the new one was counted; adding first would
    // log size 2.
    EXPECT_EQ(rmLog()[1], "add resource " + pointerText(next.get()) + ". size 1");
}

}  // namespace
}  // namespace zq7test
