/*
 * Plain value holders for describing a track: each setter stores its value and raises a presence
 * flag, and the getters return the default while that flag is down. Nothing here checks or encodes
 * the values, and no member lowers a flag again.
 */
#pragma once

// The generated TrackDescriptor class of the SDK, with only the fields SetTrackDescriptor()
// writes on this host: uuid, name, parent_uuid and the process (pid, process_name).

#include <cstdint>
#include <string>

namespace perfetto {
namespace protos {
namespace gen {

class ProcessDescriptor {
  public:
    bool has_pid() const { return mHasPid; }
    int32_t pid() const { return mPid; }
    // The flag tells an explicit zero from an unset field: after set_pid(0), has_pid() is true and
    // pid() is 0, while an untouched object gives false and 0.
    void set_pid(int32_t value) {
        mPid = value;
        mHasPid = true;
    }

    bool has_process_name() const { return mHasProcessName; }
    const std::string& process_name() const { return mProcessName; }
    void set_process_name(const std::string& value) {
        mProcessName = value;
        mHasProcessName = true;
    }

  private:
    int32_t mPid = 0;
    bool mHasPid = false;
    std::string mProcessName;
    bool mHasProcessName = false;
};

class TrackDescriptor {
  public:
    bool has_uuid() const { return mHasUuid; }
    uint64_t uuid() const { return mUuid; }
    void set_uuid(uint64_t value) {
        mUuid = value;
        mHasUuid = true;
    }

    bool has_parent_uuid() const { return mHasParentUuid; }
    uint64_t parent_uuid() const { return mParentUuid; }
    void set_parent_uuid(uint64_t value) {
        mParentUuid = value;
        mHasParentUuid = true;
    }

    bool has_name() const { return mHasName; }
    const std::string& name() const { return mName; }
    void set_name(const std::string& value) {
        mName = value;
        mHasName = true;
    }

    bool has_process() const { return mHasProcess; }
    // Reading leaves the flag alone; if it is down, this normally refers to an empty descriptor.
    const ProcessDescriptor& process() const { return mProcess; }
    // Calling this marks the process as present, even if nothing is then set through the pointer.
    // The pointer refers to a member, so it must not outlive this descriptor.
    ProcessDescriptor* mutable_process() {
        mHasProcess = true;
        return &mProcess;
    }

  private:
    uint64_t mUuid = 0;
    bool mHasUuid = false;
    uint64_t mParentUuid = 0;
    bool mHasParentUuid = false;
    std::string mName;
    bool mHasName = false;
    ProcessDescriptor mProcess;
    bool mHasProcess = false;
};

}  // namespace gen
}  // namespace protos
}  // namespace perfetto
