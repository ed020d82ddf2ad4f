#pragma once

// Tracks other than the writing thread's own. Only counter tracks are available on this host:
// a counter track belongs to the process and is identified by its name, so every thread that
// writes "bandwidth" writes to the same track.
//
//   TRACE_COUNTER("cat", perfetto::CounterTrack("vpu clock").set_unit_name("Hz"), ts, hz);

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "perfetto/tracing/string_helpers.h"

namespace perfetto {

class CounterTrack {
  public:
    enum Unit : int32_t {
        UNIT_UNSPECIFIED = 0,
        UNIT_TIME_NS = 1,
        UNIT_COUNT = 2,
        UNIT_SIZE_BYTES = 3,
    };

    explicit CounterTrack(StaticString name)
        : mName(name.value), mNameLength(name.value != nullptr ? strlen(name.value) : 0) {}
    explicit CounterTrack(DynamicString name) : mName(name.value), mNameLength(name.length) {}
    explicit CounterTrack(const char* name) : CounterTrack(StaticString(name)) {}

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
    const char* mName;
    size_t mNameLength;
    Unit mUnit = UNIT_UNSPECIFIED;
    const char* mUnitName = nullptr;
    int64_t mUnitMultiplier = 1;
};

}  // namespace perfetto
