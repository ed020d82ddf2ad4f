// Records a short decode session to a file that the Perfetto UI opens (ui.perfetto.dev, "Open
// trace file"): three worker tracks with per-frame slices and host-command instants.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "TraceTestSupport.h"
#include "ZQ7Trace.h"

namespace tracetest {
namespace {

using SampleTrace = TraceTest;

TEST_F(SampleTrace, aDecodeSessionIsWrittenAsAPerfettoTraceFile) {
    constexpr int kFrames = 30;
    constexpr uint32_t kTicksPerFrame = 39062;  // 16.67 ms at 600 MHz
    const std::string path = ZQ7_TRACE_SAMPLE_FILE;
    mkdir(ZQ7_TRACE_SAMPLE_DIR, 0755);

    startRecording();
    {
        ZQ7Trace trace;
        for (int frame = 0; frame < kFrames; ++frame) {
            const uint32_t t = 1000000 + frame * kTicksPerFrame;
            trace.TraceEvent(makeRecord(1 + frame % 2, 600000000, frame,
                                        {{"hostCmdStartTick", t},
                                         {"vpuStartTick", t + 200},
                                         {"decStartTick", t + 900},
                                         {"decEndTick", t + 20000 + 300 * (frame % 5)},
                                         {"vpuEndTick", t + 21000 + 300 * (frame % 5)},
                                         {"hostCmdEndTick", t + 21500 + 300 * (frame % 5)}}),
                             makeRecord(0, 600000000, frame,
                                        {{"preStartTick", t - 3000}, {"preEndTick", t - 200}}));
        }
    }
    // Renamed into place, so that another run of this test never shows a reader half a file.
    const std::string written = path + ".tmp-" + std::to_string(getpid());
    ASSERT_TRUE(stopRecordingToFile(written));
    ASSERT_EQ(rename(written.c_str(), path.c_str()), 0);

    const DecodedTrace trace = decodeTrace(readFile(path));
    ASSERT_TRUE(trace.ok) << trace.error;
    EXPECT_EQ(trace.eventsOn("PreProc").size(), 2u * kFrames);
    EXPECT_EQ(trace.eventsOn("VCoreIdc1").size(), 6u * kFrames / 2);
    EXPECT_EQ(trace.eventsOn("VCoreIdc2").size(), 6u * kFrames / 2);
    for (const Event& event : trace.events) EXPECT_EQ(event.category, "vpu");
    std::cout << "sample trace: " << path << "\n";
}

}  // namespace
}  // namespace tracetest
