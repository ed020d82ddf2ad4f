#pragma once

// The recorder behind the SDK calls and perfetto_host/recorder.h. One per process, never
// destroyed, so that threads still writing at exit find it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mutex.h"
#include "perfetto/tracing/internal/track_event_data_source.h"
#include "perfetto/tracing/tracing.h"
#include "perfetto_host/recorder.h"
#include "session_observers.h"

namespace perfetto_host {

// Where a streamed recording's packets go: one descriptor for every sequence. A chunk is
// written whole under the lock, so chunks of different sequences never interleave; a chunk holds
// whole packets only. A failed write is remembered and later ones are skipped.
class TraceOutput {
  public:
    explicit TraceOutput(int fd) : mFd(fd) {}
    void Write(const char* data, size_t size) PH_EXCLUDES(mLock);
    bool Failed() PH_EXCLUDES(mLock);

  private:
    Mutex mLock;
    const int mFd;
    bool mFailed PH_GUARDED_BY(mLock) = false;
};

// Encoded packets kept in chunks: appending never moves what is already written, so a long
// recording grows without copying itself (and without a writer stalling on a large copy). With
// an output, a chunk that is full goes to it and its memory is reused: a sequence then holds
// one chunk, however long the recording.
class PacketBuffer {
  public:
    void SetOutput(std::shared_ptr<TraceOutput> output) { mOutput = std::move(output); }

    // Room for `size` more bytes at the end, to be filled by the caller.
    char* Extend(size_t size) {
        if (mOutput != nullptr && !mChunks.empty() &&
            mChunks.back().capacity - mChunks.back().used < size) {
            WriteOut();
            if (mChunks.back().capacity < size) mChunks.clear();
        }
        if (mChunks.empty() || mChunks.back().capacity - mChunks.back().used < size) {
            const size_t capacity = size > kChunkSize ? size : kChunkSize;
            mChunks.push_back({std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
        }
        Chunk& chunk = mChunks.back();
        char* out = chunk.data.get() + chunk.used;
        chunk.used += size;
        return out;
    }
    void Append(const std::string& bytes) {
        if (!bytes.empty()) std::memcpy(Extend(bytes.size()), bytes.data(), bytes.size());
    }
    // Writes what is left to the output and frees the chunks.
    void Finish() {
        if (mOutput != nullptr && !mChunks.empty()) WriteOut();
        mChunks.clear();
    }
    // Appends everything to `out` and frees the chunks as they are copied.
    void MoveTo(std::string* out) {
        for (Chunk& chunk : mChunks) {
            out->append(chunk.data.get(), chunk.used);
            chunk.data.reset();
        }
        mChunks.clear();
    }

  private:
    static constexpr size_t kChunkSize = 64 * 1024;
    struct Chunk {
        std::unique_ptr<char[]> data;
        size_t used;
        size_t capacity;
    };
    // With an output there is at most one chunk: out it goes, and it is empty again.
    void WriteOut() {
        mOutput->Write(mChunks.back().data.get(), mChunks.back().used);
        mChunks.back().used = 0;
    }
    std::vector<Chunk> mChunks;
    std::shared_ptr<TraceOutput> mOutput;
};

// The packets of one writing thread in one recording.
struct Sequence {
    Mutex lock;
    PacketBuffer bytes PH_GUARDED_BY(lock);   // encoded Trace.packet fields
    bool closed PH_GUARDED_BY(lock) = false;  // the recording stopped: append nothing more
};

class Recorder {
  public:
    static Recorder& Instance();

    void OnInitialize(const perfetto::TracingInitArgs& args) PH_EXCLUDES(mLock);
    bool IsInitialized() const { return mInitialized.load(std::memory_order_acquire); }
    bool Register(const perfetto::internal::TrackEventCategoryRegistry* registry)
            PH_EXCLUDES(mLock);
    void Write(const perfetto::internal::TrackEventCategoryRegistry* registry, size_t categoryIndex,
               const perfetto::internal::TrackEventRecord& record) PH_EXCLUDES(mLock);
    // The descriptor of track `uuid`, on the calling thread's sequence of the running recording.
    void WriteDescriptor(const perfetto::internal::TrackEventCategoryRegistry* registry,
                         uint64_t uuid, const perfetto::protos::gen::TrackDescriptor& desc)
            PH_EXCLUDES(mLock);
    uint64_t ProcessUuid() const { return mProcessUuid; }

    // `started`: the data source instances the recording took, for their observers.
    bool Start(const RecordingConfig& config, std::vector<SessionInstance>* started)
            PH_EXCLUDES(mLock);
    bool IsRecording() PH_EXCLUDES(mLock);
    // Lets the observers hold the stop, then stops. False if no recording ran (or another
    // thread is stopping it); `trace` then is empty.
    bool Stop(std::string* trace) PH_EXCLUDES(mLock);
    InitRecord GetInitRecord() PH_EXCLUDES(mLock);
    bool LastOutputFailed() PH_EXCLUDES(mLock);
    bool LastStopTimedOut() PH_EXCLUDES(mLock);
    uint64_t WrittenEventCount() const { return mWrittenEvents.load(std::memory_order_acquire); }
    bool WaitForEvents(uint64_t count, std::chrono::milliseconds timeout);

  private:
    struct ThreadWriter;

    // The SDK's limit of instances per data source (kMaxDataSourceInstances).
    static constexpr uint32_t kMaxDataSourceInstances = 8;
    // One registered track-event data source (a category registry) and its instances.
    struct DataSource {
        const perfetto::internal::TrackEventCategoryRegistry* registry = nullptr;
        // Taken by a recording until its stop lets go of it, which an observer may put off past
        // the end of the recording; with the categories that recording enables.
        struct Instance {
            bool taken = false;
            std::vector<std::string> categories;
        };
        Instance instances[kMaxDataSourceInstances];
        int current = -1;  // the running recording's instance; -1: none
    };

    Recorder();
    bool OpenSequenceLocked(ThreadWriter* writer, uint64_t generation) PH_REQUIRES(mLock);
    // The running recording takes an instance of `source`; false, with the SDK's message, when
    // all are taken.
    bool TakeInstanceLocked(DataSource* source) PH_REQUIRES(mLock);
    // An instance's stop is over (any thread).
    void Release(const SessionInstance& instance) PH_EXCLUDES(mLock);
    DataSource* FindLocked(const perfetto::internal::TrackEventCategoryRegistry* registry)
            PH_REQUIRES(mLock);
    // Sets the data source's and its categories' enabled state from the instances taken.
    static void ApplyStateLocked(const DataSource& source);
    static ThreadWriter& CurrentWriter();
    void AppendProcessPacket(std::string* trace, uint64_t startTimeNs) const;

    Mutex mLock;
    std::atomic<bool> mInitialized{false};
    // Odd while a recording runs; bumped at every start and stop, so a thread can tell whether
    // its sequence belongs to the running recording with one load.
    std::atomic<uint64_t> mGeneration{0};
    RecordingConfig mConfig PH_GUARDED_BY(mLock);
    uint64_t mStartTimeNs PH_GUARDED_BY(mLock) = 0;
    uint32_t mNextSequenceId PH_GUARDED_BY(mLock) = 0;
    std::vector<std::shared_ptr<Sequence>> mSequences PH_GUARDED_BY(mLock);
    std::vector<DataSource> mDataSources PH_GUARDED_BY(mLock);
    // Bumped whenever an instance is let go, so that a writer checks its categories again.
    std::atomic<uint64_t> mInstanceEpoch{0};
    uint64_t mInstancesAsked PH_GUARDED_BY(mLock) = 0;  // numbers the SDK's message
    bool mStopping PH_GUARDED_BY(mLock) = false;
    bool mLastStopTimedOut PH_GUARDED_BY(mLock) = false;
    InitRecord mInitRecord PH_GUARDED_BY(mLock);
    // The running recording's output, if it streams; whether the last one that streamed failed.
    std::shared_ptr<TraceOutput> mOutput PH_GUARDED_BY(mLock);
    bool mLastOutputFailed PH_GUARDED_BY(mLock) = false;
    // Events of the running recording, for WaitForEvents(); waiters are woken only if any wait.
    std::atomic<uint64_t> mWrittenEvents{0};
    std::atomic<uint32_t> mWaiters{0};
    std::mutex mWaitLock;
    std::condition_variable mWaitCondition;
    const uint64_t mProcessUuid;
};

}  // namespace perfetto_host
