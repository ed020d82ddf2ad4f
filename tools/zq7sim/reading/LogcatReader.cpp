// The platform log, read line by line (see LogcatReader.h for the formats).

#include "reading/LogcatReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "model/Printable.h"

namespace zq7tool {
namespace {

// A year-less date is read in a leap year, so that 02-29 is a date.
constexpr int kYearOfYearlessDates = 2000;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// `n` digits at `s[at]` as a number; false when they are not all digits.
bool digits(std::string_view s, size_t at, size_t n, int64_t& value) {
    // Checking the bounds here lets callers probe any position without measuring the text first.
    if (at + n > s.size()) return false;
    // Resetting on entry lets parseLogLine reuse one variable: for "01-03" the four-digit try
    // stops at '-' with 1 left in it, and the two-digit try starts again from 0.
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (!isDigit(s[i])) return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the end of its year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to land in the era below.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day within the March-based year: 03-01 gives 0 and 01-01 gives 306. For 1970-01-01, y is
    // 1969, era 4, yoe 369 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A fraction of a second after its point: 3, 6 or 9 digits, as microseconds. Moves `at`.
bool fraction(std::string_view s, size_t& at, int64_t& us) {
    if (at >= s.size() || s[at] != '.') return false;
    size_t n = 0;
    while (at + 1 + n < s.size() && isDigit(s[at + 1 + n])) ++n;
    // All the digits were counted first, so four or five of them reject the line instead of being
    // read as three. The limit of nine also keeps v far from overflow.
    if (n != 3 && n != 6 && n != 9) return false;
    int64_t v = 0;
    digits(s, at + 1, n, v);
    // Nanoseconds are truncated, not rounded: ".123" gives 123000 and ".123456789" gives 123456.
    us = n == 3 ? v * 1000 : n == 6 ? v : v / 1000;
    at += 1 + n;
    return true;
}

void skipSpaces(std::string_view s, size_t& at) {
    while (at < s.size() && s[at] == ' ') ++at;
}

// The token at `at` (up to a space or the end); moves `at` past it.
std::string_view token(std::string_view s, size_t& at) {
    const size_t from = at;
    while (at < s.size() && s[at] != ' ') ++at;
    return s.substr(from, at - from);
}

bool isNumber(std::string_view s, int64_t& value) {
    // Ten digits are enough for INT32_MAX and cannot overflow the int64_t; the caller still has to
    // check the range before narrowing.
    if (s.empty() || s.size() > 10) return false;
    return digits(s, 0, s.size(), value);
}

bool isPriority(std::string_view s) {
    return s.size() == 1 && std::strchr("VDIWEFA", s[0]) != nullptr;
}

// A bug report's section header: "------ TITLE (command) ------".
bool isSectionLine(std::string_view s) {
    // 14 is the length of both borders together, so the prefix and the suffix cannot share
    // characters.
    return s.size() >= 14 && s.substr(0, 7) == "------ " && s.substr(s.size() - 7) == " ------";
}

bool isLogSection(std::string_view s) {
    return s.find(" (logcat ") != std::string_view::npos;
}

}  // namespace

// Ends the previous text first, because its unfinished line must be read under the old section and
// segment. The counts carry on across texts. mLastUs and mLastMonth may stay stale, since noteTime
// ignores them while mHaveTime is false.
void LogcatParser::startText() {
    if (!mPending.empty() || mCutting) finish();
    mFirstLine = true;
    mInLogSection = false;
    mHaveTime = false;
    mYearOffsetUs = 0;
    mYearsTurned = 0;
    ++mSegment;
}

// Splits the bytes into lines wherever the chunks happen to break. A line that spans chunks
// gathers in mPending; one that outgrows the limit sets mCutting, and its remaining bytes are
// dropped until its newline arrives.
void LogcatParser::feed(const char* data, size_t size) {
    mCounts.bytes += size;
    if (!mCounts.nulBytes && std::memchr(data, '\0', size) != nullptr) mCounts.nulBytes = true;
    while (size > 0) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
        const size_t take = newline != nullptr ? static_cast<size_t>(newline - data) : size;
        if (!mCutting) {
            // Cannot wrap below zero, as mPending is never filled past the limit. With 16000 bytes
            // pending, room is 384: a further 500 bytes keep 384 and lose 116, while a line of
            // exactly 16384 bytes is not cut.
            const size_t room = kMaxLogLineBytes - mPending.size();
            if (take > room) {
                mPending.append(data, room);
                mCutting = true;
            } else if (newline != nullptr && mPending.empty()) {
                // The common case: a whole line in the buffer, read where it is.
                line(std::string_view(data, take));
            } else {
                mPending.append(data, take);
            }
        }
        if (newline == nullptr) return;
        // False after a line that was read straight from the buffer, which would otherwise be
        // handed on twice.
        if (mCutting || !mPending.empty()) {
            if (mCutting) ++mCounts.cut;
            line(mPending);
            // Cleared only after line() returns, because the views given to the sink point into
            // mPending.
            mPending.clear();
            mCutting = false;
        }
        data += take + 1;
        size -= take + 1;
    }
}

// Does nothing when the text ended with a newline, so calling it again adds no empty line.
void LogcatParser::finish() {
    if (mPending.empty() && !mCutting) return;
    if (mCutting) ++mCounts.cut;
    line(mPending);
    mPending.clear();
    mCutting = false;
}

// Sorts one line, and the order of the tests matters: banner, section header, text outside a log
// section, buffer marker, then log line. The views the sink receives last only for the duration of
// its call.
void LogcatParser::line(std::string_view text) {
    ++mCounts.lines;
    // Must come before the section test, which compares the very end of the line.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (mFirstLine) {
        mFirstLine = false;
        // dumpstate's banner opens every bug report.
        if (text.substr(0, 8) == "========") {
            mCounts.bugReport = true;
            return;
        }
    }
    if (mCounts.bugReport && isSectionLine(text)) {
        // Any header ends the current log section, and only a logcat header opens another.
        mInLogSection = isLogSection(text);
        if (mInLogSection) {
            ++mCounts.sections;
            ++mSegment;
            // The next section may cover earlier times. Forgetting the last time keeps its first
            // line from counting as a clock step back or a turn of the year.
            mHaveTime = false;
            mYearOffsetUs = 0;
            mYearsTurned = 0;
        }
        return;
    }
    if (mCounts.bugReport && !mInLogSection) {
        ++mCounts.outsideLog;
        return;
    }
    if (text.substr(0, 10) == "--------- ") {
        ++mCounts.markers;
        return;
    }
    LogLine out;
    if (!parseLogLine(text, out)) {
        // Blank lines are dropped without counting as garbled.
        if (!text.empty()) ++mCounts.garbled;
        return;
    }
    ++mCounts.logLines;
    mSink(out);
}

// Puts a parsed time on the segment's continuous clock and gives the line its segment. It relies
// on lines arriving in file order, since each is compared with the one before it.
void LogcatParser::noteTime(LogLine& out, int yearlessMonth) {
    const int month = yearlessMonth;
    if (mHaveTime && month == 1 && mLastMonth == 12) {
        // A year-less date that went from December to January.
        ++mCounts.yearTurns;
        // The first turn adds the 366 days of 2000, the next the 365 of 2001. So 12-31 23:59:59
        // followed by 01-01 00:00:01 is two seconds forward, not almost a year back.
        const int year = kYearOfYearlessDates + mYearsTurned++;
        mYearOffsetUs +=
                (daysFromCivil(year + 1, 1, 1) - daysFromCivil(year, 1, 1)) * 86400 * kUsPerSecond;
    }
    out.timeUs += mYearOffsetUs;
    if (mHaveTime && out.timeUs < mLastUs - kMaxBackStepUs) {
        ++mCounts.clockBack;
        ++mSegment;
        mYearOffsetUs = 0;
        mYearsTurned = 0;
    }
    if (month != 0) mLastMonth = month;
    mHaveTime = true;
    mLastUs = out.timeUs;
    // Read after the possible increment, so the line that stepped back already belongs to the new
    // segment.
    out.segment = mSegment;
}

// Walks the line from left to right with `at`, returning false at the first part that does not
// fit. The text views in `out` point into `s`, and `out` may be partly filled on failure.
bool LogcatParser::parseLogLine(std::string_view s, LogLine& out) {
    size_t at = 0;
    skipSpaces(s, at);
    const size_t stampFrom = at;
    int64_t a = 0, month = 0, day = 0, year = kYearOfYearlessDates;
    int64_t us = 0;
    bool dated = false;
    bool yearless = true;
    // The '-' after the digits decides the form. "1234567890.123" also begins with four digits,
    // but a '5' follows them, so it falls through to the seconds form.
    if (digits(s, at, 4, a) && at + 4 < s.size() && s[at + 4] == '-') {
        year = a;  // -v year
        at += 5;
        dated = true;
        yearless = false;
    } else if (digits(s, at, 2, a) && at + 2 < s.size() && s[at + 2] == '-') {
        // `at` stays put here: the two digits just probed are the month, which is read again
        // below.
        dated = true;
    }
    if (dated) {
        int64_t h = 0, m = 0, sec = 0;
        // The size test comes before the separators are indexed; the six characters are "MM-DD ".
        if (!digits(s, at, 2, month) || s.size() < at + 6 || s[at + 2] != '-' ||
            !digits(s, at + 3, 2, day) || s[at + 5] != ' ') {
            return false;
        }
        at += 6;
        if (!digits(s, at, 2, h) || s.size() < at + 8 || s[at + 2] != ':' ||
            !digits(s, at + 3, 2, m) || s[at + 5] != ':' || !digits(s, at + 6, 2, sec)) {
            return false;
        }
        at += 8;
        int64_t frac = 0;
        if (!fraction(s, at, frac)) return false;
        // A second of 60 is let through for leap seconds. Lower bounds are needed only for month
        // and day, as digits() cannot give a negative number.
        if (month < 1 || month > 12 || day < 1 || day > 31 || h > 23 || m > 59 || sec > 60) {
            return false;
        }
        // For 01-03 04:03:17.123 without a year, the day number is 10959 (2000-01-03), which gives
        // 946872197 s and so 946872197123000 us.
        us = ((daysFromCivil(year, month, day) * 24 + h) * 60 + m) * 60 * kUsPerSecond +
             sec * kUsPerSecond + frac;
    } else {
        // -v epoch or -v monotonic: seconds and a fraction.
        const size_t from = at;
        while (at < s.size() && isDigit(s[at])) ++at;
        int64_t seconds = 0;
        // Twelve digits of seconds still fit an int64_t once multiplied into microseconds.
        if (at == from || at - from > 12 || !digits(s, from, at - from, seconds)) return false;
        int64_t frac = 0;
        if (!fraction(s, at, frac)) return false;
        us = seconds * kUsPerSecond + frac;
    }
    out.stamp = s.substr(stampFrom, at - stampFrom);
    if (at >= s.size() || s[at] != ' ') return false;
    skipSpaces(s, at);
    // -v zone: +HHMM or -HHMM; the time becomes UTC.
    if (at + 5 <= s.size() && (s[at] == '+' || s[at] == '-') &&
        (at + 5 == s.size() || s[at + 5] == ' ')) {
        int64_t hhmm = 0;
        if (!digits(s, at + 1, 4, hhmm)) return false;
        // +0530 is 5 * 60 + 30 = 330 minutes. A zone ahead of UTC is subtracted, one behind it is
        // added.
        const int64_t offset = ((hhmm / 100) * 60 + hhmm % 100) * 60 * kUsPerSecond;
        us += s[at] == '+' ? -offset : offset;
        at += 5;
        // The stamp is taken again so that it includes the zone.
        out.stamp = s.substr(stampFrom, at - stampFrom);
        skipSpaces(s, at);
    }
    // [UID] PID TID P: the priority letter ends the ids.
    std::string_view ids[3];
    size_t count = 0;
    for (;;) {
        if (at >= s.size()) return false;
        std::string_view t = token(s, at);
        skipSpaces(s, at);
        // Needing two ids first lets a one-letter user name such as "D" pass as the UID instead of
        // ending the ids.
        if (isPriority(t) && count >= 2) {
            out.priority = t[0];
            break;
        }
        // A fourth token that is not a priority means the line is in another format.
        if (count == 3) return false;
        ids[count++] = t;
    }
    int64_t pid = 0, tid = 0;
    // Counting from the end finds PID and TID with or without a UID in front; the UID itself is
    // not checked, since it may be a name.
    if (!isNumber(ids[count - 2], pid) || !isNumber(ids[count - 1], tid)) return false;
    if (pid > INT32_MAX || tid > INT32_MAX) return false;
    out.pid = static_cast<int32_t>(pid);
    out.tid = static_cast<int32_t>(tid);
    // TAG, padded with spaces, then ": " (or ':' at the end of an empty message).
    const size_t colon = s.find(':', at);
    if (colon == std::string_view::npos) return false;
    std::string_view tag = s.substr(at, colon - at);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    out.tag = tag;
    size_t msg = colon + 1;
    // Only one space belongs to the separator; further ones are the message's own indentation.
    if (msg < s.size() && s[msg] == ' ') ++msg;
    out.message = s.substr(msg);
    out.timeUs = us;
    // Comes last, so that a line rejected above leaves the clock, year and segment state
    // untouched.
    noteTime(out, dated && yearless ? static_cast<int>(month) : 0);
    return true;
}

namespace {

// An open descriptor, closed with this unless it is standard input.
struct InputFd {
    int fd = -1;
    bool owned = false;
    ~InputFd() {
        // The fd test covers a failed open, where owned is set but there is nothing to close.
        if (owned && fd >= 0) close(fd);
    }
};

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

bool isBugReportEntry(const char* name) {
    // libarchive may return a null name, for example when it cannot convert it.
    if (name == nullptr) return false;
    const char* base = std::strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    const size_t n = std::strlen(base);
    return std::strncmp(base, "bugreport", 9) == 0 && n > 4 &&
           std::strcmp(base + n - 4, ".txt") == 0;
}

// The bug report's text entries of the zip whose first bytes are `head` and the rest `fd`.
bool readZip(int fd, const std::string& head, const std::string& shown, LogcatParser& parser,
             std::string& error) {
    // The zip is read as a stream through a read callback alone, so it also works from a pipe.
    // Each matching entry goes through the parser as a text of its own.
    std::unique_ptr<struct archive, ArchiveCloser> zip(archive_read_new());
    archive_read_support_format_zip(zip.get());
    // State for the callback. It must outlive the reading, because libarchive uses the returned
    // block after the callback returns; `head` stays with the caller.
    struct Source {
        int fd;
        const std::string* head;
        bool headGiven = false;
        char buffer[65536];
    } source{fd, &head, false, {}};
    auto readCallback = [](struct archive*, void* data, const void** block) -> la_ssize_t {
        auto* src = static_cast<Source*>(data);
        // The caller has already taken these bytes from the descriptor, and a pipe cannot be
        // rewound, so they are given back first.
        if (!src->headGiven) {
            src->headGiven = true;
            *block = src->head->data();
            return static_cast<la_ssize_t>(src->head->size());
        }
        for (;;) {
            ssize_t n = read(src->fd, src->buffer, sizeof(src->buffer));
            if (n < 0 && errno == EINTR) continue;
            *block = src->buffer;
            // Zero tells libarchive the input has ended, and a negative value that the read
            // failed.
            return n;
        }
    };
    if (archive_read_open(zip.get(), &source, nullptr, readCallback, nullptr) != ARCHIVE_OK) {
        error = printable(shown + ": cannot read the zip (" +
                          std::string(archive_error_string(zip.get()) != nullptr
                                              ? archive_error_string(zip.get())
                                              : "unknown error") +
                          ")");
        return false;
    }
    bool found = false;
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(zip.get(), &entry)) == ARCHIVE_OK) {
        // Entries passed over here need no reading: libarchive skips their data at the next
        // header.
        if (!isBugReportEntry(archive_entry_pathname(entry))) continue;
        found = true;
        parser.startText();
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(zip.get(), buffer, sizeof(buffer))) > 0) {
            parser.feed(buffer, static_cast<size_t>(n));
        }
        if (n < 0) {
            // The last header call left ARCHIVE_OK; overwriting it sends a failed data read to the
            // error path below.
            status = ARCHIVE_FATAL;
            break;
        }
        parser.finish();
    }
    // Only the end of the archive is a good way out of the loop; any other status, a warning
    // included, fails the whole read.
    if (status != ARCHIVE_EOF) {
        const char* why = archive_error_string(zip.get());
        error = printable(shown + ": cannot read the zip (" +
                          std::string(why != nullptr ? why : "unknown error") + ")");
        return false;
    }
    if (!found) {
        error = printable(shown + ": a zip without a bug report (no bugreport*.txt in it)");
        return false;
    }
    return true;
}

}  // namespace

// Chooses between text and zip by the first bytes, not the file's name, then judges the result by
// the parser's counts. The sink may already have received lines when this returns false, so a
// caller must be ready to discard them.
bool readLogcat(const std::string& path, LogcatParser& parser, std::string& error) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? "standard input" : path;
    InputFd in;
    in.fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    in.owned = !standardInput;
    auto failed = [&](const char* verb, int err) {
        error = printable(shown + ": cannot " + verb + " the log (" + std::strerror(err) + ")");
        return false;
    };
    if (in.fd < 0) return failed("open", errno);
    struct stat st;
    if (fstat(in.fd, &st) != 0) return failed("read", errno);
    // Opening a directory read-only succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) return failed("open", EISDIR);

    char buffer[65536];
    std::string head;
    // The first bytes tell a zip from a text.
    while (head.size() < 4) {
        // Asks for no more than the missing bytes, since a pipe may deliver fewer than four at a
        // time. A text shorter than four bytes leaves the loop at its end and is treated as text.
        ssize_t n = read(in.fd, buffer, 4 - head.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("read", errno);
        if (n == 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    if (head.empty()) {
        error = printable(shown + ": the log is empty");
        return false;
    }
    if (head == std::string("PK\x03\x04", 4)) {
        if (!readZip(in.fd, head, shown, parser, error)) return false;
    } else {
        // These bytes are gone from the descriptor, so they are fed before the rest.
        parser.feed(head.data(), head.size());
        for (;;) {
            ssize_t n = read(in.fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed("read", errno);
            if (n == 0) break;
            parser.feed(buffer, static_cast<size_t>(n));
            // One NUL byte already settles that this is not a log; stopping saves reading a large
            // binary to its end.
            if (parser.counts().nulBytes) break;
        }
        parser.finish();
    }
    // The counts add up over the parser's whole life, so they describe this input alone only when
    // the parser is fresh.
    const LogReadCounts& c = parser.counts();
    // Tested before the line count, so that a binary file gets the more exact message.
    if (c.nulBytes) {
        error = printable(shown + ": not a log (binary bytes in it)");
        return false;
    }
    if (c.logLines == 0) {
        error = printable(shown + (c.bugReport && c.sections == 0
                                           ? ": a bug report without a log section"
                                           : ": not a log (no line in logcat's format)"));
        return false;
    }
    return true;
}

}  // namespace zq7tool
