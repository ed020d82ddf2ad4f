#pragma once

// ZQ7ResourceManager: the one place in the media HAL that knows how much work the VPU has.
//
// The component store creates one manager per process, sets dynamic clock scaling, and hands the
// manager to every codec component. A component then, over its life:
//
//   if (!manager->registerType(RESOURCE_TYPE_DECODER)) return NO_MEMORY;  // 32 / 4 secure
//   auto vpu = manager->getVpuInitializer();                   // first holder brings the VPU up
//   manager->addResource(mResource);                           // commits: clock + bandwidth vote
//   if (manager->validateAvailableResources() != 0) ...        // pixel rate / internal memory
//   manager->updateBitrate(id, {kbps, preEntCycles});          // bitrate clock floor
//   manager->updateIdle(id, true); manager->commitResources(); // idle instances are left out
//   manager->removeResource(mResource);
//   manager->putVpuInitializer(vpu);                           // last holder tears it down
//   manager->unRegisterType(RESOURCE_TYPE_DECODER); manager->eraseIdle(id);
//
// Threads: any thread of the process may call any operation; the manager has no thread of its
// own. Three non-recursive mutexes of its own protect it, always taken in the order
// mTypeCountLock -> mResourceLock -> mVpuLock and never in reverse. Every call into a ZQ7Resource
// runs with mResourceLock held (a resource must not call back into the manager, except
// putVpuInitializer from onVpuReset); every call into the VPU driver that the manager makes runs
// under mVpuLock, except VPU_GetAttr, which runs under mResourceLock.
//
// Two process-wide locks of the library come after those, in this order:
//   the VPU lifetime lock  held while a reference to the shared initializer is given back and
//                          while the live instance is looked up or created, so across the VPU's
//                          bring-up and teardown; taken under mVpuLock by the manager, and under
//                          whatever a holder holds when it drops its reference
//   the trace base lock    taken by the bring-up's ZQ7Trace::resetBase() and by a trace's first
//                          record (ZQ7Trace.h); nothing is taken under it
// The driver's, the logging library's and the DMA-BUF heap's own locks, if any, are taken inside
// their calls and never call back into the library.
//
// The full order: mTypeCountLock -> mResourceLock -> mVpuLock -> VPU lifetime lock -> trace base
// lock. A lock may be skipped; none may be taken while a later one is held.
//
// Ownership: the manager holds weak references only, to the resources and to the shared
// ZQ7VpuInitializer. It must be destroyed only when no other thread uses it.
//
// Failures: outcomes are bool or a signed 32-bit status; anything else that goes wrong is logged
// (tag "ZQ7_ResourceManager") and leaves the manager as it was, and nothing is retried.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <utils/Mutex.h>

#include "ZQ7Export.h"
#include "ZQ7Resource.h"

class ZQ7VpuInitializer;

// Which candidate set the voted clock: the higher of the pixel-load choice and the bitrate floor.
enum class ZQ7ClockTerm : int32_t {
    NONE = 0,       // no clock chosen yet
    PIXEL_LOAD,     // the OPP row the pixel load chose is higher
    BITRATE_FLOOR,  // the bitrate floor is higher
    BOTH,           // the two are equal
};

// What the manager decided at its last commit, as the commit computed it: "why is the VPU at
// 600 MHz?" answered by the manager itself. A plain copy; see getLastCommit().
//
// A commit fills every field. updateBitrate() recomputes the bitrate part and, when the floor
// moved, votes the clock again: it refills the clock part then and leaves the pixel-load and
// bandwidth parts as the last commit left them. Before the first commit every field is 0.
struct ZQ7CommitRecord {
    // Pixel load: the active (non-idle) instances' summed getPps() against the OPP rows.
    uint64_t totalPps = 0;          // pixels per second
    uint32_t coreCount = 0;         // as VPU_GetAttr reported it
    uint32_t loadRow = 0;           // first row whose capacity exceeds the load; the last if none
    uint64_t loadRowCapacity = 0;   // that row's ppsPerCore x coreCount, pixels per second
    bool withinCapability = false;  // false: the load reaches the last row's capacity
    bool lowOppAllowed = false;     // the low-OPP rule's answer (useLowOppLocked)
    bool lowOppApplied = false;     // the rule stepped the choice one row below loadRow
    uint32_t oppRow = 0;            // the row chosen
    uint32_t ppsClockHz = 0;        // its clock: getClockRatePps()

    // Bitrate floor: cycles per second of every reported stream, and the row above them.
    uint64_t coreCycles = 0;
    uint64_t preEntropyCycles = 0;
    uint32_t bitrateRow = 0;      // the row above them; the last if none
    uint32_t bitrateClockHz = 0;  // its clock: getClockRateBitrate()

    // Clock vote: the higher of the two candidates.
    uint32_t clockHz = 0;
    ZQ7ClockTerm clockSetBy = ZQ7ClockTerm::NONE;
    bool clockVoted = false;  // it reached the driver; false while no VPU is active
    int32_t clockStatus = 0;  // the driver's status when voted (negative: refused), else 0

    // Bandwidth vote: the non-idle instances' sums, kbit/s.
    uint32_t readAvgKbps = 0;
    uint32_t readPeakKbps = 0;
    uint32_t writeAvgKbps = 0;
    uint32_t writePeakKbps = 0;
    bool bandwidthVoted = false;  // it reached the driver; false while no VPU is active
    int32_t bandwidthStatus = 0;  // the driver's status when voted (negative: refused), else 0
};

// The manager's fixed limits, for clients that quote them. resource/ZQ7ResourceRules.h applies
// them; these are the values, not the rules.
struct ZQ7ResourceLimits {
    static constexpr uint32_t kMaxRegistered = 32;          // instances registered, of all kinds
    static constexpr uint32_t kMaxSecure = 4;               // RESOURCE_TYPE_SECURE ones among them
    static constexpr uint64_t kMaxPixelRate = 1061683200;   // 4096 x 2160 x 120 pixels per second
    static constexpr uint32_t kMaxInternalMemory = 905744;  // in getInternalMemory()'s unit
};

// The limit that refused the last refused registerType() or validateAvailableResources(), with
// the value compared against it. A registration is refused when value >= limit, an admission
// when value > limit.
enum class ZQ7AdmissionLimit : int32_t {
    NONE = 0,          // nothing refused: value and limit are 0
    INVALID_TYPE,      // registerType: value the type (as unsigned 32-bit), limit 3 kinds
    REGISTERED_COUNT,  // registerType: value the instances registered, limit kMaxRegistered
    SECURE_COUNT,      // registerType: value the secure instances registered, limit kMaxSecure
    PIXEL_RATE,        // admission: value the summed pixel rate, limit kMaxPixelRate
    INTERNAL_MEMORY,   // admission: value the summed internal memory, limit kMaxInternalMemory
};

// The last admission check (validateAvailableResources) and the last refusal, so that a client
// learns why it was refused without reading the log. A plain copy; see getLastAdmission().
//
// validateAvailableResources() rewrites the whole record: its sums (saturating) and status, and
// the refusal part, which a check that admits leaves at NONE / 0 / 0. A check of an empty list
// leaves every field 0. A refused registerType() rewrites only the refusal part and leaves the
// sums and status of the last check; an admitted one takes no resource lock and leaves the record
// untouched. Before the first check or refusal every field is 0. The record is the manager's, not
// the caller's: read it right after the refused call; another thread's refusal or check may have
// replaced it since.
struct ZQ7AdmissionRecord {
    // The last admission check.
    uint64_t pixelRate = 0;       // pixels per second, limit 1061683200
    uint32_t internalMemory = 0;  // limit 905744
    int32_t status = 0;           // 0 admitted, 12 (ENOMEM) refused

    // The last refusal, by registration or by admission.
    ZQ7AdmissionLimit refusedBy = ZQ7AdmissionLimit::NONE;
    uint64_t value = 0;  // what was compared
    uint64_t limit = 0;  // against this
};

class ZQ7_EXPORT ZQ7ResourceManager {
  public:
    // Empty lists and maps, counters and clock rates 0, dynamic clock scaling off, no VPU.
    ZQ7ResourceManager();
    ZQ7ResourceManager(const ZQ7ResourceManager&) = delete;
    ZQ7ResourceManager& operator=(const ZQ7ResourceManager&) = delete;

    // Dynamic clock scaling allows the low-OPP rule. The library never changes it: the owner
    // sets it once, before components start, typically from supportDynamicClockScaling().
    void setDynamicClockScaling(bool enabled) EXCLUDES(mResourceLock);

    // --- Registration and admission -----------------------------------------------------------

    // Admits one instance of `type`, or refuses it when 32 instances are registered or, for
    // RESOURCE_TYPE_SECURE, when 4 secure ones are; a refusal leaves the counters untouched,
    // records the limit in getLastAdmission() (taking mResourceLock inside mTypeCountLock) and
    // writes the reason, the resource report and the counters to the log. A value outside the
    // three kinds is refused with a warning and recorded (mResourceLock only).
    bool registerType(ZQ7ResourceType type) EXCLUDES(mTypeCountLock, mResourceLock);
    // Gives one place of `type` back; a counter at 0 stays 0 (with a warning).
    void unRegisterType(ZQ7ResourceType type) EXCLUDES(mTypeCountLock);
    bool isEncoderPresent() EXCLUDES(mTypeCountLock);
    void printTypeCountLocked() REQUIRES(mTypeCountLock);

    // Appends `resource` (a copy of the weak reference) and commits. False, with nothing else
    // done, when the reference is empty or expired. Adding twice makes two entries.
    bool addResource(std::weak_ptr<ZQ7Resource> resource) EXCLUDES(mResourceLock);
    // Removes the first entry of the same object (matched by address) and commits.
    void removeResource(std::weak_ptr<ZQ7Resource> resource) EXCLUDES(mResourceLock);
    // Drops every entry whose resource is gone.
    void cleanExpiredResourceLocked() REQUIRES(mResourceLock);

    // 0 when the live resources' summed pixel rate (<= 1061683200 /s) and internal memory
    // (<= 905744) fit, 12 (ENOMEM) otherwise, with the reason and the report in the log. Idle
    // instances count. The sums saturate instead of wrapping, so no overflow admits a load.
    // A refusal leaves the list as it is; the public call only drops expired entries first.
    // Every check rewrites getLastAdmission().
    int32_t validateAvailableResources() EXCLUDES(mResourceLock);
    int32_t validateAvailableResourcesLocked() REQUIRES(mResourceLock);

    // --- Load commit and votes ----------------------------------------------------------------

    // Chooses the clock from the pixel load of the non-idle instances and the bitrate floor,
    // votes it, then sums and votes bandwidth. False only when the driver refused the bandwidth.
    bool commitResources() EXCLUDES(mResourceLock);
    bool commitResourcesLocked() REQUIRES(mResourceLock) EXCLUDES(mVpuLock);
    uint64_t getTotalPpsLocked() REQUIRES(mResourceLock);
    bool useLowOppLocked() REQUIRES(mResourceLock);
    // Votes `rate` (Hz) while a VPU is active. 0 when accepted or skipped, else the driver's
    // negative status, with mClockRate left at the last accepted rate.
    int32_t setClockRateLocked(uint32_t rate) REQUIRES(mResourceLock) EXCLUDES(mVpuLock);

    // Stores (or, for bitrate 0, forgets) the report of instance `id` and recomputes the floor;
    // votes the clock again when the floor moved. True when it moved.
    bool updateBitrate(int32_t id, ZQ7BitrateInfo info) EXCLUDES(mResourceLock);
    bool updateClockByBitrateLocked() REQUIRES(mResourceLock);

    // Sums of the non-idle instances' bandwidth in kbit/s (32-bit, wrapping).
    void getTotalBWLocked(uint32_t& readAvg, uint32_t& readPeak, uint32_t& writeAvg,
                          uint32_t& writePeak) REQUIRES(mResourceLock);
    // The last step of every commit: sums, trace counters, vote. False when the driver refused.
    bool voteBandwidthLocked() REQUIRES(mResourceLock) EXCLUDES(mVpuLock);

    // --- Idle flags (take effect at the next commit) ------------------------------------------

    bool isIdleLocked(int32_t id) REQUIRES(mResourceLock);
    int32_t updateIdle(int32_t id, bool idle) EXCLUDES(mResourceLock);
    int32_t eraseIdle(int32_t id) EXCLUDES(mResourceLock);

    // --- Resource report ----------------------------------------------------------------------

    // Writes the report to `fd` (toLog false; the descriptor stays the caller's) or line by line
    // to the log at info priority (toLog true; `fd` is not used). A failed write is logged and
    // changes nothing. Each resource writes its own line through dump(); whatever formatting or
    // failure state it leaves on the stream is reset before the rest of the report.
    void dumpResources(int32_t fd, bool toLog) EXCLUDES(mResourceLock);
    void dumpResourcesLocked(int32_t fd, bool toLog) REQUIRES(mResourceLock);

    // --- Shared VPU initializer and reset -----------------------------------------------------

    // The shared initializer; the first call brings the VPU up. Empty while the VPU is in reset
    // or when the bring-up failed (the next call tries again). Holds mVpuLock throughout, the
    // bring-up included. Each call hands out a reference of its own to the one instance: compare
    // them with get(), not by use_count(). A new bring-up waits until the teardown of the
    // previous instance has finished, whichever thread dropped its last reference.
    std::shared_ptr<ZQ7VpuInitializer> getVpuInitializer() EXCLUDES(mVpuLock);
    // Gives the caller's reference back and leaves `initializer` empty; the last reference tears
    // the VPU down, under mVpuLock. May be called from ZQ7Resource::onVpuReset().
    void putVpuInitializer(std::shared_ptr<ZQ7VpuInitializer>& initializer) EXCLUDES(mVpuLock);
    // Dumps the VPU state into the coredump buffer (once per initializer), stops the initializer
    // from being handed out again, and calls onVpuReset() on every live resource. Takes mVpuLock
    // for the dump, releases it, then takes mResourceLock for the notifications; it keeps no
    // reference to the initializer meanwhile. Without a live instance: a warning, nothing else.
    void triggerVpuReset(const std::string& reason) EXCLUDES(mVpuLock, mResourceLock);

    // --- State, for the component store's diagnostics and for tests ---------------------------

    uint32_t getClockRate() EXCLUDES(mResourceLock);         // last rate the driver accepted
    uint32_t getClockRatePps() EXCLUDES(mResourceLock);      // last commit's pixel-load choice
    uint32_t getClockRateBitrate() EXCLUDES(mResourceLock);  // bitrate floor
    uint32_t getTypeCount(ZQ7ResourceType type) EXCLUDES(mTypeCountLock);  // 0 for a bad type
    size_t getResourceEntryCount() EXCLUDES(mResourceLock);  // entries, expired ones included
    bool isDynamicClockScaling() EXCLUDES(mResourceLock);
    bool isVpuActive() EXCLUDES(mVpuLock);
    // Copies of the last commit's and the last admission check's record, taken under
    // mResourceLock: consistent with each other and with the getters above at that moment.
    ZQ7CommitRecord getLastCommit() EXCLUDES(mResourceLock);
    ZQ7AdmissionRecord getLastAdmission() EXCLUDES(mResourceLock);

    // The manager's own log lines for what a record says, word for word: the line a refusal
    // wrote first ("total pixels rate (1061683201) > limit (1061683200)"; empty for NONE), and
    // the line a commit beyond the last OPP row's capacity wrote ("total pps 501350400 exceeds
    // HW capability"; empty when the load was within it). Whatever the log level was.
    static std::string refusalLine(const ZQ7AdmissionRecord& record);
    static std::string capabilityLine(const ZQ7CommitRecord& record);

  private:
    static constexpr int kTypeCount = 3;

    bool isVpuActiveLocked() REQUIRES(mVpuLock);
    // The admission check; with `clean`, its walk also drops the expired entries first
    // (validateAvailableResources walks the list once).
    int32_t checkAdmissionLocked(bool clean) REQUIRES(mResourceLock);
    // Fills the refusal part of mLastAdmission, leaving the last check's sums.
    void recordRefusalLocked(ZQ7AdmissionLimit refusedBy, uint64_t value, uint64_t limit)
            REQUIRES(mResourceLock);
    // Votes the higher of mClockRatePps and mClockRateBitrate and records which one it was.
    void voteChosenClockLocked() REQUIRES(mResourceLock) EXCLUDES(mVpuLock);

    // The commit's walks, over strong references to the live resources taken once for all of
    // them (resource/ZQ7ResourceCommit.cpp); the public walks above take their own.
    class LiveResources;
    bool commitResourcesLocked(const LiveResources& live) REQUIRES(mResourceLock)
            EXCLUDES(mVpuLock);
    uint64_t getTotalPpsLocked(const LiveResources& live) REQUIRES(mResourceLock);
    bool useLowOppLocked(const LiveResources& live) REQUIRES(mResourceLock);
    void getTotalBWLocked(const LiveResources& live, uint32_t& readAvg, uint32_t& readPeak,
                          uint32_t& writeAvg, uint32_t& writePeak) REQUIRES(mResourceLock);
    bool voteBandwidthLocked(const LiveResources& live) REQUIRES(mResourceLock) EXCLUDES(mVpuLock);

    std::unordered_map<int32_t, ZQ7BitrateInfo> mBitrateMap GUARDED_BY(mResourceLock);
    std::list<std::weak_ptr<ZQ7Resource>> mResources GUARDED_BY(mResourceLock);
    std::unordered_map<int32_t, bool> mIdleMap GUARDED_BY(mResourceLock);
    // Entries of mIdleMap that are true: while there is none, no idle lookup is needed.
    size_t mIdleCount GUARDED_BY(mResourceLock) = 0;
    android::Mutex mResourceLock ACQUIRED_BEFORE(mVpuLock);
    uint32_t mTypeCount[kTypeCount] GUARDED_BY(mTypeCountLock);
    android::Mutex mTypeCountLock ACQUIRED_BEFORE(mResourceLock, mVpuLock);
    // Written with mResourceLock and mVpuLock held (the clock vote), read with mResourceLock.
    uint32_t mClockRate GUARDED_BY(mResourceLock);
    uint32_t mClockRatePps GUARDED_BY(mResourceLock);
    uint32_t mClockRateBitrate GUARDED_BY(mResourceLock);
    std::weak_ptr<ZQ7VpuInitializer> mVpuInitializer GUARDED_BY(mVpuLock);
    android::Mutex mVpuLock;
    bool mDynamicClockScaling GUARDED_BY(mResourceLock);
    // Filled where the commit, the floor, the votes and the admission check compute each value.
    ZQ7CommitRecord mLastCommit GUARDED_BY(mResourceLock);
    ZQ7AdmissionRecord mLastAdmission GUARDED_BY(mResourceLock);
};
