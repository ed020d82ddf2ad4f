#pragma once

// CallRecorder: what the library asks of the platform and of its resources, in one sequence, with
// the resource manager's locks that the calling thread holds at each call.
//
// While a recorder exists (one at a time) it notes:
//   - the VPU driver's entry points, the logging library's InitLog and DeInitLog and the DMA-BUF
//     allocator's Alloc: the test binary interposes them (CallRecorderHooks.cpp, where the host
//     stand-ins are shared libraries) and passes each call on, so the library runs as usual;
//     VPU_DeInit is followed by "coredump buffer open" if the last buffer Alloc handed out is
//     still open then;
//   - the C library's calls on that buffer: "mmap coredump buffer" (or "... failed"),
//     "munmap coredump buffer", "close coredump buffer" (the test binary interposes mmap, munmap
//     and close, and notes only the buffer's);
//   - "ZQ7Trace::resetBase", however the library reaches it;
//   - the HAL trace markers while the tag is on (TraceMarkers): "atrace_begin <name>",
//     "atrace_end", "atrace_int <name> <value>";
//   - every line the library logs through a LogCapture, as "log <tag>: <text>";
//   - every call a FakeResource gets, as "<operation> #<id>".
// Each entry ends with the locks of the watched manager held at that moment, as " [TRV]" (type
// count, resource, VPU lock; " []" for none):
//
//   zq7test::CallRecorder recorder(&manager);
//   manager.addResource(resource);
//   EXPECT_EQ(recorder.calls({"getPps", "VPU_GetAttr"}),
//             (std::vector<std::string>{"getPps #1 [R]", "VPU_GetAttr [R]"}));
//
// Threads: any thread may be recorded, but the lock probe (a tryLock from the calling thread) is
// exact only while no other thread uses the manager. The process-wide lifetime lock of the shared
// initializer is file-local to the library and not seen.

#include <initializer_list>
#include <string>
#include <vector>

class ZQ7ResourceManager;

namespace zq7test {

class CallRecorder {
  public:
    explicit CallRecorder(ZQ7ResourceManager* manager = nullptr);
    ~CallRecorder();
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    std::vector<std::string> calls() const;
    // Only the entries that start with one of `prefixes`, in order.
    std::vector<std::string> calls(std::initializer_list<std::string> prefixes) const;
    void clear();

    // Adds `what` and the locks held to the active recorder; nothing without one.
    static void note(const std::string& what);
};

// Sizes of the manager's private maps, for tests of what a lookup leaves behind; only while no
// other thread uses the manager.
size_t idleMapSize(ZQ7ResourceManager& manager);
size_t bitrateMapSize(ZQ7ResourceManager& manager);

}  // namespace zq7test
