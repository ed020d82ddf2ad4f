#pragma once

// FakeResource: the one configurable ZQ7Resource of the tests and benchmarks.
//
// It answers what it was told to answer and counts every call it gets, so a test can check both
// what the manager computed and what it asked for:
//
//   auto r = std::make_shared<zq7test::FakeResource>(/*id=*/7);
//   r->setPps(125337600);
//   r->setReadBW(100, 200);
//   manager.addResource(r);
//   EXPECT_EQ(r->calls(zq7test::FakeResource::Call::CanUseLowOpp), 0u);
//
// Threads: every setter, answer and count is atomic, so one fake may be used by many threads at
// once (the manager calls it with its resource lock held). The dump text and the onVpuReset
// callback sit behind a small mutex; the callback itself runs outside it, so it may call
// ZQ7ResourceManager::putVpuInitializer().

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include "ZQ7Resource.h"

namespace zq7test {

class FakeResource : public ZQ7Resource {
  public:
    // One counter per operation of ZQ7Resource, in slot order.
    enum class Call : uint32_t {
        GetPps,
        GetReadBW,
        GetWriteBW,
        CanUseLowOpp,
        GetId,
        GetInternalMemory,
        OnVpuReset,
        GetPixelRate,
        Dump,
        Count
    };

    explicit FakeResource(int32_t id = 0) : mId(id) {}

    // --- What it answers (all 0 / false / "" until set) ---------------------------------------
    void setId(int32_t id) { mId = id; }
    void setPps(uint32_t pps) { mPps = pps; }
    void setReadBW(uint32_t avg, uint32_t peak) {
        mReadAvg = avg;
        mReadPeak = peak;
    }
    void setWriteBW(uint32_t avg, uint32_t peak) {
        mWriteAvg = avg;
        mWritePeak = peak;
    }
    // With false, getWriteBW leaves its outputs as the manager passed them in.
    void setWritesWriteBW(bool writes) { mWritesWriteBW = writes; }
    void setCanUseLowOpp(bool can) { mCanUseLowOpp = can; }
    void setInternalMemory(uint32_t memory) { mInternalMemory = memory; }
    void setPixelRate(uint64_t rate) { mPixelRate = rate; }
    void setDumpText(std::string text) {
        std::lock_guard<std::mutex> guard(mLock);
        mDumpText = std::move(text);
    }
    // Runs inside every onVpuReset(), on the manager's calling thread.
    void setOnVpuReset(std::function<void()> callback) {
        std::lock_guard<std::mutex> guard(mLock);
        mOnVpuReset = std::move(callback);
    }

    // --- What it was asked --------------------------------------------------------------------
    uint32_t calls(Call call) const { return mCalls[index(call)].load(); }
    uint32_t totalCalls() const {
        uint32_t total = 0;
        for (auto& count : mCalls) total += count.load();
        return total;
    }
    void resetCalls() {
        for (auto& count : mCalls) count = 0;
    }
    // Called, when set, with the id and the operation of every call any fake gets, before it
    // answers (CallRecorder notes the order and the locks held through it).
    using Observer = void (*)(int32_t id, Call call);
    static void setObserver(Observer observer) { sObserver = observer; }

    // The values getWriteBW found in its out-parameters on its last call.
    uint32_t lastWriteBWInAvg() const { return mWriteInAvg; }
    uint32_t lastWriteBWInPeak() const { return mWriteInPeak; }

    // --- ZQ7Resource --------------------------------------------------------------------------
    uint32_t getPps() override {
        count(Call::GetPps);
        return mPps;
    }
    void getReadBW(uint32_t& avg, uint32_t& peak) override {
        count(Call::GetReadBW);
        avg = mReadAvg;
        peak = mReadPeak;
    }
    void getWriteBW(uint32_t& avg, uint32_t& peak) override {
        count(Call::GetWriteBW);
        mWriteInAvg = avg;
        mWriteInPeak = peak;
        if (!mWritesWriteBW) return;
        avg = mWriteAvg;
        peak = mWritePeak;
    }
    bool canUseLowOpp() override {
        count(Call::CanUseLowOpp);
        return mCanUseLowOpp;
    }
    int32_t getId() override {
        count(Call::GetId);
        return mId;
    }
    uint32_t getInternalMemory() override {
        count(Call::GetInternalMemory);
        return mInternalMemory;
    }
    void onVpuReset() override {
        count(Call::OnVpuReset);
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> guard(mLock);
            callback = mOnVpuReset;
        }
        if (callback) callback();
    }
    uint64_t getPixelRate() override {
        count(Call::GetPixelRate);
        return mPixelRate;
    }
    std::ostream& dump(std::ostream& os) override {
        count(Call::Dump);
        std::lock_guard<std::mutex> guard(mLock);
        return os << mDumpText;
    }

  private:
    static constexpr size_t index(Call call) { return static_cast<size_t>(call); }
    void count(Call call) {
        mCalls[index(call)]++;
        if (Observer observer = sObserver.load()) observer(mId, call);
    }

    static inline std::atomic<Observer> sObserver{nullptr};

    std::atomic<int32_t> mId;
    std::atomic<uint32_t> mPps{0};
    std::atomic<uint32_t> mReadAvg{0};
    std::atomic<uint32_t> mReadPeak{0};
    std::atomic<uint32_t> mWriteAvg{0};
    std::atomic<uint32_t> mWritePeak{0};
    std::atomic<bool> mWritesWriteBW{true};
    std::atomic<bool> mCanUseLowOpp{false};
    std::atomic<uint32_t> mInternalMemory{0};
    std::atomic<uint64_t> mPixelRate{0};
    std::atomic<uint32_t> mWriteInAvg{0};
    std::atomic<uint32_t> mWriteInPeak{0};
    std::atomic<uint32_t> mCalls[static_cast<size_t>(Call::Count)] = {};

    std::mutex mLock;  // the two fields below
    std::string mDumpText;
    std::function<void()> mOnVpuReset;
};

}  // namespace zq7test
