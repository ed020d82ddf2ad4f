// Host BufferAllocator: a real DMA-BUF heap when the machine has one, a memfd otherwise.

#include "BufferAllocator/BufferAllocator.h"

#include <fcntl.h>
#include <linux/dma-heap.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <utils/Mutex.h>

#include "BufferAllocator/BufferAllocatorControl.h"

namespace zq7host {
namespace {

// The fault controls and the statistics; a leaf lock, held only while they are read or set.
struct Control {
    android::Mutex lock;
    AllocFault fault GUARDED_BY(lock) = AllocFault::None;
    int status GUARDED_BY(lock) = -12;
    bool once GUARDED_BY(lock) = false;
    AllocatorStats stats GUARDED_BY(lock);
};

Control& control() {
    // Never deleted, so a BufferAllocator destroyed during static destruction can still lock it.
    static Control* c = new Control();
    return *c;
}

bool isKnownHeap(const std::string& name) {
    return name == "system" || name == "system-uncached";
}

int allocFromDmaHeap(const std::string& path, size_t len, unsigned int heapFlags) {
    int heap = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (heap < 0) return -errno;
    struct dma_heap_allocation_data data = {};
    data.len = len;
    data.fd_flags = O_RDWR | O_CLOEXEC;
    data.heap_flags = heapFlags;
    int ret = ioctl(heap, DMA_HEAP_IOCTL_ALLOC, &data);
    // Saved before close(), which may overwrite errno.
    int err = errno;
    close(heap);
    if (ret < 0) return -err;
    // Closing the heap device leaves this descriptor valid; the caller now owns it.
    return static_cast<int>(data.fd);
}

int allocFromMemfd(const std::string& name, size_t len) {
    int fd = memfd_create(("dmabuf-" + name).c_str(), MFD_CLOEXEC);
    if (fd < 0) return -errno;
    // A new memfd has length 0, and touching mapped pages past its end raises SIGBUS.
    if (ftruncate(fd, static_cast<off_t>(len)) != 0) {
        int err = errno;
        close(fd);
        return -err;
    }
    return fd;
}

int unmappableDescriptor() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    // The read end alone is handed out, so the caller has one descriptor to close.
    close(fds[1]);
    return fds[0];
}

}  // namespace

// Replaces a fault set earlier; faults do not queue.
void allocatorFaultOnce(AllocFault fault, int status) {
    Control& c = control();
    android::Mutex::Autolock guard(c.lock);
    c.fault = fault;
    c.status = status;
    c.once = true;
}

void allocatorFaultAlways(AllocFault fault, int status) {
    Control& c = control();
    android::Mutex::Autolock guard(c.lock);
    c.fault = fault;
    c.status = status;
    c.once = false;
}

void allocatorReset() {
    Control& c = control();
    android::Mutex::Autolock guard(c.lock);
    // Live objects still decrement this count when destroyed; with 2 alive, zeroing it would make
    // the first destructor wrap it to 4294967295.
    uint32_t alive = c.stats.allocatorsAlive;
    c.fault = AllocFault::None;
    c.status = -12;
    c.once = false;
    c.stats = AllocatorStats();
    c.stats.allocatorsAlive = alive;
}

AllocatorStats allocatorStats() {
    Control& c = control();
    android::Mutex::Autolock guard(c.lock);
    return c.stats;
}

}  // namespace zq7host

using zq7host::AllocFault;
using zq7host::Control;
using zq7host::control;

BufferAllocator::BufferAllocator() {
    Control& c = control();
    android::Mutex::Autolock guard(c.lock);
    c.stats.allocatorsAlive++;
}

BufferAllocator::~BufferAllocator() {
    Control& c = control();
    android::Mutex::Autolock guard(c.lock);
    c.stats.allocatorsAlive--;
}

int BufferAllocator::Alloc(const std::string& heap_name, size_t len, unsigned int heap_flags,
                           size_t /*legacy_align*/) {
    AllocFault fault;
    int status;
    {
        // Fault and status are copied out under the lock, so the system calls below run without
        // it.
        Control& c = control();
        android::Mutex::Autolock guard(c.lock);
        c.stats.allocCalls++;
        c.stats.lastHeapName = heap_name;
        c.stats.lastLength = len;
        c.stats.lastFlags = heap_flags;
        c.stats.lastWasDmaHeap = false;
        fault = c.fault;
        status = c.status;
        // The one-shot fault is spent here, even if a check below then rejects the call: after
        // allocatorFaultOnce(AllocFault::Unmappable), Alloc("system", 0) returns -EINVAL and the
        // next Alloc is normal.
        if (c.once) c.fault = AllocFault::None;
    }
    // A status of 0 or more would read as a descriptor, so -ENOMEM replaces it.
    if (fault == AllocFault::Fail) return status < 0 ? status : -ENOMEM;
    if (len == 0) return -EINVAL;
    // The name must be a single path component, or the path built below could leave /dev/dma_heap.
    if (heap_name.empty() || heap_name.find('/') != std::string::npos || heap_name == "." ||
        heap_name == "..") {
        return -ENOENT;
    }
    if (fault == AllocFault::Unmappable) return zq7host::unmappableDescriptor();

    std::string path = "/dev/dma_heap/" + heap_name;
    // Once the heap device is readable, its allocation result is final: an error is returned with
    // no memfd fallback.
    if (access(path.c_str(), R_OK) == 0) {
        int fd = zq7host::allocFromDmaHeap(path, len, heap_flags);
        if (fd >= 0) {
            Control& c = control();
            android::Mutex::Autolock guard(c.lock);
            c.stats.lastWasDmaHeap = true;
        }
        return fd;
    }
    // heap_flags play no part from here on; only the statistics keep them.
    if (!zq7host::isKnownHeap(heap_name)) return -ENOENT;
    return zq7host::allocFromMemfd(heap_name, len);
}
