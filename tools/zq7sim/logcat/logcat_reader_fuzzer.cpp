// Fuzzer for the log reader and the recognition of the library's lines on arbitrary bytes: the
// reader returns whatever the text; no line it hands on is longer than the cut; the text cut into
// two pieces at any byte reads exactly as it does whole; every process's timeline is in time
// order and its level is one the library has.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/ParseChecks.h"
#include "logcat/LogcatRebuild.h"
#include "reading/LogcatReader.h"

using namespace zq7tool;
using zq7fuzz::check;

namespace {

struct Read {
    std::vector<std::string> lines;
    LogReadCounts counts;
    LogTimeline log;
};

Read readIn(const char* data, size_t size, size_t cut) {
    Read out;
    LogRebuilder rebuild;
    LogcatParser parser([&](const LogLine& line) {
        check(line.tag.size() + line.message.size() <= kMaxLogLineBytes);
        out.lines.push_back(std::to_string(line.timeUs) + " " + std::to_string(line.segment) + " " +
                            std::to_string(line.pid) + " " + line.priority + std::string(line.tag) +
                            ":" + std::string(line.message));
        rebuild.line(line);
    });
    parser.feed(data, cut);
    parser.feed(data + cut, size - cut);
    parser.finish();
    out.counts = parser.counts();
    out.log = rebuild.finish("fuzz", out.counts);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const Read whole = readIn(text, size, size);
    const Read split = readIn(text, size, size / 3);
    check(whole.lines == split.lines);
    check(whole.counts.lines == split.counts.lines && whole.counts.cut == split.counts.cut &&
          whole.counts.garbled == split.counts.garbled);
    const LogReadCounts& c = whole.counts;
    check(c.logLines + c.garbled + c.markers + c.outsideLog <= c.lines);
    check(c.logLines == whole.lines.size());
    check(whole.log.processes.size() == split.log.processes.size());
    for (const LoggedProcess& p : whole.log.processes) {
        check(p.levelSeen <= 4);
        check(p.recognisedLines <= p.libraryLines);
        SimTime last = 0;
        for (const TimelineEvent& e : p.run.timeline) {
            check(e.t >= last);
            last = e.t;
        }
    }
    return 0;
}
