// The scenario parser: the shipped files read as intended, every fault is one line with its
// position, and a failed parse leaves the caller's scenario alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "model/LoadModel.h"
#include "reading/CheckedJson.h"
#include "reading/ScenarioParser.h"
#include "writing/Outputs.h"

namespace {

using namespace zq7tool;
using simtest::scenarioFile;

// Each shipped file goes through the parser twice: once from disk, then from the text
// scenarioToJson() makes of the result. The second parse must give that same text again, so a key
// that the writer prints and the parser refuses, or a value that shifts on the way such as a
// rounded time, shows up here.
TEST(ScenarioFiles, everyShippedScenarioParsesAndRoundTrips) {
    for (const char* name :
         {"example.json", "clock-and-idle.json", "low-opp.json", "limits-registration.json",
          "limits-admission.json", "reset-recovery.json"}) {
        Scenario scenario;
        std::string error;
        ASSERT_TRUE(loadScenarioFile(scenarioFile(name), scenario, error)) << name << ": " << error;
        // What --show-scenario prints reads back as the same scenario.
        std::string shown = scenarioToJson(scenario).dump(2);
        Scenario again;
        // The second parse takes the text straight from memory, and "shown" is only the name its
        // faults would carry. It fills a new Scenario, so nothing left from the first parse can
        // hide a field that was not read back.
        ASSERT_TRUE(parseScenario(shown, "shown", again, error)) << name << ": " << error;
        EXPECT_EQ(scenarioToJson(again).dump(2), shown) << name;
    }
    // The built-in scenario is text like the shipped files and has to pass the same parser. The
    // count of four sessions changes with that text.
    Scenario builtIn;
    std::string error;
    ASSERT_TRUE(parseScenario(builtInScenarioText(), "built-in", builtIn, error)) << error;
    EXPECT_EQ(builtIn.sessions.size(), 4u);
}

// The expected values mirror example.json, so an edit to that file has to be repeated here. Times
// in the file are seconds and are held as whole microseconds, which is why they are compared with
// multiples of kUsPerSecond.
TEST(ScenarioFiles, exampleReadsEveryField) {
    Scenario s;
    std::string error;
    ASSERT_TRUE(loadScenarioFile(scenarioFile("example.json"), s, error)) << error;
    EXPECT_EQ(s.name, "1440p game stream, screen recording, DRM trailer");
    EXPECT_EQ(s.duration, 30 * kUsPerSecond);
    EXPECT_EQ(s.vpu.cores, 1u);
    // Two fields keep "written as false" apart from "not written": the example gives
    // dynamicClockScaling as false, so the Given flag is true while the value is false. Without
    // the flag a default could not be told from a choice.
    EXPECT_TRUE(s.vpu.dynamicClockScalingGiven);
    EXPECT_FALSE(s.vpu.dynamicClockScaling);
    // The size checks before an index are ASSERTs because a shorter vector would make the accesses
    // after them undefined; an EXPECT would carry on into them.
    ASSERT_EQ(s.sessions.size(), 3u);
    const SessionConfig& stream = s.sessions[0];
    EXPECT_EQ(stream.kind, SessionKind::Decoder);
    EXPECT_EQ(stream.codec, Codec::Hevc);
    EXPECT_EQ(stream.width, 2560u);
    EXPECT_EQ(stream.height, 1440u);
    EXPECT_EQ(stream.fps, 60.0);
    EXPECT_EQ(stream.bitrateKbps, 16000u);
    EXPECT_EQ(stream.stop, 30 * kUsPerSecond);
    ASSERT_EQ(stream.bitrateChanges.size(), 1u);
    EXPECT_EQ(stream.bitrateChanges[0].at, 12 * kUsPerSecond);
    EXPECT_EQ(stream.bitrateChanges[0].bitrateKbps, 8000u);
    ASSERT_EQ(s.sessions[1].idle.size(), 1u);
    EXPECT_EQ(s.sessions[1].idle[0].from, 15 * kUsPerSecond);
    EXPECT_EQ(s.sessions[1].idle[0].to, 18 * kUsPerSecond);
    EXPECT_EQ(s.sessions[1].kind, SessionKind::Encoder);
    EXPECT_EQ(s.sessions[2].kind, SessionKind::SecureDecoder);
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].type, EventType::Report);
    EXPECT_EQ(s.events[1].type, EventType::Reset);
    EXPECT_EQ(s.events[1].reason, "encoder timeout");
    // A quarter of a second in microseconds. It differs from the 100000 that a reset gets when it
    // names no recovery time, so this proves the key was read.
    EXPECT_EQ(s.events[1].recoverAfter, 250000);
}

// The input leaves out what the format lets it leave out. No duration is given, so it is derived
// as the latest session stop or event: the session stops at 2.25 s and the reset comes at 3 s,
// which gives 3 s. The events are written with the later one first to show that the parser sorts
// them.
TEST(ScenarioParser, defaultsAndDerivedDuration) {
    Scenario s;
    std::string error;
    const std::string text = simtest::scenarioJson(
            {simtest::sessionJson(
                    {{"codec", "av1"}, {"fps", 29.97}, {"start", 0.5}, {"stop", 2.25}})},
            R"(, "events": [{"at": 3, "type": "reset"}, {"at": 1, "type": "report"}])");
    ASSERT_TRUE(parseScenario(text, "t.json", s, error)) << error;
    EXPECT_EQ(s.vpu.cores, 1u);
    EXPECT_FALSE(s.vpu.dynamicClockScalingGiven);
    EXPECT_FALSE(s.sessions[0].lowOpp);
    // Seconds with a fraction become exact microseconds: 0.5 gives 500000 and 2.25 gives 2250000.
    EXPECT_EQ(s.sessions[0].start, 500000);
    EXPECT_EQ(s.sessions[0].stop, 2250000);
    EXPECT_EQ(s.duration, 3 * kUsPerSecond) << "the last event ends the scenario";
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].type, EventType::Report) << "events are put in time order";
    // The reset in the text has only a time and a type, so its reason and its recovery time of 0.1
    // s are the parser's defaults.
    EXPECT_EQ(s.events[1].reason, "simulated VPU hang");
    EXPECT_EQ(s.events[1].recoverAfter, 100000);
}

// One bad input: the text, a piece of it that the fault must point at (its first occurrence, or
// the end of the text when empty), and what the message must say.
struct BadCase {
    // Labels the case in each failure message, since all cases run in one loop.
    const char* name;
    std::string text;
    // Because the first occurrence counts, the piece must be long enough not to match earlier
    // text. For a zero fps, "0," alone would already match the end of the width 1280, so that case
    // adds the start of the next key.
    std::string at;
    // Searched for within the error, so a case may quote just the part that matters to it.
    std::string message;
};

// A valid scenario of one session in which the first occurrence of `replace` becomes `with`, so a
// case differs from good input in one place. "720" finds the height, for instance, as 1280 does
// not contain it. When `replace` is not found the text comes back unchanged and still valid, and a
// case that expects a refusal then fails.
std::string session(const std::string& replace, const std::string& with) {
    std::string s = R"({
  "sessions": [
    { "name": "a", "kind": "decoder", "codec": "h264", "width": 1280,
      "height": 720, "fps": 30, "bitrateKbps": 2000, "start": 1, "stop": 5 }
  ]
})";
    size_t pos = s.find(replace);
    return pos == std::string::npos ? s : s.replace(pos, replace.size(), with);
}

// The position of `offset` as the parser writes it, with line and column both counted from 1. In
// session() with the height set to -720, the value stands on the fourth line after six spaces, the
// nine characters of the key with its colon and one space, which gives "4:17". An offset equal to
// the text's size gives the place just after the last character, and empty text gives "1:1".
std::string lineColumn(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    // Counts the characters before `offset` and not the one at it, so a newline at `offset` still
    // belongs to the line it ends.
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else {
            // Columns are bytes: a character of several bytes in UTF-8 would move the column by as
            // many.
            column++;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

TEST(ScenarioParser, badInputIsOneLineNamingTheProblemAndItsPosition) {
    // The markers record which place each kind of fault points at. A wrong value is marked at the
    // value, an unknown key at the key, a repeated key at its second use, and a missing key at the
    // brace that opens the object lacking it. A missing comma is marked at the token found in its
    // place, and a control character at the start of the string that holds it.
    const BadCase cases[] = {
            {"empty file", "", "", "unexpected end of input"},
            {"missing comma", session("\"kind\": \"decoder\",", "\"kind\": \"decoder\""),
             "\"codec\"", "syntax error"},
            {"cut short", session("\n  ]\n}", ""), "", "unexpected end of input"},
            {"trailing text", session("\n  ]\n}", "\n  ]\n} extra"), "extra",
             "expected end of input"},
            {"bad literal", session("1280", "12x0"), "x0", "invalid literal"},
            {"root not an object", "[1, 2]", "[", "(top level): expected an object, got an array"},
            {"sessions missing", "{\"name\": \"x\"}", "{", "missing key \"sessions\""},
            {"unknown top-level key", "{\"sessions\": [], \"duraton\": 5}", "\"duraton\"",
             "unknown key \"duraton\""},
            {"unknown session key", session("\"fps\"", "\"framerate\""), "\"framerate\"",
             "unknown key \"framerate\" in sessions[0]"},
            {"duplicate key", session("\"height\": 720", "\"width\": 720"), "\"width\": 720",
             "duplicate key \"width\""},
            {"missing session key", session("\"bitrateKbps\": 2000, ", ""), "{ \"name\"",
             "sessions[0]: missing key \"bitrateKbps\""},
            {"width as text", session("1280", "\"1280\""), "\"1280\"",
             "sessions[0].width: expected a whole number, got a string"},
            {"width with a fraction", session("1280", "1280.5"), "1280.5",
             "sessions[0].width: expected a whole number"},
            {"zero width", session("1280", "0"), "0,",
             "sessions[0].width: must be a whole number "
             "greater than 0, got 0"},
            {"negative height", session("720", "-720"), "-720",
             "sessions[0].height: must be a whole number greater than 0, got -720"},
            {"width too large", session("1280", "9000"), "9000",
             "sessions[0].width: must be at most 8192, got 9000"},
            {"zero fps", session("\"fps\": 30", "\"fps\": 0"), "0, \"bitrate",
             "sessions[0].fps: must be greater than 0, got 0"},
            {"negative fps", session("\"fps\": 30", "\"fps\": -30"), "-30",
             "sessions[0].fps: must be greater than 0"},
            {"zero bitrate", session("2000", "0"), "0, \"start",
             "sessions[0].bitrateKbps: must be a whole number greater than 0"},
            {"stop before start", session("\"stop\": 5", "\"stop\": 0.5"), "0.5",
             "sessions[0].stop: the stop (0.500 s) must come after the start (1.000 s)"},
            {"stop at start", session("\"stop\": 5", "\"stop\": 1"), "1 }",
             "sessions[0].stop: the stop (1.000 s) must come after the start"},
            {"negative start", session("\"start\": 1", "\"start\": -1"), "-1",
             "sessions[0].start: must be a time of 0 s or later"},
            {"unknown kind", session("\"decoder\"", "\"transcoder\""), "\"transcoder\"",
             "sessions[0].kind: unknown kind \"transcoder\" (expected one of: decoder, encoder, "
             "secure-decoder)"},
            {"unknown codec", session("\"h264\"", "\"mpeg2\""), "\"mpeg2\"",
             "sessions[0].codec: unknown codec \"mpeg2\" (expected one of: h264, hevc, vp9, av1)"},
            {"kind as number", session("\"decoder\"", "1"), "1, \"codec",
             "sessions[0].kind: expected a string, got a whole number"},
            {"empty name", session("\"a\"", "\"\""), "\"\"", "sessions[0].name: must not be empty"},
            {"duplicate name",
             R"({"sessions": [
{"name": "a", "kind": "decoder", "codec": "h264", "width": 1, "height": 1,
 "fps": 30, "bitrateKbps": 1, "start": 0, "stop": 1},
{"name": "a", "kind": "encoder", "codec": "h264", "width": 1, "height": 1,
 "fps": 30, "bitrateKbps": 1, "start": 0, "stop": 1}]})",
             "\"a\", \"kind\": \"encoder\"",
             "sessions[1].name: the name \"a\" is already used by sessions[0]"},
            {"idle outside the run",
             session("\"stop\": 5",
                     "\"stop\": 5, \"idle\": [{\"from\": 4, "
                     "\"to\": 6}]"),
             "{\"from\"", "sessions[0].idle[0]: must lie within the session's run"},
            {"idle overlaps",
             session("\"stop\": 5",
                     "\"stop\": 5, \"idle\": [{\"from\": 2, \"to\": "
                     "3}, {\"from\": 2.5, \"to\": 4}]"),
             "2.5", "sessions[0].idle[1].from: must not begin before the previous idle interval"},
            {"idle ends first",
             session("\"stop\": 5",
                     "\"stop\": 5, \"idle\": [{\"from\": 3, \"to\": "
                     "2}]"),
             "2}", "sessions[0].idle[0].to: the end (2.000 s) must come after the beginning"},
            {"bitrate change outside",
             session("\"stop\": 5",
                     "\"stop\": 5, \"bitrateChanges\": "
                     "[{\"at\": 5, \"bitrateKbps\": 9}]"),
             "5, \"bitrateKbps\": 9", "sessions[0].bitrateChanges[0].at: must lie within"},
            // Entries of every array of objects are held to their keys.
            {"unknown idle key",
             session("\"stop\": 5",
                     "\"stop\": 5, \"idle\": [{\"from\": 2, \"to\": 3, \"until\": 4}]"),
             "\"until\"", "unknown key \"until\" in sessions[0].idle[0]"},
            {"unknown bitrate change key",
             session("\"stop\": 5", "\"stop\": 5, \"bitrateChanges\": [{\"at\": 2, \"kbps\": 9}]"),
             "\"kbps\"", "unknown key \"kbps\" in sessions[0].bitrateChanges[0]"},
            {"idle entry not an object", session("\"stop\": 5", "\"stop\": 5, \"idle\": [[2, 3]]"),
             "[2, 3]", "sessions[0].idle[0]: expected an object, got an array"},
            {"unknown event type",
             "{\"sessions\": [], \"events\": [{\"at\": 1, \"type\": \"crash\"}]}", "\"crash\"",
             "events[0].type: unknown event type \"crash\" (expected one of: reset, "
             "report)"},
            {"reason on a report",
             "{\"sessions\": [], \"events\": [{\"at\": 1, \"type\": "
             "\"report\", \"reason\": \"x\"}]}",
             "\"reason\"", "only a reset event has a reason"},
            {"unknown event key",
             "{\"sessions\": [], \"events\": [{\"at\": 1, \"type\": \"report\", \"when\": 2}]}",
             "\"when\"", "unknown key \"when\" in events[0]"},
            {"event not an object", "{\"sessions\": [], \"events\": [1]}", "1]",
             "events[0]: expected an object, got a whole number"},
            {"three cores", "{\"vpu\": {\"cores\": 3}, \"sessions\": [], \"duration\": 1}", "3}",
             "vpu.cores: must be at most 2, got 3"},
            {"scaling as text",
             "{\"vpu\": {\"dynamicClockScaling\": \"yes\"}, \"sessions\": [], "
             "\"duration\": 1}",
             "\"yes\"", "vpu.dynamicClockScaling: expected true or false, got a string"},
            {"duration before a stop", session("\"sessions\"", "\"duration\": 4, \"sessions\""),
             "4,",
             "duration: ends the scenario at 4.000 s, before its last stop or event at "
             "5.000 s"},
            {"too long", "{\"sessions\": [], \"duration\": 4000}", "4000",
             "duration: must be at most 1800 s"},
            {"nothing happens", "{\"sessions\": []}", "{", "nothing happens"},
            {"control character", "{\"sessions\": [], \"name\": \"a\x01\"}", "\"a",
             "control character"},
            // Keys and values quoted in the error line keep it one line and inert.
            {"newline in an unknown key", session("\"fps\"", "\"fr\\nx\""), "\"fr",
             "unknown key \"fr\\nx\" in sessions[0]"},
            {"escape in an unknown key", "{\"sessions\": [], \"d\\u001b[2J\": 5}", "\"d\\u001b",
             "unknown key \"d\\x1b[2J\""},
    };
    for (const BadCase& c : cases) {
        Scenario out;
        // A value no case contains, so that any write to the caller's scenario before the parse
        // fails can be seen.
        out.name = "untouched";
        std::string error;
        EXPECT_FALSE(parseScenario(c.text, "bad.json", out, error)) << c.name;
        size_t offset = c.at.empty() ? c.text.size() : c.text.find(c.at);
        // Without this stop a marker that is not in the text would pass npos to lineColumn(),
        // which would quietly give the end of the text as the wanted position.
        ASSERT_NE(offset, std::string::npos) << c.name << ": the marker is not in the text";
        std::string where = "bad.json:" + lineColumn(c.text, offset) + ": ";
        // rfind() with position 0 can match at the very start only, so this asks whether the error
        // begins with the file's name and the position.
        EXPECT_EQ(error.rfind(where, 0), 0u)
                << c.name << ": " << error << " (want " << where << ")";
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // Matters most for the key written with an escaped newline: the parser decodes it to a
        // real newline and must escape it again when it quotes the key.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": more than one line";
        EXPECT_EQ(out.name, "untouched") << c.name << ": a failed parse changed the output";
    }
}

// The per-frame bitrate limit holds at the bitrate and frame rate as written: a scenario exactly
// at it is read, one kbit/s more is refused with a figure above the limit.
TEST(ScenarioParser, perFrameBitrateLimitHoldsExactlyAtTheWrittenFigures) {
    struct Case {
        // Kept as text so that the digits reach the parser as written. std::to_string() of a
        // double prints six decimals and would turn 0.68799999999999 into 0.688000, which is
        // another case.
        const char* fps;
        // The limit is 800000 kbit per frame, so the largest bitrate allowed is 800000 times the
        // frame rate: 0.688 fps allows 550400. One more, 550401 / 0.688, is about 800001.4535, the
        // figure the refusal quotes.
        uint32_t kbps;
        const char* refusal;  // null: read
    } cases[] = {
            {"0.688", 550400, nullptr},
            {"0.5", 400000, nullptr},
            {"0.1", 80000, nullptr},
            {"0.7", 560000, nullptr},
            {"0.688", 550401, "makes 800001.4535 kbit per frame at 0.688 fps, at most 800000"},
            {"0.5", 400001, "makes 800002 kbit per frame at 0.5 fps, at most 800000"},
            // A quotient that shows as the limit in ten digits is said to pass it.
            {"0.68799999999999", 550400,
             "makes more than 800000 kbit per frame at 0.68799999999999 fps, at most 800000"},
    };
    for (const Case& c : cases) {
        // Replaces both values at once, as the two keys stand next to each other in session(); the
        // piece must match that text exactly, spaces included.
        const std::string text = session(
                "\"fps\": 30, \"bitrateKbps\": 2000",
                std::string("\"fps\": ") + c.fps + ", \"bitrateKbps\": " + std::to_string(c.kbps));
        Scenario out;
        std::string error;
        const bool read = parseScenario(text, "limit.json", out, error);
        const std::string where = std::string(c.fps) + " fps, " + std::to_string(c.kbps);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(read) << where << ": " << error;
            continue;
        }
        EXPECT_FALSE(read) << where;
        EXPECT_NE(error.find("sessions[0].bitrateKbps: " + std::string(c.refusal)),
                  std::string::npos)
                << where << ": " << error;
    }
}

// Four sessions of 960 fps over 1800 s ask for 4 * 960 * 1800 = 6912000 frames. Each value is
// accepted alone, so it is the sum over the sessions that is refused, and already by the parser,
// before any Player exists.
TEST(ScenarioParser, tooManyFramesAreRefusedBeforeAnythingRuns) {
    std::vector<std::string> sessions;
    for (int i = 0; i < 4; ++i) {
        // The names must differ, or the parser would refuse the second session for its name and
        // the frame count would not be what is tested.
        sessions.push_back(simtest::sessionJson(
                {{"name", "s" + std::to_string(i)}, {"fps", 960}, {"stop", 1800}}));
    }
    const std::string text = simtest::scenarioJson(sessions);
    Scenario out;
    std::string error;
    EXPECT_FALSE(parseScenario(text, "big.json", out, error));
    EXPECT_NE(error.find("sessions: ask for 6912000 frames in all, at most 5000000"),
              std::string::npos)
            << error;
}

// The readers' bounds hold exactly at their limits: 32 levels and 1 MiB are read (and then
// judged by the format), one more level or byte is refused by the bound itself.
TEST(ScenarioParser, nestingAndSizeAreBoundedExactlyAtTheLimits) {
    // The outer object is the first level, so `levels` - 1 arrays go inside it: nested(3) gives
    // "x" the value [[]]. `levels` must be at least 1, since the subtraction is unsigned.
    auto nested = [](size_t levels) {
        return "{\"sessions\": [], \"x\": " + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    Scenario out;
    std::string error;
    EXPECT_FALSE(parseScenario(nested(checkedjson::kMaxNesting), "deep.json", out, error));
    // The complaint about the key shows that the depth was accepted: the text got past the nesting
    // bound and was refused for its content.
    EXPECT_NE(error.find("unknown key \"x\""), std::string::npos) << error;
    EXPECT_FALSE(parseScenario(nested(checkedjson::kMaxNesting + 1), "deep.json", out, error));
    // The error stands at the first bracket that is too deep. The text before the arrays takes 22
    // columns, so the bracket of level 2 is in column 23 and that of level 33 in column 54, which
    // is 22 + 32.
    EXPECT_NE(error.find("deep.json:1:" + std::to_string(22 + checkedjson::kMaxNesting) +
                         ": objects and arrays nest deeper than 32 levels"),
              std::string::npos)
            << error;

    // A key of any length is quoted short, so that the error stays a line.
    std::string longKey = "{\"sessions\": [], \"" + std::string(500000, 'k') + "\": 1}";
    // Half a million characters stay below the size bound, so it is the key that is refused and
    // quoted. The quote keeps 37 characters and adds three dots, 40 in all.
    EXPECT_FALSE(parseScenario(longKey, "keys.json", out, error));
    EXPECT_NE(error.find("unknown key \"" + std::string(37, 'k') + "...\" in (top level)"),
              std::string::npos)
            << error.substr(0, 200);
    EXPECT_LT(error.size(), 400u);

    std::string valid = R"({"duration": 1, "sessions": []})";
    // Spaces after the document are allowed in JSON, so they bring it to exactly the limit without
    // changing what it says. One more space must then be refused for size alone.
    std::string padded = valid + std::string(checkedjson::kMaxInputBytes - valid.size(), ' ');
    EXPECT_TRUE(parseScenario(padded, "big.json", out, error)) << error;
    EXPECT_FALSE(parseScenario(padded + " ", "big.json", out, error));
    // The whole text is at fault here, so the error names the file without a line and column.
    EXPECT_EQ(error, "big.json: larger than 1048576 bytes, the limit");
}

// Nothing was read, so there is no position to give: the error is the path and the system's reason
// for the failed open, compared as a whole.
TEST(ScenarioParser, missingFileIsReported) {
    Scenario out;
    std::string error;
    EXPECT_FALSE(loadScenarioFile("/nonexistent/zq7sim.json", out, error));
    EXPECT_EQ(error,
              "/nonexistent/zq7sim.json: cannot open the scenario file (No such file or "
              "directory)");
}

}  // namespace
