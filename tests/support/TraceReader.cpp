/*
 * Turns the bytes of a recorded trace into lists of events, threads, processes and counters, and
 * gives up at the first packet that breaks a rule. decodeTrace parses the whole message, then
 * walks its packets once in file order, keeping for each sequence the state its later packets lean
 * on: interned strings, default track and clock, the described thread and the open slices.
 * Descriptors fill the tables that events are checked against, so a descriptor has to come before
 * the events that use it. Which SDK recorded the trace is asked once at the start and selects the
 * stricter or the looser form of several rules.
 */
#include "TraceReader.h"

#include <fstream>
#include <sstream>

#include "TraceRecording.h"
#include "perfetto_trace.pb.h"

namespace tracetest {
namespace {

using perfetto::protos::Trace;
using perfetto::protos::TracePacket;
using perfetto::protos::TrackEvent;

// Walks the message tree depth first through reflection and stops at the first message that kept a
// field its schema does not declare.
bool hasUnknownFields(const google::protobuf::Message& message) {
    const google::protobuf::Reflection* reflection = message.GetReflection();
    if (!reflection->GetUnknownFields(message).empty()) return true;
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    // ListFields gives only the fields that are set, so the walk does not descend into absent
    // submessages.
    reflection->ListFields(message, &fields);
    for (const auto* field : fields) {
        if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (field->is_repeated()) {
            // Reflection reads a repeated field by index; GetMessage below is for singular fields
            // only.
            for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
                if (hasUnknownFields(reflection->GetRepeatedMessage(message, field, i))) {
                    return true;
                }
            }
        } else if (hasUnknownFields(reflection->GetMessage(message, field))) {
            return true;
        }
    }
    return false;
}

// Takes the trace by value: what was decoded before the failure stays in the result beside the
// error, so a caller must look at ok before using the lists.
DecodedTrace fail(DecodedTrace trace, const std::string& why) {
    trace.ok = false;
    trace.error = why;
    return trace;
}

}  // namespace

// Events on a process track have an empty threadName, so asking for "" returns those, along with
// the events of threads that have no name.
std::vector<Event> DecodedTrace::eventsOn(const std::string& threadName) const {
    std::vector<Event> result;
    for (const Event& event : events) {
        if (event.type != kCounter && event.threadName == threadName) result.push_back(event);
    }
    return result;
}

// Thread names need not be unique: each thread track with this name gives one entry, in the order
// they were first described.
std::vector<ThreadTrack> DecodedTrace::threadsNamed(const std::string& threadName) const {
    std::vector<ThreadTrack> result;
    for (const ThreadTrack& thread : threads) {
        if (thread.name == threadName) result.push_back(thread);
    }
    return result;
}

DecodedTrace decodeTrace(const std::string& bytes) {
    const bool hostLayout = !recordsThroughTheRealSdk();
    constexpr uint32_t kBootClock = 6;  // BUILTIN_CLOCK_BOOTTIME

    DecodedTrace decoded;
    Trace trace;
    // Zero bytes parse as a valid message without packets, so an empty input passes here and is
    // only refused after the loop.
    if (!trace.ParseFromString(bytes)) return fail(decoded, "not a Trace message");
    // Runs over the whole trace before any packet is read. It is limited to the host recorder
    // because the schema is a subset, and the real SDK may write fields beyond it.
    if (hostLayout && hasUnknownFields(trace)) return fail(decoded, "fields outside the schema");

    // What each sequence has set up for the packets after it.
    struct SequenceState {
        // 0 stands for no thread described yet; the checks on slices and instants rely on that.
        uint64_t threadTrack = 0;
        uint64_t defaultTrack = 0;
        bool hasClock = false;
        uint32_t clock = kBootClock;
        std::map<uint64_t, std::string> categories;
        std::map<uint64_t, std::string> names;
        ThreadTrack thread;                   // the one it describes
        std::vector<std::string> openSlices;  // their categories, innermost last
    };
    // Interned ids and defaults hold within one sequence only, so they are kept by sequence id.
    // The tid map below spans all sequences, which is how a track used by two of them is noticed.
    std::map<uint32_t, SequenceState> sequences;
    std::map<uint64_t, int64_t> threadTrackTids;  // uuid -> tid
    for (int i = 0; i < trace.packet_size(); ++i) {
        const TracePacket& packet = trace.packet(i);
        const std::string where = "packet " + std::to_string(i) + ": ";
        // An id of 0 is refused like a missing one.
        if (!packet.has_trusted_packet_sequence_id() || packet.trusted_packet_sequence_id() == 0) {
            return fail(decoded, where + "no trusted_packet_sequence_id");
        }
        const bool carriesTrackData = packet.has_track_descriptor() || packet.has_track_event();
        // The service's own packets (clock snapshots, the config, statistics).
        if (!hostLayout && !carriesTrackData && !packet.has_interned_data() &&
            !packet.has_trace_packet_defaults()) {
            // Leaves before the id is recorded, so a sequence holding only such packets does not
            // appear in sequenceIds.
            continue;
        }
        const uint32_t sequenceId = packet.trusted_packet_sequence_id();
        decoded.sequenceIds.insert(sequenceId);
        // Has to be asked before the next line, where operator[] creates the entry; after it, no
        // sequence would look new.
        const bool opened = sequences.count(sequenceId) == 0;
        SequenceState& sequence = sequences[sequenceId];
        if (hostLayout) {
            // Host packets must leave the clock to the default: even one that names the boot clock
            // outright fails here.
            if (packet.has_timestamp_clock_id()) return fail(decoded, where + "not the boot clock");
            if (packet.has_interned_data() || packet.has_trace_packet_defaults()) {
                return fail(decoded, where + "interned data or defaults from the host recorder");
            }
            if (opened) {
                // The flags are compared as a whole, so an opening packet with any further flag
                // set fails too.
                if (!packet.has_track_descriptor() || !packet.first_packet_on_sequence() ||
                    packet.sequence_flags() != TracePacket::SEQ_INCREMENTAL_STATE_CLEARED) {
                    return fail(decoded, where + "sequence does not open with a descriptor");
                }
            } else if (packet.first_packet_on_sequence()) {
                return fail(decoded, where + "second first packet on a sequence");
            }
        }
        // Clearing comes before this packet's own interned data is read, so one packet can drop
        // the old ids and define new ones. The defaults, the thread and the open slices outlive
        // it.
        if (packet.sequence_flags() & TracePacket::SEQ_INCREMENTAL_STATE_CLEARED) {
            sequence.categories.clear();
            sequence.names.clear();
        }
        // New defaults replace the old ones as a whole: if they name no clock or no track, the
        // earlier value is forgotten, not kept.
        if (packet.has_trace_packet_defaults()) {
            const auto& defaults = packet.trace_packet_defaults();
            sequence.hasClock = defaults.has_timestamp_clock_id();
            sequence.clock = defaults.timestamp_clock_id();
            sequence.defaultTrack = defaults.track_event_defaults().track_uuid();
        }
        // Read before the event further down, so an event may use ids interned by its own packet.
        // An id that comes again takes the new string.
        for (const auto& category : packet.interned_data().event_categories()) {
            sequence.categories[category.iid()] = category.name();
        }
        for (const auto& name : packet.interned_data().event_names()) {
            sequence.names[name.iid()] = name.name();
        }
        if (!carriesTrackData) continue;
        if (packet.has_track_descriptor()) {
            const auto& track = packet.track_descriptor();
            if (!track.has_uuid()) return fail(decoded, where + "track without uuid");
            if (track.has_process()) {
                ProcessTrack process;
                process.uuid = track.uuid();
                process.pid = track.process().pid();
                process.name = track.process().process_name();
                if (process.pid == 0) return fail(decoded, where + "process without pid");
                // A process may be described again with the same pid, and the later name then
                // replaces the one in the map; processName keeps the first.
                const auto known = decoded.processes.find(process.uuid);
                if (known != decoded.processes.end() && known->second.pid != process.pid) {
                    return fail(decoded, where + "two processes share a track");
                }
                // Tested before the insertion below, while an empty map still means that this is
                // the first process.
                if (decoded.processes.empty()) {
                    decoded.pid = process.pid;
                    decoded.processName = process.name;
                    decoded.processUuid = process.uuid;
                }
                decoded.processes[process.uuid] = process;
            } else if (track.has_thread()) {
                // The real SDK describes its thread again whenever it clears its state.
                const bool again = sequence.threadTrack == track.uuid() && !hostLayout;
                // With the real SDK, a sequence on track 7 may describe track 7 again but not
                // track 9. On the host layer, `again` is false throughout, so any second thread
                // descriptor fails.
                if (sequence.threadTrack != 0 && !again) {
                    return fail(decoded, where + "thread described twice on a sequence");
                }
                ThreadTrack thread;
                thread.uuid = track.uuid();
                thread.sequenceId = sequenceId;
                thread.pid = track.thread().pid();
                thread.tid = track.thread().tid();
                thread.name = track.thread().thread_name();
                if (thread.pid == 0 || thread.tid == 0) {
                    return fail(decoded, where + "thread without pid or tid");
                }
                // The real SDK derives a thread's uuid from its tid, which the kernel hands to a
                // new thread once the old one has ended: another sequence may take it again.
                const auto known = threadTrackTids.find(thread.uuid);
                // Say track 7 is known with tid 100. Another sequence describing track 7 passes on
                // the real SDK with tid 100 and fails with tid 200; on the host layer both fail.
                if (known != threadTrackTids.end() && !again &&
                    (hostLayout || known->second != thread.tid)) {
                    return fail(decoded, where + "two sequences share a thread track");
                }
                threadTrackTids[thread.uuid] = thread.tid;
                sequence.threadTrack = thread.uuid;
                // Events take name and tid from this copy, so a repeated descriptor changes the
                // name for later events only, while the entry in decoded.threads stays as first
                // described.
                sequence.thread = thread;
                if (!again) decoded.threads.push_back(thread);
            } else if (track.has_counter()) {
                CounterTrackInfo counter;
                counter.uuid = track.uuid();
                counter.parentUuid = track.parent_uuid();
                counter.name = track.has_static_name() ? track.static_name() : track.name();
                counter.unitName = track.counter().unit_name();
                // A counter track may be described any number of times; the last description
                // stands.
                decoded.counters[counter.uuid] = counter;
            } else {
                return fail(decoded, where + "track of unknown kind");
            }
            continue;
        }

        // Only event timestamps are read; a descriptor's may be on any clock.
        const uint32_t clock = packet.has_timestamp_clock_id() ? packet.timestamp_clock_id()
                               : sequence.hasClock             ? sequence.clock
                                                               : kBootClock;
        // The packet's own clock wins over the sequence's default, which wins over the boot clock.
        // If the defaults name another clock, only events that name clock 6 themselves get past
        // this line.
        if (clock != kBootClock) return fail(decoded, where + "not the boot clock");
        const auto& trackEvent = packet.track_event();
        if (!packet.has_timestamp()) return fail(decoded, where + "event without timestamp");
        // Both forms are added up: one category by name plus one by id makes 2 and is refused
        // below.
        const int categoryCount = trackEvent.categories_size() + trackEvent.category_iids_size();
        // The real SDK leaves the category out of a slice end (it is the begin's) and of a
        // counter value.
        const bool inheritsCategory = !hostLayout && categoryCount == 0 &&
                                      trackEvent.type() == TrackEvent::TYPE_SLICE_END;
        const bool uncategorised =
                !hostLayout && categoryCount == 0 && trackEvent.type() == TrackEvent::TYPE_COUNTER;
        if (categoryCount != 1 && !inheritsCategory && !uncategorised) {
            return fail(decoded, where + "not one category");
        }
        Event event;
        event.sequenceId = sequenceId;
        // An event without a track goes to the sequence's default track, or to 0 if no defaults
        // gave one.
        event.trackUuid =
                trackEvent.has_track_uuid() ? trackEvent.track_uuid() : sequence.defaultTrack;
        event.type = trackEvent.type();
        event.hasName = trackEvent.has_name() || trackEvent.has_name_iid();
        if (trackEvent.has_name_iid()) {
            auto name = sequence.names.find(trackEvent.name_iid());
            // Ids are looked up in this sequence's own table, so an id from another sequence, or
            // from before a clear, is not found.
            if (name == sequence.names.end()) return fail(decoded, where + "name not interned");
            event.name = name->second;
        } else {
            event.name = trackEvent.name();
        }
        std::vector<std::string>& open = sequence.openSlices;
        if (inheritsCategory) {
            // An end whose begin is not in the trace finds the stack empty; it is accepted and its
            // category stays empty.
            if (!open.empty()) event.category = open.back();
        } else if (trackEvent.category_iids_size() == 1) {
            auto category = sequence.categories.find(trackEvent.category_iids(0));
            if (category == sequence.categories.end()) {
                return fail(decoded, where + "category not interned");
            }
            event.category = category->second;
        } else if (trackEvent.categories_size() == 1) {
            event.category = trackEvent.categories(0);
        }
        event.timestamp = packet.timestamp();
        if (event.type == kCounter) {
            // Counter tracks are shared: the descriptor may have come on any sequence, as long as
            // it came earlier in the file.
            if (decoded.counters.count(event.trackUuid) == 0) {
                return fail(decoded, where + "counter on an undescribed track");
            }
            if (event.hasName) return fail(decoded, where + "named counter value");
            // isDouble tells the reader which of the two value fields counts; the double is taken
            // if both are present.
            event.isDouble = trackEvent.has_double_counter_value();
            if (!event.isDouble && !trackEvent.has_counter_value()) {
                return fail(decoded, where + "counter without value");
            }
            event.counterValue = trackEvent.counter_value();
            event.doubleCounterValue = trackEvent.double_counter_value();
        } else {
            // A process track takes events from any sequence, a thread track only from the
            // sequence that described it.
            const bool onProcess = decoded.processes.count(event.trackUuid) != 0;
            if (!onProcess &&
                (sequence.threadTrack == 0 || sequence.threadTrack != event.trackUuid)) {
                return fail(decoded, where + "event not on its sequence's thread track");
            }
            // Equal means wrong: an end with a name gives true == true, a begin without one false
            // == false. A nameless event of an unknown type also stops here, before its type is
            // looked at.
            if ((event.type == kSliceEnd) == event.hasName) {
                return fail(decoded, where + "slice end with a name, or a begin/instant without");
            }
            if (event.type != kSliceBegin && event.type != kSliceEnd && event.type != kInstant) {
                return fail(decoded, where + "unknown event type");
            }
            // The stack belongs to the sequence, not to the track. Begin "a", begin "b", end, end
            // gives the two ends the categories "b" and "a", provided they carry none themselves.
            if (event.type == kSliceBegin) open.push_back(event.category);
            // Popped only now, since the end's category was read from the top of the stack above.
            if (event.type == kSliceEnd && !open.empty()) open.pop_back();
            if (!onProcess) {
                event.threadName = sequence.thread.name;
                event.tid = sequence.thread.tid;
            }
        }
        decoded.events.push_back(event);
    }
    if (trace.packet_size() == 0) return fail(decoded, "empty trace");
    // The host recorder always describes the process; the real SDK does so on each sequence that
    // writes.
    if (decoded.processName.empty() && (hostLayout || !decoded.events.empty())) {
        return fail(decoded, "process not described");
    }
    // The one place that sets ok, so every early return leaves it false. Slices still open at this
    // point are accepted.
    decoded.ok = true;
    return decoded;
}

// An empty file and an unreadable one look the same to the caller; decodeTrace reports either as
// "empty trace".
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace tracetest
