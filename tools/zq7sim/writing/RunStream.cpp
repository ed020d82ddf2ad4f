// The text or the JSON of a run, written as it goes (see Outputs.h).

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "writing/OutputFile.h"
#include "writing/OutputParts.h"
#include "writing/Outputs.h"

namespace zq7tool {
namespace {

static_assert(std::is_trivially_copyable<VpuSample>::value, "samples wait as their bytes");

// `value` as dumpJson() writes it `depth` levels into a document: its lines after the first
// indented as the whole document's would be (JSON text holds no raw newline but these).
std::string nested(const nlohmann::json& value, size_t depth) {
    const std::string text = dumpJson(value);
    const std::string indent(2 * depth, ' ');
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

// The document's `key` and `value` one level in, as a member after `first` others.
std::string member(const std::string& key, const nlohmann::json& value, bool first) {
    return std::string(first ? "\n  " : ",\n  ") + dumpJson(key) + ": " + nested(value, 1);
}

}  // namespace

RunStream::RunStream(Format format, StreamedFile& file, const Scenario& scenario)
    : mFormat(format), mOut(file), mScenario(scenario), mWhoWidth(textparts::whoWidth(scenario)) {
    if (mFormat == Format::Text) {
        put(textparts::heading(mScenario));
        return;
    }
    std::string opening = "{";
    bool first = true;
    for (const auto& [key, value] : jsonparts::opening(mScenario)) {
        opening += member(key, value, first);
        first = false;
    }
    put(opening + ",\n  \"timeline\": [");
}

void RunStream::event(const TimelineEvent& event) {
    if (mOut.failed()) return;
    if (mFormat == Format::Text) {
        put(textparts::entry(event, mWhoWidth));
    } else {
        put(std::string(mEvents == 0 ? "\n    " : ",\n    ") + nested(jsonparts::entry(event), 2));
    }
    mEvents++;
}

void RunStream::sample(const VpuSample& sample) {
    if (mFormat != Format::Json || !mSamplesError.empty()) return;
    if (mSamples == nullptr) mSamples.reset(std::tmpfile());
    if (mSamples == nullptr || std::fwrite(&sample, sizeof sample, 1, mSamples.get()) != 1) {
        mSamplesError = std::string("cannot keep the VPU's series meanwhile (") +
                        std::strerror(errno) + ")";
    }
}

void RunStream::putSeriesEntry(const VpuSample& sample, bool first) {
    put(std::string(first ? "\n    " : ",\n    ") + nested(jsonparts::seriesEntry(sample), 2));
}

bool RunStream::finish(const RunResult& result, std::string& error) {
    if (mFormat == Format::Text) {
        put(textparts::closing(result));
    } else {
        // A series not kept whole ends the document here: it must not look complete.
        if (!mSamplesError.empty()) {
            error = mSamplesError;
            return false;
        }
        put(std::string(mEvents == 0 ? "]" : "\n  ]") + ",\n  \"series\": [");
        bool first = true;
        if (mSamples != nullptr) {
            std::rewind(mSamples.get());
            VpuSample s;
            while (std::fread(&s, sizeof s, 1, mSamples.get()) == 1) {
                putSeriesEntry(s, first);
                first = false;
            }
            if (std::ferror(mSamples.get())) {
                error = std::string("cannot read the VPU's series back (") + std::strerror(errno) +
                        ")";
                return false;
            }
        } else {
            for (const VpuSample& s : result.series) {
                putSeriesEntry(s, first);
                first = false;
            }
        }
        std::string closing = first ? "]" : "\n  ]";
        for (const auto& [key, value] : jsonparts::closing(result)) {
            closing += member(key, value, false);
        }
        put(closing + "\n}\n");
    }
    return mOut.finish(error);
}

void RunStream::put(const std::string& text) {
    mOut.sputn(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace zq7tool
