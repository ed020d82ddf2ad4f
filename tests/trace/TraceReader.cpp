/*
 * Turns the bytes of a recorded trace into a DecodedTrace that tests can query, refusing input
 * that breaks the strict layout they rely on. decodeTrace parses the protobuf message and walks
 * its packets once, in file order: descriptors fill the track tables, and events are resolved
 * against what is filled so far, so a track must be described before its first event. The first
 * violation ends the walk through fail(), and ok is set only after the last check. The query
 * methods then pick events and threads by name.
 */
#include "TraceReader.h"

#include <fstream>
#include <sstream>

#include "perfetto_trace.pb.h"

namespace tracetest {
namespace {

using perfetto::protos::Trace;
using perfetto::protos::TracePacket;

// Recurses through the message tree, because each protobuf message keeps its own set of unknown
// fields and parsing succeeds despite them. ListFields yields only the fields that are set, so
// absent submessages are not visited.
bool hasUnknownFields(const google::protobuf::Message& message) {
    const google::protobuf::Reflection* reflection = message.GetReflection();
    if (!reflection->GetUnknownFields(message).empty()) return true;
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const auto* field : fields) {
        if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
        if (field->is_repeated()) {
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

// Takes the trace by value: the caller's partly filled one stays as it was, and the result carries
// the entries accepted before the fault along with the reason.
DecodedTrace fail(DecodedTrace trace, const std::string& why) {
    trace.ok = false;
    trace.error = why;
    return trace;
}

}  // namespace

std::vector<Event> DecodedTrace::eventsOn(const std::string& threadName) const {
    std::vector<Event> result;
    for (const Event& event : events) {
        // Counter events never get a threadName in decodeTrace, so without the type test an empty
        // threadName would match them. Events of several threads with the same name come back
        // together, in packet order.
        if (event.type != kCounter && event.threadName == threadName) result.push_back(event);
    }
    return result;
}

std::vector<ThreadTrack> DecodedTrace::threadsNamed(const std::string& threadName) const {
    std::vector<ThreadTrack> result;
    for (const ThreadTrack& thread : threads) {
        if (thread.name == threadName) result.push_back(thread);
    }
    return result;
}

DecodedTrace decodeTrace(const std::string& bytes) {
    DecodedTrace decoded;
    Trace trace;
    if (!trace.ParseFromString(bytes)) return fail(decoded, "not a Trace message");
    if (hasUnknownFields(trace)) return fail(decoded, "fields outside the schema");

    std::map<uint32_t, uint64_t> threadTrackOfSequence;
    std::map<uint64_t, ThreadTrack> threadTracks;
    std::set<uint32_t> openedSequences;
    for (int i = 0; i < trace.packet_size(); ++i) {
        const TracePacket& packet = trace.packet(i);
        const std::string where = "packet " + std::to_string(i) + ": ";
        if (!packet.has_trusted_packet_sequence_id() || packet.trusted_packet_sequence_id() == 0) {
            return fail(decoded, where + "no trusted_packet_sequence_id");
        }
        const uint32_t sequenceId = packet.trusted_packet_sequence_id();
        decoded.sequenceIds.insert(sequenceId);
        // A timestamp without a clock id is on Perfetto's default trace clock, the boot clock. The
        // test is for presence, so an explicit id is refused whichever clock it names.
        if (packet.has_timestamp_clock_id()) return fail(decoded, where + "not the boot clock");
        // insert().second is true just for a sequence's first packet. The flags are compared for
        // equality, so a packet that sets another flag beside SEQ_INCREMENTAL_STATE_CLEARED fails
        // too.
        if (openedSequences.insert(sequenceId).second) {
            if (!packet.has_track_descriptor() || !packet.first_packet_on_sequence() ||
                packet.sequence_flags() != TracePacket::SEQ_INCREMENTAL_STATE_CLEARED) {
                return fail(decoded, where + "sequence does not open with a descriptor");
            }
        } else if (packet.first_packet_on_sequence()) {
            return fail(decoded, where + "second first packet on a sequence");
        }

        if (packet.has_track_descriptor()) {
            const auto& track = packet.track_descriptor();
            if (!track.has_uuid()) return fail(decoded, where + "track without uuid");
            if (track.has_process()) {
                decoded.pid = track.process().pid();
                decoded.processName = track.process().process_name();
            } else if (track.has_thread()) {
                // Together these two checks keep sequences and thread tracks one to one, which the
                // event check further down needs to tell a thread's events by their sequence.
                if (threadTrackOfSequence.count(sequenceId) != 0) {
                    return fail(decoded, where + "thread described twice on a sequence");
                }
                if (threadTracks.count(track.uuid()) != 0) {
                    return fail(decoded, where + "two sequences share a thread track");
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
                threadTrackOfSequence[sequenceId] = thread.uuid;
                threadTracks[thread.uuid] = thread;
                decoded.threads.push_back(thread);
            } else if (track.has_counter()) {
                CounterTrackInfo counter;
                counter.uuid = track.uuid();
                counter.name = track.name();
                counter.unitName = track.counter().unit_name();
                decoded.counters[counter.uuid] = counter;
            } else {
                return fail(decoded, where + "track of unknown kind");
            }
            continue;
        }

        if (!packet.has_track_event()) return fail(decoded, where + "neither event nor track");
        const auto& trackEvent = packet.track_event();
        if (!packet.has_timestamp()) return fail(decoded, where + "event without timestamp");
        if (trackEvent.categories_size() != 1) return fail(decoded, where + "not one category");
        Event event;
        event.sequenceId = sequenceId;
        event.trackUuid = trackEvent.track_uuid();
        event.type = trackEvent.type();
        event.hasName = trackEvent.has_name();
        event.name = trackEvent.name();
        event.category = trackEvent.categories(0);
        event.timestamp = packet.timestamp();
        if (event.type == kCounter) {
            if (decoded.counters.count(event.trackUuid) == 0) {
                return fail(decoded, where + "counter on an undescribed track");
            }
            if (event.hasName) return fail(decoded, where + "named counter value");
            event.isDouble = trackEvent.has_double_counter_value();
            if (!event.isDouble && !trackEvent.has_counter_value()) {
                return fail(decoded, where + "counter without value");
            }
            event.counterValue = trackEvent.counter_value();
            event.doubleCounterValue = trackEvent.double_counter_value();
        } else {
            auto own = threadTrackOfSequence.find(sequenceId);
            if (own == threadTrackOfSequence.end() || own->second != event.trackUuid) {
                return fail(decoded, where + "event not on its sequence's thread track");
            }
            // Both sides are booleans, and equal means wrong: an end with a name gives true ==
            // true, a begin without one false == false. An unnamed event of an unknown type also
            // stops here, before the type check below.
            if ((event.type == kSliceEnd) == event.hasName) {
                return fail(decoded, where + "slice end with a name, or a begin/instant without");
            }
            if (event.type != kSliceBegin && event.type != kSliceEnd && event.type != kInstant) {
                return fail(decoded, where + "unknown event type");
            }
            event.threadName = threadTracks[event.trackUuid].name;
            event.tid = threadTracks[event.trackUuid].tid;
        }
        decoded.events.push_back(event);
    }
    // Empty input parses as a valid Trace with no packets, so it is refused here and not by the
    // parse above.
    if (trace.packet_size() == 0) return fail(decoded, "empty trace");
    if (decoded.processName.empty()) return fail(decoded, "process not described");
    decoded.ok = true;
    return decoded;
}

// A file that cannot be opened gives an empty string, the same as an empty file; decodeTrace
// reports both as an empty trace.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace tracetest
