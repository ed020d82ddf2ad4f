// The allocator, logging library and test helper stand-ins.

#include <android/log.h>
#include <cutils/trace.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BufferAllocator/BufferAllocator.h"
#include "BufferAllocator/BufferAllocatorControl.h"
#include "Zq7TestSupport.h"
#include "zq7_log.h"
#include "zq7_log_control.h"

namespace {

// Checks the host replacements for the buffer allocator, the logging library and the log and trace
// capture that other tests build on. Each test drives one of them through its ordinary calls and
// then reads back what it returned or recorded. The expected counts are absolute, so they hold
// only when the recorded state starts from zero in each test.
class StandInsTest : public zq7test::Zq7Test {};

TEST_F(StandInsTest, allocatorHandsOutAMappableBufferOfTheLength) {
    // Taken before the allocator exists, so the final comparison also catches a descriptor held by
    // the allocator object itself.
    int before = zq7test::openDescriptorCount();
    {
        BufferAllocator allocator;
        int fd = allocator.Alloc("system", 6291456, 0);
        ASSERT_GE(fd, 0);
        void* addr = mmap(nullptr, 6291456, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(addr, MAP_FAILED);
        // Writes the last byte, 6291456 - 1. A file shorter than the requested length would fault
        // here, although mmap itself had succeeded.
        static_cast<char*>(addr)[6291455] = 'x';
        munmap(addr, 6291456);
        close(fd);
    }
    EXPECT_EQ(zq7test::openDescriptorCount(), before);
    EXPECT_EQ(zq7host::allocatorStats().lastHeapName, "system");
    // Zero because the inner scope has already destroyed the allocator.
    EXPECT_EQ(zq7host::allocatorStats().allocatorsAlive, 0u);
}

TEST_F(StandInsTest, allocatorRefusesBadInputWithoutOpeningAnything) {
    int before = zq7test::openDescriptorCount();
    BufferAllocator allocator;
    struct Case {
        const char* heap;
        size_t length;
        int expected;
    } cases[] = {
            {"system", 0, -EINVAL},           // no length
            {"no-such-heap", 4096, -ENOENT},  // unknown heap
            {"", 4096, -ENOENT},
            {"../system", 4096, -ENOENT},  // not a heap name
    };
    for (const Case& c : cases) {
        // The error is the return value itself, a negated errno code.
        EXPECT_EQ(allocator.Alloc(c.heap, c.length, 0), c.expected) << c.heap << " " << c.length;
    }
    EXPECT_EQ(zq7test::openDescriptorCount(), before);
}

TEST_F(StandInsTest, allocatorFaultsFailOnceOrAlways) {
    BufferAllocator allocator;
    zq7host::allocatorFaultOnce(zq7host::AllocFault::Fail, -12);
    EXPECT_EQ(allocator.Alloc("system", 4096), -12);
    int fd = allocator.Alloc("system", 4096);
    EXPECT_GE(fd, 0);
    close(fd);

    // With this fault Alloc still succeeds and only mmap fails, so each descriptor must still be
    // closed.
    zq7host::allocatorFaultAlways(zq7host::AllocFault::Unmappable);
    for (int i = 0; i < 2; i++) {
        fd = allocator.Alloc("system", 4096);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
        close(fd);
    }
    // One injected failure, one normal buffer and two unmappable ones: failed calls count too.
    EXPECT_EQ(zq7host::allocatorStats().allocCalls, 4u);
}

TEST_F(StandInsTest, logLibraryCountsStartsAndStopsAndReadsTheEnvironment) {
    setenv("ZQ7_LOG_FW", "3", 1);
    setenv("ZQ7_LOG_UART", "junk", 1);  // malformed: ignored
    InitLog();
    EXPECT_EQ(gLogFw, 3u);
    EXPECT_EQ(gUartThread, zq7log::kDefaultUartThread);
    EXPECT_TRUE(zq7log::started());
    DeInitLog();
    EXPECT_FALSE(zq7log::started());
    EXPECT_EQ(zq7log::initCount(), 1u);
    EXPECT_EQ(zq7log::deInitCount(), 1u);
    // The environment belongs to the whole process, so a variable left set would reach later
    // tests.
    unsetenv("ZQ7_LOG_FW");
    unsetenv("ZQ7_LOG_UART");
}

TEST_F(StandInsTest, helperCapturesLogLinesAndTraceMarkers) {
    __android_log_print(ANDROID_LOG_DEBUG, "Tag", "value %d", 7);
    EXPECT_TRUE(mLog.contains("Tag", "value 7", ANDROID_LOG_DEBUG));

    atrace_begin(ATRACE_TAG_HAL, "off");  // tag disabled: nothing recorded
    zq7test::TraceMarkers::setHalTagEnabled(true);
    atrace_begin(ATRACE_TAG_HAL, "section");
    atrace_int(ATRACE_TAG_HAL, "counter", 42);
    atrace_end(ATRACE_TAG_HAL);
    EXPECT_EQ(zq7test::TraceMarkers::sections("section"), 1u);
    // Enabling the tag later does not bring back a section begun while it was off.
    EXPECT_EQ(zq7test::TraceMarkers::sections("off"), 0u);
    EXPECT_EQ(zq7test::TraceMarkers::counter("counter"), std::vector<int32_t>{42});
}

}  // namespace
