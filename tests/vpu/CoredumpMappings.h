#pragma once

// Counting the coredump buffer's mappings in /proc/self/maps. The whole map is no measure: a
// sanitizer runtime, thread stacks and malloc arenas add and keep mappings of their own.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

namespace zq7test {

// Shared read-write mappings of exactly `length` bytes.
inline int sharedMappingCount(size_t length) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        if (end - start == length && std::string(perms) == "rw-s") count++;
    }
    return count;
}

}  // namespace zq7test
