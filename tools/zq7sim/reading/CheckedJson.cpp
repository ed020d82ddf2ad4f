// JSON with comments, read with positions and checked (see CheckedJson.h).
//
// nlohmann's DOM keeps no positions, so the text is read through its SAX interface with an
// iterator that publishes how far the reader has got; each key and value is placed at the first
// token character after the end of the previous event. The checks then walk the DOM and look a
// fault's position up by its key path.

#include "reading/CheckedJson.h"

#include <cmath>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "model/Printable.h"

namespace zq7tool {
namespace checkedjson {

// Top-level keys have no leading dot: "vpu" under the empty path stays "vpu", and "cores" under
// that gives "vpu.cores". The checks must build paths with this and indexPath(), since positions
// are looked up by the exact string.
std::string childPath(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

// Indexes count from 0, so the third entry of "sessions" is "sessions[2]".
std::string indexPath(const std::string& parent, size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

namespace {

// The longest error line a quoted token may stretch a parse fault to.
constexpr size_t kMaxMessage = 240;

// The longest key or value an error line quotes.
constexpr size_t kMaxQuoted = 40;

// `s` cut to at most `max` characters, ending in "...": a key or value of any length keeps the
// error line short.
std::string shortened(const std::string& s, size_t max) {
    // With a max of 40, a text of 50 characters keeps its first 37 and gains three dots, 40 in
    // all. max must be at least 3, or the subtraction wraps around.
    return s.size() > max ? s.substr(0, max - 3) + "..." : s;
}

std::string shortKey(const std::string& key) {
    return shortened(key, kMaxQuoted);
}

// A char iterator that records, in a place shared by all its copies, how far it has advanced.
class CursorIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The constructor does not write the cursor; parse() sets it to the start of the text
    // beforehand.
    CursorIterator(const char* p, const char** cursor) : mP(p), mCursor(cursor) {}
    reference operator*() const { return *mP; }
    CursorIterator& operator++() {
        ++mP;
        *mCursor = mP;
        return *this;
    }
    // Goes through the prefix form, so that this way of advancing publishes the position too.
    CursorIterator operator++(int) {
        CursorIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CursorIterator& other) const { return mP == other.mP; }
    bool operator!=(const CursorIterator& other) const { return mP != other.mP; }

  private:
    const char* mP;
    const char** mCursor;
};

struct Position {
    size_t line = 1;
    size_t column = 1;
};

Position positionOf(const std::string& text, size_t offset) {
    Position pos;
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
    auto blanks = [&] {
        while (i < text.size()) {
            char c = text[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                while (i < text.size() && text[i] != '\n') ++i;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                size_t end = text.find("*/", i + 2);
                // A block comment that is never closed runs to the end of the text.
                i = end == std::string::npos ? text.size() : end + 2;
            } else {
                break;
            }
        }
    };
    blanks();
    // Only one separator is passed over. With two commas in a row the second is returned as the
    // token, which is where the fault belongs.
    if (i < text.size() && (text[i] == ',' || text[i] == ':')) {
        ++i;
        blanks();
    }
    return i;
}

// Where each value (by path) and each key (by path + "#key") starts in the text.
using Positions = std::map<std::string, size_t>;

// Builds the DOM from SAX events and notes positions; refuses duplicate keys.
class PositionedBuilder {
  public:
    // The text and the cursor are only referred to, so both must outlive the builder.
    PositionedBuilder(const std::string& text, const char** cursor)
        : mText(text), mCursor(cursor) {}

    json& root() { return mRoot; }
    Positions& positions() { return mPositions; }
    // Set when the parse stopped on a fault: offset and message.
    bool failed() const { return mFailed; }
    size_t errorOffset() const { return mErrorOffset; }
    const std::string& errorMessage() const { return mErrorMessage; }

    bool null() { return value(json(nullptr)); }
    bool boolean(bool v) { return value(json(v)); }
    // Numbers take their own path because the reader's cursor stands one character further on
    // after them than after other values.
    bool number_integer(json::number_integer_t v) { return number(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return number(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return number(json(v)); }
    bool string(std::string& v) { return value(json(v)); }
    bool binary(json::binary_t&) { return value(json()); }

    bool start_object(std::size_t) { return open(json::object(), true); }
    bool start_array(std::size_t) { return open(json::array(), false); }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Runs before the event of the value that belongs to the key. The key is kept in the frame,
    // where nextPath() and insert() find it when that value comes.
    bool key(std::string& k) {
        size_t start = tokenStart();
        Frame& frame = mStack.back();
        // Each open object has its own set of keys, so the same name may occur in different
        // objects. Returning false from fail() ends the parse.
        if (!frame.keys.insert(k).second) {
            return fail(start, childPath(frame.path, shortKey(k)) + ": duplicate key \"" +
                                       shortKey(k) + "\"");
        }
        frame.key = k;
        // The suffix keeps the key's place apart from its value's: "vpu.cores#key" and "vpu.cores"
        // are two entries.
        mPositions[childPath(frame.path, k) + "#key"] = start;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
        static const std::regex prefix(
                R"(^\[json\.exception\.[a-z_]+\.[0-9]+\] (parse error( at line [0-9]+, column [0-9]+)?: )?)");
        // The library's own position is cut from the message, because located() puts line and
        // column in front.
        std::string message = std::regex_replace(e.what(), prefix, "");
        // The reader quotes the token it stopped in, which may be most of the file.
        message = shortened(message, kMaxMessage);
        // The reader stops somewhere inside or after the offending token: point at its start,
        // the first token character after the last event that parsed.
        return fail(skipToToken(mText, mLastEnd), message);
    }

  private:
    struct Frame {
        // Points into the tree under mRoot. It stays valid while the frame is open, because a
        // parent array can only grow, and so move its elements, after the child has been closed
        // and its frame popped.
        json* node;
        bool isObject;
        std::string path;
        std::string key;
        std::set<std::string> keys;
    };

    // To be called once per event: it finds the token's start from the previous event's end, then
    // moves mLastEnd to where the reader is now. For {"a": 1} the brace leaves 1, so the key
    // starts at 1 and leaves 4, and the search from 4 passes the colon and blank to the value at
    // 6.
    size_t tokenStart() {
        size_t start = skipToToken(mText, mLastEnd);
        mLastEnd = static_cast<size_t>(*mCursor - mText.data());
        return start;
    }

    // An array element's index is the array's present size, so this must run before insert(). With
    // two elements stored, the next one is [2].
    std::string nextPath() const {
        if (mStack.empty()) return "";
        const Frame& frame = mStack.back();
        return frame.isObject ? childPath(frame.path, frame.key)
                              : indexPath(frame.path, frame.node->size());
    }

    // Returns the address of the stored value, not of the argument; open() keeps it as the node
    // that the new frame fills.
    json* insert(json&& v) {
        if (mStack.empty()) {
            mRoot = std::move(v);
            return &mRoot;
        }
        Frame& frame = mStack.back();
        if (frame.isObject) {
            // This creates the member. It cannot overwrite an earlier one, because key() has
            // refused duplicates.
            json& slot = (*frame.node)[frame.key];
            slot = std::move(v);
            return &slot;
        }
        frame.node->push_back(std::move(v));
        return &frame.node->back();
    }

    bool value(json&& v) {
        size_t start = tokenStart();
        // The position is noted before insert(), which would raise the array's size and so change
        // the path.
        mPositions[nextPath()] = start;
        insert(std::move(v));
        return true;
    }

    // The reader knows a number has ended only once it has read the character after it.
    bool number(json&& v) {
        value(std::move(v));
        // In {"a": 1} the cursor is at 8 after the number, and the character at 7 is the closing
        // brace, so the end goes back to 7. Without this, a comment directly after a number would
        // lose its first slash and not be recognised. A number at the very end of the text has
        // nothing after it and stays as it is.
        if (mLastEnd > 0 &&
            std::string("0123456789+-.eE").find(mText[mLastEnd - 1]) == std::string::npos) {
            mLastEnd--;
        }
        return true;
    }

    bool open(json&& container, bool isObject) {
        size_t start = tokenStart();
        // The stack holds the containers already open, so kMaxNesting of them may be open at once
        // and the next one is refused before it is inserted.
        if (mStack.size() >= kMaxNesting) {
            return fail(start, "objects and arrays nest deeper than " +
                                       std::to_string(kMaxNesting) + " levels, the limit");
        }
        std::string path = nextPath();
        mPositions[path] = start;
        json* node = insert(std::move(container));
        mStack.push_back(Frame{node, isObject, path, std::string(), {}});
        return true;
    }

    bool close() {
        // The closing bracket gets no position of its own, but the search for the next token has
        // to start after it.
        mLastEnd = static_cast<size_t>(*mCursor - mText.data());
        mStack.pop_back();
        return true;
    }

    // The false returned here is passed on by the event handlers and makes the reader stop, so the
    // message kept is the one that ended the parse.
    bool fail(size_t offset, const std::string& message) {
        mFailed = true;
        mErrorOffset = offset;
        mErrorMessage = message;
        return false;
    }

    const std::string& mText;
    const char** mCursor;
    size_t mLastEnd = 0;
    json mRoot;
    std::vector<Frame> mStack;
    Positions mPositions;
    bool mFailed = false;
    size_t mErrorOffset = 0;
    std::string mErrorMessage;
};

// A fault found by the checks; caught inside parse().
struct Fault {
    // Has the form childPath() and indexPath() build, and is empty for the top level. Fault does
    // not derive from std::exception, so parse() needs a separate handler for it.
    std::string path;
    std::string message;
    bool atKey;
};

std::string shownPath(const std::string& path) {
    return path.empty() ? "(top level)" : path;
}

// The result reads like a compiler message, for example "name:2:3: " followed by the message.
std::string located(const std::string& source, const std::string& text, size_t offset,
                    const std::string& message) {
    Position pos = positionOf(text, offset);
    return source + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " +
           message;
}

}  // namespace

// Only for code that runs inside the check passed to parse(), where the exception is caught. It
// does not return, so the checks below go on without an else.
[[noreturn]] void fault(const std::string& path, const std::string& message, bool atKey) {
    throw Fault{path, message, atKey};
}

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

// Gives the value as JSON text, so strings appear in quotes, cut to the length an error line may
// quote.
std::string show(const json& v) {
    return shortened(v.dump(), kMaxQuoted);
}

void expectObject(const json& v, const std::string& path) {
    if (!v.is_object()) fault(path, std::string("expected an object, got ") + typeName(v));
}

void expectArray(const json& v, const std::string& path) {
    if (!v.is_array()) fault(path, std::string("expected an array, got ") + typeName(v));
}

// The value must already be known to be an object. The check ends at the first unknown key and
// places the fault at the key itself, not at its value.
void onlyKeys(const json& object, const std::string& path,
              std::initializer_list<const char*> allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* name : allowed) known = known || it.key() == name;
        if (known) continue;
        std::string list;
        for (const char* name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
        fault(childPath(path, it.key()),
              "unknown key \"" + shortKey(it.key()) + "\" in " + shownPath(path) +
                      " (known keys: " + list + ")",
              true);
    }
}

// Each entry is checked before read() sees it, so read() may count on an object with no unknown
// keys; missing keys are still its concern. An empty array is accepted and read() is not called.
void forEachObject(
        const json& v, const std::string& path, std::initializer_list<const char*> allowed,
        const std::function<void(const json& entry, const std::string& entryPath)>& read) {
    expectArray(v, path);
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string entryPath = indexPath(path, i);
        expectObject(v[i], entryPath);
        onlyKeys(v[i], entryPath, allowed);
        read(v[i], entryPath);
    }
}

// A missing key has no position, so the fault is placed at the object that lacks it. The reference
// returned points into that object and lives no longer than it does.
const json& required(const json& object, const std::string& path, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) fault(path, std::string("missing key \"") + key + "\"");
    return *it;
}

// A null pointer means the key is absent. A key written with the value null is present and gives a
// pointer to that null.
const json* optional(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text(const json& v, const std::string& path, size_t maxLength, bool allowEmpty) {
    if (!v.is_string()) fault(path, std::string("expected a string, got ") + typeName(v));
    const std::string& s = v.get_ref<const std::string&>();
    if (!allowEmpty && s.empty()) fault(path, "must not be empty");
    if (s.size() > maxLength) {
        fault(path, "is " + std::to_string(s.size()) + " characters long, at most " +
                            std::to_string(maxLength) + " are allowed");
    }
    // The bytes are taken as unsigned so that those of 0x80 and above, which make up non-ASCII
    // UTF-8 text, do not become negative and pass for control characters.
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
    // This goes by how the number is written: 3 is accepted, 3.0 is read as a fraction and
    // refused.
    if (!v.is_number_integer()) {
        fault(path, std::string("expected a whole number, got ") + typeName(v) + " " + show(v));
    }
    const std::string allowed = " (allowed: 1 to " + std::to_string(max) + ")";
    // The reader stores numbers without a minus sign as unsigned and negative ones as signed, and
    // each is compared in its own type. Read as signed, 18446744073709551615 would turn into -1
    // and be reported as too small instead of too large.
    if (v.is_number_unsigned() ? v.get<uint64_t>() == 0 : v.get<int64_t>() <= 0) {
        fault(path, "must be a whole number greater than 0, got " + show(v) + allowed);
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() > max) {
        fault(path, "must be at most " + std::to_string(max) + ", got " + show(v) + allowed);
    }
    // The cast loses nothing as long as max itself fits in 32 bits, which is up to the caller.
    return static_cast<uint32_t>(v.get<uint64_t>());
}

double positiveNumber(const json& v, const std::string& path, double max) {
    if (!v.is_number()) fault(path, std::string("expected a number, got ") + typeName(v));
    double d = v.get<double>();
    const std::string allowed = " (allowed: above 0, at most " + show(json(max)) + ")";
    // Finiteness is tested by itself because a NaN would pass both comparisons with the limits.
    if (!std::isfinite(d) || d <= 0) {
        fault(path, "must be greater than 0, got " + show(v) + allowed);
    }
    if (d > max) fault(path, "must be at most " + show(json(max)) + ", got " + show(v) + allowed);
    return d;
}

// Seconds from the start of the scenario, 0..kMaxDuration.
SimTime seconds(const json& v, const std::string& path) {
    if (!v.is_number()) fault(path, std::string("expected a time in seconds, got ") + typeName(v));
    double d = v.get<double>();
    const std::string allowed =
            " (allowed: 0 to " + std::to_string(kMaxDuration / kUsPerSecond) + " s)";
    if (!std::isfinite(d) || d < 0) {
        fault(path, "must be a time of 0 s or later, got " + show(v) + allowed);
    }
    // The limit is compared in whole seconds, the same figure that the message shows.
    if (d > static_cast<double>(kMaxDuration / kUsPerSecond)) {
        fault(path, "must be at most " + std::to_string(kMaxDuration / kUsPerSecond) + " s, got " +
                            show(v) + allowed);
    }
    // Rounds to the nearest microsecond: 1.5 s becomes 1500000. Cutting instead would lose one
    // whenever the product lands just below a whole number.
    return static_cast<SimTime>(std::llround(d * kUsPerSecond));
}

Codec namedCodec(const json& v, const std::string& path) {
    return named(v, path, "codec", kCodecs, codecName);
}

SessionKind namedKind(const json& v, const std::string& path) {
    return named(v, path, "kind", kSessionKinds, kindName);
}

// Works in three stages, and the first to fail sets the error and ends the call: the size limit,
// the reading into a DOM with positions, then the caller's check. The error is written only when
// false is returned, and check() sees only a text that was read completely.
bool parse(const std::string& text, const std::string& source,
           const std::function<void(const json&)>& check, std::string& error) {
    if (!withinInputLimit(text.size(), source + ":", error)) return false;
    // The iterators and the builder share the address of this variable. It starts at the beginning
    // of the text, so the builder's offsets count from 0.
    const char* cursor = text.data();
    PositionedBuilder builder(text, &cursor);
    CursorIterator first(text.data(), &cursor);
    CursorIterator last(text.data() + text.size(), &cursor);
    bool parsed = false;
    try {
        // The two flags at the end make the reader demand that nothing follows the top-level
        // value, and let it skip comments.
        parsed = json::sax_parse(first, last, &builder, json::input_format_t::json, true, true);
    } catch (const std::exception& e) {
        // sax_parse reports faults through the builder; anything else is still a bad input.
        error = printable(source + ": " + e.what());
        return false;
    }
    // A fault noted by the builder has an offset and is shown with line and column; otherwise only
    // the source can be named.
    if (!parsed || builder.failed()) {
        error = printable(builder.failed() ? located(source, text, builder.errorOffset(),
                                                     builder.errorMessage())
                                           : source + ": unreadable JSON");
        return false;
    }
    try {
        check(builder.root());
        return true;
    } catch (const Fault& f) {
        const Positions& positions = builder.positions();
        auto it = positions.find(f.atKey ? f.path + "#key" : f.path);
        if (it == positions.end()) it = positions.find(f.path);
        size_t offset = it == positions.end() ? 0 : it->second;
        std::string where = f.atKey ? f.path : shownPath(f.path);
        // An unknown key names its container already; say only the problem.
        error = printable(
                located(source, text, offset, f.atKey ? f.message : where + ": " + f.message));
        return false;
    } catch (const std::exception& e) {
        // Other exceptions thrown by the check carry no path, so the line names only the source.
        error = printable(source + ": " + e.what());
        return false;
    }
}

}  // namespace checkedjson
}  // namespace zq7tool
