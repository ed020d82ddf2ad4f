#pragma once

// FrameRate: the frame rate a stream's input timestamps claim, in whole frames per second.
//
// A codec component owns one object per stream and hands it the timestamp (microseconds) of each
// input buffer. The object keeps the latest timestamps of a small window, sorted by value, and
// estimates ceil((window - 1) * 1000000 / (newest - oldest)) over them in single precision,
// held within 15..960.
//
//   FrameRate rate;
//   rate.setWindowSz(8);
//   int32_t fps = rate.get(inputTimestampUs);  // -1 on the first call, 0 until the window fills
//
// Threads: any thread may call any operation; each takes the object's own mutex mLock for its
// whole body (get() including its debug log line) and none calls another, so calls from several
// threads are serialised. The caller must not destroy the object while another thread is still
// inside one of its operations.
// Ownership: the object holds its timestamps in place; it holds no pointer to anything of the
// caller.
// Failure: nothing fails; no operation allocates.
// Logging: get() writes "Input ts: %llu, ret: ..." at debug priority under the tag "FrameRate"
// when gMinLogSev is 4 or more.

#include <cstdint>

#include <utils/Mutex.h>

#include "ZQ7Export.h"

class ZQ7_EXPORT FrameRate {
  public:
    // Window 4, no timestamps, no estimate yet (0).
    FrameRate();
    // Takes mLock while it drops the timestamps.
    ~FrameRate();
    FrameRate(const FrameRate&) = delete;
    FrameRate& operator=(const FrameRate&) = delete;

    // Under mLock: the window becomes `size` clamped to 4..16. Timestamps and the last estimate
    // are kept; the new window takes effect at the next get().
    void setWindowSz(uint32_t size) EXCLUDES(mLock);

    // Under mLock: drops every timestamp. The window and the last estimate are kept, so get()
    // returns -1 next and then the estimate from before the reset until the window is full.
    void reset() EXCLUDES(mLock);

    // Under mLock: records `timestamp` (calls need not come in timestamp order) and returns -1 if
    // no timestamp was held, else the estimate: fresh once the window is full, otherwise the last
    // one (0 on a new object). When the window is full, the smallest timestamps are dropped
    // before the new one is added, even if the new one is smaller than all of them.
    int32_t get(uint64_t timestamp) EXCLUDES(mLock);

  private:
    static constexpr uint32_t kCapacity = 16;  // the largest window

    // Ascending: mCount of them, at most mWindowSz after get().
    uint64_t mTimestamps[kCapacity] GUARDED_BY(mLock) = {};
    uint32_t mCount GUARDED_BY(mLock) = 0;
    const uint32_t mMinWindowSz = 4;
    const uint32_t mMaxWindowSz = kCapacity;
    uint32_t mWindowSz GUARDED_BY(mLock) = 4;   // always within mMinWindowSz..mMaxWindowSz
    uint32_t mFrameRate GUARDED_BY(mLock) = 0;  // 15..960 once an estimate has been made
    android::Mutex mLock;
};
