#pragma once

// The library's own lines of a platform log, recognised by tag and exact text, rebuilt per
// process into a LogTimeline (model/LogTimeline.h).
//
//   LogRebuilder rebuild;
//   LogcatParser parser([&](const LogLine& line) { rebuild.line(line); });
//   if (!readLogcat(path, parser, error)) ...
//   LogTimeline log = rebuild.finish(path, parser.counts());
//
// Memory grows with the library's lines only (the events they make), never with the other
// lines of the log; lines kept as text are capped per process (kMaxKeptLines).

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "model/LogTimeline.h"
#include "reading/LogcatReader.h"

namespace zq7tool {

// Library lines that are not turned into events, kept as text, per process.
constexpr size_t kMaxKeptLines = 2000;
// Refusals drawn as rows of their own (the timeline keeps them all).
constexpr size_t kMaxRefusalRows = 32;
// Instances drawn as rows, by address.
constexpr size_t kMaxInstanceRows = 64;
// Lines kept of one resource report.
constexpr size_t kMaxReportLines = 512;

class LogRebuilder {
  public:
    LogRebuilder();
    ~LogRebuilder();
    LogRebuilder(const LogRebuilder&) = delete;
    LogRebuilder& operator=(const LogRebuilder&) = delete;

    void line(const LogLine& line);
    // The processes rebuilt, each closed at its last line, with what the log cannot tell.
    LogTimeline finish(const std::string& source, const LogReadCounts& counts);

    struct Process;

  private:
    std::map<std::pair<uint32_t, int32_t>, std::unique_ptr<Process>> mProcesses;
    std::vector<Process*> mOrder;
    // Lines of other tags per process (segment << 32 | pid), and the count of the last one seen.
    std::unordered_map<uint64_t, uint64_t> mOtherLines;
    uint64_t* mLastOther = nullptr;
    uint64_t mLastOtherKey = 0;
    uint64_t mOtherTagLines = 0;
};

// Whether `tag` is one the library writes under.
bool isLibraryTag(std::string_view tag);

}  // namespace zq7tool
