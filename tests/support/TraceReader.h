#pragma once

// Reads a trace back with protobuf (against the schema subset in host/perfetto/protos), from
// either SDK the build uses, and checks what every reader relies on:
//  - every packet has a nonzero trusted_packet_sequence_id;
//  - each sequence describes at most one thread track, and its slices and instants are on it;
//    no two sequences share one, except that on the real SDK, whose thread track is named by the
//    tid, a later thread given an ended thread's tid takes its track (events name their thread
//    by their sequence, so both keep their own);
//  - every event's track was described before it, and every event carries a boot-clock
//    timestamp and exactly one category (by name or by interned id);
//  - a slice or instant is on its sequence's thread track or on a process track described
//    before it (another process's, as zq7sim logcat gives each HAL process of a log).
// A host-layer trace must also hold nothing the schema does not know, open each sequence with a
// track descriptor flagged as clearing its incremental state, and intern nothing. A real-SDK
// trace also holds the service's own packets (clocks, config, statistics); they are skipped.
// A trace that breaks any of these gives ok == false and says why in `error`.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tracetest {

enum EventType { kSliceBegin = 1, kSliceEnd = 2, kInstant = 3, kCounter = 4 };

struct Event {
    uint32_t sequenceId = 0;
    uint64_t trackUuid = 0;
    int type = 0;
    bool hasName = false;
    std::string name;
    std::string category;
    uint64_t timestamp = 0;
    bool isDouble = false;
    int64_t counterValue = 0;
    double doubleCounterValue = 0;
    // From the thread track the event is on (empty for counter tracks).
    std::string threadName;
    int64_t tid = 0;
};

struct ThreadTrack {
    uint64_t uuid = 0;
    uint32_t sequenceId = 0;
    int32_t pid = 0;
    int64_t tid = 0;
    std::string name;
};

struct CounterTrackInfo {
    uint64_t uuid = 0;
    uint64_t parentUuid = 0;  // 0: none given
    std::string name;
    std::string unitName;
};

struct ProcessTrack {
    uint64_t uuid = 0;
    int32_t pid = 0;
    std::string name;
};

struct DecodedTrace {
    bool ok = false;
    std::string error;
    // The recording process: the first process track described.
    int32_t pid = 0;
    std::string processName;
    uint64_t processUuid = 0;
    std::map<uint64_t, ProcessTrack> processes;  // all of them, by uuid
    std::vector<Event> events;                   // in file order, which keeps each sequence's order
    std::vector<ThreadTrack> threads;
    std::map<uint64_t, CounterTrackInfo> counters;
    std::set<uint32_t> sequenceIds;

    // Events on the thread tracks named `threadName`, in order.
    std::vector<Event> eventsOn(const std::string& threadName) const;
    // Thread tracks named `threadName`.
    std::vector<ThreadTrack> threadsNamed(const std::string& threadName) const;
};

DecodedTrace decodeTrace(const std::string& bytes);

// Reads a whole file; empty if it cannot be read.
std::string readFile(const std::string& path);

}  // namespace tracetest
