#pragma once

// Holding a recording's stop until the workers have written what was handed to them before it.
//
// Every worker is in a process-wide list from its construction to its destruction. When a
// track-event session stops, the stop watch (installed once per process) takes the SDK's
// asynchronous stop, asks each listed worker to drain, and lets the stop go on once all of them
// have answered. Lock order: the list's lock, then a worker's android::Thread lock (isRunning())
// or its mMutex, never the two together.

#include <atomic>
#include <functional>

#include "ZQ7Trace.h"

// One stop's wait for its workers. Shared by the stop watch and the workers it asked.
class ZQ7TraceDrain {
  public:
    // `done` runs once, on the thread of the last arrive().
    explicit ZQ7TraceDrain(std::function<void()> done) : mDone(std::move(done)) {}
    ZQ7TraceDrain(const ZQ7TraceDrain&) = delete;
    ZQ7TraceDrain& operator=(const ZQ7TraceDrain&) = delete;

    // One more party to wait for; before the matching arrive(). Any thread.
    void expect() { mPending.fetch_add(1, std::memory_order_relaxed); }
    // A party is done; the last one runs `done`. Any thread.
    void arrive() {
        if (mPending.fetch_sub(1, std::memory_order_acq_rel) == 1 && mDone) mDone();
    }

  private:
    std::atomic<int> mPending{1};  // the stop watch itself until it has asked every worker
    const std::function<void()> mDone;
};

// The list of workers. Any thread; a worker adds itself last in its constructor and removes
// itself first in its destructor.
void addTraceWorker(ZQ7Trace::VCoreThread* worker);
void removeTraceWorker(ZQ7Trace::VCoreThread* worker);

// Asks every listed worker to drain and runs `done` once all have: at once if there is none.
// Any thread.
void drainTraceWorkers(std::function<void()> done);

// Registers the stop watch with the track-event data source; once per process, after the "vpu"
// category is registered.
void installTraceStopWatch();
