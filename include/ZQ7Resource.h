#pragma once

// What a codec component shows the resource manager: its kind (ZQ7ResourceType), its live load
// (the interface ZQ7Resource) and its bitrate report (ZQ7BitrateInfo).
//
// A component owns its ZQ7Resource through a std::shared_ptr and hands ZQ7ResourceManager a
// std::weak_ptr to it; the manager never owns, creates or destroys a resource.
//
//   class MyDecoder : public ZQ7Resource { ... };
//   auto resource = std::make_shared<MyDecoder>(...);
//   manager->addResource(resource);          // weak reference only
//   ...
//   manager->removeResource(resource);

#include <cstdint>
#include <ostream>

#include "ZQ7Export.h"

// Kinds of codec instance that the manager counts; the values index its counters.
enum ZQ7ResourceType : int32_t {
    RESOURCE_TYPE_DECODER = 0,  // a non-secure decoder
    RESOURCE_TYPE_ENCODER = 1,
    RESOURCE_TYPE_SECURE = 2,
};

// A component's live load, asked for whenever the manager recomputes its votes.
//
// Threads: every operation is called on the thread of whoever called the manager, with the
// manager's resource lock held. An implementation must therefore not call back into the manager
// (the one exception: onVpuReset() may give its initializer back with putVpuInitializer()), and
// neither may its destructor, which can run inside a manager walk when the owner has let go.
//
// The order of the operations is the order of the virtual slots that components rely on.
class ZQ7_EXPORT ZQ7Resource {
  public:
    virtual ~ZQ7Resource();

    // Current processing load in pixels per second (clock choice; not asked while idle).
    virtual uint32_t getPps() = 0;
    // Memory read and write bandwidth in kbit/s, average and peak (not asked while idle). The
    // manager passes the same two variables to both calls.
    virtual void getReadBW(uint32_t& avg, uint32_t& peak) = 0;
    virtual void getWriteBW(uint32_t& avg, uint32_t& peak) = 0;
    // Whether one OPP row below what the load calls for is fine when this is the only active
    // instance (only asked while dynamic clock scaling is enabled).
    virtual bool canUseLowOpp() = 0;
    // The instance id: the key of its idle flag (updateIdle / eraseIdle).
    virtual int32_t getId() = 0;
    // VPU internal memory the instance needs, in the component's own unit (admission).
    virtual uint32_t getInternalMemory() = 0;
    // A VPU reset was triggered; called on every live instance, idle or not.
    virtual void onVpuReset() = 0;
    // Pixel rate, in pixels per second, the instance needs (admission; asked also while idle).
    virtual uint64_t getPixelRate() = 0;
    // Writes a one-line description of the instance, without newline, and returns `os`.
    virtual std::ostream& dump(std::ostream& os) = 0;
};

// A stream's bitrate report, passed by value to ZQ7ResourceManager::updateBitrate().
struct ZQ7BitrateInfo {
    uint32_t bitrate;          // kbit/s; 0 makes the manager forget the instance's entry
    uint32_t preEntFwInCycle;  // firmware cycles of the pre-entropy stage; 0 when there is none
};
