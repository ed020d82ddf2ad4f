#pragma once

// Field numbers and enum values of the public Perfetto trace schema (package perfetto.protos)
// that the recorder writes.

#include <cstdint>

namespace perfetto_host {
namespace fields {

// Trace
constexpr uint32_t kTracePacket = 1;

// TracePacket
constexpr uint32_t kPacketTimestamp = 8;
constexpr uint32_t kPacketTrustedPacketSequenceId = 10;
constexpr uint32_t kPacketTrackEvent = 11;
constexpr uint32_t kPacketSequenceFlags = 13;
constexpr uint32_t kPacketTrackDescriptor = 60;
constexpr uint32_t kPacketFirstPacketOnSequence = 87;
constexpr uint32_t kSeqIncrementalStateCleared = 1;

// TrackEvent
constexpr uint32_t kEventType = 9;
constexpr uint32_t kEventTrackUuid = 11;
constexpr uint32_t kEventCategories = 22;
constexpr uint32_t kEventName = 23;
constexpr uint32_t kEventCounterValue = 30;
constexpr uint32_t kEventDoubleCounterValue = 44;

// TrackDescriptor
constexpr uint32_t kTrackUuid = 1;
constexpr uint32_t kTrackName = 2;
constexpr uint32_t kTrackProcess = 3;
constexpr uint32_t kTrackThread = 4;
constexpr uint32_t kTrackParentUuid = 5;
constexpr uint32_t kTrackCounter = 8;

// ProcessDescriptor
constexpr uint32_t kProcessPid = 1;
constexpr uint32_t kProcessName = 6;

// ThreadDescriptor
constexpr uint32_t kThreadPid = 1;
constexpr uint32_t kThreadTid = 2;
constexpr uint32_t kThreadName = 5;

// CounterDescriptor
constexpr uint32_t kCounterUnit = 3;
constexpr uint32_t kCounterUnitMultiplier = 4;
constexpr uint32_t kCounterUnitName = 6;

}  // namespace fields
}  // namespace perfetto_host
