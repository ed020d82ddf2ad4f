#pragma once

// A trace worker that says when its thread has come up.
//
// android::Thread skips every pass when exit is requested before the first one, so whoever
// drives a VCoreThread by hand must not call requestExit() until the thread runs.

#include <atomic>
#include <chrono>
#include <thread>

#include "ZQ7Trace.h"

namespace zq7bench {

class SignallingWorker : public ZQ7Trace::VCoreThread {
  public:
    SignallingWorker() : VCoreThread(1000000000, 1000) {}
    // On the worker's thread, just before its first pass.
    android::status_t readyToRun() override {
        mStarted.store(true, std::memory_order_release);
        return android::OK;
    }
    // Waits until the thread runs, then gives it a millisecond to enter its first pass.
    void waitStarted() {
        while (!mStarted.load(std::memory_order_acquire)) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

  private:
    std::atomic<bool> mStarted{false};
};

}  // namespace zq7bench
