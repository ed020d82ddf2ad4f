// Scenario text -> Scenario, with the line and column of every fault.
//
// nlohmann's DOM keeps no positions, so the text is read through its SAX interface with an
// iterator that publishes how far the reader has got; each key and value is placed at the first
// token character after the end of the previous event. The checks then walk the DOM and look a
// fault's position up by its key path.

#include "ScenarioParser.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

namespace zq7tool {
namespace {

using json = nlohmann::json;

// A char iterator that records, in a place shared by all its copies, how far it has advanced.
class CursorIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CursorIterator(const char* p, const char** cursor) : mP(p), mCursor(cursor) {}
    reference operator*() const { return *mP; }
    // The cursor is published after the step, so it points one past the last character the reader
    // has taken. The builder's offsets rest on that.
    CursorIterator& operator++() {
        ++mP;
        *mCursor = mP;
        return *this;
    }
    // Goes through the prefix form so that a postfix step publishes the cursor as well.
    CursorIterator operator++(int) {
        CursorIterator before = *this;
        ++*this;
        return before;
    }
    // Compares the place in the text and leaves the shared cursor out of it, so the reader can
    // tell when it has reached the end iterator.
    bool operator==(const CursorIterator& other) const { return mP == other.mP; }
    bool operator!=(const CursorIterator& other) const { return mP != other.mP; }

  private:
    const char* mP;
    const char** mCursor;
};

// Both numbers count from 1, and columns count bytes: a tab is one column, a two-byte UTF-8 letter
// is two.
struct Position {
    size_t line = 1;
    size_t column = 1;
};

Position positionOf(const std::string& text, size_t offset) {
    Position pos;
    // An offset equal to the size is legal: a text that breaks off early has its fault just past
    // the last character.
    if (offset > text.size()) offset = text.size();
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            pos.line++;
            pos.column = 1;
        } else {
            pos.column++;
        }
    }
    return pos;
}

// Skips what may stand between two tokens: blanks and comments around at most one separator.
size_t skipToToken(const std::string& text, size_t i) {
    // Works on i by reference, so both calls below move the same index forward.
    auto blanks = [&] {
        while (i < text.size()) {
            char c = text[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                while (i < text.size() && text[i] != '\n') ++i;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                // An unterminated block comment swallows the rest of the text, leaving the offset
                // at the end instead of wrapping round from npos.
                size_t end = text.find("*/", i + 2);
                i = end == std::string::npos ? text.size() : end + 2;
            } else {
                break;
            }
        }
    };
    blanks();
    // Taking a single separator is what places a stray one correctly. In "[1,,2]" the search
    // starts at index 2, steps over that comma and stops at index 3, the second comma, which is
    // the offending token.
    if (i < text.size() && (text[i] == ',' || text[i] == ':')) {
        ++i;
        blanks();
    }
    return i;
}

std::string childPath(const std::string& parent, const std::string& key) {
    // The root's path is empty, so a top-level key stands alone as "duration", with no leading
    // dot, while a nested one becomes "vpu.cores". The checks must build paths the same way as the
    // builder, or the position lookup misses.
    return parent.empty() ? key : parent + "." + key;
}

std::string indexPath(const std::string& parent, size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// Where each value (by path) and each key (by path + "#key") starts in the text.
using Positions = std::map<std::string, size_t>;

// Builds the DOM from SAX events and notes positions; refuses duplicate keys.
class PositionedBuilder {
  public:
    // Keeps a reference to the text and the address of the cursor, so both must outlive the
    // builder, and the cursor must point into this same text because offsets are found by
    // subtracting its data().
    PositionedBuilder(const std::string& text, const char** cursor)
        : mText(text), mCursor(cursor) {}

    json& root() { return mRoot; }
    Positions& positions() { return mPositions; }
    // Set when the parse stopped on a fault: offset and message.
    bool failed() const { return mFailed; }
    size_t errorOffset() const { return mErrorOffset; }
    const std::string& errorMessage() const { return mErrorMessage; }

    // The handlers from here on answer the reader's events; returning true tells it to go on,
    // false to stop.
    bool null() { return value(json(nullptr)); }
    bool boolean(bool v) { return value(json(v)); }
    bool number_integer(json::number_integer_t v) { return number(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return number(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return number(json(v)); }
    bool string(std::string& v) { return value(json(v)); }
    // Needed to satisfy the SAX interface; JSON text has no binary values, so reading a scenario
    // doesn't raise this event.
    bool binary(json::binary_t&) { return value(json()); }

    // The size argument is a hint that text input can't supply, so it is ignored.
    bool start_object(std::size_t) { return open(json::object(), true); }
    bool start_array(std::size_t) { return open(json::array(), false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        // Must run even when the key turns out to be a duplicate: it yields the start for the
        // message and moves the end mark past the key, from where the search for the value begins.
        size_t start = tokenStart();
        Frame& frame = mStack.back();
        // Without this test a second "fps" in one object would silently overwrite the first when
        // its value is inserted. The set belongs to the frame, so the same key in two different
        // objects is fine.
        if (!frame.keys.insert(k).second) {
            return fail(start, childPath(frame.path, k) + ": duplicate key \"" + k + "\"");
        }
        // Remembered until the value's event arrives; nextPath() and insert() then use it to name
        // and store that value.
        frame.key = k;
        mPositions[childPath(frame.path, k) + "#key"] = start;
        return true;
    }

    // Strips the library's bracketed identifier and its own line and column, since the caller
    // prefixes a position of its own. The "parse error" part of the pattern is optional, so
    // messages that carry the identifier alone are shortened too.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
        static const std::regex prefix(
                R"(^\[json\.exception\.[a-z_]+\.[0-9]+\] (parse error( at line [0-9]+, column [0-9]+)?: )?)");
        std::string message = std::regex_replace(e.what(), prefix, "");
        // The reader stops somewhere inside or after the offending token: point at its start,
        // the first token character after the last event that parsed.
        return fail(skipToToken(mText, mLastEnd), message);
    }

  private:
    // One open container. The node pointer leads into the DOM and stays valid while the frame is
    // on the stack: a parent array gets no further element, and so can't reallocate, until the
    // child has been closed and popped.
    struct Frame {
        json* node;
        bool isObject;
        std::string path;
        std::string key;
        std::set<std::string> keys;
    };

    // Call exactly once per key, value or opening bracket: it finds the start from the old end
    // mark and then moves the mark to the cursor. In {"a": 5} the bracket gives 0 and mark 1, the
    // key gives 1 and mark 4, and the number, past the colon and blank, gives 6.
    size_t tokenStart() {
        size_t start = skipToToken(mText, mLastEnd);
        mLastEnd = static_cast<size_t>(*mCursor - mText.data());
        return start;
    }

    // Path of the value about to be inserted. For an array it uses the present size as the index,
    // so it must be called before insert(): with two elements in "sessions" the next one is
    // "sessions[2]".
    std::string nextPath() const {
        if (mStack.empty()) return "";
        const Frame& frame = mStack.back();
        return frame.isObject ? childPath(frame.path, frame.key)
                              : indexPath(frame.path, frame.node->size());
    }

    // Returns the address of the value inside the tree, not of the argument, so that open() can
    // keep filling the container through it.
    json* insert(json&& v) {
        // An empty stack means this is the outermost value; it becomes the root whatever its type,
        // and readScenario() refuses anything but an object.
        if (mStack.empty()) {
            mRoot = std::move(v);
            return &mRoot;
        }
        Frame& frame = mStack.back();
        if (frame.isObject) {
            json& slot = (*frame.node)[frame.key];
            slot = std::move(v);
            return &slot;
        }
        frame.node->push_back(std::move(v));
        return &frame.node->back();
    }

    bool value(json&& v) {
        size_t start = tokenStart();
        // The path has to be taken before the insertion below, which changes an array's size and
        // with it the index.
        mPositions[nextPath()] = start;
        insert(std::move(v));
        return true;
    }

    // The reader knows a number has ended only once it has read the character after it.
    bool number(json&& v) {
        value(std::move(v));
        // Gives the lookahead character back. In "[1,,2]" the cursor stands at 3 after the number,
        // and index 2 holds a comma, so the mark drops to 2; left at 3, the second comma would be
        // skipped as the separator and the fault placed on the 2. If the number ends the text, the
        // last character is a digit and the mark stays.
        if (mLastEnd > 0 &&
            std::string("0123456789+-.eE").find(mText[mLastEnd - 1]) == std::string::npos) {
            mLastEnd--;
        }
        return true;
    }

    bool open(json&& container, bool isObject) {
        size_t start = tokenStart();
        std::string path = nextPath();
        mPositions[path] = start;
        // Inserted first and filled afterwards: the frame needs the address the container has in
        // its parent.
        json* node = insert(std::move(container));
        mStack.push_back(Frame{node, isObject, path, std::string(), {}});
        return true;
    }

    bool close() {
        // A closing bracket has no position worth recording, but the end mark must still move past
        // it, or the next search would stop at the bracket.
        mLastEnd = static_cast<size_t>(*mCursor - mText.data());
        mStack.pop_back();
        return true;
    }

    // Returns false so that a handler can record the fault and stop the reader in one return
    // statement.
    bool fail(size_t offset, const std::string& message) {
        mFailed = true;
        mErrorOffset = offset;
        mErrorMessage = message;
        return false;
    }

    const std::string& mText;
    const char** mCursor;
    // Offset just past the token of the last event; the next token is searched for from here.
    size_t mLastEnd = 0;
    json mRoot;
    // Innermost open container last. The handlers for keys read back() unchecked, relying on the
    // reader to send a key only inside an open object.
    std::vector<Frame> mStack;
    Positions mPositions;
    bool mFailed = false;
    size_t mErrorOffset = 0;
    std::string mErrorMessage;
};

// A fault found by the checks; caught inside parseScenario.
struct ScenarioFault {
    // Path in the form childPath() and indexPath() build, empty for the root. The type doesn't
    // derive from std::exception, so parseScenarioText() needs a handler of its own for it.
    std::string path;
    std::string message;
    // True when the key itself is at fault, not its value; the position is then looked up under
    // the path plus "#key".
    bool atKey;
};

// Being noreturn lets the checks carry on as if the condition held, and lets choice() end without
// a return value.
[[noreturn]] void fault(const std::string& path, const std::string& message, bool atKey = false) {
    throw ScenarioFault{path, message, atKey};
}

// The names carry their article because the messages put them straight after "got". Both integer
// kinds read the same, since the difference between them is one of storage.
const char* typeName(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::object:
            return "an object";
        case json::value_t::array:
            return "an array";
        case json::value_t::string:
            return "a string";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "a whole number";
        case json::value_t::number_float:
            return "a number with a fraction";
        default:
            return "a value of another type";
    }
}

// Keeps quoted values short: a dump of 45 characters becomes its first 37 plus three dots, 40 in
// all.
std::string show(const json& v) {
    std::string text = v.dump();
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

std::string shownPath(const std::string& path) {
    return path.empty() ? "(top level)" : path;
}

// Run before onlyKeys(), whose iteration asks for keys and would make the library throw on an
// array.
void expectObject(const json& v, const std::string& path) {
    if (!v.is_object()) fault(path, std::string("expected an object, got ") + typeName(v));
}

void expectArray(const json& v, const std::string& path) {
    if (!v.is_array()) fault(path, std::string("expected an array, got ") + typeName(v));
}

void onlyKeys(const json& object, const std::string& path,
              std::initializer_list<const char*> allowed) {
    // Refusing unknown keys catches a misspelt optional one, which would otherwise be ignored and
    // leave the default in force. The DOM holds keys sorted, so of several unknown ones the first
    // in that order is reported, not the first in the text.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* name : allowed) known = known || it.key() == name;
        if (known) continue;
        std::string list;
        for (const char* name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
        fault(childPath(path, it.key()),
              "unknown key \"" + it.key() + "\" in " + shownPath(path) + " (known keys: " + list +
                      ")",
              true);
    }
}

const json& required(const json& object, const std::string& path, const char* key) {
    auto it = object.find(key);
    // A missing key has no position of its own, so the fault is placed on the object that should
    // hold it.
    if (it == object.end()) fault(path, std::string("missing key \"") + key + "\"");
    return *it;
}

// Null means the key is absent. A key written with the value null yields a pointer to that null,
// which the type checks of the callers then refuse.
const json* optional(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text(const json& v, const std::string& path, size_t maxLength, bool allowEmpty) {
    if (!v.is_string()) fault(path, std::string("expected a string, got ") + typeName(v));
    const std::string& s = v.get_ref<const std::string&>();
    if (!allowEmpty && s.empty()) fault(path, "must not be empty");
    // The limit is compared with the size in bytes.
    if (s.size() > maxLength) {
        fault(path, "is " + std::to_string(s.size()) + " characters long, at most " +
                            std::to_string(maxLength) + " are allowed");
    }
    // The unsigned type matters: where char is signed, the bytes of a UTF-8 letter would be
    // negative and count as below 0x20. Escapes such as \n are already decoded here, so they are
    // refused too.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) fault(path, "must not contain control characters");
    }
    return s;
}

bool boolean(const json& v, const std::string& path) {
    if (!v.is_boolean()) fault(path, std::string("expected true or false, got ") + typeName(v));
    return v.get<bool>();
}

// A whole number in 1..max.
uint32_t positiveWhole(const json& v, const std::string& path, uint64_t max) {
    // True for both the signed and the unsigned kind, but not for 5.0, which the reader stores as
    // a floating-point number.
    if (!v.is_number_integer()) {
        fault(path, std::string("expected a whole number, got ") + typeName(v) + " " + show(v));
    }
    // The reader stores negative numbers as signed and others as unsigned, so the value is tested
    // in the type it has. Reading a huge unsigned one as int64_t could make it look negative.
    if (v.is_number_unsigned() ? v.get<uint64_t>() == 0 : v.get<int64_t>() <= 0) {
        fault(path, "must be a whole number greater than 0, got " + show(v));
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() > max) {
        fault(path, "must be at most " + std::to_string(max) + ", got " + show(v));
    }
    // The cast loses nothing as long as the caller's max fits in 32 bits.
    return static_cast<uint32_t>(v.get<uint64_t>());
}

double positiveNumber(const json& v, const std::string& path, double max) {
    if (!v.is_number()) fault(path, std::string("expected a number, got ") + typeName(v));
    double d = v.get<double>();
    if (!std::isfinite(d) || d <= 0) fault(path, "must be greater than 0, got " + show(v));
    // The limit goes through show() so that it is written as the value beside it is, not with the
    // six fixed decimals of std::to_string.
    if (d > max) fault(path, "must be at most " + show(json(max)) + ", got " + show(v));
    return d;
}

// Seconds from the start of the scenario, 0..kMaxDuration.
SimTime seconds(const json& v, const std::string& path) {
    if (!v.is_number()) fault(path, std::string("expected a time in seconds, got ") + typeName(v));
    double d = v.get<double>();
    if (!std::isfinite(d) || d < 0) fault(path, "must be a time of 0 s or later, got " + show(v));
    if (d > static_cast<double>(kMaxDuration / kUsPerSecond)) {
        fault(path, "must be at most " + std::to_string(kMaxDuration / kUsPerSecond) + " s, got " +
                            show(v));
    }
    // Rounds because a decimal fraction such as 0.29 has no exact binary form and its product may
    // fall just short of a whole unit. The range tests above must come first: llround() has no
    // defined result for a value that doesn't fit.
    return static_cast<SimTime>(std::llround(d * kUsPerSecond));
}

// Callers have to name T, since it can't be deduced from the nested braces of the table.
template <typename T>
T choice(const json& v, const std::string& path, const char* what,
         std::initializer_list<std::pair<const char*, T>> choices) {
    // An empty string is let through here so that it ends in the message listing the valid
    // choices.
    std::string s = text(v, path, 64, true);
    std::string list;
    for (const auto& c : choices) {
        if (s == c.first) return c.second;
        // By the time no entry has matched, the loop has collected the complete list for the
        // message.
        list += (list.empty() ? "" : ", ") + std::string(c.first);
    }
    fault(path, std::string("unknown ") + what + " \"" + s + "\" (expected one of: " + list + ")");
}

// Reads the fields in a fixed order and stops at the first fault. Start and stop come before the
// idle intervals and bitrate changes, which are checked against them.
SessionConfig readSession(const json& v, const std::string& path) {
    expectObject(v, path);
    onlyKeys(v, path,
             {"name", "kind", "codec", "width", "height", "fps", "bitrateKbps", "start", "stop",
              "lowOpp", "idle", "bitrateChanges"});
    SessionConfig s;
    s.name = text(required(v, path, "name"), childPath(path, "name"), 40, false);
    s.kind = choice<SessionKind>(required(v, path, "kind"), childPath(path, "kind"), "kind",
                                 {{"decoder", SessionKind::Decoder},
                                  {"encoder", SessionKind::Encoder},
                                  {"secure-decoder", SessionKind::SecureDecoder}});
    s.codec = choice<Codec>(required(v, path, "codec"), childPath(path, "codec"), "codec",
                            {{"h264", Codec::H264},
                             {"hevc", Codec::Hevc},
                             {"vp9", Codec::Vp9},
                             {"av1", Codec::Av1}});
    s.width = positiveWhole(required(v, path, "width"), childPath(path, "width"), kMaxDimension);
    s.height = positiveWhole(required(v, path, "height"), childPath(path, "height"), kMaxDimension);
    s.fps = positiveNumber(required(v, path, "fps"), childPath(path, "fps"), kMaxFps);
    s.bitrateKbps = positiveWhole(required(v, path, "bitrateKbps"), childPath(path, "bitrateKbps"),
                                  UINT32_MAX);
    s.start = seconds(required(v, path, "start"), childPath(path, "start"));
    s.stop = seconds(required(v, path, "stop"), childPath(path, "stop"));
    // Compares the rounded times, so two values that differ by less than the time unit can count
    // as equal and be refused.
    if (s.stop <= s.start) {
        fault(childPath(path, "stop"), "the stop (" + formatSeconds(s.stop) +
                                               " s) must come after the start (" +
                                               formatSeconds(s.start) + " s)");
    }
    // When the key is absent the field keeps the value SessionConfig gives it.
    if (const json* lowOpp = optional(v, "lowOpp")) {
        s.lowOpp = boolean(*lowOpp, childPath(path, "lowOpp"));
    }
    if (const json* idle = optional(v, "idle")) {
        std::string idlePath = childPath(path, "idle");
        expectArray(*idle, idlePath);
        for (size_t i = 0; i < idle->size(); ++i) {
            std::string p = indexPath(idlePath, i);
            const json& entry = (*idle)[i];
            expectObject(entry, p);
            onlyKeys(entry, p, {"from", "to"});
            IdleInterval interval;
            interval.from = seconds(required(entry, p, "from"), childPath(p, "from"));
            interval.to = seconds(required(entry, p, "to"), childPath(p, "to"));
            if (interval.to <= interval.from) {
                fault(childPath(p, "to"), "the end (" + formatSeconds(interval.to) +
                                                  " s) must come after the beginning (" +
                                                  formatSeconds(interval.from) + " s)");
            }
            // An interval may touch either end of the run: with a session from 0 s to 10 s, idle
            // from 0 to 10 is accepted. The fault points at the whole entry because either bound
            // may be the wrong one.
            if (interval.from < s.start || interval.to > s.stop) {
                fault(p, "must lie within the session's run, " + formatSeconds(s.start) + " s to " +
                                 formatSeconds(s.stop) + " s");
            }
            // Intervals must be listed in time order without overlap, though they may touch: after
            // 1 to 2, one from 2 to 3 passes. Comparing with the last one is enough, as the
            // earlier ones have passed the same test.
            if (!s.idle.empty() && interval.from < s.idle.back().to) {
                fault(childPath(p, "from"),
                      "must not begin before the previous idle interval ends (" +
                              formatSeconds(s.idle.back().to) + " s)");
            }
            s.idle.push_back(interval);
        }
    }
    if (const json* changes = optional(v, "bitrateChanges")) {
        std::string changesPath = childPath(path, "bitrateChanges");
        expectArray(*changes, changesPath);
        for (size_t i = 0; i < changes->size(); ++i) {
            std::string p = indexPath(changesPath, i);
            const json& entry = (*changes)[i];
            expectObject(entry, p);
            onlyKeys(entry, p, {"at", "bitrateKbps"});
            BitrateChange change;
            change.at = seconds(required(entry, p, "at"), childPath(p, "at"));
            change.bitrateKbps = positiveWhole(required(entry, p, "bitrateKbps"),
                                               childPath(p, "bitrateKbps"), UINT32_MAX);
            // Stricter than for idle intervals: a change exactly at the start or the stop is
            // refused. In a run from 0 s to 10 s, 0 and 10 fail and 5 passes.
            if (change.at <= s.start || change.at >= s.stop) {
                fault(childPath(p, "at"), "must lie within the session's run, after " +
                                                  formatSeconds(s.start) + " s and before " +
                                                  formatSeconds(s.stop) + " s");
            }
            // Two changes at the same time are accepted and stay in the order they were written.
            if (!s.bitrateChanges.empty() && change.at < s.bitrateChanges.back().at) {
                fault(childPath(p, "at"), "must not come before the previous bitrate change (" +
                                                  formatSeconds(s.bitrateChanges.back().at) +
                                                  " s)");
            }
            s.bitrateChanges.push_back(change);
        }
    }
    return s;
}

TimedEvent readEvent(const json& v, const std::string& path) {
    expectObject(v, path);
    onlyKeys(v, path, {"at", "type", "reason", "recoverAfter"});
    TimedEvent e;
    e.at = seconds(required(v, path, "at"), childPath(path, "at"));
    // Read before the optional keys, as whether they are allowed depends on the type.
    e.type = choice<EventType>(required(v, path, "type"), childPath(path, "type"), "event type",
                               {{"reset", EventType::Reset}, {"report", EventType::Report}});
    if (const json* reason = optional(v, "reason")) {
        if (e.type != EventType::Reset) {
            // Placed at the key, since its presence is the problem whatever its value.
            fault(childPath(path, "reason"), "only a reset event has a reason", true);
        }
        e.reason = text(*reason, childPath(path, "reason"), 200, false);
    } else if (e.type == EventType::Reset) {
        e.reason = "simulated VPU hang";
    }
    if (const json* after = optional(v, "recoverAfter")) {
        if (e.type != EventType::Reset) {
            fault(childPath(path, "recoverAfter"), "only a reset event has a recovery time", true);
        }
        // Uses the same reader as points in time, so 0 is accepted and the limit for a time
        // applies.
        e.recoverAfter = seconds(*after, childPath(path, "recoverAfter"));
    }
    return e;
}

Scenario readScenario(const json& root) {
    expectObject(root, "");
    onlyKeys(root, "", {"name", "description", "duration", "vpu", "sessions", "events"});
    Scenario sc;
    if (const json* name = optional(root, "name")) sc.name = text(*name, "name", 80, true);
    if (const json* d = optional(root, "description"))
        sc.description = text(*d, "description", 2000, true);
    if (const json* vpu = optional(root, "vpu")) {
        expectObject(*vpu, "vpu");
        onlyKeys(*vpu, "vpu", {"cores", "dynamicClockScaling"});
        if (const json* cores = optional(*vpu, "cores")) {
            sc.vpu.cores = positiveWhole(*cores, "vpu.cores", kMaxCores);
        }
        if (const json* dcs = optional(*vpu, "dynamicClockScaling")) {
            sc.vpu.dynamicClockScaling = boolean(*dcs, "vpu.dynamicClockScaling");
            // Records that the scenario stated the setting, so that an explicit false can be told
            // from a missing key.
            sc.vpu.dynamicClockScalingGiven = true;
        }
    }
    // The key must be there, but the array may be empty, for instance in a scenario made of events
    // alone.
    const json& sessions = required(root, "", "sessions");
    expectArray(sessions, "sessions");
    if (sessions.size() > kMaxSessions) {
        fault("sessions", "has " + std::to_string(sessions.size()) + " sessions, at most " +
                                  std::to_string(kMaxSessions) + " are allowed");
    }
    std::map<std::string, size_t> names;
    double frames = 0;
    SimTime end = 0;
    for (size_t i = 0; i < sessions.size(); ++i) {
        std::string p = indexPath("sessions", i);
        SessionConfig s = readSession(sessions[i], p);
        // emplace() leaves an existing entry alone, so seen.first holds the index of the first
        // user of the name. If sessions[0] and sessions[2] are both "cam", the fault stands at the
        // latter and names sessions[0].
        auto seen = names.emplace(s.name, i);
        if (!seen.second) {
            fault(childPath(p, "name"), "the name \"" + s.name + "\" is already used by sessions[" +
                                                std::to_string(seen.first->second) + "]");
        }
        // Frames per second times run length: 30 fps from 2 s to 12 s adds 300. Idle time isn't
        // subtracted, so the sum is an upper estimate of the work.
        frames += s.fps * static_cast<double>(s.stop - s.start) / kUsPerSecond;
        end = std::max(end, s.stop);
        sc.sessions.push_back(std::move(s));
    }
    if (frames > static_cast<double>(kMaxFrames)) {
        fault("sessions", "ask for " + std::to_string(static_cast<uint64_t>(frames)) +
                                  " frames in all, at most " + std::to_string(kMaxFrames) +
                                  " are allowed");
    }
    if (const json* events = optional(root, "events")) {
        expectArray(*events, "events");
        for (size_t i = 0; i < events->size(); ++i) {
            TimedEvent e = readEvent((*events)[i], indexPath("events", i));
            // Counts the moment of the event and not its recoverAfter, so a recovery time doesn't
            // lengthen the scenario.
            end = std::max(end, e.at);
            sc.events.push_back(std::move(e));
        }
        // Events may be written in any order, unlike bitrate changes. The stable sort keeps those
        // with equal times in the order of the text.
        std::stable_sort(sc.events.begin(), sc.events.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.at < b.at; });
    }
    if (const json* duration = optional(root, "duration")) {
        sc.duration = seconds(*duration, "duration");
        // A duration equal to the last stop or event is accepted; a longer one leaves a quiet
        // tail.
        if (sc.duration < end) {
            fault("duration", "ends the scenario at " + formatSeconds(sc.duration) +
                                      " s, before its last stop or event at " + formatSeconds(end) +
                                      " s");
        }
    } else {
        sc.duration = end;
    }
    // Reached with an empty session list and no duration when there are no events or they stand at
    // 0 s, and also with an explicit duration of 0.
    if (sc.duration <= 0) {
        fault("", "nothing happens: give sessions, events or a duration greater than 0");
    }
    return sc;
}

std::string located(const std::string& source, const std::string& text, size_t offset,
                    const std::string& message) {
    Position pos = positionOf(text, offset);
    return source + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " +
           message;
}

// Error lines quote keys and values from the file: control characters in them are written as
// escapes, so that a fault is always reported on one line and cannot drive the terminal.
std::string printableLine(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (unsigned char c : line) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // Room for the backslash, the x, two hex digits and the closing zero: the byte 0x1b
            // becomes \x1b.
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        } else {
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool parseScenarioText(const std::string& text, const std::string& source, Scenario& out,
                       std::string& error) {
    // Starts at the first character; both iterators hold its address, so whichever copy the reader
    // advances, the builder sees the movement.
    const char* cursor = text.data();
    PositionedBuilder builder(text, &cursor);
    CursorIterator first(text.data(), &cursor);
    CursorIterator last(text.data() + text.size(), &cursor);
    bool parsed = false;
    try {
        // The two last arguments make the reader refuse anything but blanks and comments after the
        // outermost value, and accept comments.
        parsed = json::sax_parse(first, last, &builder, json::input_format_t::json, true, true);
    } catch (const std::exception& e) {
        // sax_parse reports faults through the builder; anything else is still a bad input.
        error = source + ": " + e.what();
        return false;
    }
    if (!parsed || builder.failed()) {
        error = builder.failed()
                        ? located(source, text, builder.errorOffset(), builder.errorMessage())
                        : source + ": unreadable scenario";
        return false;
    }
    try {
        Scenario scenario = readScenario(builder.root());
        scenario.source = source;
        // Assigned once the whole scenario has passed, so on failure the caller's object is left
        // as it was.
        out = std::move(scenario);
        return true;
    } catch (const ScenarioFault& f) {
        const Positions& positions = builder.positions();
        // Falls back from the key's position to the value's, and then to the start of the text, so
        // a fault without a recorded place still gets a line and column.
        auto it = positions.find(f.atKey ? f.path + "#key" : f.path);
        if (it == positions.end()) it = positions.find(f.path);
        size_t offset = it == positions.end() ? 0 : it->second;
        std::string where = f.atKey ? f.path : shownPath(f.path);
        // An unknown key names its container already; say only the problem.
        error = located(source, text, offset, f.atKey ? f.message : where + ": " + f.message);
        return false;
    } catch (const std::exception& e) {
        error = source + ": " + e.what();
        return false;
    }
}

}  // namespace

// Escaping the finished line here covers the failures of both stages, whichever return they came
// from.
bool parseScenario(const std::string& text, const std::string& source, Scenario& out,
                   std::string& error) {
    if (parseScenarioText(text, source, out, error)) return true;
    error = printableLine(error);
    return false;
}

bool loadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
    // Binary mode avoids newline translation, so the offsets and columns match the bytes of the
    // file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = printableLine(path + ": cannot open the scenario file");
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Tests the input stream, not the output: an empty file sets the fail bit on content, but
    // still goes on to the parser, which reports it at 1:1.
    if (in.bad()) {
        error = printableLine(path + ": cannot read the scenario file");
        return false;
    }
    return parseScenario(content.str(), path, out, error);
}

}  // namespace zq7tool
