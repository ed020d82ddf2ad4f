#pragma once

// Tracks other than the writing thread's own. A Track is identified by its uuid; Track(id)
// lies under this process's track, with id mixed with a per-process cookie as in the SDK, and
// Track::Global(id) under none. TrackEvent::SetTrackDescriptor() says what a track is, for
// instance another process:
//
//   const perfetto::Track hal(pid);
//   perfetto::protos::gen::TrackDescriptor desc;
//   desc.set_uuid(hal.uuid);
//   desc.mutable_process()->set_pid(pid);
//   perfetto::TrackEvent::SetTrackDescriptor(hal, desc);
//   TRACE_EVENT_INSTANT("cat", "reset", hal, ts);
//
// A counter track is identified by its name and its parent (this process's track unless given),
// so every thread that writes "bandwidth" under one parent writes to the same track.
//
//   TRACE_COUNTER("cat", perfetto::CounterTrack("vpu clock").set_unit_name("Hz"), ts, hz);
//   TRACE_COUNTER("cat", perfetto::CounterTrack("vpu clock", hal), ts, hz);

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "perfetto/base/export.h"
#include "perfetto/tracing/string_helpers.h"

namespace perfetto {
namespace internal {

// The uuid of this process's track in the recorder's traces.
PERFETTO_EXPORT_COMPONENT uint64_t ProcessTrackUuid();

constexpr uint64_t Fnv1a(const char* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace internal

struct Track {
    const uint64_t uuid;
    const uint64_t parent_uuid;

    constexpr Track() : uuid(0), parent_uuid(0) {}
    explicit Track(uint64_t id, Track parent = MakeProcessTrack())
        : uuid(id ^ parent.uuid), parent_uuid(parent.uuid) {}

    explicit operator bool() const { return uuid != 0; }

    static Track Global(uint64_t id) { return Track(id, Track()); }

  protected:
    constexpr Track(uint64_t uuid_, uint64_t parent_uuid_)
        : uuid(uuid_), parent_uuid(parent_uuid_) {}
    static Track MakeProcessTrack() { return Track(internal::ProcessTrackUuid(), uint64_t{0}); }
};

class CounterTrack : public Track {
  public:
    enum Unit : int32_t {
        UNIT_UNSPECIFIED = 0,
        UNIT_TIME_NS = 1,
        UNIT_COUNT = 2,
        UNIT_SIZE_BYTES = 3,
    };

    explicit CounterTrack(StaticString name, Track parent = MakeProcessTrack())
        : CounterTrack(name.value, name.value != nullptr ? strlen(name.value) : 0, parent) {}
    explicit CounterTrack(DynamicString name, Track parent = MakeProcessTrack())
        : CounterTrack(name.value, name.length, parent) {}
    explicit CounterTrack(const char* name, Track parent = MakeProcessTrack())
        : CounterTrack(StaticString(name), parent) {}

    CounterTrack set_unit(Unit unit) const {
        CounterTrack track(*this);
        track.mUnit = unit;
        return track;
    }
    // A unit shown beside the values (e.g. "Hz"); must outlive the trace macro call.
    CounterTrack set_unit_name(const char* unitName) const {
        CounterTrack track(*this);
        track.mUnitName = unitName;
        return track;
    }
    CounterTrack set_unit_multiplier(int64_t multiplier) const {
        CounterTrack track(*this);
        track.mUnitMultiplier = multiplier;
        return track;
    }

    const char* name() const { return mName; }
    size_t name_length() const { return mNameLength; }
    Unit unit() const { return mUnit; }
    const char* unit_name() const { return mUnitName; }
    int64_t unit_multiplier() const { return mUnitMultiplier; }

  private:
    // Apart from other tracks of the same parent and id.
    static constexpr uint64_t kCounterMagic = 0x636f756e746572ull;

    CounterTrack(const char* name, size_t length, Track parent)
        : Track(internal::Fnv1a(name != nullptr ? name : "", length) ^ kCounterMagic, parent),
          mName(name),
          mNameLength(length) {}

    const char* mName;
    size_t mNameLength;
    Unit mUnit = UNIT_UNSPECIFIED;
    const char* mUnitName = nullptr;
    int64_t mUnitMultiplier = 1;
};

}  // namespace perfetto
