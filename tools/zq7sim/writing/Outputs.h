#pragma once

// The ways zq7sim shows a run: a timeline for people, JSON for machines, an SVG chart. Each only
// reads the scenario and the result; none of them fails (the caller owns the stream).

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Scenario.h"
#include "model/Timeline.h"
#include "writing/OutputFile.h"

namespace zq7tool {

// The readable timeline, then the sessions' outcomes and the VPU's totals.
void writeText(std::ostream& out, const Scenario& scenario, const RunResult& result);

// The documented JSON document (tools/scenarios/README.md, "JSON output").
nlohmann::json runToJson(const Scenario& scenario, const RunResult& result);

// The text or the JSON written as the run goes, so that memory does not grow with the run's
// timeline: the opening once the scenario is read, each timeline event as it happens, the rest
// once the run is over; the same bytes as writeText(), and as dumpJson(runToJson()) but for the
// order of the document's keys (as the README lists them). Writes go out in blocks
// (StreamedFileBuffer); the first one that fails ends the writing, and finish() says why.
//
//   StreamedFile out;                          // opened by the caller ("-": standard output)
//   RunStream stream(RunStream::Format::Json, out, scenario);
//   options.timeline = [&](const TimelineEvent& e) { stream.event(e); return false; };
//   RunResult result = player.run();
//   if (!stream.finish(result, error) || !out.commit(error)) ...   // exit 1
//
// Threads: event() may be called from any thread, but from one at a time (the player calls it
// under its timeline lock); sample(), the constructor and finish() on the thread that runs the
// player (sample() while event() runs elsewhere: they share nothing).
class RunStream {
  public:
    enum class Format { Text, Json };
    // Writes the opening into `file`, which must stay open until finish().
    RunStream(Format format, StreamedFile& file, const Scenario& scenario);
    RunStream(const RunStream&) = delete;
    RunStream& operator=(const RunStream&) = delete;

    void event(const TimelineEvent& event);
    // A sample of the VPU's series, as the run goes: the JSON's series follows its timeline, so
    // the samples wait in an unnamed temporary file meanwhile. Once this was called, finish()
    // writes these samples and not the result's. On the thread that runs the player.
    void sample(const VpuSample& sample);
    // Writes the rest. False with one line in `error` if any write failed (the file is then
    // discarded) or the series could not be kept (the document then stops before it).
    bool finish(const RunResult& result, std::string& error);

  private:
    void put(const std::string& text);
    void putSeriesEntry(const VpuSample& sample, bool first);

    const Format mFormat;
    StreamedFileBuffer mOut;
    const Scenario& mScenario;
    const size_t mWhoWidth;  // the text's "who" column
    size_t mEvents = 0;
    // sample()'s own, apart from what event() touches: the two may run at once.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> mSamples{nullptr, std::fclose};
    std::string mSamplesError;
};

// Another VPU drawn beside the run's: its clock over the same time, and when each refusal it
// would not have made was made.
struct SvgWhatIf {
    std::string title;                                  // names it in the legend
    std::vector<std::pair<SimTime, uint32_t>> clockHz;  // its vote at each of the run's
    std::vector<SimTime> refusalsAvoidedAt;
};

// The voted clock and bandwidth over time, with the sessions as bars; with `whatIf`, its clock
// as a dashed line over the run's, and the refusals it avoids marked apart from those it keeps.
void writeSvg(std::ostream& out, const Scenario& scenario, const RunResult& result,
              const SvgWhatIf* whatIf = nullptr);

// `text` for SVG and XML outputs, always well-formed: the characters XML gives a meaning to as
// entities, and what XML 1.0 cannot carry (control characters other than tab, newline and
// carriage return, U+FFFE, U+FFFF, bytes that are not UTF-8) as U+FFFD.
std::string escapeXml(const std::string& text);

inline constexpr char32_t kReplacementCharacter = 0xfffd;

// Which characters codePoints() lets through as themselves.
enum class CodePoints {
    Unicode,        // every well-formed one
    XmlCharacters,  // those XML 1.0 can carry: not the control characters other than tab,
                    // newline and carriage return, not U+FFFE or U+FFFF
};

// The characters of `text` read as UTF-8, with U+FFFD for each byte that is not part of a
// well-formed sequence and for each character `which` does not let through.
std::u32string codePoints(const std::string& text, CodePoints which = CodePoints::Unicode);

// Appends `codePoint` (at most U+10FFFF, not a surrogate) to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// `document` as JSON text (`indent` as nlohmann's dump()); strings that are not UTF-8 (a file
// name from the command line) are written with U+FFFD where their bad bytes were, where dump()
// alone would throw.
std::string dumpJson(const nlohmann::json& document, int indent = 2);

// The scenario as the simulator understood it, in the scenario file's own format.
nlohmann::json scenarioToJson(const Scenario& scenario);

}  // namespace zq7tool
