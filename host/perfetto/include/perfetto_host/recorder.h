#pragma once

// The in-process recorder that stands in for the platform tracing service on this host. It
// takes every track event the process writes while a recording runs and, when the recording
// stops, returns or writes them as a Perfetto protobuf trace that the Perfetto UI and trace
// processor open as they are.
//
//   perfetto_host::RecordingConfig config;
//   config.enabled_categories = {"vpu"};
//   perfetto_host::StartRecording(config);
//   ... run the code under trace ...
//   perfetto_host::StopRecordingToFile("/tmp/vpu.pftrace");   // open it in ui.perfetto.dev
//
// Any host program, without code of its own, by environment variables read when the library is
// loaded:
//
//   PERFETTO_HOST_TRACE_FILE=<path>       start a recording at load, write it to <path> at exit
//                                         (normal exit or return from main; not on _exit or a
//                                         crash)
//   PERFETTO_HOST_TRACE_CATEGORIES=<list> comma-separated category patterns for that recording,
//                                         as in RecordingConfig; default "*"
//
// Layout of the trace: one packet sequence per writing thread and recording, with a nonzero
// trusted_packet_sequence_id; its first packet describes the thread's track (uuid; thread pid,
// tid and name, read when the thread first writes in the recording); each event packet carries
// its CLOCK_BOOTTIME timestamp, and a track event with type, category, name (slice begins and
// instants) and track uuid. Counter tracks are described once per sequence that uses them. A
// sequence of its own describes the process.
//
// Memory: a recording kept in memory grows with it. A recording given an output descriptor
// (RecordingConfig::output_fd) streams instead: the process's packet goes out at the start, each
// sequence's packets go out 64 KiB at a time as its buffer fills (written by the writing thread),
// and the rest at the stop, so the recorder holds about 64 KiB per writing thread.
//
// Threads: every function may be called from any thread. Writers append to their own sequence
// under a lock of that sequence only; stopping takes each sequence's lock once, so an event that
// a writer finished before StopRecording() began is in the trace. Nothing is dropped while a
// recording runs and memory lasts: the recorder has no size limit.
//
// Data source instances, as with the SDK: each recording takes one instance of each registered
// track-event data source (one per category namespace), out of at most 8 per data source. A
// session observer may hold the stop (track_event_session_observer.h); the stop then waits for
// it up to RecordingConfig::data_source_stop_timeout_ms, as the service does, and ends the
// recording. An instance whose observer has not let go by then stays taken, and its data source
// enabled (TrackEvent::IsEnabled() true, its categories on), until the observer runs its closure,
// however late. A recording that finds all 8 taken runs without that data source: its events are
// not recorded, and the recorder says "Maximum number of data source instances exhausted" on
// stderr, as the SDK logs it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "perfetto/base/export.h"

namespace perfetto_host {

struct RecordingConfig {
    // Categories to enable: exact names, "*" for all, or a prefix followed by "*". Categories
    // tagged "slow" or "debug" are enabled only by an exact name. An empty list enables none:
    // the track-event data source still counts as active.
    std::vector<std::string> enabled_categories = {"*"};
    // Where to stream the trace while it is recorded, or -1 to keep it in memory until the
    // stop. Stays owned by the caller and open until StopRecording() returns.
    int output_fd = -1;
    // How long a stop waits for the observers that hold it, in ms; 0 is the service's default,
    // 5000 (TraceConfig.data_source_stop_timeout_ms).
    uint32_t data_source_stop_timeout_ms = 0;
};

// Starts a recording. False, and nothing changes, if one already runs.
PERFETTO_EXPORT_COMPONENT bool StartRecording(const RecordingConfig& config);

PERFETTO_EXPORT_COMPONENT bool IsRecording();

// Stops the running recording and returns its trace; empty (no bytes) if none runs. A recording
// that streams writes the rest of its trace to its descriptor and returns nothing.
PERFETTO_EXPORT_COMPONENT std::string StopRecording();

// Stops the running recording and writes its trace to `path`, replacing the file. False if no
// recording runs or the file cannot be written; the recording is stopped either way.
PERFETTO_EXPORT_COMPONENT bool StopRecordingToFile(const std::string& path);

// Whether the last stop ended at its timeout with an instance still held by an observer.
PERFETTO_EXPORT_COMPONENT bool LastStopTimedOut();

// Whether the last recording that streamed failed to write part of its trace to its descriptor
// (what followed the failure was not written).
PERFETTO_EXPORT_COMPONENT bool LastRecordingOutputFailed();

// Events written in the running recording so far (descriptors not counted); 0 when none runs.
PERFETTO_EXPORT_COMPONENT uint64_t WrittenEventCount();

// Waits until the running recording holds at least `count` events, for at most `timeout`.
// True if it does. Lets a test wait for another thread's events without guessing a delay.
PERFETTO_EXPORT_COMPONENT bool WaitForEvents(uint64_t count, std::chrono::milliseconds timeout);

// What the process asked of tracing: calls of perfetto::Tracing::Initialize() and the
// arguments of the first one (the one that counts), and the categories registered so far.
struct InitRecord {
    uint32_t initialize_calls = 0;
    uint32_t backends = 0;
    uint32_t shmem_size_hint_kb = 0;
    uint32_t register_calls = 0;
    std::vector<std::string> registered_categories;
};
PERFETTO_EXPORT_COMPONENT InitRecord GetInitRecord();

}  // namespace perfetto_host
