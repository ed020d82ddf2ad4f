#pragma once

// Host stand-in for libdmabufheap's BufferAllocator, the part of it this library uses.
//
// Alloc returns a new descriptor that the caller owns and must close: a DMA-BUF from
// /dev/dma_heap/<heap_name> when that heap exists on this machine, otherwise a memfd of `len`
// bytes for the heaps a device always has ("system", "system-uncached"). On failure it returns
// a negative errno value and opens nothing: -EINVAL for a length of 0, -ENOENT for an unknown
// heap, the failing call's errno otherwise.

#include <cstddef>
#include <string>

class BufferAllocator {
  public:
    BufferAllocator();
    ~BufferAllocator();
    BufferAllocator(const BufferAllocator&) = delete;
    BufferAllocator& operator=(const BufferAllocator&) = delete;

    int Alloc(const std::string& heap_name, size_t len, unsigned int heap_flags = 0,
              size_t legacy_align = 0);
};
