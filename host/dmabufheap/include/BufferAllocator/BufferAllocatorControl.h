#pragma once

// Fault controls of the host BufferAllocator, for tests and tools. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq7host {

enum class AllocFault {
    None,
    Fail,        // Alloc returns the given negative status and opens nothing
    Unmappable,  // Alloc succeeds but hands out a descriptor that mmap refuses (a pipe's read end)
};

// The next Alloc only, or every Alloc from now on.
void allocatorFaultOnce(AllocFault fault, int status = -12);
void allocatorFaultAlways(AllocFault fault, int status = -12);
// Forget faults and counts.
void allocatorReset();

struct AllocatorStats {
    uint32_t allocCalls = 0;
    uint32_t allocatorsAlive = 0;  // BufferAllocator objects not yet destroyed
    std::string lastHeapName;
    size_t lastLength = 0;
    unsigned int lastFlags = 0;
    bool lastWasDmaHeap = false;  // the last successful Alloc came from /dev/dma_heap
};
AllocatorStats allocatorStats();

}  // namespace zq7host
