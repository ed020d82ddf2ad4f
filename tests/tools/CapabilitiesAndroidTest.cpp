// zq7sim capabilities --check as Android reads a device's media codecs files and as its media
// performance class tests judge them: one small file, and one codec, per rule.
//
// Figures by hand: the top OPP row carries 501350400 px/s per core; admission allows 1061683200
// px/s, 32 instances and 4 secure ones. 1280x720 is 3600 macroblocks, 1920x1080 8160.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "capabilities/CapabilitiesCheck.h"

namespace {

using simtest::runSim;
using simtest::TempDir;
using zq7tool::CheckLine;
using zq7tool::ConcurrentFrom;
using zq7tool::DeclaredCodec;
using zq7tool::MediaCodecsFile;

// A device's files by path, read as --check reads them from disk.
struct Files {
    // Keyed by the full path that the reader asks for. For an Include that is the directory of the
    // including file plus the href: media_codecs_video.xml included from dev/media_codecs.xml is
    // looked up as dev/media_codecs_video.xml, so a text stored under the bare name would not be
    // found.
    std::map<std::string, std::string> texts;

    // Hands readMediaCodecs a lookup in texts in place of a disk read. The same lookup serves the
    // top files and whatever they include, so a test controls the whole set of files that exist.
    // The result and the error message are passed through unchanged.
    bool read(const std::vector<std::string>& tops, MediaCodecsFile& out,
              std::string& error) const {
        return zq7tool::readMediaCodecs(
                tops,
                [this](const std::string& path, std::string& text, std::string& why) {
                    const auto it = texts.find(path);
                    if (it == texts.end()) {
                        // A path without a text plays the file that cannot be opened. The
                        // "missing" case below expects the start of this message behind the
                        // position of the Include that asked for it, so the path has to stay in
                        // the text.
                        why = path + ": cannot open the media codecs file: No such file";
                        return false;
                    }
                    text = it->second;
                    return true;
                },
                out, error);
    }
};

std::string codecsIn(const char* root, const std::string& body) {
    return std::string("<") + root + ">\n" + body + "\n</" + root + ">\n";
}

std::string top(const std::string& body) {
    return codecsIn("MediaCodecs", body);
}

std::string included(const std::string& body) {
    return codecsIn("Included", body);
}

// The first codec of that name, or null if the file lists none. The pointer points into
// file.codecs, so it must not be used after the same file object has been read into again.
const DeclaredCodec* codecNamed(const MediaCodecsFile& file, const std::string& name) {
    for (const DeclaredCodec& c : file.codecs) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// One line per note, in the order the reader made them, and an empty string for no notes. Tests
// compare the whole string for equality, so a note too many, a missing one or one out of order
// fails as well as a wrong text.
std::string notesOf(const MediaCodecsFile& file) {
    std::string s;
    for (const zq7tool::FileNote& n : file.notes) {
        s += n.source + ":" + std::to_string(n.line) + ": " + n.who + ": " + n.text + "\n";
    }
    return s;
}

// Two reads of the same four texts that differ only in the order of the top files. The first shows
// where each codec, point and count comes from; the second shows that an update works only on
// codecs already read.
TEST(MediaCodecsFiles, topFilesInOrderTheirIncludesWhereTheyStandAndUpdates) {
    Files device;
    device.texts["dev/media_codecs.xml"] = top(R"(
    <Settings><Setting name="max-concurrent-instances" value="8"/></Settings>
    <Include href="media_codecs_video.xml"/>
    <Decoders>
        <Include href="media_codecs_more.xml"/>
    </Decoders>
    <MediaCodec name="c2.acme.stray" type="video/avc"/>)");
    device.texts["dev/media_codecs_video.xml"] = included(R"(
    <Decoders>
        <MediaCodec name="c2.acme.avc.decoder" type="video/avc">
            <Limit name="performance-point-1280x720" value="120"/>
            <Limit name="performance-point-1920x1080" value="60"/>
        </MediaCodec>
    </Decoders>
    <Encoders>
        <MediaCodec name="c2.acme.avc.encoder" type="video/avc"/>
    </Encoders>)");
    // Its content counts where the Include stands: inside <Decoders>.
    device.texts["dev/media_codecs_more.xml"] = included(R"(
        <MediaCodec name="c2.acme.hevc.decoder" type="video/hevc"/>)");
    device.texts["dev/media_codecs_performance.xml"] = top(R"(
    <Decoders>
        <MediaCodec name="c2.acme.avc.decoder" type="video/avc" update="true">
            <Limit name="performance-point-1920x1080" value="240"/>
            <Limit name="concurrent-instances" max="16"/>
        </MediaCodec>
        <MediaCodec name="c2.acme.vp9.decoder" type="video/x-vnd.on2.vp9" update="true"/>
    </Decoders>)");

    MediaCodecsFile file;
    std::string error;
    ASSERT_TRUE(
            device.read({"dev/media_codecs.xml", "dev/media_codecs_performance.xml"}, file, error))
            << error;
    // Only the top files are named here, in the order given. Included files show up in the source
    // of the single codecs instead.
    EXPECT_EQ(file.source, "dev/media_codecs.xml, dev/media_codecs_performance.xml");
    // Two of the MediaCodec elements must not get this far: the stray one outside Decoders and the
    // VP9 update. The size is asserted because the lines below index the vector.
    ASSERT_EQ(file.codecs.size(), 3u);
    EXPECT_EQ(file.codecs[0].name, "c2.acme.avc.decoder");
    EXPECT_EQ(file.codecs[1].name, "c2.acme.avc.encoder");
    EXPECT_EQ(file.codecs[1].kind, zq7tool::SessionKind::Encoder);
    EXPECT_EQ(file.codecs[2].name, "c2.acme.hevc.decoder");
    EXPECT_EQ(file.codecs[2].kind, zq7tool::SessionKind::Decoder);
    // A codec carries the file and line where its own element stands, not those of the Include
    // that brought it in. Otherwise a message about it would send the reader to the wrong file.
    EXPECT_EQ(file.codecs[2].source, "dev/media_codecs_more.xml");
    EXPECT_EQ(file.codecs[2].line, 3u);

    // The update replaced the 1080p point where it stood and gave the codec its own count.
    const DeclaredCodec& avc = file.codecs[0];
    // Still two points: the update overwrote the one with the same size, from 60 to 240 fps, and
    // did not append a third. The 720p point keeps index 0.
    ASSERT_EQ(avc.points.size(), 2u);
    EXPECT_EQ(avc.points[1].width, 1920u);
    EXPECT_EQ(avc.points[1].fps, 240u);
    EXPECT_EQ(avc.points[1].source, "dev/media_codecs_performance.xml");
    // The codec's own Limit of 16 wins over the file-wide Setting of 8, and concurrentFrom records
    // which of the two was used.
    EXPECT_EQ(avc.concurrent, 16u);
    EXPECT_EQ(avc.concurrentFrom, ConcurrentFrom::Limit);
    // The others take the file's setting.
    EXPECT_EQ(file.codecs[1].concurrent, 8u);
    EXPECT_EQ(file.codecs[1].concurrentFrom, ConcurrentFrom::Setting);
    EXPECT_EQ(file.codecs[1].concurrentSource, "dev/media_codecs.xml");
    EXPECT_EQ(file.codecs[1].concurrentLine, 3u);

    EXPECT_EQ(notesOf(file),
              "dev/media_codecs.xml:8: <MediaCodec>: Ignoring unrecognized tag <MediaCodec>\n"
              "dev/media_codecs_performance.xml:8: c2.acme.vp9.decoder: cannot update "
              "non-existing codec\n");

    // Read the other way round, the update comes first and changes nothing.
    ASSERT_TRUE(
            device.read({"dev/media_codecs_performance.xml", "dev/media_codecs.xml"}, file, error))
            << error;
    // The same file object is read into again. Had the second read added to the old content, this
    // lookup would find the first read's codec with 240 fps and 16 instances, so the 60 and 8
    // below also show that the old result was replaced.
    ASSERT_NE(codecNamed(file, "c2.acme.avc.decoder"), nullptr);
    EXPECT_EQ(codecNamed(file, "c2.acme.avc.decoder")->points[1].fps, 60u);
    EXPECT_EQ(codecNamed(file, "c2.acme.avc.decoder")->concurrent, 8u);
}

// One codec per rule, each in a file of its own: what Android lists of it and the note it makes.
TEST(MediaCodecsFiles, whatAndroidIgnoresOrSkipsIsANoteAndTheRestAsItReadsIt) {
    // Each row is a fragment placed inside Decoders with what is expected of it. The last two
    // fields are compared only when the codec is listed, so their zeros in the rows that are not
    // listed carry no meaning.
    struct Rule {
        const char* what;
        std::string decoders;
        std::string note;  // the one note, empty for none
        bool listed;       // c2.x.decoder is listed
        // 32 is what a codec gets when neither a Limit nor a Setting gives a usable number. It is
        // also what remains after max="lots" or a value= in place of max=, so those bad limits
        // count as absent.
        uint32_t concurrent;
        size_t points;
    };
    // A number outside 1 to 256 is clamped and makes no note: 0 becomes 1 and 1000 becomes 256.
    // Text that is no number is noted and ignored. For a codec with Type children, a Limit beside
    // them is dropped, which leaves 1 point of the 2 written; a codec with a type attribute keeps
    // its direct limits. A second declaration of the same name adds nothing, and the first one
    // stays.
    const Rule rules[] = {
            {"enabled=\"false\"",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc" enabled="false"/>)",
             "1: c2.x.decoder: enabled=\"false\": Android does not list it, nothing tests it",
             false, 0, 0},
            {"enabled=\"false\" by an update",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc"/>
                <MediaCodec name="c2.x.decoder" update="true" enabled="false"/>)",
             "2: c2.x.decoder: enabled=\"false\": Android does not list it, nothing tests it",
             false, 0, 0},
            {"a Limit outside its Type",
             R"(<MediaCodec name="c2.x.decoder">
                    <Limit name="performance-point-1280x720" value="240"/>
                    <Type name="video/avc">
                        <Limit name="performance-point-1920x1080" value="60"/>
                    </Type>
                </MediaCodec>)",
             "2: c2.x.decoder: ignoring Limit specified outside of a Type", true, 32, 1},
            {"a type= codec holds its limits itself",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc">
                    <Limit name="performance-point-1280x720" value="240"/>
                    <Limit name="concurrent-instances" max="6"/>
                </MediaCodec>)",
             "", true, 6, 1},
            {"concurrent-instances from value=",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc">
                    <Limit name="concurrent-instances" value="6"/>
                </MediaCodec>)",
             "2: c2.x.decoder: limit 'concurrent-instances' with no 'max' attribute: Android "
             "reads max=, not value=",
             true, 32, 0},
            {"concurrent-instances not a number",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc">
                    <Limit name="concurrent-instances" max="lots"/>
                </MediaCodec>)",
             "2: c2.x.decoder: limit 'concurrent-instances' max=\"lots\" is not a number: "
             "Android takes its default",
             true, 32, 0},
            {"concurrent-instances 0, clamped",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc">
                    <Limit name="concurrent-instances" max="0"/>
                </MediaCodec>)",
             "", true, 1, 0},
            {"concurrent-instances 1000, clamped",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc">
                    <Limit name="concurrent-instances" max="1000"/>
                </MediaCodec>)",
             "", true, 256, 0},
            {"a codec declared twice",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc"/>
                <MediaCodec name="c2.x.decoder" type="video/hevc"/>)",
             "2: c2.x.decoder: cannot add existing codec", true, 32, 0},
            {"an update of a type it does not have",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc"/>
                <MediaCodec name="c2.x.decoder" type="video/hevc" update="true"/>)",
             "2: c2.x.decoder: cannot update non-existing type for codec", true, 32, 0},
            {"an alias",
             R"(<MediaCodec name="c2.x.decoder" type="video/avc">
                    <Alias name="OMX.x.decoder"/>
                </MediaCodec>)",
             "2: OMX.x.decoder: an alias of c2.x.decoder: aliases are not tested", true, 32, 0},
            {"an include name the parser refuses", R"(<Include href="../media_codecs_x.xml"/>
                <MediaCodec name="c2.x.decoder" type="video/avc"/>)",
             "1: <Include>: invalid include file name: ../media_codecs_x.xml", true, 32, 0},
            {"an unknown element", R"(<Codec name="c2.x.decoder"/>
                <MediaCodec name="c2.x.decoder" type="video/avc"/>)",
             "1: <Codec>: Ignoring unrecognized tag <Codec>", true, 32, 0},
    };
    for (const Rule& r : rules) {
        // A new set of files for each row, because the rows reuse the same codec name and the same
        // path.
        Files device;
        // The decoders start on line 1 of the file, so each note names its line in them.
        device.texts["d/media_codecs.xml"] =
                "<MediaCodecs><Decoders>" + r.decoders + "</Decoders></MediaCodecs>";
        MediaCodecsFile file;
        std::string error;
        ASSERT_TRUE(device.read({"d/media_codecs.xml"}, file, error)) << r.what << ": " << error;
        // The notes are compared as a whole, so a row with an empty note requires that the reader
        // said nothing, and the other rows allow exactly one note.
        EXPECT_EQ(notesOf(file), r.note.empty() ? "" : "d/media_codecs.xml:" + r.note + "\n")
                << r.what;
        const DeclaredCodec* c = codecNamed(file, "c2.x.decoder");
        EXPECT_EQ(c != nullptr, r.listed) << r.what;
        // The check above does not stop the test, so this keeps a null pointer from being used,
        // both for rows that expect no codec and for a row that wrongly lost it.
        if (c == nullptr) continue;
        EXPECT_EQ(c->concurrent, r.concurrent) << r.what;
        EXPECT_EQ(c->points.size(), r.points) << r.what;
        // None of the rows uses a software name prefix or the software-codec attribute, so a codec
        // flagged here would mean that the rule matches too much.
        EXPECT_FALSE(c->software) << r.what;
    }

    // The platform's software codecs, by name or by attribute.
    Files device;
    // Three software codecs, then one of hardware. The first two are known by their prefixes,
    // c2.android. and OMX.google.; the third has a vendor name and is known only by its Attribute.
    // The last has the same c2.vendor. prefix without the attribute and must stay hardware.
    device.texts["d/media_codecs.xml"] = top(R"(<Decoders>
        <MediaCodec name="c2.android.avc.decoder" type="video/avc"/>
        <MediaCodec name="OMX.google.h264.decoder" type="video/avc"/>
        <MediaCodec name="c2.vendor.sw.decoder" type="video/avc">
            <Attribute name="software-codec"/>
        </MediaCodec>
        <MediaCodec name="c2.vendor.hw.decoder" type="video/avc"/>
    </Decoders>)");
    MediaCodecsFile file;
    std::string error;
    ASSERT_TRUE(device.read({"d/media_codecs.xml"}, file, error)) << error;
    ASSERT_EQ(file.codecs.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(file.codecs[i].software) << file.codecs[i].name;
    EXPECT_FALSE(file.codecs[3].software);
}

// Errors, unlike the notes above, make the whole read fail. Each case also checks that the message
// fits on one line and that the caller's result is left as it was.
TEST(MediaCodecsFiles, anIncludeThatCannotBeReadLoopsOrNestsTooDeepIsRefusedInOneLine) {
    struct Bad {
        const char* what;
        std::map<std::string, std::string> texts;
        // Only a piece of the message, searched for with find, so a case may leave out the
        // position in front or the reason at the end.
        std::string message;
    };
    const std::string includeA = top(R"(<Include href="media_codecs_a.xml"/>)");
    std::map<std::string, std::string> deep = {{"d/media_codecs.xml", includeA}};
    // A chain in which a includes b and so on up to j, each file once, so it is no loop. The eight
    // files a to h may nest below the top file; the Include in h would open a ninth, so the
    // message names h. Files i and j lie beyond the limit, and k, which j names, has no text and
    // is never asked for.
    for (char c = 'a'; c <= 'j'; ++c) {
        deep[std::string("d/media_codecs_") + c + ".xml"] =
                included(std::string("<Include href=\"media_codecs_") + char(c + 1) + ".xml\"/>");
    }
    // Breadth instead of depth: a includes b nine times, and each b includes c nine times. That
    // makes 1 + 9 + 81 = 91 included files, over the limit of 64, while the nesting is only three
    // deep. Including the same file again side by side is no loop, so only the total can stop
    // this.
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "<Include href=\"media_codecs_b.xml\"/>";
    std::string nineC;
    for (int i = 0; i < 9; ++i) nineC += "<Include href=\"media_codecs_c.xml\"/>";
    // A loop is reported at the Include that closes it, with the chain from the top file down; the
    // last name is the href as written, without its directory. In the case that is not XML, the
    // ten characters of the root tag are followed by nothing, so the parser complains at column
    // 11.
    const Bad cases[] = {
            {"a loop",
             {{"d/media_codecs.xml", includeA},
              {"d/media_codecs_a.xml", included(R"(<Include href="media_codecs_b.xml"/>)")},
              {"d/media_codecs_b.xml", included(R"(<Include href="media_codecs_a.xml"/>)")}},
             "d/media_codecs_b.xml:2:1: an include loop: d/media_codecs.xml includes "
             "d/media_codecs_a.xml includes d/media_codecs_b.xml includes media_codecs_a.xml"},
            {"itself",
             {{"d/media_codecs.xml", includeA},
              {"d/media_codecs_a.xml", included(R"(<Include href="media_codecs_a.xml"/>)")}},
             "d/media_codecs_a.xml:2:1: an include loop: d/media_codecs.xml includes "
             "d/media_codecs_a.xml includes media_codecs_a.xml"},
            {"too deep", deep, "d/media_codecs_h.xml:2:1: includes nest deeper than 8 files"},
            {"too many",
             {{"d/media_codecs.xml", top(R"(<Include href="media_codecs_a.xml"/>)")},
              {"d/media_codecs_a.xml", included(nine)},
              {"d/media_codecs_b.xml", included(nineC)},
              {"d/media_codecs_c.xml", included("")}},
             "more than 64 included files in all"},
            {"missing",
             {{"d/media_codecs.xml", includeA}},
             "d/media_codecs.xml:2:1: d/media_codecs_a.xml: cannot open the media codecs file"},
            {"not an included file",
             {{"d/media_codecs.xml", includeA}, {"d/media_codecs_a.xml", "<Codecs/>"}},
             "d/media_codecs_a.xml:1:1: the root element is <Codecs>, expected <Included>"},
            {"an included file that is not XML",
             {{"d/media_codecs.xml", includeA}, {"d/media_codecs_a.xml", "<Included>"}},
             "d/media_codecs_a.xml:1:11: no element found"},
            {"an included file as a top file",
             {{"d/media_codecs.xml", included("")}},
             "d/media_codecs.xml:1:1: the root element is <Included>, expected <MediaCodecs> "
             "(an <Included> file is read through a top file's <Include>)"},
    };
    for (const Bad& c : cases) {
        Files device{c.texts};
        MediaCodecsFile file;
        // A marker put in before the read. If the reader filled the caller's object as it went, a
        // failure halfway would leave it partly written, and this value would be gone.
        file.source = "kept";
        std::string error;
        EXPECT_FALSE(device.read({"d/media_codecs.xml"}, file, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << "\n  got: " << error;
        // The message is meant to be printed as a single error line, so a newline inside it would
        // break that even when the text is right.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(file.source, "kept") << c.what;
    }
}

// The report of one decoders-and-encoders file on one core.
zq7tool::CheckReport checked(const std::string& codecs, std::vector<int> classes,
                             uint32_t cores = 1) {
    MediaCodecsFile file;
    std::string error;
    EXPECT_TRUE(zq7tool::parseMediaCodecs(top(codecs), "c.xml", file, error)) << error;
    zq7tool::CapabilityConfig config;
    config.vpu.cores = cores;
    // An empty list of classes asks for all of them, 11 to 15.
    return zq7tool::checkMediaCodecs(file, config, {classes});
}

// The lines about a codec that hold `piece`, with their verdicts.
std::string linesWith(const zq7tool::CheckReport& report, const std::string& piece) {
    std::string s;
    for (const CheckLine& l : report.lines) {
        // The search runs over codec and text joined, so a piece may span both. A verdict is put
        // in front only afterwards, so piece cannot select by PASS or FAIL.
        if ((l.codec + ": " + l.text).find(piece) == std::string::npos) continue;
        const char* v = l.verdict == CheckLine::Verdict::Pass   ? "PASS "
                        : l.verdict == CheckLine::Verdict::Fail ? "FAIL "
                                                                : "SKIP ";
        s += v + l.codec + ": " + l.text + "\n";
    }
    return s;
}

// An encoder that meets classes R to T, so that a class's verdict rests on the decoder.
const char* kEncoder = R"(<Encoders><MediaCodec name="c2.e.avc.encoder" type="video/avc">
    <Limit name="performance-point-1920x1080" value="240"/></MediaCodec></Encoders>)";

TEST(CapabilitiesCheck, eachRuleOfTheClassTestsOnACodecOfItsOwn) {
    struct Rule {
        const char* what;
        // Placed between the opening and closing Decoders tags by the loop below. The row for
        // max-concurrent-instances closes the element itself, writes its Settings and opens it
        // again, so the file stays well formed.
        std::string decoder;  // inside <Decoders>
        int pc;
        std::string line;  // the verdict and a piece of the class line; "-NAME": NAME has none
        // The verdict on the class, which is separate from the verdict on the line: a decoder's
        // line may pass while the class is not met, as in the 4K secure and the AV1 rows.
        bool met;
    };
    // The instance count is the smallest of the declared count, the point's fps / 30, and its
    // macroblocks per second / those of one 30 fps session. For 1920x1088 at 200 fps that is
    // min(32, 6, 1632000 / 244800 = 6) = 6, with fractions dropped. Too few instances fail at
    // once. Otherwise all of them must be admitted, not just the number needed: the secure decoder
    // at 240 fps needs 2 but computes 8, and fails because the secure limit of 4 refuses the 5th.
    const Rule rules[] = {
            // A range counts at L: 1080p 30-240 covers 720p only at 2 x 30.
            {"a range counts at its lower end",
             R"(<MediaCodec name="c2.d.avc.decoder" type="video/avc">
                <Limit name="performance-point-1920x1080" range="30-240"/></MediaCodec>)",
             11,
             "FAIL c2.d.avc.decoder (decoder h264): performance class 11 (R) 1280x720: no "
             "declared point covers 1280x720 at 180 fps, needs 6",
             false},
            {"1920x1088 covers 1080p",
             R"(<MediaCodec name="c2.d.avc.decoder" type="video/avc">
                <Limit name="performance-point-1920x1088" value="200"/></MediaCodec>)",
             13,
             "PASS c2.d.avc.decoder (decoder h264): performance class 13 (T) 1920x1080: "
             "performance-point-1920x1088 200 covers 180 fps: min(32, 200/30, 1632000/(8160x30)) "
             "= 6, needs 6: all 6 admitted",
             true},
            {"the file's max-concurrent-instances",
             R"(<MediaCodec name="c2.d.avc.decoder" type="video/avc">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec>
                </Decoders><Settings><Setting name="max-concurrent-instances" value="4"/>
                </Settings><Decoders>)",
             13,
             "FAIL c2.d.avc.decoder (decoder h264): performance class 13 (T) 1920x1080: "
             "performance-point-1920x1080 240 covers 180 fps: min(4, 240/30, "
             "1958400/(8160x30)) = 4, needs 6: too few, the test starts none",
             false},
            {"VP9 at 720p needs 2",
             R"(<MediaCodec name="c2.d.vp9.decoder" type="video/x-vnd.on2.vp9">
                <Limit name="performance-point-1280x720" value="60"/></MediaCodec>)",
             12,
             "PASS c2.d.vp9.decoder (decoder vp9): performance class 12 (S) 1280x720: "
             "performance-point-1280x720 60 covers 60 fps: min(32, 60/30, 216000/(3600x30)) = 2, "
             "needs 2: all 2 admitted at 30 fps, load 55296000 of the top row's 501350400 "
             "(11.0%), together 60.0 fps (needs 57.0)",
             true},
            {"VP9 is not tested at R", R"(<MediaCodec name="c2.d.vp9.decoder"
                type="video/x-vnd.on2.vp9"><Limit name="performance-point-1280x720"
                value="60"/></MediaCodec><MediaCodec name="c2.d.avc.decoder" type="video/avc">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec>)",
             11, "-c2.d.vp9.decoder", true},
            {"no secure test at 720p", R"(<MediaCodec name="c2.d.avc.decoder.secure"
                type="video/avc"/><MediaCodec name="c2.d.avc.decoder" type="video/avc">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec>)",
             12, "-c2.d.avc.decoder.secure", true},
            {"a secure decoder needs 2 at 1080p",
             R"(<MediaCodec name="c2.d.avc.decoder.secure" type="video/avc">
                <Limit name="performance-point-1920x1080" value="60"/></MediaCodec>
                <MediaCodec name="c2.d.avc.decoder" type="video/avc">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec>)",
             13,
             "PASS c2.d.avc.decoder.secure (secure-decoder h264): performance class 13 (T) "
             "1920x1080: performance-point-1920x1080 60 covers 60 fps: min(32, 60/30, "
             "489600/(8160x30)) = 2, needs 2: all 2 admitted at 30 fps",
             true},
            {"a secure decoder at 4K from U", R"(<MediaCodec name="c2.d.avc.decoder.secure"
                type="video/avc"><Limit name="performance-point-3840x2160" value="60"/>
                </MediaCodec>)",
             14,
             "PASS c2.d.avc.decoder.secure (secure-decoder h264): performance class 14 (U) "
             "3840x2160: performance-point-3840x2160 60 covers 60 fps: min(32, 60/30, "
             "1944000/(32400x30)) = 2, needs 2: all 2 admitted at 30 fps",
             false},
            {"more than the secure limit admits",
             R"(<MediaCodec name="c2.d.avc.decoder.secure" type="video/avc">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec>)",
             13,
             "FAIL c2.d.avc.decoder.secure (secure-decoder h264): performance class 13 (T) "
             "1920x1080: performance-point-1920x1080 240 covers 60 fps: min(32, 240/30, "
             "1958400/(8160x30)) = 8, needs 2: 4 of 8 admitted at 30 fps, the 5th refused by "
             "secure (4)",
             false},
            {"AV1's 4K share runs at 1080p",
             R"(<MediaCodec name="c2.d.av1.decoder" type="video/av01">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec>)",
             15,
             "PASS c2.d.av1.decoder (decoder av1): performance class 15 (V) 1920x1080: "
             "performance-point-1920x1080 240 covers 180 fps: min(32, 240/30, "
             "1958400/(8160x30)) = 8, needs 6",
             false},
            {"a software codec is not tested",
             R"(<MediaCodec name="c2.android.avc.decoder" type="video/avc">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec>)",
             13, "-c2.android.avc.decoder", false},
    };
    for (const Rule& r : rules) {
        // kEncoder is added to each row so that a missing encoder cannot be what decides the
        // class.
        const zq7tool::CheckReport report =
                checked("<Decoders>" + r.decoder + "</Decoders>" + kEncoder, {r.pc});
        // Keeps only the class lines. The report also has lines about single points, which would
        // otherwise match a codec's name in the rows that expect no class line.
        const std::string lines = linesWith(report, ": performance class 1");
        if (r.line[0] == '-') {
            // The space in front and the " (" behind make this match the whole name. Without them
            // c2.d.avc.decoder would also be found in the line of c2.d.avc.decoder.secure.
            EXPECT_EQ(lines.find(" " + r.line.substr(1) + " ("), std::string::npos)
                    << r.what << ": no class line\n"
                    << lines;
        } else {
            EXPECT_NE(lines.find(r.line), std::string::npos)
                    << r.what << "\n  want: " << r.line << "\n  got:\n"
                    << lines;
        }
        // One class was asked for, so there is one verdict. The assertion also protects the index
        // on the next line.
        ASSERT_EQ(report.classes.size(), 1u) << r.what;
        EXPECT_EQ(report.classes[0].met, r.met) << r.what << ": " << report.classes[0].why;
    }
}

// Three reports that end in status 1 for different reasons: no encoder at all, classes that the
// points do not reach, and no codec that could be checked.
TEST(CapabilitiesCheck, aClassNeedsAHardwareDecoderAndEncoderAndNothingToCheckFails) {
    // Decoders only: the class's encoder sessions have nothing to run on.
    zq7tool::CheckReport report = checked(R"(<Decoders>
        <MediaCodec name="c2.d.avc.decoder" type="video/avc">
        <Limit name="performance-point-1920x1080" value="240"/></MediaCodec></Decoders>)",
                                          {13});
    ASSERT_EQ(report.classes.size(), 1u);
    EXPECT_FALSE(report.classes[0].met);
    EXPECT_EQ(report.classes[0].why, "the file has no hardware encoder of a type the class tests");
    // The status depends on the classes as well as on the lines. Here no line fails and it is
    // still 1, because a session type without any codec produces no failing line of its own.
    EXPECT_EQ(report.status(), 1);
    EXPECT_EQ(report.failed(), 0u) << "every line passes, the class is not met";

    // Without a class given, every class is checked: the file meets R to T, not U.
    report = checked(R"(<Decoders><MediaCodec name="c2.d.avc.decoder" type="video/avc">
        <Limit name="performance-point-1920x1080" value="240"/></MediaCodec></Decoders>)" +
                             std::string(kEncoder),
                     {});
    ASSERT_EQ(report.classes.size(), 5u);
    std::string met;
    // One letter per class from 11 to 15, so a mismatch shows at a glance which class changed its
    // verdict.
    for (const zq7tool::ClassVerdict& v : report.classes) met += v.met ? "y" : "n";
    EXPECT_EQ(met, "yyynn");
    // Three classes are met, but with no class named all five count, so the two that are not met
    // decide the status.
    EXPECT_EQ(report.status(), 1);
    std::ostringstream text;
    zq7tool::writeCheckReport(text, report);
    // The leading newline ties the match to the start of a line, and the two verdicts are matched
    // together, which also checks that they follow each other. U fails because the decoder's only
    // point is 1080p and U asks for 3840x2160.
    EXPECT_NE(text.str().find("\nperformance class 13 (T): met\nperformance class 14 (U): not "
                              "met: c2.d.avc.decoder 3840x2160: no point covers it\n"),
              std::string::npos)
            << text.str();
    EXPECT_NE(text.str().find("\nhighest performance class met: performance class 13 (T) (of "
                              "those checked; its concurrent codec sessions only, a class's "
                              "other requirements are not modelled)\n"),
              std::string::npos)
            << text.str();

    // Software and unknown codecs only: nothing to check.
    report = checked(R"(<Decoders>
        <MediaCodec name="OMX.google.h264.decoder" type="video/avc"/>
        <MediaCodec name="c2.d.mpeg2.decoder" type="video/mpeg2"/></Decoders>)",
                     {});
    // Neither codec counts as checked: the first is software, the second has a type outside those
    // the simulated VPU plays. A run that checked nothing must not look like a pass, hence status
    // 1.
    EXPECT_EQ(report.checked, 0u);
    EXPECT_EQ(report.status(), 1);
    // A stream of its own, since the searches below would otherwise also see the text of the
    // previous report.
    std::ostringstream none;
    zq7tool::writeCheckReport(none, report);
    EXPECT_NE(none.str().find("c.xml:3: SKIP OMX.google.h264.decoder (decoder h264): a "
                              "software codec"),
              std::string::npos)
            << none.str();
    EXPECT_NE(none.str().find("\nnothing to check: no hardware video codec of a type the "
                              "simulated VPU plays\n"),
              std::string::npos)
            << none.str();
    EXPECT_EQ(none.str().find("checks,"), std::string::npos) << none.str();
}

// The same rules through the command, with real files in a temporary directory. Status 0 means
// that the check passed, 1 that something in the files falls short, and 2 that the command could
// not be carried out as given.
TEST(CapabilitiesCheckCommand, topFilesInOrderAClassAndWhatIsRefused) {
    TempDir dir;
    // The href is a bare file name, so the vendor file has to be written to the same directory.
    // Its path is not kept here; the test asks dir.file() for it later.
    const std::string codecs =
            dir.write("media_codecs.xml", top("<Include href=\"media_codecs_vendor.xml\"/>"));
    dir.write("media_codecs_vendor.xml",
              included(R"(<Decoders><MediaCodec name="c2.d.avc.decoder" type="video/avc">
                  <Limit name="performance-point-1280x720" value="240"/></MediaCodec></Decoders>
                  )" + std::string(kEncoder)));
    // The second top file raises the decoder's 1080p point to what class T needs.
    const std::string performance = dir.write(
            "media_codecs_performance.xml",
            top(R"(<Decoders><MediaCodec name="c2.d.avc.decoder" type="video/avc" update="true">
                <Limit name="performance-point-1920x1080" value="240"/></MediaCodec></Decoders>)"));

    // The vendor file declares only 720p for the decoder, and class T needs 1080p at 180 fps, so
    // the first top file alone fails.
    auto alone = runSim({"capabilities", "--check", codecs, "--performance-class", "13"});
    EXPECT_EQ(alone.status, 1) << alone.out << alone.err;
    // --check may be repeated, and the order matters: the update changes a codec that the first
    // file must already have brought in.
    auto both = runSim({"capabilities", "--check", codecs, "--check", performance,
                        "--performance-class", "13"});
    EXPECT_EQ(both.status, 0) << both.out << both.err;
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the command and both paths in order.
    EXPECT_EQ(both.out.rfind("zq7sim capabilities --check " + codecs + ", " + performance, 0), 0u)
            << both.out;
    EXPECT_NE(both.out.find(performance + ":3: PASS c2.d.avc.decoder (decoder h264): "
                                          "performance-point-1920x1080 240: admitted"),
              std::string::npos)
            << both.out;
    EXPECT_NE(both.out.find(dir.file("media_codecs_vendor.xml") + ":2: PASS c2.d.avc.decoder"),
              std::string::npos)
            << both.out;
    // Meant for class S, it passes with 12 and fails with every class.
    EXPECT_EQ(runSim({"capabilities", "--check", codecs, "--performance-class", "12"}).status, 0);
    // With no class given, T to V are checked too, and the 720p point covers none of their 1080p
    // needs.
    EXPECT_EQ(runSim({"capabilities", "--check", codecs}).status, 1);

    struct Refused {
        std::vector<std::string> args;
        const char* message;
    };
    // Covers both ends of the range 11 to 15, a value with trailing letters, an option without its
    // value and an option without the one it depends on. In the last row the first file is
    // readable, yet the missing second one refuses the whole run instead of reporting on half the
    // files.
    const Refused refused[] = {
            {{"--check", codecs, "--performance-class", "10"},
             "--performance-class needs a class from 11 to 15, got \"10\""},
            {{"--check", codecs, "--performance-class", "16"}, "got \"16\""},
            {{"--check", codecs, "--performance-class", "1x"}, "got \"1x\""},
            {{"--check", codecs, "--performance-class"}, "--performance-class"},
            {{"--performance-class", "13"}, "--performance-class goes with --check"},
            {{"--check", "-", "--check", "-"}, "--check - is given more than once"},
            {{"--check", codecs, "--check", dir.file("media_codecs_missing.xml")},
             "media_codecs_missing.xml: cannot open the media codecs file"},
    };
    for (const Refused& r : refused) {
        std::vector<std::string> args = {"capabilities"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto run = runSim(args);
        EXPECT_EQ(run.status, 2) << r.message;
        // Nothing may reach standard output before the refusal, so a caller that reads the report
        // never sees the beginning of one that was not finished.
        EXPECT_EQ(run.out, "") << r.message;
        simtest::expectOneErrorLine(run, r.message, r.args.back());
    }
}

}  // namespace
