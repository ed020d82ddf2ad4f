#pragma once

// How the timed entries of one firmware record become track events on the calling thread's
// track.

#include <cstdint>
#include <string>

// Writes the events of one record's entries, named after the record's id:
//   "hostCmdEndTick"    instant "hostCmdE(<id>)"
//   "hostCmdStartTick"  instant "hostCmdS(<id>)"
//   contains "Start"    slice begin named by the text before the first "Start" + "(<id>)"
//   contains "End"      slice end
//   anything else       no event; the warning "Unknown trace data name, ignore"
// Each name is built whether or not the category "vpu" is enabled; nothing is written while it
// is disabled, and the warning does not depend on it. The "(<id>)" suffix is formatted once per
// record. Single-thread: one per record, used on the worker thread that writes the record.
class ZQ7TraceRecordEvents {
  public:
    explicit ZQ7TraceRecordEvents(int64_t recordId);

    // Writes the event that the entry `name` stands for, at `timestampNs` (boot time).
    void emit(const std::string& name, uint64_t timestampNs);

  private:
    const std::string mSuffix;  // "(<id>)"
    std::string mEventName;     // reused for each entry's name
};

// At most once a second, makes the calling thread's next event start its packet sequence afresh
// in every running recording: its track and interned names are written again, flagged as a new
// start. A reader that lost a packet of the sequence (the shared buffer was full while the
// service stalled, and the SDK dropped what did not fit) skips everything of it that relies on
// what came before, until such a start: this bounds the silence to about a second, whether or
// not the recording clears incremental state itself. On the worker thread, before it writes a
// batch; `nowNs` is the boot time.
void refreshTraceSequence(uint64_t nowNs);
