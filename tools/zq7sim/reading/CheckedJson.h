#pragma once

// zq7sim's input files: JSON with // and /* */ comments, read with the position of every key and
// value, then checked key by key. The scenario format and the capabilities file share it.
//
//   std::string error;
//   Thing thing;
//   bool ok = checkedjson::parse(text, "thing.json", [&](const checkedjson::json& root) {
//       checkedjson::expectObject(root, "");
//       thing.size = checkedjson::positiveWhole(checkedjson::required(root, "", "size"), "size",
//       64);
//   }, error);
//   // error: "thing.json:3:11: size: must be at most 64, got 100"
//
// A check that finds a fault calls fault() with the key path; parse() turns it into one line that
// names the source, the line and column, the path and the problem. Keys and values quoted from
// the file are escaped, so the line never breaks and cannot drive a terminal. Nothing here writes
// anywhere, and no exception leaves parse().

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/Named.h"
#include "model/Scenario.h"

namespace zq7tool {
namespace checkedjson {

using json = nlohmann::json;

// What a reader takes at most, so that memory and time stay linear in a bounded input whatever
// the file holds: the size read from a file (more is refused without being read, so a device
// or an endless pipe costs no more), and how deep objects and arrays may nest.
constexpr size_t kMaxInputBytes = 1 << 20;
constexpr size_t kMaxNesting = 32;

// The name "-" goes by in messages.
constexpr const char* kStandardInputName = "standard input";

// Reads `text` and hands the document to `check`, which builds its result and stops at the first
// fault. False with one printable line in `error` on a syntax fault, a duplicate key, a text
// larger than kMaxInputBytes, nesting deeper than kMaxNesting or a fault.
bool parse(const std::string& text, const std::string& source,
           const std::function<void(const json&)>& check, std::string& error);

// parse() for a reader that builds a T (which has a `source`) from the document: `out` gets it,
// named `source`, only when it is whole.
template <typename T, typename Read>
bool parseInto(const std::string& text, const std::string& source, T& out, std::string& error,
               Read read) {
    T value;
    auto build = [&](const json& root) { value = read(root); };
    if (!parse(text, source, build, error)) return false;
    value.source = source;
    out = std::move(value);
    return true;
}

// The whole file in `content` ("-": standard input); `what` names it in the error ("scenario
// file"). False with one line that names the path and the reason: "No such file or directory",
// "Is a directory", "Permission denied", or a file larger than kMaxInputBytes.
bool readWholeFile(const std::string& path, const char* what, std::string& content,
                   std::string& error);

// The name an input path goes by in messages: kStandardInputName for "-".
std::string inputName(const std::string& path);

// The file read whole (readWholeFile), then its text, named inputName(path), handed to `parseText`
// (parseScenario and the like).
template <typename T>
bool loadWhole(const std::string& path, const char* what, T& out, std::string& error,
               bool (*parseText)(const std::string& text, const std::string& source, T& out,
                                 std::string& error)) {
    std::string content;
    if (!readWholeFile(path, what, content, error)) return false;
    return parseText(content, inputName(path), out, error);
}

// Whether an input of `size` bytes is within kMaxInputBytes; false with the line "<subject>
// larger than 1048576 bytes, the limit" in `error`.
bool withinInputLimit(size_t size, const std::string& subject, std::string& error);

// --- Checks, for use inside parse()'s `check` ------------------------------------------------

// Stops the check: the fault at `path` (at its key rather than its value when `atKey`).
[[noreturn]] void fault(const std::string& path, const std::string& message, bool atKey = false);

std::string childPath(const std::string& parent, const std::string& key);
std::string indexPath(const std::string& parent, size_t index);
const char* typeName(const json& v);  // "a string", "a whole number", ...
std::string show(const json& v);      // the value as text, shortened

void expectObject(const json& v, const std::string& path);
void expectArray(const json& v, const std::string& path);
void onlyKeys(const json& object, const std::string& path,
              std::initializer_list<const char*> allowed);
// Each element of the array `v` at `path`, checked to be an object with only the `allowed` keys,
// handed to `read` with its own path ("sessions[0].idle[1]").
void forEachObject(
        const json& v, const std::string& path, std::initializer_list<const char*> allowed,
        const std::function<void(const json& entry, const std::string& entryPath)>& read);
const json& required(const json& object, const std::string& path, const char* key);
const json* optional(const json& object, const char* key);  // null when absent

// A string without control characters, at most `maxLength` long.
std::string text(const json& v, const std::string& path, size_t maxLength, bool allowEmpty);
bool boolean(const json& v, const std::string& path);
// A whole number in 1..max.
uint32_t positiveWhole(const json& v, const std::string& path, uint64_t max);
// A finite number in (0, max].
double positiveNumber(const json& v, const std::string& path, double max);
// Seconds from the start of the scenario, 0..kMaxDuration.
SimTime seconds(const json& v, const std::string& path);

// One of `values` by its name, `nameOf(value)`; the fault for any other name lists them all.
template <typename Values, typename NameOf>
auto named(const json& v, const std::string& path, const char* what, const Values& values,
           NameOf nameOf) {
    const std::string s = text(v, path, 64, true);
    auto found = *std::begin(values);
    if (findNamed(values, nameOf, s, found)) return found;
    std::string list;
    for (const auto& value : values) {
        list += (list.empty() ? "" : ", ") + std::string(nameOf(value));
    }
    fault(path, std::string("unknown ") + what + " \"" + s + "\" (expected one of: " + list + ")");
}

// A codec by its name in the codec table; a session kind by its name.
Codec namedCodec(const json& v, const std::string& path);
SessionKind namedKind(const json& v, const std::string& path);

}  // namespace checkedjson
}  // namespace zq7tool
