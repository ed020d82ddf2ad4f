/*
 * Collects track events from many threads into Perfetto trace packets, kept in memory until the
 * stop or streamed to a file descriptor. Start() takes an instance of each registered data source
 * and makes the generation odd; Write() then encodes each event into the calling thread's own
 * sequence, which is opened on its first event. Stop() lets observers delay the end, makes the
 * generation even, then closes the sequences and gathers their bytes. mLock guards the shared
 * recording state, while each sequence has its own lock, so a writer whose cached state is current
 * touches only that one.
 */
#include "recorder_impl.h"

#include <errno.h>
#include <inttypes.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "perfetto/base/time.h"
#include "proto_encoder.h"
#include "trace_fields.h"

namespace perfetto_host {
namespace {

using perfetto::internal::TrackEventCategoryRegistry;
using perfetto::internal::TrackEventRecord;

// The recorder's own sequence, which describes the process; writers count from 2.
constexpr uint32_t kProcessSequenceId = 1;
constexpr uint32_t kFirstWriterSequenceId = 2;
// The service's limit for a data source to stop when the config gives none.
constexpr uint32_t kDefaultStopTimeoutMs = 5000;

// Each step can be inverted, so different inputs give different results, while nearby inputs, such
// as consecutive sequence ids, end up far apart. The uuids of the process and thread tracks rely
// on both.
uint64_t SplitMix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t NowNs() {
    return static_cast<uint64_t>(perfetto::base::GetBootTimeNs().count());
}

// Entries of `tags` may be null and are skipped; the rest are compared by content, not by pointer.
bool HasTag(const perfetto::Category& category, const char* tag) {
    for (const char* t : category.tags) {
        if (t != nullptr && strcmp(t, tag) == 0) return true;
    }
    return false;
}

// A pattern is either an exact name or a prefix ending in '*', and one match is enough; an empty
// list enables nothing. Categories tagged "slow" or "debug" need their exact name: "*" leaves them
// off.
bool CategoryEnabled(const perfetto::Category& category, const std::vector<std::string>& patterns) {
    const std::string name = category.name;
    const bool explicitOnly = HasTag(category, "slow") || HasTag(category, "debug");
    for (const std::string& pattern : patterns) {
        if (pattern == name) return true;
        if (explicitOnly || pattern.empty() || pattern.back() != '*') continue;
        // The last character of the pattern is left out of the comparison: "gfx*" compares three
        // characters, so "gfx" and "gfx.frame" match and "gf" does not. A lone "*" compares none
        // and matches every name.
        if (name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0) return true;
    }
    return false;
}

// Appends `packet` as one Trace.packet field.
void AppendPacket(std::string* out, const ProtoEncoder& packet) {
    ProtoEncoder field;
    field.AppendMessage(fields::kTracePacket, packet);
    out->append(field.data());
}

// The Trace.packet field of one track event: the bytes that encoding the TrackEvent, then the
// packet, then the field with ProtoEncoder would give, sized first and then written in one go.
class EventPacket {
  public:
    // `categoryField` is the event's TrackEvent.categories field, already encoded.
    EventPacket(const TrackEventRecord& record, uint64_t trackUuid, uint32_t sequenceId,
                const std::string& categoryField)
        : mRecord(record),
          mTrackUuid(trackUuid),
          mSequenceId(sequenceId),
          mCategoryField(categoryField) {
        // Sizes are worked out from the inside out, because each enclosing length prefix needs the
        // size of its content. What is counted here must match what WriteTo() writes, field for
        // field and under the same conditions, or the prefixes and the reserved space would be
        // wrong.
        mEventSize = wire::VarintFieldSize(fields::kEventType, record.type) +
                     wire::VarintFieldSize(fields::kEventTrackUuid, trackUuid) +
                     categoryField.size();
        if (record.name != nullptr) {
            mEventSize += wire::BytesFieldSize(fields::kEventName, record.name_length);
        }
        if (record.counter_track != nullptr) {
            mEventSize += record.is_double
                                  ? wire::Fixed64FieldSize(fields::kEventDoubleCounterValue)
                                  : wire::VarintFieldSize(fields::kEventCounterValue,
                                                          CounterBits(record.int_value));
        }
        // The event counts here with its own tag and length prefix, not just its mEventSize bytes
        // of content; size() wraps the packet the same way once more.
        mPacketSize = wire::VarintFieldSize(fields::kPacketTimestamp, record.timestamp_ns) +
                      wire::VarintFieldSize(fields::kPacketTrustedPacketSequenceId, sequenceId) +
                      wire::BytesFieldSize(fields::kPacketTrackEvent, mEventSize);
    }

    size_t size() const { return wire::BytesFieldSize(fields::kTracePacket, mPacketSize); }

    // Writes size() bytes at `out`.
    void WriteTo(char* out) const {
        wire::RawWriter writer(out);
        // The length goes out before the content it covers, which is possible only because the
        // constructor has already sized everything.
        writer.LengthDelimited(fields::kTracePacket, mPacketSize);
        writer.Varint(fields::kPacketTimestamp, mRecord.timestamp_ns);
        writer.Varint(fields::kPacketTrustedPacketSequenceId, mSequenceId);
        writer.LengthDelimited(fields::kPacketTrackEvent, mEventSize);
        writer.Varint(fields::kEventType, mRecord.type);
        writer.Varint(fields::kEventTrackUuid, mTrackUuid);
        // These bytes already carry their tag and length, so they are copied as they are.
        writer.Raw(mCategoryField.data(), mCategoryField.size());
        if (mRecord.name != nullptr) {
            writer.Bytes(fields::kEventName, mRecord.name, mRecord.name_length);
        }
        if (mRecord.counter_track != nullptr) {
            if (mRecord.is_double) {
                writer.Fixed64(fields::kEventDoubleCounterValue,
                               wire::DoubleBits(mRecord.double_value));
            } else {
                writer.Varint(fields::kEventCounterValue, CounterBits(mRecord.int_value));
            }
        }
    }

  private:
    // int64 on the wire: negative values as 64-bit two's complement.
    static uint64_t CounterBits(int64_t value) { return static_cast<uint64_t>(value); }

    // Held by reference, as is the category field: both must outlive this object, which Write()
    // ensures by using it only within the call.
    const TrackEventRecord& mRecord;
    const uint64_t mTrackUuid;
    const uint32_t mSequenceId;
    const std::string& mCategoryField;
    size_t mEventSize = 0;
    size_t mPacketSize = 0;
};

}  // namespace

// Per thread: its sequence in the current recording, if it has written in it.
struct Recorder::ThreadWriter {
    // Running recordings have odd generations, so the initial 0 never matches one and a new thread
    // has to open a sequence first.
    uint64_t generation = 0;
    std::shared_ptr<Sequence> sequence;
    uint32_t sequenceId = 0;
    uint64_t trackUuid = 0;
    std::vector<uint64_t> describedCounters;  // counter tracks described on this sequence
    // The categories the recording `enabledGeneration` enables, of `registry`, taken once per
    // recording: a thread that tested a category's state during the previous recording must
    // not put its event into a recording that leaves the category disabled.
    uint64_t enabledGeneration = 0;
    // The value of mInstanceEpoch when `enabled` was filled; a different one means an instance has
    // been let go since.
    uint64_t enabledEpoch = 0;
    const TrackEventCategoryRegistry* registry = nullptr;
    std::vector<bool> enabled;
    // TrackEvent.categories of each category of `registry`, encoded with `enabled`.
    std::vector<std::string> categoryFields;
};

Recorder& Recorder::Instance() {
    // Only the pointer is static, so no destructor runs on the recorder at exit. The language
    // makes this first initialization safe against concurrent callers.
    static Recorder* recorder = new Recorder();
    return *recorder;
}

// The shift leaves the low 16 bits of the time at zero, so those bits of the seed come from the
// pid alone.
Recorder::Recorder()
    : mProcessUuid(SplitMix64(static_cast<uint64_t>(getpid()) ^ (NowNs() << 16))) {}

// The writer lives in dynamic TLS (a library may be loaded late); its address is cached in an
// initial-exec slot of one pointer, so that an event finds it with one load instead of a
// __tls_get_addr call. A pointer fits the spare static TLS that the loader keeps even for a
// library opened with dlopen.
Recorder::ThreadWriter& Recorder::CurrentWriter() {
    static thread_local ThreadWriter* cached __attribute__((tls_model("initial-exec"))) = nullptr;
    if (cached == nullptr) {
        // Built on the thread's first call and destroyed when the thread ends. Its packets survive
        // that, as mSequences shares ownership of the sequence.
        static thread_local ThreadWriter writer;
        cached = &writer;
    }
    return *cached;
}

void Recorder::OnInitialize(const perfetto::TracingInitArgs& args) {
    MutexLock lock(mLock);
    // Every call is counted, but only the first one's arguments are kept.
    if (mInitRecord.initialize_calls++ == 0) {
        mInitRecord.backends = args.backends;
        mInitRecord.shmem_size_hint_kb = args.shmem_size_hint_kb;
    }
    mInitialized.store(true, std::memory_order_release);
}

// Returns false for a null registry or before OnInitialize(). Registering the same registry again
// adds nothing and returns true, though the call still counts in the init record.
bool Recorder::Register(const TrackEventCategoryRegistry* registry) {
    if (registry == nullptr || !IsInitialized()) return false;
    MutexLock lock(mLock);
    ++mInitRecord.register_calls;
    if (FindLocked(registry) != nullptr) return true;
    mDataSources.emplace_back();
    DataSource& source = mDataSources.back();
    source.registry = registry;
    for (size_t i = 0; i < registry->category_count(); ++i) {
        mInitRecord.registered_categories.push_back(registry->GetCategory(i)->name);
    }
    // A data source registered during a recording joins it, as the service starts it then.
    if ((mGeneration.load(std::memory_order_relaxed) & 1) != 0 && !mStopping) {
        TakeInstanceLocked(&source);
    }
    // Needed even when no instance was taken: it then sets the states to 0.
    ApplyStateLocked(source);
    return true;
}

// The pointer is good only while mLock is held, since Register() may grow the vector and move its
// elements.
Recorder::DataSource* Recorder::FindLocked(const TrackEventCategoryRegistry* registry) {
    for (DataSource& source : mDataSources) {
        if (source.registry == registry) return &source;
    }
    return nullptr;
}

// Takes the lowest free slot. If an observer still holds slot 0 from an earlier recording, the new
// one gets slot 1. When all eight are taken, `current` becomes -1 and the recording goes on
// without this source.
bool Recorder::TakeInstanceLocked(DataSource* source) {
    // Counts failed attempts too, so the number in the message is that of the attempt, not of an
    // instance.
    const uint64_t asked = ++mInstancesAsked;
    for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
        DataSource::Instance& instance = source->instances[i];
        if (instance.taken) continue;
        instance.taken = true;
        // A copy, because a held instance may outlive the recording and must keep its own patterns
        // when the next Start() replaces mConfig.
        instance.categories = mConfig.enabled_categories;
        source->current = static_cast<int>(i);
        return true;
    }
    source->current = -1;
    fprintf(stderr,
            "perfetto_host: Maximum number of data source instances exhausted. Dropping data "
            "source %" PRIu64 "\n",
            asked);
    return false;
}

// A category is on if at least one taken instance enables it. With slot 0 held for "a" and slot 1
// running with "b", both states are 1, although the running recording wants only "b"; Write()
// therefore checks against the recording's own configuration.
void Recorder::ApplyStateLocked(const DataSource& source) {
    const TrackEventCategoryRegistry* registry = source.registry;
    bool active = false;
    for (const DataSource::Instance& instance : source.instances) active |= instance.taken;
    for (size_t i = 0; i < registry->category_count(); ++i) {
        bool enabled = false;
        for (const DataSource::Instance& instance : source.instances) {
            enabled |= instance.taken &&
                       CategoryEnabled(*registry->GetCategory(i), instance.categories);
        }
        registry->GetCategoryState(i)->store(enabled ? 1 : 0, std::memory_order_relaxed);
    }
    registry->GetDataSourceState()->store(active ? 1 : 0, std::memory_order_relaxed);
}

// Called back once the stop of one instance is over, possibly after the recording has ended.
// Unknown registries and indexes out of range are ignored.
void Recorder::Release(const SessionInstance& released) {
    MutexLock lock(mLock);
    DataSource* source = FindLocked(released.registry);
    if (source == nullptr || released.index >= kMaxDataSourceInstances) return;
    DataSource::Instance& instance = source->instances[released.index];
    instance.taken = false;
    instance.categories.clear();
    // A later recording may already use another slot of this source, so `current` is cleared only
    // if it still names the released one.
    if (source->current == static_cast<int>(released.index)) source->current = -1;
    // Makes every writer refill its cached categories. The refill needs mLock, so it sees the
    // change to `current` made above.
    mInstanceEpoch.fetch_add(1, std::memory_order_release);
    ApplyStateLocked(*source);
}

// write() may accept only part of the data, so the loop goes on from where it stopped: if 4000 of
// 10000 bytes are taken, the next call offers the remaining 6000. An interrupted call is repeated;
// any other error, or a result of zero, marks the output as failed for good.
void TraceOutput::Write(const char* data, size_t size) {
    MutexLock lock(mLock);
    while (size > 0 && !mFailed) {
        const ssize_t written = write(mFd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            mFailed = true;
            break;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

bool TraceOutput::Failed() {
    MutexLock lock(mLock);
    return mFailed;
}

// Returns false, with `started` empty, if a recording is already running, including one whose stop
// is still being held.
bool Recorder::Start(const RecordingConfig& config, std::vector<SessionInstance>* started) {
    started->clear();
    MutexLock lock(mLock);
    const uint64_t generation = mGeneration.load(std::memory_order_relaxed);
    if ((generation & 1) != 0) return false;
    mConfig = config;
    mStartTimeNs = NowNs();
    mOutput = nullptr;
    // A negative descriptor means the trace stays in memory until Stop(). Otherwise the process
    // packet is written now, before any writer can open a sequence, so it comes first in the
    // stream.
    if (config.output_fd >= 0) {
        mOutput = std::make_shared<TraceOutput>(config.output_fd);
        std::string process;
        AppendProcessPacket(&process, mStartTimeNs);
        mOutput->Write(process.data(), process.size());
    }
    mNextSequenceId = kFirstWriterSequenceId;
    // Reset before the generation turns odd, so that the first events of the new recording are not
    // wiped from the count.
    mWrittenEvents.store(0, std::memory_order_relaxed);
    // From here on Write() lets events in, but a writer must refill its categories under mLock
    // first. It therefore waits until the loop below has given every source its instance.
    mGeneration.store(generation + 1, std::memory_order_release);
    for (DataSource& source : mDataSources) {
        if (TakeInstanceLocked(&source)) {
            started->push_back({source.registry, static_cast<uint32_t>(source.current)});
        }
        ApplyStateLocked(source);
    }
    return true;
}

bool Recorder::IsRecording() {
    return (mGeneration.load(std::memory_order_acquire) & 1) != 0;
}

// Works in three steps: mark the stop under mLock, wait for the observers without it, then end the
// recording under it again. The lock must be free during the wait because Release() takes it, and
// so do threads opening a sequence.
bool Recorder::Stop(std::string* trace) {
    trace->clear();
    std::vector<SessionInstance> stopping;
    uint32_t timeoutMs = 0;
    {
        MutexLock lock(mLock);
        // mStopping turns away a second caller while the first still waits, as the generation
        // stays odd until the wait is over.
        if ((mGeneration.load(std::memory_order_relaxed) & 1) == 0 || mStopping) return false;
        mStopping = true;
        for (const DataSource& source : mDataSources) {
            if (source.current >= 0) {
                stopping.push_back({source.registry, static_cast<uint32_t>(source.current)});
            }
        }
        timeoutMs = mConfig.data_source_stop_timeout_ms != 0 ? mConfig.data_source_stop_timeout_ms
                                                             : kDefaultStopTimeoutMs;
    }
    // Events still land while the observers hold the stop.
    const bool letGo =
            NotifySessionStopping(stopping, std::chrono::milliseconds(timeoutMs),
                                  [this](const SessionInstance& instance) { Release(instance); });

    std::vector<std::shared_ptr<Sequence>> sequences;
    std::shared_ptr<TraceOutput> output;
    uint64_t startTimeNs = 0;
    {
        MutexLock lock(mLock);
        mStopping = false;
        mLastStopTimedOut = !letGo;
        const uint64_t generation = mGeneration.load(std::memory_order_relaxed);
        // Even again: new events are turned away at once. A thread already past that check fails
        // the one in OpenSequenceLocked() or finds its sequence closed.
        mGeneration.store(generation + 1, std::memory_order_release);
        // An instance still held outlives the recording; its data source stays enabled.
        for (DataSource& source : mDataSources) {
            source.current = -1;
            ApplyStateLocked(source);
        }
        // Taken out under the lock, so the slow copying or writing below runs without mLock and
        // the next recording starts with an empty list.
        sequences.swap(mSequences);
        output.swap(mOutput);
        startTimeNs = mStartTimeNs;
        mWrittenEvents.store(0, std::memory_order_relaxed);
    }

    // A streamed recording had this packet written by Start(), and `trace` stays empty for it.
    if (output == nullptr) AppendProcessPacket(trace, startTimeNs);
    // A writer that holds its sequence's lock finishes its event first; later ones see `closed`.
    for (const std::shared_ptr<Sequence>& sequence : sequences) {
        MutexLock lock(sequence->lock);
        sequence->closed = true;
        if (output != nullptr) {
            // Sends the last, partly filled chunk, which no later Extend() would push out.
            sequence->bytes.Finish();
        } else {
            sequence->bytes.MoveTo(trace);
        }
    }
    if (output != nullptr) {
        // Asked only after every sequence has finished, so that a failure on a last chunk counts
        // too. A recording kept in memory leaves the earlier result unchanged.
        MutexLock lock(mLock);
        mLastOutputFailed = output->Failed();
    }
    return true;
}

// Describes the process track, which is the parent of each thread track. It reads only the
// constant mProcessUuid from the recorder, so it can run with or without mLock.
void Recorder::AppendProcessPacket(std::string* trace, uint64_t startTimeNs) const {
    ProtoEncoder process;
    process.AppendVarint(fields::kProcessPid, static_cast<uint64_t>(getpid()));
    process.AppendString(fields::kProcessName, program_invocation_short_name);
    ProtoEncoder track;
    track.AppendVarint(fields::kTrackUuid, mProcessUuid);
    track.AppendMessage(fields::kTrackProcess, process);
    ProtoEncoder packet;
    packet.AppendVarint(fields::kPacketTimestamp, startTimeNs);
    packet.AppendVarint(fields::kPacketTrustedPacketSequenceId, kProcessSequenceId);
    packet.AppendVarint(fields::kPacketSequenceFlags, fields::kSeqIncrementalStateCleared);
    packet.AppendBool(fields::kPacketFirstPacketOnSequence, true);
    packet.AppendMessage(fields::kPacketTrackDescriptor, track);
    AppendPacket(trace, packet);
}

bool Recorder::LastOutputFailed() {
    MutexLock lock(mLock);
    return mLastOutputFailed;
}

bool Recorder::LastStopTimedOut() {
    MutexLock lock(mLock);
    return mLastStopTimedOut;
}

InitRecord Recorder::GetInitRecord() {
    MutexLock lock(mLock);
    return mInitRecord;
}

// Gives the calling thread a new sequence that begins with its thread track descriptor. The
// generation is compared again under mLock, since the recording may have stopped after the caller
// read it; false then means the event is to be dropped.
bool Recorder::OpenSequenceLocked(ThreadWriter* writer, uint64_t generation) {
    if (mGeneration.load(std::memory_order_relaxed) != generation) return false;
    // Zeroed, so a failed name lookup leaves an empty string.
    char threadName[64] = {};
    pthread_getname_np(pthread_self(), threadName, sizeof(threadName));
    const int64_t tid = static_cast<int64_t>(syscall(SYS_gettid));

    auto sequence = std::make_shared<Sequence>();
    writer->generation = generation;
    // Shared by the thread and mSequences: the thread may end before Stop() collects the bytes, or
    // still hold the sequence long after.
    writer->sequence = sequence;
    writer->sequenceId = mNextSequenceId++;
    // The sequence id fills the upper half and the thread id the lower one, so two sequences of
    // one recording get different uuids.
    writer->trackUuid =
            SplitMix64(mProcessUuid ^ (static_cast<uint64_t>(writer->sequenceId) << 32) ^
                       static_cast<uint64_t>(tid));
    writer->describedCounters.clear();

    ProtoEncoder thread;
    thread.AppendSignedVarint(fields::kThreadPid, getpid());
    thread.AppendSignedVarint(fields::kThreadTid, tid);
    thread.AppendString(fields::kThreadName, threadName);
    ProtoEncoder track;
    track.AppendVarint(fields::kTrackUuid, writer->trackUuid);
    track.AppendVarint(fields::kTrackParentUuid, mProcessUuid);
    track.AppendMessage(fields::kTrackThread, thread);
    ProtoEncoder packet;
    packet.AppendVarint(fields::kPacketTimestamp, NowNs());
    packet.AppendVarint(fields::kPacketTrustedPacketSequenceId, writer->sequenceId);
    packet.AppendVarint(fields::kPacketSequenceFlags, fields::kSeqIncrementalStateCleared);
    packet.AppendBool(fields::kPacketFirstPacketOnSequence, true);
    packet.AppendMessage(fields::kPacketTrackDescriptor, track);
    {
        // No other thread can reach this sequence yet, so there is no waiting here. Where both
        // locks are held, mLock is taken first; the reverse order elsewhere could deadlock.
        MutexLock sequenceLock(sequence->lock);
        // Must come before the first Append(), so that full chunks are streamed from the start. A
        // null output keeps them in memory.
        sequence->bytes.SetOutput(mOutput);
        std::string descriptor;
        AppendPacket(&descriptor, packet);
        sequence->bytes.Append(descriptor);
    }
    mSequences.push_back(std::move(sequence));
    return true;
}

// Drops the event unless a recording runs and enables its category. Usually the thread's cached
// state is current and only the sequence's lock is taken; mLock is needed after a start, a
// released instance or a change of registry.
void Recorder::Write(const TrackEventCategoryRegistry* registry, size_t categoryIndex,
                     const TrackEventRecord& record) {
    const uint64_t generation = mGeneration.load(std::memory_order_acquire);
    if ((generation & 1) == 0 || categoryIndex >= registry->category_count()) return;
    ThreadWriter& writer = CurrentWriter();
    const uint64_t epoch = mInstanceEpoch.load(std::memory_order_acquire);
    // The cache holds one registry at a time, so a thread that alternates between two refills it
    // at each switch.
    if (writer.enabledGeneration != generation || writer.enabledEpoch != epoch ||
        writer.registry != registry) {
        MutexLock lock(mLock);
        // Without this second check, the configuration of a newer recording could be cached under
        // the old generation.
        if (mGeneration.load(std::memory_order_relaxed) != generation) return;
        writer.enabledGeneration = generation;
        // Read again under the lock, as an instance may have been released since the load above;
        // the value then fits the `current` used below.
        writer.enabledEpoch = mInstanceEpoch.load(std::memory_order_relaxed);
        writer.registry = registry;
        writer.enabled.assign(registry->category_count(), false);
        writer.categoryFields.assign(registry->category_count(), std::string());
        // Only a data source with an instance in the running recording writes into it.
        const DataSource* source = FindLocked(registry);
        const bool collecting = source != nullptr && source->current >= 0;
        for (size_t i = 0; i < registry->category_count(); ++i) {
            writer.enabled[i] = collecting && CategoryEnabled(*registry->GetCategory(i),
                                                              mConfig.enabled_categories);
            ProtoEncoder field;
            field.AppendString(fields::kEventCategories, registry->GetCategory(i)->name);
            writer.categoryFields[i] = field.data();
        }
    }
    if (!writer.enabled[categoryIndex]) return;
    // Opened only now, so a thread whose events are all disabled adds no sequence to the trace.
    if (writer.sequence == nullptr || writer.generation != generation) {
        MutexLock lock(mLock);
        if (!OpenSequenceLocked(&writer, generation)) return;
    }

    std::string descriptorPacket;  // a counter track seen first on this sequence
    // A track uuid of 0 stands for the thread's own track. A counter's uuid, set below, replaces
    // either choice.
    uint64_t trackUuid = record.track_uuid != 0 ? record.track_uuid : writer.trackUuid;
    if (record.counter_track != nullptr) {
        const perfetto::CounterTrack& counter = *record.counter_track;
        trackUuid = counter.uuid;
        // The list belongs to the sequence, so a counter used by three threads is described three
        // times, once on each sequence.
        if (std::find(writer.describedCounters.begin(), writer.describedCounters.end(),
                      trackUuid) == writer.describedCounters.end()) {
            writer.describedCounters.push_back(trackUuid);
            ProtoEncoder descriptor;
            if (counter.unit() != perfetto::CounterTrack::UNIT_UNSPECIFIED) {
                descriptor.AppendVarint(fields::kCounterUnit, counter.unit());
            }
            if (counter.unit_multiplier() != 1) {
                descriptor.AppendSignedVarint(fields::kCounterUnitMultiplier,
                                              counter.unit_multiplier());
            }
            if (counter.unit_name() != nullptr) {
                descriptor.AppendString(fields::kCounterUnitName, counter.unit_name());
            }
            ProtoEncoder track;
            track.AppendVarint(fields::kTrackUuid, trackUuid);
            track.AppendBytes(fields::kTrackName, counter.name(), counter.name_length());
            if (counter.parent_uuid != 0) {
                track.AppendVarint(fields::kTrackParentUuid, counter.parent_uuid);
            }
            track.AppendMessage(fields::kTrackCounter, descriptor);
            ProtoEncoder packet;
            // Uses the event's own timestamp, so the description is not dated later than the first
            // value it applies to.
            packet.AppendVarint(fields::kPacketTimestamp, record.timestamp_ns);
            packet.AppendVarint(fields::kPacketTrustedPacketSequenceId, writer.sequenceId);
            packet.AppendMessage(fields::kPacketTrackDescriptor, track);
            AppendPacket(&descriptorPacket, packet);
        }
    }

    const EventPacket event(record, trackUuid, writer.sequenceId,
                            writer.categoryFields[categoryIndex]);
    {
        MutexLock lock(writer.sequence->lock);
        // Stop() has already collected this sequence, so the event is dropped and not counted.
        if (writer.sequence->closed) return;
        PacketBuffer& bytes = writer.sequence->bytes;
        // The descriptor goes in ahead of the event that needs it. Both are added under one hold
        // of the lock, so Stop() cannot take one without the other.
        bytes.Append(descriptorPacket);
        // Extend() counts these bytes as used at once, so they must be filled before the lock is
        // released.
        event.WriteTo(bytes.Extend(event.size()));
    }
    // Sequentially consistent with WaitForEvents(): either the waiter sees the new count or
    // this thread sees the waiter.
    mWrittenEvents.fetch_add(1);
    if (mWaiters.load() != 0) {
        // A waiter holds this lock from testing its condition until it sleeps, so taking it here
        // keeps the wake-up from falling between the two.
        std::lock_guard<std::mutex> lock(mWaitLock);
        mWaitCondition.notify_all();
    }
}

// Needs the data source to have an instance in the running recording, but tests no category and
// does not add to the event count. Unlike Write(), it takes mLock on every call in a recording.
void Recorder::WriteDescriptor(const TrackEventCategoryRegistry* registry, uint64_t uuid,
                               const perfetto::protos::gen::TrackDescriptor& desc) {
    const uint64_t generation = mGeneration.load(std::memory_order_acquire);
    if ((generation & 1) == 0) return;
    ThreadWriter& writer = CurrentWriter();
    {
        MutexLock lock(mLock);
        const DataSource* source = FindLocked(registry);
        if (source == nullptr || source->current < 0) return;
        if (writer.sequence == nullptr || writer.generation != generation) {
            if (!OpenSequenceLocked(&writer, generation)) return;
        }
    }
    ProtoEncoder track;
    track.AppendVarint(fields::kTrackUuid, uuid);
    // Fields that are not set in `desc` are left out rather than written with default values.
    if (desc.has_name()) track.AppendString(fields::kTrackName, desc.name());
    if (desc.has_process()) {
        ProtoEncoder process;
        if (desc.process().has_pid()) {
            process.AppendSignedVarint(fields::kProcessPid, desc.process().pid());
        }
        if (desc.process().has_process_name()) {
            process.AppendString(fields::kProcessName, desc.process().process_name());
        }
        track.AppendMessage(fields::kTrackProcess, process);
    }
    if (desc.has_parent_uuid()) track.AppendVarint(fields::kTrackParentUuid, desc.parent_uuid());
    ProtoEncoder packet;
    packet.AppendVarint(fields::kPacketTimestamp, NowNs());
    packet.AppendVarint(fields::kPacketTrustedPacketSequenceId, writer.sequenceId);
    packet.AppendMessage(fields::kPacketTrackDescriptor, track);
    std::string bytes;
    AppendPacket(&bytes, packet);
    MutexLock lock(writer.sequence->lock);
    // If the recording stopped in the meantime, the descriptor is dropped.
    if (!writer.sequence->closed) writer.sequence->bytes.Append(bytes);
}

// Waits until the running recording has at least `count` events; false means the timeout came
// first. Stop() resets the count, so events of a finished recording do not satisfy a later wait.
bool Recorder::WaitForEvents(uint64_t count, std::chrono::milliseconds timeout) {
    // Announced before the condition is first tested, or a writer could see no waiter and skip the
    // wake-up.
    mWaiters.fetch_add(1);
    bool reached = false;
    {
        std::unique_lock<std::mutex> lock(mWaitLock);
        reached = mWaitCondition.wait_for(
                lock, timeout, [&] { return IsRecording() && mWrittenEvents.load() >= count; });
    }
    mWaiters.fetch_sub(1);
    return reached;
}

}  // namespace perfetto_host
