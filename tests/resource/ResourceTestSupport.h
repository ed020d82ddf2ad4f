#pragma once

// Shared by the resource manager tests: a fixture with one manager and fake resources, and a few
// shortcuts for reading what the manager logged and what the simulated driver was asked.

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <android/log.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FakeResource.h"
#include "ZQ7Opp.h"
#include "ZQ7ResourceManager.h"
#include "Zq7TestSupport.h"
#include "zq7_log.h"
#include "zq7_vpu_sim.h"

namespace zq7test {

constexpr char kRmTag[] = "ZQ7_ResourceManager";

// The OPP table's clock rates and per-core capacities.
constexpr uint32_t kPps0 = 125337600, kPps1 = 250675200, kPps2 = 376012800, kPps3 = 501350400;
constexpr uint32_t kClock0 = 150000000, kClock1 = 300000000, kClock2 = 400000000,
                   kClock3 = 600000000;

// The text of a pointer as the manager's "%p" lines show it.
inline std::string pointerText(const void* p) {
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%p", p);
    return buffer;
}

// The manager's ...Locked operations, called by a test that is the manager's only user, without
// the lock (which is private). Only for states that no public operation reaches.
inline void dumpResourcesUnlocked(ZQ7ResourceManager& m, int32_t fd,
                                  bool toLog) NO_THREAD_SAFETY_ANALYSIS {
    m.dumpResourcesLocked(fd, toLog);
}
inline void totalBWUnlocked(ZQ7ResourceManager& m, uint32_t (&bw)[4]) NO_THREAD_SAFETY_ANALYSIS {
    m.getTotalBWLocked(bw[0], bw[1], bw[2], bw[3]);
}
inline bool isIdleUnlocked(ZQ7ResourceManager& m, int32_t id) NO_THREAD_SAFETY_ANALYSIS {
    return m.isIdleLocked(id);
}
inline uint64_t totalPpsUnlocked(ZQ7ResourceManager& m) NO_THREAD_SAFETY_ANALYSIS {
    return m.getTotalPpsLocked();
}
inline int32_t setClockRateUnlocked(ZQ7ResourceManager& m,
                                    uint32_t rate) NO_THREAD_SAFETY_ANALYSIS {
    return m.setClockRateLocked(rate);
}
inline bool useLowOppUnlocked(ZQ7ResourceManager& m) NO_THREAD_SAFETY_ANALYSIS {
    return m.useLowOppLocked();
}

// Two fakes, ids 1 and 2, with the admission loads given (pixel rate and internal memory of each),
// added to `manager`.
inline std::array<std::shared_ptr<FakeResource>, 2> addLoads(ZQ7ResourceManager& manager,
                                                             const uint64_t (&pixelRate)[2],
                                                             const uint32_t (&memory)[2]) {
    std::array<std::shared_ptr<FakeResource>, 2> resources;
    for (size_t i = 0; i < resources.size(); i++) {
        resources[i] = std::make_shared<FakeResource>(static_cast<int32_t>(i + 1));
        resources[i]->setPixelRate(pixelRate[i]);
        resources[i]->setInternalMemory(memory[i]);
        EXPECT_TRUE(manager.addResource(resources[i])) << "resource " << i + 1;
    }
    return resources;
}

class ResourceManagerTest : public Zq7Test {
  protected:
    // A fake with its own id and a pixel load, added to the manager.
    [[nodiscard]] std::shared_ptr<FakeResource> addFake(int32_t id, uint32_t pps = 0) {
        auto resource = std::make_shared<FakeResource>(id);
        resource->setPps(pps);
        EXPECT_TRUE(mManager.addResource(resource));
        return resource;
    }

    std::vector<std::string> rmLog() const { return mLog.texts(kRmTag); }
    // Lines of the manager's tag that start with `prefix`.
    std::vector<std::string> rmLines(const std::string& prefix) const {
        std::vector<std::string> result;
        for (auto& text : rmLog()) {
            if (text.compare(0, prefix.size(), prefix) == 0) result.push_back(text);
        }
        return result;
    }
    bool rmLogged(const std::string& text, int priority = -1) const {
        return mLog.contains(kRmTag, text, priority);
    }

    ZQ7ResourceManager mManager;
};

// Everything written to a descriptor: a pipe that the test reads back after closing the writer.
class PipeCapture {
  public:
    PipeCapture() { android::base::Pipe(&mRead, &mWrite); }
    int writeFd() const { return mWrite.get(); }
    std::string read() {
        mWrite.reset();
        std::string text;
        if (!android::base::ReadFdToString(mRead, &text)) text.clear();
        return text;
    }

  private:
    android::base::unique_fd mRead;
    android::base::unique_fd mWrite;
};

}  // namespace zq7test
