#pragma once

// Reading a platform log as `adb logcat` writes it and as a bug report holds it, line by line,
// in bounded memory whatever the file's size.
//
// The line format is logcat's "threadtime", with the modifiers people add:
//
//   01-03 04:03:17.123  1234  1250 D ZQ7_ResourceManager: commit resources total pps 0 core num 1
//   [YYYY-]MM-DD HH:MM:SS.mmm[uuu[nnn]]   date and time (year: -v year)
//   SSSSSSSSSS.mmm                       seconds (-v epoch, -v monotonic)
//   [+HHMM]                              the zone (-v zone; -v UTC writes +0000)
//   [UID]                                a user name or number (-v uid)
//   PID TID P TAG: MESSAGE               P is one of V D I W E F A; TAG is padded to 8
//
// "--------- beginning of main" lines (a buffer starts) are markers. A bug report's text is
// read only within its log sections ("------ SYSTEM LOG (logcat ...) ------" up to the next
// "------ " line); a zip of one (`adb bugreport`) is read through libarchive, its
// bugreport-*.txt entries in turn.
//
// Time: a line's time is microseconds on the log's clock (a wall clock in UTC when the zone is
// given, as written otherwise; or the seconds of epoch/monotonic). A year-less date that goes
// from December to January has turned a year. A time more than kMaxBackStepUs before the
// previous line's (a reboot, a clock set back), and every new log section, starts a new
// segment: processes of different segments are different processes.
//
// Single-threaded; the parser owns nothing but its buffers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/LogTimeline.h"

namespace zq7tool {

// A line longer than this is cut there (the rest is skipped) and counted: logcat's own payload
// limit is about 4 KiB.
constexpr size_t kMaxLogLineBytes = 16 * 1024;
// How far back a line's time may be before it counts as the clock going back (logcat merges
// its buffers in time order; a little disorder between them is normal).
constexpr int64_t kMaxBackStepUs = 2 * 1000000;

struct LogLine {
    int64_t timeUs = 0;
    uint32_t segment = 0;
    int32_t pid = 0;
    int32_t tid = 0;
    char priority = 'I';     // V D I W E F A
    std::string_view stamp;  // the date and time as written
    std::string_view tag;
    std::string_view message;
};

class LogcatParser {
  public:
    using Sink = std::function<void(const LogLine&)>;
    explicit LogcatParser(Sink sink) : mSink(std::move(sink)) {}

    // Takes the next bytes of the text; lines are handed to the sink as they complete.
    void feed(const char* data, size_t size);
    // Ends the text (a last line without a newline is read).
    void finish();
    // A new text begins (the next entry of a zip): a new segment, bug report or not.
    void startText();
    const LogReadCounts& counts() const { return mCounts; }

  private:
    void line(std::string_view text);
    bool parseLogLine(std::string_view text, LogLine& out);
    // `yearlessMonth`: the month of a date written without its year, else 0.
    void noteTime(LogLine& out, int yearlessMonth);

    Sink mSink;
    LogReadCounts mCounts;
    std::string mPending;  // the start of a line not yet ended, at most kMaxLogLineBytes
    bool mCutting = false;
    bool mFirstLine = true;
    bool mInLogSection = false;
    uint32_t mSegment = 0;
    bool mHaveTime = false;
    int64_t mLastUs = 0;
    int mLastMonth = 0;
    int64_t mYearOffsetUs = 0;
    int mYearsTurned = 0;
};

// Reads `path` ("-": standard input) through `parser`: a logcat text, a bug report's text or its
// zip. False with one line in `error` when it cannot be read or is not a log: a directory, an
// empty file, binary bytes, a zip without a bug report, no logcat line at all.
bool readLogcat(const std::string& path, LogcatParser& parser, std::string& error);

}  // namespace zq7tool
