#pragma once

// The firmware-trace half of the stress test: feeder threads, each driving trace objects one
// after another, while a recorder thread starts and stops recordings on the host recorder; and
// the end check over the traces those recordings returned.
//
// Every record carries a unique id, from which the check knows which worker's track its events
// belong on. A batch of records that a feeder handed over and drained (by destroying its trace
// object) entirely inside one recording has all its events in that recording; any other batch
// may have lost events to a recording that stopped (the workers then write nothing, by the rules)
// but never has an event twice or on a wrong track, nor one of its own in a recording with "vpu"
// disabled (on the real SDK, one accepted earlier may land there: see lateFromBefore).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TraceReader.h"
#include "TraceRecording.h"
#include "TraceRecords.h"
#include "ZQ7Trace.h"

namespace stresstrace {

constexpr int kFeederThreads = 3;
constexpr int kRecordsPerBatch = 16;

// --- The few trace fields the check needs -----------------------------------------------------

struct Event {
    uint32_t type = 0;  // 1 begin, 2 end, 3 instant
    std::string name;
    std::vector<std::string> categories;
    std::string threadName;  // of the thread track it is on; empty: none
};

struct DecodedTrace {
    std::vector<Event> events;
    bool malformed = false;
    std::string error;  // why, if malformed
};

// Through the shared reader, which reads the traces of either SDK.
inline DecodedTrace decode(const std::string& bytes) {
    DecodedTrace trace;
    const tracetest::DecodedTrace read = tracetest::decodeTrace(bytes);
    trace.malformed = !read.ok;
    trace.error = read.error;
    for (const tracetest::Event& event : read.events) {
        // The real SDK writes no category on a slice end; that of an end whose begin came
        // before the recording is not known.
        std::vector<std::string> categories;
        if (!event.category.empty()) categories.push_back(event.category);
        trace.events.push_back(
                {static_cast<uint32_t>(event.type), event.name, categories, event.threadName});
    }
    return trace;
}

// --- Records -----------------------------------------------------------------------------------

// The low two bits of a record id say where it goes: 0 PreProc, 1 VCoreIdc1, 2 VCoreIdc2, 3 a
// first record with a coreIdc no worker takes (dropped, never written).
inline int64_t recordId(int feeder, uint64_t sequence, int kind) {
    return (static_cast<int64_t>(feeder + 1) << 40) | static_cast<int64_t>(sequence << 2) | kind;
}

inline const char* trackOf(int kind) {
    switch (kind) {
        case 0:
            return "PreProc";
        case 1:
            return "VCoreIdc1";
        case 2:
            return "VCoreIdc2";
        default:
            return "";
    }
}

// A record whose events are a slice "frame(<id>)", its end and the two host-command instants;
// besides them an entry with tick 0 and one with an unknown name, which write nothing.
inline std::unique_ptr<TraceData> makeRecord(int32_t coreIdc, int64_t id, uint32_t tick) {
    return tracetest::makeRecord(coreIdc, id % 3 == 0 ? 0u : 600000000u, id,
                                 {{"hostCmdEndTick", tick + 40},
                                  {"frameEndTick", tick + 30},
                                  {"zeroStartTick", 0},
                                  {"frameStartTick", tick + 10},
                                  {"bogus", tick + 20},
                                  {"hostCmdStartTick", tick}});
}

// The names of the events a written record shows.
inline std::vector<std::string> namedEvents(int64_t id) {
    const std::string suffix = "(" + std::to_string(id) + ")";
    return {"frame" + suffix, "hostCmdS" + suffix, "hostCmdE" + suffix};
}

inline void warmUp() {
    // Tracing is connected once per process; do it before the test takes its baseline.
    ZQ7Trace trace;
    (void)trace.IsTraceEnabled();
}

class TraceStress {
  public:
    // Hands records to one trace object after another until the deadline, and in any case until
    // the first recording has seen its batches.
    void feeder(int feeder, std::chrono::steady_clock::time_point deadline,
                std::atomic<uint64_t>& operations) {
        uint64_t sequence = 0;
        while (std::chrono::steady_clock::now() < deadline || !mFirstRecordingDone.load()) {
            Batch batch;
            batch.generation = mGeneration.load();
            {
                ZQ7Trace trace;
                for (int r = 0; r < kRecordsPerBatch; r++, sequence++) {
                    const int firstKind =
                            sequence % 5 == 4 ? 3 : 1 + static_cast<int>(sequence % 2);
                    const int64_t firstId = recordId(feeder, sequence, firstKind);
                    const int64_t secondId = recordId(feeder, sequence, 0);
                    const uint32_t tick = 1000 + static_cast<uint32_t>(sequence) * 100;
                    trace.TraceEvent(makeRecord(firstKind, firstId, tick),
                                     makeRecord(0, secondId, tick));
                    batch.ids.push_back(firstId);
                    batch.ids.push_back(secondId);
                    operations.fetch_add(1, std::memory_order_relaxed);
                }
            }  // drained and joined here
            // Each feeder holds at most one trace object at a time, and a destroyed one has no
            // worker left: a destructor that does not join its workers leaves them behind.
            const size_t live = ZQ7Trace::VCoreThread::liveWorkers();
            if (live > 3u * kFeederThreads) {
                if (!mTooManyWorkers.exchange(true)) {
                    ADD_FAILURE() << live << " trace workers alive with " << kFeederThreads
                                  << " trace objects at most";
                }
                // Let them go before feeding on, so that the run stays bounded.
                while (ZQ7Trace::VCoreThread::liveWorkers() > 3u * kFeederThreads) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            batch.drainedInside =
                    batch.generation % 2 == 1 && mGeneration.load() == batch.generation;
            mFed.fetch_add(kRecordsPerBatch);
            {
                std::lock_guard<std::mutex> guard(mLock);
                mBatches.push_back(std::move(batch));
            }
            mBatchFed.notify_all();
        }
    }

    // Starts and stops recordings while the feeders run; every fourth leaves "vpu" disabled. The
    // first one, with "vpu", lasts however long the feeders take to hand over 8 batches, so at
    // least 5 of them (a feeder has one batch under way when it starts) are accepted and drained
    // entirely inside it, however late the threads get going.
    void recorder(std::chrono::steady_clock::time_point deadline,
                  std::atomic<uint64_t>& operations) {
        for (int n = 0; n == 0 || std::chrono::steady_clock::now() < deadline; n++) {
            const bool vpuEnabled = n % 4 != 3;
            if (!tracetest::startRecording(vpuEnabled ? std::vector<std::string>{"vpu"}
                                                      : std::vector<std::string>{})) {
                ADD_FAILURE() << "a recording was already running";
                return;
            }
            const uint64_t generation = mGeneration.fetch_add(1) + 1;  // odd: recording
            // Let the feeders get some records in.
            const uint64_t fed = mFed.load();
            {
                const auto enough = [&] { return mFed.load() >= fed + 8 * kRecordsPerBatch; };
                std::unique_lock<std::mutex> lock(mLock);
                if (n == 0) {
                    mBatchFed.wait(lock, enough);
                } else {
                    mBatchFed.wait_until(lock, deadline, enough);
                }
            }
            mGeneration.fetch_add(1);  // even: stopping, before the recorder stops
            std::string bytes = tracetest::stopRecording();
            operations.fetch_add(2, std::memory_order_relaxed);
            std::lock_guard<std::mutex> guard(mLock);
            mRecordings[generation] = {vpuEnabled, std::move(bytes)};
            mFirstRecordingDone = true;
        }
    }

    std::string summary() {
        std::lock_guard<std::mutex> guard(mLock);
        size_t records = 0, sure = 0;
        for (const Batch& batch : mBatches) {
            records += batch.ids.size();
            if (batch.drainedInside) sure += batch.ids.size();
        }
        return std::to_string(mRecordings.size()) + " recordings, " + std::to_string(records) +
               " records handed to " + std::to_string(mBatches.size()) + " trace objects (" +
               std::to_string(sure) + " accepted and drained within one recording), " +
               std::to_string(mEventsWritten) + " events written";
    }

    void check() {
        std::lock_guard<std::mutex> guard(mLock);
        std::map<int64_t, uint64_t> handedOver;  // record id -> generation its batch began in
        for (const Batch& batch : mBatches) {
            for (int64_t id : batch.ids) handedOver[id] = batch.generation;
        }

        // Events by recording: name -> track thread name; every name at most once overall.
        std::map<uint64_t, std::map<std::string, std::string>> named;
        std::set<std::string> seen;
        for (const auto& [generation, recording] : mRecordings) {
            const DecodedTrace trace = decode(recording.bytes);
            EXPECT_FALSE(trace.malformed) << "recording " << generation << ": " << trace.error;
            for (const Event& event : trace.events) {
                if (!recording.vpuEnabled) {
                    if (!tracetest::recordsThroughTheRealSdk() ||
                        !lateFromBefore(event, generation, handedOver)) {
                        ADD_FAILURE()
                                << "event \"" << event.name << "\" in a recording without vpu";
                    }
                    continue;
                }
                mEventsWritten++;
                ASSERT_FALSE(event.threadName.empty()) << "event without a thread track";
                if (!tracetest::recordsThroughTheRealSdk() || event.type != 2 ||
                    !event.categories.empty()) {
                    EXPECT_EQ(event.categories, std::vector<std::string>{"vpu"}) << event.name;
                }
                if (event.type == 2) {
                    EXPECT_TRUE(event.name.empty());
                    continue;
                }
                EXPECT_TRUE(seen.insert(event.name).second) << "written twice: " << event.name;
                const size_t open = event.name.find('(');
                ASSERT_NE(open, std::string::npos) << event.name;
                const int64_t id = std::stoll(event.name.substr(open + 1));
                EXPECT_EQ(handedOver.count(id), 1u) << "never handed over: " << event.name;
                EXPECT_NE(id & 3, 3) << "a record no worker takes was written: " << event.name;
                EXPECT_EQ(event.threadName, trackOf(static_cast<int>(id & 3))) << event.name;
                const std::string prefix = event.name.substr(0, open);
                EXPECT_EQ(event.type, prefix == "frame" ? 1u : 3u) << event.name;
                named[generation][event.name] = event.threadName;
            }
        }

        // Accepted and drained inside one recording with "vpu": nothing of it may be missing.
        size_t required = 0;
        for (const Batch& batch : mBatches) {
            if (!batch.drainedInside) continue;
            const auto recording = mRecordings.find(batch.generation);
            ASSERT_NE(recording, mRecordings.end());
            if (!recording->second.vpuEnabled) continue;
            for (int64_t id : batch.ids) {
                if ((id & 3) == 3) continue;
                for (const std::string& name : namedEvents(id)) {
                    required++;
                    EXPECT_EQ(named[batch.generation].count(name), 1u)
                            << "accepted while recording and lost: " << name;
                }
            }
        }
        EXPECT_GT(required, 0u) << "no batch ran entirely inside a recording";
    }

  private:
    // The real SDK tests a category's state before it writes, and an event whose test passed
    // during one recording may land in the next, if that one starts before the write: a race
    // its sources accept as rare. Such an event comes from a batch that began before the
    // recording it lands in (or is an end, which names nothing); the library writes nothing of
    // a batch handed over while "vpu" is off.
    static bool lateFromBefore(const Event& event, uint64_t generation,
                               const std::map<int64_t, uint64_t>& handedOver) {
        if (event.type == 2) return true;
        const size_t open = event.name.find('(');
        if (open == std::string::npos) return false;
        const auto batch = handedOver.find(std::stoll(event.name.substr(open + 1)));
        return batch != handedOver.end() && batch->second < generation;
    }

    struct Batch {
        uint64_t generation = 0;
        bool drainedInside = false;
        std::vector<int64_t> ids;
    };
    struct Recording {
        bool vpuEnabled = false;
        std::string bytes;
    };

    // Odd while a recording runs: raised after it starts and again before it stops, so a batch
    // that sees the same odd value before and after ran entirely inside one recording.
    std::atomic<uint64_t> mGeneration{0};
    std::atomic<uint64_t> mFed{0};
    std::atomic<bool> mFirstRecordingDone{false};
    std::atomic<bool> mTooManyWorkers{false};
    std::mutex mLock;
    std::condition_variable mBatchFed;          // notified after each batch, once it is in mBatches
    std::vector<Batch> mBatches;                // guarded by mLock
    std::map<uint64_t, Recording> mRecordings;  // guarded by mLock
    size_t mEventsWritten = 0;                  // guarded by mLock
};

}  // namespace stresstrace
