// zq7sim capabilities --check: Android's point arithmetic, the XML reader, the media codecs file
// and the check itself, in this process and through the program, on a HAL's file and doctored
// copies of it.
//
// Figures by hand: the top OPP row carries 501350400 px/s per core; admission allows 1061683200
// px/s, 32 instances and 4 secure ones. 1280x720 is 3600 macroblocks, 1920x1080 8160.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "capabilities/AndroidPoints.h"
#include "capabilities/Capabilities.h"
#include "capabilities/CapabilitiesCheck.h"
#include "capabilities/XmlDocument.h"

namespace {

using simtest::runSim;
using simtest::TempDir;
using zq7tool::AndroidPoint;
using zq7tool::CheckLine;
using zq7tool::XmlElement;

// Covers the arithmetic in three stages that build on one another: macroblocks of a frame and per
// second, whether one point covers another, and how many instances a list of points implies. The
// last block checks the grid of standard points.
TEST(AndroidPoints, macroblocksCoveringAndTheInstancesThePerformanceClassTestsAskFor) {
    // A macroblock is 16x16 pixels and each dimension rounds up on its own: 1920 / 16 = 120, and
    // 1080 / 16 = 67.5 becomes 68, so a frame counts 8160 blocks, not 8100.
    EXPECT_EQ(zq7tool::macroblocksPerFrame(1920, 1080), 120u * 68u) << "1080 rounds up to 1088";
    EXPECT_EQ(zq7tool::macroblocksPerFrame(1280, 720), 3600u);
    EXPECT_EQ(zq7tool::macroblockRate({720, 480, 30}), 1350u * 30u);
    // The fourth value turns a point into a range from fps to maxFps. The rate is taken from the
    // lower end, so this gives 244800 and not the 1958400 of 240 fps.
    EXPECT_EQ(zq7tool::macroblockRate({1920, 1080, 30, 240}), 8160u * 30u) << "a range's L";

    // One question per row: does p cover other? The relation has a direction, so swapping the two
    // can change the answer.
    struct Cover {
        AndroidPoint p, other;
        bool covers;
    };
    // Covering needs enough macroblocks per frame, enough frames per second and enough macroblocks
    // per second, and the false rows break at least one of these. The range rows show the last:
    // 1920x1080 at 30-240 carries 8160 x 30 = 244800 blocks a second, which holds 1280x720 at 60
    // (216000) but not 1920x1080 at 60 (489600), although 60 lies inside the range.
    const Cover covers[] = {
            {{1920, 1080, 240}, {1280, 720, 180}, true},
            {{1920, 1080, 240}, {1920, 1080, 240}, true},
            {{1920, 1080, 240}, {1920, 1080, 241}, false},  // a higher frame rate
            {{3840, 2160, 60}, {1920, 1080, 180}, false},   // more macroblocks a second, fewer
                                                            // frames
            {{1280, 720, 240}, {1920, 1080, 30}, false},    // fewer macroblocks per frame
            // the same 120 x 68 blocks both ways: Android's emulator declares 1920x1088
            {{1920, 1088, 60}, {1920, 1080, 60}, true},
            {{1920, 1080, 60}, {1920, 1088, 60}, true},
            // more pixels, but 128 x 64 = 8192 blocks against 121 x 68 = 8228
            {{2048, 1024, 240}, {1928, 1080, 180}, false},
            // a range: frame rates up to U, macroblocks a second at L
            {{1920, 1080, 30, 240}, {1280, 720, 60}, true},
            {{1920, 1080, 30, 240}, {1920, 1080, 60}, false},
    };
    for (const Cover& c : covers) {
        // The check does not stop the loop, so one run reports every wrong row. The streamed
        // points are what tells the rows apart in the output.
        EXPECT_EQ(zq7tool::covers(c.p, c.other), c.covers)
                << c.p.width << "x" << c.p.height << "@" << c.p.fps << "-" << c.p.maxFps << " vs "
                << c.other.width << "x" << c.other.height << "@" << c.other.fps;
    }

    // The arguments of classInstances and its two results. A declared point has to cover width x
    // height at required x 30 fps, so 6 instances ask for 180 fps.
    struct Need {
        std::vector<AndroidPoint> points;
        uint32_t concurrent, width, height, required;
        bool covered;
        // Stays 0 when no point covers the required rate, because then nothing is counted.
        uint32_t instances;
    };
    // The count is the least of three numbers: the concurrent limit, the chosen point's frame rate
    // / 30, and its macroblock rate over that of one 30 fps instance. Covering is decided apart
    // from the concurrent limit, which is why the second row is covered and still gives 4 where 6
    // are required. For 3840x2160 at 90 both quotients are 3: 90 / 30, and 2916000 / 972000.
    const Need needs[] = {
            // 240 / 30 = 8; 1958400 / (3600 x 30) = 18.
            {{{1920, 1080, 240}}, 32, 1280, 720, 6, true, 8},
            // concurrent-instances is the least.
            {{{1920, 1080, 240}}, 4, 1920, 1080, 6, true, 4},
            // the point with the highest macroblock rate counts, with its own frame rate:
            // 3840x2160 at 200 (6480000) over 1920x1080 at 240, so 200 / 30 = 6, not 8.
            {{{1920, 1080, 240}, {3840, 2160, 200}}, 32, 1280, 720, 6, true, 6},
            // a range counts at L: 244800 / (3600 x 30) = 2, and covers 720p at 2 x 30 only.
            {{{1920, 1080, 30, 240}}, 32, 1280, 720, 2, true, 2},
            {{{1920, 1080, 30, 240}}, 32, 1280, 720, 6, false, 0},
            // 1920x1088 covers 1920x1080: 1958400 / (8160 x 30) = 8.
            {{{1920, 1088, 240}}, 32, 1920, 1080, 6, true, 8},
            // the count may fall below the required one: 3 at 4K from 3840x2160 at 90.
            {{{3840, 2160, 90}}, 32, 3840, 2160, 3, true, 3},
            // nothing covers 1080p at 180 fps
            {{{3840, 2160, 60}, {1280, 720, 240}}, 32, 1920, 1080, 6, false, 0},
            {{}, 32, 1280, 720, 6, false, 0},
    };
    for (const Need& n : needs) {
        const zq7tool::ClassInstances c =
                zq7tool::classInstances(n.points, n.concurrent, n.width, n.height, n.required);
        EXPECT_EQ(c.covered, n.covered) << n.width << "x" << n.height << " " << n.points.size();
        EXPECT_EQ(c.instances, n.instances) << n.width << "x" << n.height << " " << n.points.size();
    }

    // Android's constants: SD, HD, FHD and UHD, no 8K.
    EXPECT_EQ(zq7tool::standardPoints().size(), 4u + 2u + 3u * 9u);
    // Being on the grid takes the size and the rate together: 720x576 exists at 50 fps but not at
    // 60.
    EXPECT_TRUE(zq7tool::onGrid(AndroidPoint{720, 576, 50}));
    EXPECT_FALSE(zq7tool::onGrid(AndroidPoint{720, 576, 60}));
    EXPECT_FALSE(zq7tool::onGrid(AndroidPoint{1920, 1080, 30, 240})) << "a range is not one";
    EXPECT_FALSE(zq7tool::onGrid(AndroidPoint{7680, 4320, 30}));
    // This form asks about the size alone, at whatever rate.
    EXPECT_FALSE(zq7tool::onGrid(2560, 1440));
    // Rounds a reachable rate down to the nearest constant of that size: 241 becomes 240. A size
    // without constants gives 0, so callers must treat 0 as nothing to declare.
    EXPECT_EQ(zq7tool::highestGridRate(1920, 1080, 241), 240u);
    EXPECT_EQ(zq7tool::highestGridRate(7680, 4320, 47), 0u);
}

// Pins which sizes and instance counts a performance class asks of a kind of session and a codec.
// An empty list of parts means the class asks nothing of that combination.
TEST(AndroidPoints, whatEachPerformanceClassRunsOfACodec) {
    using zq7tool::Codec;
    using zq7tool::SessionKind;
    struct Runs {
        int pc;
        SessionKind kind;
        Codec codec;
        std::string parts;  // "WxH:required ..."
        // Whether the instances must also reach a frame rate together. In this table it holds for
        // plain and secure decoders that have parts, and not for encoders or empty rows.
        bool rate;
    };
    // A row with two parts is a mix run at the same time: class 14 decoders get 3 at 3840x2160
    // beside 3 at 1920x1080, 6 sessions in total. The order of the parts matters, as they are
    // compared as text.
    const Runs runs[] = {
            {11, SessionKind::Decoder, Codec::H264, "1280x720:6", true},
            {11, SessionKind::Encoder, Codec::Hevc, "1280x720:6", false},
            {11, SessionKind::Decoder, Codec::Vp9, "", false},  // VP9 and AV1 from S on
            {11, SessionKind::Encoder, Codec::Av1, "", false},
            {12, SessionKind::Decoder, Codec::Vp9, "1280x720:2", true},
            {12, SessionKind::Decoder, Codec::Av1, "1280x720:6", true},
            {12, SessionKind::SecureDecoder, Codec::H264, "", false},  // no 720p secure test
            {13, SessionKind::Decoder, Codec::Vp9, "1920x1080:6", true},
            {13, SessionKind::SecureDecoder, Codec::Hevc, "1920x1080:2", true},
            {14, SessionKind::Decoder, Codec::Hevc, "3840x2160:3 1920x1080:3", true},
            {14, SessionKind::Encoder, Codec::H264, "3840x2160:2 1920x1080:4", false},
            {15, SessionKind::Decoder, Codec::Av1, "1920x1080:6", true},  // AV1's 4K at 1080p
            {15, SessionKind::SecureDecoder, Codec::Vp9, "3840x2160:2", true},
    };
    for (const Runs& r : runs) {
        const zq7tool::ClassSessions s = zq7tool::classSessions(r.pc, r.kind, r.codec);
        // The parts are flattened into one string, so a single comparison covers sizes, counts and
        // order, and a failure prints both lists in full.
        std::string parts;
        uint32_t sum = 0;
        for (const zq7tool::ClassPart& p : s.parts) {
            parts += (parts.empty() ? "" : " ") + std::to_string(p.width) + "x" +
                     std::to_string(p.height) + ":" + std::to_string(p.required);
            sum += p.required;
        }
        const std::string where = std::to_string(r.pc) + " " + zq7tool::kindName(r.kind) + " " +
                                  zq7tool::codecName(r.codec);
        EXPECT_EQ(parts, r.parts) << where;
        // The total must equal the sum over the parts, since it is stored beside them and could
        // drift from them when a class is changed.
        EXPECT_EQ(s.required, sum) << where;
        EXPECT_EQ(s.rateRequired, r.rate) << where;
    }
}

// Lines and columns count from 1 and name the element's opening bracket. The input has its
// children on the third line so that a position counted from the start of the text would show up.
TEST(XmlDocument, readsElementsAttributesTextAndPositions) {
    XmlElement root;
    std::string error;
    // Fatal on purpose: the lines below dereference attributes and index children, which a failed
    // parse would not have filled in.
    ASSERT_TRUE(
            zq7tool::parseXml("<?xml version=\"1.0\"?>\n<a x=\"1 &amp; 2\">\n  <b>t&lt;</b><b/>"
                              "\n</a>\n",
                              "t.xml", root, error))
            << error;
    EXPECT_EQ(root.name, "a");
    // attribute() returns a pointer, null when the name is absent, so a present but empty value
    // stays distinct from a missing one. The entity is already decoded in the value.
    EXPECT_EQ(*root.attribute("x"), "1 & 2");
    EXPECT_EQ(root.attribute("y"), nullptr);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].text, "t<");
    EXPECT_EQ(root.children[0].line, 3u);
    EXPECT_EQ(root.children[0].column, 3u);
    // The first child starts in column 3 and <b>t&lt;</b> takes 12 characters, so the second
    // starts in column 15. Columns follow the raw text: the entity counts 4, not the 1 character
    // it decodes to.
    EXPECT_EQ(root.children[1].column, 15u);
    EXPECT_EQ(root.descendants("b").size(), 2u);
}

// `depth` elements, each inside the one before.
std::string nested(int depth) {
    // Both halves grow by one tag per level, so a depth of 2 gives <e><e></e></e> and a depth of 0
    // the empty string.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<e>";
        close += "</e>";
    }
    return open + close;
}

// Checks the reader's limits and its failure contract: it returns false, fills in a message on one
// line and leaves the output element as it was.
TEST(XmlDocument, malformedOrHostileInputGetsOneLineWithLineAndColumn) {
    XmlElement deep;
    std::string error;
    // The deepest nesting that is still accepted. Together with nested(33) below it fixes the
    // limit from both sides.
    EXPECT_TRUE(zq7tool::parseXml(nested(32), "t.xml", deep, error)) << error;

    struct Bad {
        std::string text;
        const char* message;
    };
    // The position is where reading stopped, not where the element began: the mismatched </a> is
    // reported in column 8, at the name after the </ of columns 6 and 7. An unfinished <a> is
    // reported in column 4, one past its end. The oversized row is 7 bytes above the limit, the
    // length of its two tags.
    const Bad cases[] = {
            {"<a>\n  <b></a>", "t.xml:2:8: mismatched tag"},
            {"<a>", "t.xml:1:4: no element found"},
            {"", "t.xml:1:1: no element found"},
            {"<a x=1/>", "t.xml:1:6: not well-formed"},
            {"<a/><b/>", "t.xml:1:5: junk after document element"},
            {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
             "a document type declaration is not allowed"},
            {nested(33), "elements nest deeper than 32 levels"},
            {"<a>" + std::string(zq7tool::kMaxXmlBytes, ' ') + "</a>", "larger than 1048576 bytes"},
            {"<a>\x01</a>", "t.xml:1:4: not well-formed"},
    };
    for (const Bad& c : cases) {
        XmlElement root;
        // A marker set beforehand, to show that a failed parse does not leave a half-built tree in
        // the caller's element.
        root.name = "kept";
        std::string error;
        EXPECT_FALSE(zq7tool::parseXml(c.text, "t.xml", root, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << "\n  got: " << error;
        // The program prints this message as its one error line, so a line break inside it would
        // split the report.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(root.name, "kept") << "untouched on failure";
    }
}

// A HAL's own file: other settings, limits and features beside the ones checked, a codec the
// VPU does not play, a <Type> child instead of the type attribute, and a secure decoder known
// by its feature, and an encoder (a class needs one). @POINTS@, @CONCURRENT@ and @SECURE@ are what
// the doctored copies change.
const char* kHalFile = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- media_codecs_acme.xml -->
<MediaCodecs>
    <Settings>
        <Setting name="max-video-encoder-input-buffers" value="12"/>
    </Settings>
    <Decoders>
        <MediaCodec name="c2.acme.hevc.decoder" type="video/hevc">
            <Limit name="size" min="64x64" max="4096x2304"/>
            <Limit name="alignment" value="2x2"/>
            <Limit name="concurrent-instances" max="@CONCURRENT@"/>
@POINTS@
            <Feature name="adaptive-playback"/>
        </MediaCodec>
        <MediaCodec name="c2.acme.mpeg2.decoder" type="video/mpeg2">
            <Limit name="concurrent-instances" max="8"/>
        </MediaCodec>
        <MediaCodec name="c2.acme.avc.decoder.drm">
            <Type name="video/avc">
                <Limit name="concurrent-instances" max="@SECURE@"/>
                <Limit name="performance-point-1920x1080" range="60-240"/>
                <Limit name="performance-point-1280x720" value="240"/>
                <Feature name="secure-playback" required="true"/>
            </Type>
        </MediaCodec>
    </Decoders>
    <Encoders>
        <MediaCodec name="c2.acme.avc.encoder" type="video/avc">
            <Limit name="performance-point-1280x720" value="240"/>
            <Limit name="performance-point-1920x1080" range="240-240"/>
            <Limit name="performance-point-3840x2160" value="60"/>
        </MediaCodec>
    </Encoders>
</MediaCodecs>
)";

// The 1920x1080 and 3840x2160 points both make 497664000 px/s, 99.3% of one core's top row, so
// there is hardly room above them. The doctored copies search for pieces of this text such as
// 1080" value="240, so changing the spacing or attribute order here breaks them.
const char* kGoodPoints = R"(            <Limit name="performance-point-720x480" value="60"/>
            <Limit name="performance-point-1280x720" value="240"/>
            <Limit name="performance-point-1920x1080" value="240"/>
            <Limit name="performance-point-3840x2160" value="60"/>)";

// Changes the first occurrence only, in its own copy of the text. Where a pattern appears again
// further down, as some points do in the encoder, the later one keeps its value.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    if (at == std::string::npos) {
        // A pattern that no longer matches has to fail the test. Otherwise the case would run on
        // the unchanged file and could pass without testing what it names.
        ADD_FAILURE() << "no " << what;
        return text;
    }
    return text.replace(at, what.size(), with);
}

// With no arguments this is the file that passes class 13 on one core. The tests override one
// figure at a time and leave the rest as they are.
std::string halFile(const std::string& points = kGoodPoints, const std::string& concurrent = "16",
                    const std::string& secure = "4") {
    return replaced(replaced(replaced(kHalFile, "@POINTS@", points), "@CONCURRENT@", concurrent),
                    "@SECURE@", secure);
}

// The line of `text` that holds `needle`, from 1.
unsigned long lineOf(const std::string& text, const std::string& needle) {
    // Finds the first occurrence, so a needle that appears more than once needs enough text around
    // it to pick the right line.
    const size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    if (at == std::string::npos) return 0;  // not past the end of the text
    return 1 + static_cast<unsigned long>(std::count(text.begin(), text.begin() + at, '\n'));
}

// Reads the sample file and checks that names play no part in finding the codec: the type, the
// section and the features decide. A second, minimal file then covers the defaults.
TEST(MediaCodecsFile, readsTheCodecsTheirKindsAndTheirLimitsWithAnyNames) {
    const std::string text = halFile();
    zq7tool::MediaCodecsFile file;
    std::string error;
    ASSERT_TRUE(zq7tool::parseMediaCodecs(text, "codecs.xml", file, error)) << error;
    // An entry whose type the VPU does not play is kept in the list, so the indexes below follow
    // the order of the file with that entry included.
    ASSERT_EQ(file.codecs.size(), 4u);
    const zq7tool::DeclaredCodec& hevc = file.codecs[0];
    EXPECT_EQ(hevc.name, "c2.acme.hevc.decoder");
    EXPECT_TRUE(hevc.played);
    EXPECT_EQ(hevc.kind, zq7tool::SessionKind::Decoder);
    EXPECT_EQ(hevc.codec, zq7tool::Codec::Hevc);
    EXPECT_EQ(hevc.concurrent, 16u);
    // The line is kept beside the value so that a later finding can point at the limit itself
    // instead of the codec element.
    EXPECT_EQ(hevc.concurrentLine, lineOf(text, "max=\"16\""));
    ASSERT_EQ(hevc.points.size(), 4u) << "size and alignment limits are not points";
    EXPECT_EQ(hevc.points[3].width, 3840u);
    EXPECT_EQ(hevc.points[3].fps, 60u);
    // The encoder declares the same size further down, but lineOf stops at the first one, which
    // belongs to this decoder.
    EXPECT_EQ(hevc.points[3].line, lineOf(text, "3840x2160"));
    EXPECT_FALSE(file.codecs[1].played) << "video/mpeg2";
    // This codec has no type attribute. Its type, limits and feature sit in the <Type> child, and
    // reading them here shows that the child is treated like the codec element itself.
    const zq7tool::DeclaredCodec& drm = file.codecs[2];
    EXPECT_EQ(drm.kind, zq7tool::SessionKind::SecureDecoder) << "its secure-playback feature";
    EXPECT_EQ(drm.codec, zq7tool::Codec::H264);
    ASSERT_EQ(drm.points.size(), 2u);
    EXPECT_EQ(drm.points[0].fps, 60u) << "a range's lower end is its rate";
    EXPECT_EQ(drm.points[0].maxFps, 240u) << "its upper end the highest frame rate";
    EXPECT_EQ(file.codecs[3].kind, zq7tool::SessionKind::Encoder);
    EXPECT_EQ(file.notes.size(), 0u);

    // Without concurrent-instances Android takes 32; a name ending in .secure is a secure one.
    ASSERT_TRUE(zq7tool::parseMediaCodecs(
            "<MediaCodecs><Encoders><MediaCodec name=\"x.secure\" type=\"video/av01\"/>"
            "</Encoders><Decoders><MediaCodec name=\"y.secure\" type=\"video/av01\"/></Decoders>"
            "</MediaCodecs>",
            "codecs.xml", file, error))
            << error;
    // The second parse goes into the same object, and a size of 2 shows that it replaces the
    // earlier four codecs instead of adding to them.
    ASSERT_EQ(file.codecs.size(), 2u);
    // The suffix counts for decoders alone: the same ending under <Encoders> still gives a plain
    // encoder.
    EXPECT_EQ(file.codecs[0].kind, zq7tool::SessionKind::Encoder);
    EXPECT_EQ(file.codecs[1].kind, zq7tool::SessionKind::SecureDecoder);
    EXPECT_EQ(file.codecs[1].concurrent, 32u);
    // Records that 32 was assumed and not read, a difference the number alone cannot show.
    EXPECT_EQ(file.codecs[1].concurrentFrom, zq7tool::ConcurrentFrom::Default);
}

// Two sorts of failure share one message form here: broken XML, and well-formed XML whose content
// does not make sense as a codecs file.
TEST(MediaCodecsFile, aFileItCannotReadGetsOneLineWithLineAndColumn) {
    struct Bad {
        std::string text;
        const char* message;
    };
    // Positions name the element at fault: <MediaCodecs> takes 13 characters, so the <Include>
    // after it is in column 14. A file that cannot be included is likewise reported where it is
    // asked for. The number rows lie just outside or beyond the accepted ranges, 0 for the rate
    // and 9000 for the width.
    const Bad cases[] = {
            {"<Codecs/>", "codecs.xml:1:1: the root element is <Codecs>, expected <MediaCodecs>"},
            {"<MediaCodecs>\n <Decoders>\n  <MediaCodec type=\"video/avc\"/>\n </Decoders>\n"
             "</MediaCodecs>",
             "codecs.xml:3:3: <MediaCodec> needs a name attribute"},
            {"<MediaCodecs><Decoders><MediaCodec name=\"a\"/></Decoders></MediaCodecs>",
             "codecs.xml:1:24: <MediaCodec> needs a type attribute"},
            {"<MediaCodecs><Include/></MediaCodecs>",
             "codecs.xml:1:14: <Include> needs an href attribute"},
            {"<MediaCodecs><Include href=\"media_codecs_x.xml\"/></MediaCodecs>",
             "codecs.xml:1:14: media_codecs_x.xml: cannot open the media codecs file"},
            {halFile("<Limit name=\"performance-point-big\" value=\"30\"/>"),
             "performance-point-big: expected performance-point-WIDTHxHEIGHT"},
            {halFile("<Limit name=\"performance-point-1920x1080\" value=\"0\"/>"),
             "the frame rate must be a whole number from 1 to 960, got \"0\""},
            {halFile("<Limit name=\"performance-point-9000x1080\" value=\"30\"/>"),
             "the width must be a whole number from 1 to 8192, got \"9000\""},
            {halFile("<Limit name=\"performance-point-1920x1080\"/>"), "needs a value attribute"},
            {replaced(halFile(), "</MediaCodec>", "</MediaCodecs>"), "mismatched tag"},
    };
    for (const Bad& c : cases) {
        zq7tool::MediaCodecsFile file;
        // As with the XML reader, a failed parse must leave the caller's object alone.
        file.source = "kept";
        std::string error;
        EXPECT_FALSE(zq7tool::parseMediaCodecs(c.text, "codecs.xml", file, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << "\n  got: " << error;
        // A reverse search limited to position 0 is a test for the prefix: the message has to
        // begin with the source name and not merely contain it.
        EXPECT_EQ(error.rfind("codecs.xml:", 0), 0u) << error;
        EXPECT_EQ(file.source, "kept");
    }
}

// A FAIL that says the VPU refused what the file declares, rather than that the declared points
// imply too few instances for a class.
bool refusesADeclaredLimit(const CheckLine& l) {
    // The verdict is the same for both sorts of FAIL, so the wording has to separate them. These
    // phrases must stay in step with the check's messages: if one were reworded, a mere class
    // shortfall would count as a refusal and the round trips would fail.
    return l.verdict == CheckLine::Verdict::Fail &&
           l.text.find("too few, the test starts none") == std::string::npos &&
           l.text.find("no declared point covers") == std::string::npos &&
           l.text.find("beyond what the file declares, not started") == std::string::npos;
}

// The highest class a report meets, 0 for none.
int highestMet(const zq7tool::CheckReport& report) {
    int highest = 0;
    for (const zq7tool::ClassVerdict& v : report.classes) {
        // The last class met wins, with no comparison, so this relies on the report listing its
        // classes in ascending order. A class that is not met does not end the search.
        if (v.met) highest = v.performanceClass;
    }
    return highest;
}

// What the derivation declares on a capabilities file and filter, checked on the same: nothing
// refused, and the highest class it meets passes alone. `least` is the class it must meet.
void expectRoundTrip(const std::string& what, const zq7tool::CapabilityConfig& config,
                     const zq7tool::CapabilityFilter& filter, int least) {
    // The derived limits go through the written XML and back through the parser, so the writer and
    // the reader are tested along with the figures. The check runs on the same config the limits
    // were derived from, since any difference could refuse them rightly.
    std::ostringstream xml;
    zq7tool::writeCapabilitiesXml(xml, zq7tool::deriveCapabilities(config, filter));
    zq7tool::MediaCodecsFile file;
    std::string error;
    // A fatal failure returns from this helper only. The calling test goes on with its next
    // configuration, and the streamed names say which one went wrong.
    ASSERT_TRUE(zq7tool::parseMediaCodecs(xml.str(), "derived.xml", file, error)) << error;
    for (const zq7tool::DeclaredCodec& c : file.codecs) {
        for (const zq7tool::DeclaredPoint& p : c.points) {
            // Whatever had to be lowered must land on a standard point again, not on some rate in
            // between.
            EXPECT_TRUE(zq7tool::onGrid(AndroidPoint{p.width, p.height, p.fps, p.maxFps}))
                    << what << ": " << c.name << " " << p.width << "x" << p.height;
        }
    }
    const zq7tool::CheckReport all = zq7tool::checkMediaCodecs(file, config, {});
    for (const CheckLine& l : all.lines) {
        // Failing to meet a class is tolerated at this point, as not every configuration reaches
        // the highest ones. What must not happen is the VPU refusing a limit that was derived for
        // it.
        EXPECT_FALSE(refusesADeclaredLimit(l)) << what << ": " << l.codec << ": " << l.text;
    }
    const int highest = highestMet(all);
    EXPECT_GE(highest, least) << what;
    // With no class met there is none to run alone, and 0 is not a class to ask for.
    if (highest == 0) return;
    // Run by itself, the highest class has to give status 0: neither the declared limits nor that
    // class may leave a failure behind.
    const zq7tool::CheckReport alone = zq7tool::checkMediaCodecs(file, config, {{highest}});
    EXPECT_EQ(alone.status(), 0) << what << ": class " << highest;
}

zq7tool::CapabilityConfig configFrom(const std::string& text) {
    zq7tool::CapabilityConfig config;
    std::string error;
    // Not fatal, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the config is still returned and the test continues with it.
    EXPECT_TRUE(zq7tool::parseCapabilityFile(text, "caps.json", config, error)) << error;
    return config;
}

// Runs the round trip over default figures, changed memory, bandwidth and bitrate figures, and
// size filters. Between them stands one deliberate mismatch that has to be refused.
TEST(CapabilitiesCheck, whatTheDerivationDeclaresItsOwnCheckNeverRefuses) {
    for (uint32_t cores : {1u, 2u}) {
        zq7tool::CapabilityConfig config;
        config.vpu.cores = cores;
        expectRoundTrip(std::to_string(cores) + " cores", config, {}, 13);
    }
    {
        // What two cores declare on one: 3840x2160 at 120 fps is beyond one core's top row.
        zq7tool::CapabilityConfig config;
        // The limits are derived with two cores and checked after the same config is set back to
        // one. 3840x2160 at 120 makes 995328000 px/s: within 1002700800 for two cores, above
        // 501350400 for one. It also proves that refusesADeclaredLimit can find something, without
        // which the round trips would mean little.
        config.vpu.cores = 2;
        std::ostringstream xml;
        zq7tool::writeCapabilitiesXml(xml, zq7tool::deriveCapabilities(config));
        zq7tool::MediaCodecsFile file;
        std::string error;
        ASSERT_TRUE(zq7tool::parseMediaCodecs(xml.str(), "derived.xml", file, error)) << error;
        config.vpu.cores = 1;
        const zq7tool::CheckReport report = zq7tool::checkMediaCodecs(file, config, {});
        EXPECT_TRUE(std::any_of(report.lines.begin(), report.lines.end(), refusesADeclaredLimit));
    }
    struct Figures {
        const char* what;
        std::string file;
        int least;  // the class it still meets
    };
    // The first row fails at 8 x 8160 x 14 = 913920, while 7 instances take 799680 and fit, so the
    // point can be lowered and class 13 still met. A least of 0 demands no class at all, only that
    // nothing declared is refused.
    const Figures figures[] = {
            // 8 x 8160 x 14 > 905744: 1080p at 240 implies 8 instances that do not fit.
            {"hevc decoders of 14 per macroblock",
             R"({"codecs": [{"codec": "hevc", "kind": "decoder",
                             "internalMemoryPerMacroblock": 14}]})",
             13},
            {"every codec of 28 per macroblock",
             R"({"codecs": [{"codec": "h264", "internalMemoryPerMacroblock": 28},
                            {"codec": "hevc", "internalMemoryPerMacroblock": 28},
                            {"codec": "vp9", "internalMemoryPerMacroblock": 28},
                            {"codec": "av1", "internalMemoryPerMacroblock": 28}]})",
             0},
            {"smaller memory, bandwidth and bitrate figures",
             R"({"codecs": [{"codec": "h264", "internalMemoryPerMacroblock": 1,
                 "readBytesPerPixel": 0.5, "writeBytesPerPixel": 0.25, "peakToAverage": 1,
                 "bitsPerPixel": 0.01}, {"codec": "hevc", "internalMemoryPerMacroblock": 2,
                 "readBytesPerPixel": 1, "bitsPerPixel": 0.02}]})",
             13},
            // Not one 720x480 instance fits (1350 x 1000 > 905744): the codec is left out.
            {"av1 decoders of 1000 per macroblock",
             R"({"codecs": [{"codec": "av1", "kind": "decoder",
                             "internalMemoryPerMacroblock": 1000}]})",
             13},
            {"more bandwidth and bitrate",
             R"({"vpu": {"cores": 2}, "codecs": [{"codec": "h264", "readBytesPerPixel": 16,
                 "writeBytesPerPixel": 8, "peakToAverage": 4, "bitsPerPixel": 12}]})",
             13},
    };
    for (const Figures& f : figures) expectRoundTrip(f.what, configFrom(f.file), {}, f.least);
    for (const char* size : {"1280x720", "1920x1080", "3840x2160"}) {
        zq7tool::CapabilityFilter filter;
        // The element has to exist before the scan below writes into it.
        filter.sizes = {{0, 0}};
        std::sscanf(size, "%ux%u", &filter.sizes[0].width, &filter.sizes[0].height);
        // Narrowed to one size, the derivation may lack the points a class needs, so no class is
        // demanded. With 1280x720 alone, for example, nothing covers 1920x1080.
        expectRoundTrip(std::string("--size ") + size + ", hevc 14", configFrom(figures[0].file),
                        filter, 0);
    }
    zq7tool::CapabilityFilter two;
    // Leaves out the size in between: 1280x720 has too few macroblocks for 1920x1080, and
    // 3840x2160 at 60 fps too few frames for six instances at 30.
    two.sizes = {{1280, 720}, {3840, 2160}};
    expectRoundTrip("--size 1280x720,3840x2160", configFrom(figures[0].file), two, 0);
}

// One instance at 240 fps needs 8160 x 14 = 114240 of the memory and fits easily. But declaring
// 240 promises 240 / 30 = 8 instances, and those need 913920 of 905744. The derivation therefore
// has to look at the instances a point implies, not at the point alone.
TEST(CapabilitiesCheck, aPointOneInstanceReachesIsLoweredWhereItsClassInstancesDoNotFit) {
    const zq7tool::Capabilities caps = zq7tool::deriveCapabilities(configFrom(
            R"({"codecs": [{"codec": "hevc", "kind": "decoder", "internalMemoryPerMacroblock": 14}]})"));
    for (const zq7tool::PerformancePoint& p : caps.points) {
        if (p.size.width != 1920 || p.kind != zq7tool::SessionKind::Decoder) continue;
        if (p.codec == zq7tool::Codec::Hevc) {
            // 6 x 8160 x 14 = 685440 fits; 200 / 30 = 6.
            EXPECT_EQ(p.declaredFps, 200u);
            // The reason is kept with the point and names the rate it came from, the class, how
            // many were admitted and the limit that refused the next one.
            EXPECT_EQ(p.loweredBy,
                      "from 240: performance class 13 runs 8 x 1920x1080 at 30 fps, 7 admitted, "
                      "then refused by internal memory (905744)");
        } else {
            // The raised figure belongs to HEVC decoders, so the other codecs must keep 240 and
            // carry no reason.
            EXPECT_EQ(p.declaredFps, 240u) << zq7tool::codecName(p.codec);
            EXPECT_EQ(p.loweredBy, "") << zq7tool::codecName(p.codec);
        }
    }
    // The table shows the declared 200 beside the 241 that one instance reaches, 501350400 /
    // 2073600 rounded down. The load is that of the declared rate: 200 x 2073600 = 414720000, or
    // 82.7%. Finding this row also proves that the HEVC point was there for the loop above.
    std::ostringstream table;
    zq7tool::writeCapabilitiesText(table, caps);
    EXPECT_NE(table.str().find("  decoder         hevc   1920x1080       200    241  top OPP row"
                               "                    414720000       82.7%  lowered from 240: "),
              std::string::npos)
            << table.str();
}

// One run of the program: the file to check, two options and what must come out. The options are
// text because they are passed on the command line as they stand.
struct Doctored {
    const char* what;
    std::string file;
    const char* cores;
    const char* performanceClass;
    // The exit status of the whole run, while the line below is one finding from it. The two can
    // differ: a PASS line may stand in a report that ends with 1 because something else failed.
    int status;
    std::string line;    // a piece of the report's line
    std::string anchor;  // the file's text on the line the report names
};

// Changes one thing at a time in a file that passes, then looks for the exact finding, the line it
// names and the exit status.
TEST(CapabilitiesCheckCommand, aHalFileAndDoctoredCopiesGiveTheirLineAndExitStatus) {
    // Leaves an @ where the 720p rate was, with the quotes intact, so that a case can put in its
    // own rate.
    const std::string points720 = replaced(kGoodPoints, "720\" value=\"240", "720\" value=\"@");
    // Raises the HEVC decoder's point only. The encoder's 3840x2160 point has the same text but
    // comes later and stays at 60.
    const std::string uhd120 = replaced(halFile(), "2160\" value=\"60", "2160\" value=\"120");
    // The loads follow from the sizes: 3 x 8294400 x 30 + 3 x 2073600 x 30 = 933120000 px/s for
    // the class 14 mix. When that exceeds the top row, the rate shrinks in proportion: 180 x
    // 501350400 / 933120000 = 96.7 fps together. The 171.0 needed is the same whether 6, 8 or 20
    // instances run, so it follows the required 6 and not the number started. That is how 20
    // overloaded instances still pass with 544.0.
    const Doctored cases[] = {
            {"as shipped", halFile(), "1", "13", 0,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 60: admitted, "
             "load 497664000 of the top row's 501350400 (99.3%)",
             "3840x2160"},
            {"its class T count", halFile(), "1", "13", 0,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance class 13 (T) 1920x1080: "
             "performance-point-1920x1080 240 covers 180 fps: min(16, 240/30, 1958400/(8160x30)) "
             "= 8, needs 6: all 8 admitted at 30 fps, load 497664000 of the top row's 501350400 "
             "(99.3%), together 240.0 fps (needs 171.0)",
             "1920x1080\" value=\"240"},
            // A secure decoder needs 2 at 1080p: 60-240 counts min(4, 240/30, 489600/244800).
            {"a secure decoder that meets its 2", halFile(), "1", "13", 0,
             "PASS c2.acme.avc.decoder.drm (secure-decoder h264): performance class 13 (T) "
             "1920x1080: performance-point-1920x1080 60-240 covers 60 fps: min(4, 240/30, "
             "489600/(8160x30)) = 2, needs 2: all 2 admitted at 30 fps",
             "range=\"60-240\""},
            {"an encoder has no rate to reach", halFile(), "1", "13", 0,
             "PASS c2.acme.avc.encoder (encoder h264): performance class 13 (T) 1920x1080: "
             "performance-point-1920x1080 240 covers 180 fps: min(32, 240/30, 1958400/(8160x30)) "
             "= 8, needs 6: all 8 admitted at 30 fps, load 497664000 of the top row's 501350400 "
             "(99.3%)\n",
             "range=\"240-240\""},
            {"a codec the VPU does not play", halFile(), "1", "13", 0,
             "SKIP c2.acme.mpeg2.decoder (video/mpeg2): type video/mpeg2 is not one the "
             "simulated VPU plays",
             "c2.acme.mpeg2.decoder"},
            {"a point too high", uhd120, "1", "13", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 120: admitted, "
             "but beyond the top OPP row: \"total pps 995328000 exceeds HW capability\"; load "
             "995328000 of the top row's 501350400 (198.5%), reaches 60.4 fps",
             "3840x2160"},
            {"the same on two cores", uhd120, "2", "13", 0,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 120",
             "3840x2160"},
            // Class U's mix: 3 x 4K30 and 3 x 1080p30 make 933120000 px/s, beyond one core.
            {"a 4K mix one core cannot carry", uhd120, "1", "14", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance class 14 (U) mix 3 x "
             "3840x2160 + 3 x 1920x1080: macroblock rate 3650400 of the points' 3888000, 6 "
             "instances of concurrent-instances 16: all 6 admitted at 30 fps, load 933120000 of "
             "the top row's 501350400 (186.1%), together 96.7 fps (needs 171.0)",
             "c2.acme.hevc.decoder"},
            {"the mix on two cores", uhd120, "2", "14", 1,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance class 14 (U) mix 3 x "
             "3840x2160 + 3 x 1920x1080: macroblock rate 3650400 of the points' 3888000, 6 "
             "instances of concurrent-instances 16: all 6 admitted at 30 fps, load 933120000 of "
             "the top row's 1002700800 (93.1%), together 180.0 fps (needs 171.0)",
             "c2.acme.hevc.decoder"},
            {"UHD at 240 on one core",
             replaced(halFile(), "2160\" value=\"60", "2160\" value=\"240"), "1", "13", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 240: refused "
             "by pixel rate (1061683200): \"total pixels rate (1990656000) > limit (1061683200)\"",
             "3840x2160"},
            {"too many instances", halFile(kGoodPoints, "33"), "1", "13", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): concurrent-instances 33 at 720x480 24 fps: "
             "32 admitted, the 33rd refused by registration (32): \"total registered count 32 >= "
             "limit(32)\"",
             "max=\"33\""},
            {"too many secure instances", halFile(kGoodPoints, "16", "5"), "1", "13", 1,
             "FAIL c2.acme.avc.decoder.drm (secure-decoder h264): concurrent-instances 5 at "
             "720x480 24 fps: 4 admitted, the 5th refused by secure (4): \"total registered secure "
             "count 4 >= limit(4)\"",
             "max=\"5\""},
            {"a missing point",
             replaced(halFile(), "<Limit name=\"performance-point-1920x1080\" value=\"240\"/>", ""),
             "1", "13", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance class 13 (T) 1920x1080: no "
             "declared point covers 1920x1080 at 180 fps, needs 6",
             "c2.acme.hevc.decoder"},
            // 1920x1080 at 90: the tests require 6, the points give 3, so none are started.
            {"a codec that derives 3 instances",
             replaced(halFile(), "1080\" value=\"240", "1080\" value=\"90"), "1", "13", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance class 13 (T) 1920x1080: no "
             "declared point covers 1920x1080 at 180 fps, needs 6",
             "c2.acme.hevc.decoder"},
            {"no point at all", halFile(""), "1", "13", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): declares no performance point",
             "c2.acme.hevc.decoder"},
            // Any size is a point; 2560x1440 at 120 is admitted and within the top row.
            {"a size without standard points",
             halFile(std::string(kGoodPoints) +
                     "\n<Limit name=\"performance-point-2560x1440\" value=\"120\"/>"),
             "1", "13", 0,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance-point-2560x1440 120: admitted",
             "2560x1440"},
            {"a rate that is no constant",
             replaced(halFile(), "1080\" value=\"240", "1080\" value=\"241"), "1", "13", 0,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance-point-1920x1080 241: admitted",
             "1920x1080\" value=\"241"},
            // 20 instances of 720p30 make 552960000 px/s: each reaches 27.2 fps, 544 together.
            // The point itself is beyond the top row.
            {"instances beyond the top row that together reach 171",
             halFile(replaced(points720, "@", "600"), "32"), "1", "11", 1,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance class 11 (R) 1280x720: "
             "performance-point-1280x720 600 covers 180 fps: min(32, 600/30, 2160000/(3600x30)) "
             "= 20, needs 6: all 20 admitted at 30 fps, load 552960000 of the top row's "
             "501350400 (110.3%), together 544.0 fps (needs 171.0)",
             "1280x720\" value=\"600"},
    };
    // Each case gets a directory of its own, so no file is left over from the case before.
    for (const Doctored& c : cases) {
        TempDir dir;
        const std::string path = dir.write("codecs.xml", c.file);
        auto run = runSim({"capabilities", "--check", path, "--cores", c.cores,
                           "--performance-class", c.performanceClass});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out << run.err;
        // Failed checks are results and go to standard output. The error stream stays empty as
        // long as the file could be read.
        EXPECT_EQ(run.err, "") << c.what;
        // The expected line number comes from the doctored text itself, so a case that adds or
        // removes lines still points at the right place. The anchor must be unique up to that
        // line.
        const std::string prefix = path + ":" + std::to_string(lineOf(c.file, c.anchor)) + ": ";
        // Only the start of a finding is tied down, unless the expected piece ends in a line
        // break. The encoder case does, which proves that no "together" figure follows its load.
        EXPECT_NE(run.out.find(prefix + c.line), std::string::npos)
                << c.what << ": " << prefix << c.line << "\n  got:\n"
                << run.out;
    }
}

// The program's own XML has to pass its own check, both with default figures and with a
// capabilities file. The rest separates files that cannot be read from files that fail.
TEST(CapabilitiesCheckCommand, roundTripsAndFilesItCannotRead) {
    for (const char* cores : {"1", "2"}) {
        TempDir dir;
        auto xml = runSim({"capabilities", "--xml", "--cores", cores});
        ASSERT_EQ(xml.status, 0) << xml.err;
        const std::string path = dir.write("derived.xml", xml.out);
        // Uses the --option=value spelling, where the run above passes the value as a separate
        // argument, so both forms are exercised.
        auto run = runSim({"capabilities", "--cores=" + std::string(cores), "--check=" + path,
                           "--performance-class=13"});
        EXPECT_EQ(run.status, 0) << cores << "\n" << run.out;
        EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
        // The summary has to be there as well: the absence of FAIL alone would also hold for a run
        // that printed nothing.
        EXPECT_NE(run.out.find(" checks, 0 failed\n"), std::string::npos) << run.out;
    }
    {
        // The same capabilities file and --size list both ways: the 1080p point lowered for
        // class T's 8 instances is what the check then finds admitted.
        TempDir dir;
        const std::string caps =
                dir.write("caps.json",
                          R"({"codecs": [{"codec": "hevc", "internalMemoryPerMacroblock": 14}]})");
        auto xml = runSim({"capabilities", caps, "--xml", "--size", "1280x720,1920x1080"});
        ASSERT_EQ(xml.status, 0) << xml.err;
        // 200 shows that the lowering took place. Without this check the run below could pass on a
        // file where the memory figure had no effect.
        EXPECT_NE(xml.out.find("<Limit name=\"performance-point-1920x1080\" value=\"200\"/>"),
                  std::string::npos)
                << xml.out;
        const std::string path = dir.write("derived.xml", xml.out);
        // The capabilities file is given last here and ahead of the options above, so its place
        // among them must not matter.
        auto run = runSim({"capabilities", "--check", path, "--performance-class", "13", caps});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    }

    TempDir dir;
    // Damages the first closing tag only, so the file breaks at the HEVC decoder and not at its
    // end.
    const std::string broken =
            dir.write("broken.xml", replaced(halFile(), "</MediaCodec>", "</MediaCodecs>"));
    struct Unreadable {
        std::string path;
        std::string message;
    };
    // The line is looked up in the undamaged file, since the broken one no longer has that tag
    // there. The numbers agree because the replacement adds no line break.
    const Unreadable cases[] = {
            {broken, broken + ":" + std::to_string(lineOf(halFile(), "</MediaCodec>")) + ":"},
            {dir.file("missing.xml"),
             dir.file("missing.xml") + ": cannot open the media codecs file"},
    };
    for (const Unreadable& c : cases) {
        auto run = runSim({"capabilities", "--check", c.path});
        // 2 means that no check took place, as opposed to 1 for a check that found failures, so
        // scripts can tell a bad file from a bad declaration.
        EXPECT_EQ(run.status, 2) << c.path;
        EXPECT_EQ(run.out, "") << c.path;
        EXPECT_EQ(run.err.rfind("zq7sim: error: " + c.message, 0), 0u) << run.err;
        // Exactly one line break: the message is complete, ends its line and is followed by
        // nothing else.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
