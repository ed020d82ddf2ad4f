// zq7sim capabilities --check: Android's point arithmetic, the XML reader, the media codecs file
// and the check itself, in this process and through the program, on a HAL's file and doctored
// copies of it.
//
// Figures by hand: the top OPP row carries 501350400 px/s per core; admission allows 1061683200
// px/s, 32 instances and 4 secure ones. 1280x720 is 3600 macroblocks, 1920x1080 8160.

#include <gtest/gtest.h>

#include <algorithm>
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

// Works through the arithmetic in layers: blocks per frame, blocks per second, whether one point
// covers another, and from these how many instances a performance class asks for.
TEST(AndroidPoints, macroblocksCoveringAndTheInstancesThePerformanceClassTestsAskFor) {
    EXPECT_EQ(zq7tool::macroblocksPerFrame(1920, 1080), 120u * 68u) << "1080 rounds up to 1088";
    EXPECT_EQ(zq7tool::macroblocksPerFrame(1280, 720), 3600u);
    // 720x480 is 45 x 30 = 1350 blocks, so at 30 fps the rate is 40500 blocks a second.
    EXPECT_EQ(zq7tool::macroblockRate({720, 480, 30}), 1350u * 30u);

    struct Cover {
        AndroidPoint p, other;
        bool covers;
    };
    // Covering takes three things at once: at least as many pixels, at least the frame rate and at
    // least the macroblock rate. 3840x2160 at 60 has 32400 x 60 = 1944000 blocks a second against
    // 8160 x 180 = 1468800, yet fails on frame rate. 2048x1024 at 30 wins on pixels, 2097152 to
    // 2082240, but fails on blocks, 245760 to 246840.
    const Cover covers[] = {
            {{1920, 1080, 240}, {1280, 720, 180}, true},
            {{1920, 1080, 240}, {1920, 1080, 240}, true},
            {{1920, 1080, 240}, {1920, 1080, 241}, false},  // a higher frame rate
            {{3840, 2160, 60}, {1920, 1080, 180}, false},   // more macroblocks a second, fewer
                                                            // frames
            {{1280, 720, 240}, {1920, 1080, 30}, false},    // fewer pixels
            {{2048, 1024, 240}, {1928, 1080, 180}, true},   // more pixels, 8192 blocks vs 8228
            {{2048, 1024, 30}, {1928, 1080, 30}, false},    // but a lower macroblock rate
    };
    for (const Cover& c : covers) {
        EXPECT_EQ(zq7tool::covers(c.p, c.other), c.covers)
                << c.p.width << "x" << c.p.height << "@" << c.p.fps << " vs " << c.other.width
                << "x" << c.other.height << "@" << c.other.fps;
    }

    // One call of classInstances: the declared points, the declared concurrent-instances and the
    // class's frame size go in; whether some point covers the class, and the instance count, come
    // out.
    struct Need {
        std::vector<AndroidPoint> points;
        uint32_t concurrent, width, height;
        bool covered;
        uint32_t instances;
    };
    // The count is the least of concurrent-instances, highest fps / 30 and highest macroblock rate
    // / (blocks per frame x 30), rounded down, so 7.96 gives 7. It is 0 when no point covers the
    // size at 180 fps: in the fifth row 3840x2160 is too slow at 60 fps and 1280x720 is too small.
    // An empty list is simply not covered.
    const Need needs[] = {
            // 240 / 30 = 8; 1958400 / (3600 x 30) = 18.
            {{{1920, 1080, 240}}, 32, 1280, 720, true, 8},
            // concurrent-instances is the least.
            {{{1920, 1080, 240}}, 4, 1920, 1080, true, 4},
            // the highest rate and the highest macroblock rate may come from different points:
            // 600 / 30 = 20 from 720p, 3600 x 600 / 108000 = 20.
            {{{1280, 720, 600}, {1920, 1080, 240}}, 32, 1280, 720, true, 20},
            // 8192 x 240 / (8228 x 30) = 7.96: the macroblock rate is the least.
            {{{2048, 1024, 240}}, 32, 1928, 1080, true, 7},
            // nothing covers 1080p at 180 fps
            {{{3840, 2160, 60}, {1280, 720, 240}}, 32, 1920, 1080, false, 0},
            {{}, 32, 1280, 720, false, 0},
    };
    for (const Need& n : needs) {
        const zq7tool::ClassInstances c =
                zq7tool::classInstances(n.points, n.concurrent, n.width, n.height);
        EXPECT_EQ(c.covered, n.covered) << n.width << "x" << n.height << " " << n.points.size();
        EXPECT_EQ(c.instances, n.instances) << n.width << "x" << n.height << " " << n.points.size();
    }

    // Being on the grid depends on size and rate together: 720x576 takes 50 fps but not 60, and
    // 2560x1440 is refused as a size whatever the rate.
    EXPECT_TRUE(zq7tool::onGrid(AndroidPoint{720, 576, 50}));
    EXPECT_FALSE(zq7tool::onGrid(AndroidPoint{720, 576, 60}));
    EXPECT_FALSE(zq7tool::onGrid(AndroidPoint{7680, 4320, 200}));
    EXPECT_FALSE(zq7tool::onGrid(2560, 1440));
    // Rounds down to a rate the grid has for that size: 241 gives 240 and 47 gives 30. 15 lies
    // below the lowest rate, so the answer is 0 and not the nearest rate above.
    EXPECT_EQ(zq7tool::highestGridRate(1920, 1080, 241), 240u);
    EXPECT_EQ(zq7tool::highestGridRate(7680, 4320, 47), 30u);
    EXPECT_EQ(zq7tool::highestGridRate(7680, 4320, 15), 0u);
}

TEST(XmlDocument, readsElementsAttributesTextAndPositions) {
    XmlElement root;
    std::string error;
    ASSERT_TRUE(
            zq7tool::parseXml("<?xml version=\"1.0\"?>\n<a x=\"1 &amp; 2\">\n  <b>t&lt;</b><b/>"
                              "\n</a>\n",
                              "t.xml", root, error))
            << error;
    EXPECT_EQ(root.name, "a");
    // attribute() returns a pointer, null when the attribute is missing, as the next line checks.
    // Here it must hold the decoded text, with the entity turned into a plain ampersand.
    EXPECT_EQ(*root.attribute("x"), "1 & 2");
    EXPECT_EQ(root.attribute("y"), nullptr);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].text, "t<");
    EXPECT_EQ(root.children[0].line, 3u);
    // Positions count from 1 and point at the opening bracket. Two spaces put the first <b> at
    // column 3; its 12 characters, counted with the entity as written in the source, put the
    // second at column 15.
    EXPECT_EQ(root.children[0].column, 3u);
    EXPECT_EQ(root.children[1].column, 15u);
    EXPECT_EQ(root.descendants("b").size(), 2u);
}

// `depth` elements, each inside the one before.
std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<e>";
        close += "</e>";
    }
    return open + close;
}

TEST(XmlDocument, malformedOrHostileInputGetsOneLineWithLineAndColumn) {
    XmlElement deep;
    std::string error;
    // 32 levels is the deepest nesting accepted; the table below has 33 and must fail, which pins
    // the limit from both sides.
    EXPECT_TRUE(zq7tool::parseXml(nested(32), "t.xml", deep, error)) << error;

    struct Bad {
        std::string text;
        const char* message;
    };
    // Each column is where the parser gave up. In the first case the closing tag starts at column
    // 6 and its name, the part that does not match, at 8. Input that ends too soon is reported one
    // past its last character, so "<a>" gives column 4 and empty text column 1. The oversized case
    // is 1048576 spaces plus 7 characters of tags, so it exceeds the limit although its XML is
    // well formed.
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
        // A marker value: if parseXml wrote to its output before it knew the whole text was good,
        // the name would no longer be "kept".
        root.name = "kept";
        std::string error;
        EXPECT_FALSE(zq7tool::parseXml(c.text, "t.xml", root, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << "\n  got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(root.name, "kept") << "untouched on failure";
    }
}

// A HAL's own file: other settings, limits and features beside the ones checked, a codec the
// VPU does not play, a <Type> child instead of the type attribute, and a secure decoder known
// by its feature. @POINTS@, @CONCURRENT@ and @SECURE@ are what the doctored copies change.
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
                <Limit name="performance-point-1920x1080" range="30-240"/>
                <Limit name="performance-point-1280x720" value="240"/>
                <Feature name="secure-playback" required="true"/>
            </Type>
        </MediaCodec>
    </Decoders>
</MediaCodecs>
)";

// Chosen so that the unchanged file passes on one core: 3840x2160 at 60 fps is 497664000 px/s,
// just under the top row's 501350400, and 1920x1080 at 240 covers both class sizes at 180 fps. The
// doctored copies search for pieces of this text, and the parser test expects four points with
// 3840x2160 last, so a change here has to be carried through to them.
const char* kGoodPoints = R"(            <Limit name="performance-point-720x480" value="60"/>
            <Limit name="performance-point-1280x720" value="240"/>
            <Limit name="performance-point-1920x1080" value="240"/>
            <Limit name="performance-point-3840x2160" value="60"/>)";

// Changes the first match only. The tests rely on this: the HEVC decoder comes first in the file,
// so an edit of a closing tag or a point lands there and leaves the later codecs alone. When
// nothing matches, the test is marked failed but goes on with the text unchanged, so a stale
// search string cannot pass unnoticed.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << what;
        return text;
    }
    return text.replace(at, what.size(), with);
}

// The defaults give a file that passes: 16 instances is under the limit of 32, and 4 secure ones
// is exactly the secure limit.
std::string halFile(const std::string& points = kGoodPoints, const std::string& concurrent = "16",
                    const std::string& secure = "4") {
    return replaced(replaced(replaced(kHalFile, "@POINTS@", points), "@CONCURRENT@", concurrent),
                    "@SECURE@", secure);
}

// The line of `text` that holds `needle`, from 1.
unsigned long lineOf(const std::string& text, const std::string& needle) {
    // The first match decides the line, so a needle that also occurs earlier in the file would
    // give the wrong number.
    const size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    if (at == std::string::npos) return 0;  // not past the end of the text
    return 1 + static_cast<unsigned long>(std::count(text.begin(), text.begin() + at, '\n'));
}

// Covers both ways a codec can state its type, an attribute or a <Type> child, and both signs of a
// secure decoder, the feature and the name's ending. The codec names belong to no real component,
// so the kind has to come from the file's structure.
TEST(MediaCodecsFile, readsTheCodecsTheirKindsAndTheirLimitsWithAnyNames) {
    const std::string text = halFile();
    zq7tool::MediaCodecsFile file;
    std::string error;
    ASSERT_TRUE(zq7tool::parseMediaCodecs(text, "codecs.xml", file, error)) << error;
    ASSERT_EQ(file.codecs.size(), 3u);
    const zq7tool::DeclaredCodec& hevc = file.codecs[0];
    EXPECT_EQ(hevc.name, "c2.acme.hevc.decoder");
    EXPECT_TRUE(hevc.played);
    EXPECT_EQ(hevc.kind, zq7tool::SessionKind::Decoder);
    EXPECT_EQ(hevc.codec, zq7tool::Codec::Hevc);
    EXPECT_EQ(hevc.concurrent, 16u);
    EXPECT_EQ(hevc.concurrentLine, lineOf(text, "max=\"16\""));
    ASSERT_EQ(hevc.points.size(), 4u) << "size and alignment limits are not points";
    EXPECT_EQ(hevc.points[3].width, 3840u);
    EXPECT_EQ(hevc.points[3].fps, 60u);
    // The line is worked out from the text itself, so the expectation survives edits to kHalFile
    // that move the points.
    EXPECT_EQ(hevc.points[3].line, lineOf(text, "3840x2160"));
    EXPECT_FALSE(file.codecs[1].played) << "video/mpeg2";
    const zq7tool::DeclaredCodec& drm = file.codecs[2];
    EXPECT_EQ(drm.kind, zq7tool::SessionKind::SecureDecoder) << "its secure-playback feature";
    EXPECT_EQ(drm.codec, zq7tool::Codec::H264);
    ASSERT_EQ(drm.points.size(), 2u);
    EXPECT_EQ(drm.points[0].fps, 240u) << "a range's upper end";

    // Without concurrent-instances Android takes 32; a name ending in .secure is a secure one.
    ASSERT_TRUE(zq7tool::parseMediaCodecs(
            "<MediaCodecs><Encoders><MediaCodec name=\"x.secure\" type=\"video/av01\"/>"
            "</Encoders><Decoders><MediaCodec name=\"y.secure\" type=\"video/av01\"/></Decoders>"
            "</MediaCodecs>",
            "codecs.xml", file, error))
            << error;
    // `file` still held three codecs from the first parse, so a count of 2 also shows that a new
    // parse replaces the old contents and does not add to them.
    ASSERT_EQ(file.codecs.size(), 2u);
    // The name ends in .secure, but the entry sits under <Encoders>: the ending makes a decoder
    // secure and leaves an encoder an encoder.
    EXPECT_EQ(file.codecs[0].kind, zq7tool::SessionKind::Encoder);
    EXPECT_EQ(file.codecs[1].kind, zq7tool::SessionKind::SecureDecoder);
    EXPECT_EQ(file.codecs[1].concurrent, 32u);
    EXPECT_FALSE(file.codecs[1].concurrentGiven);
}

TEST(MediaCodecsFile, aFileItCannotReadGetsOneLineWithLineAndColumn) {
    struct Bad {
        std::string text;
        const char* message;
    };
    // Most rows go one step past a rule: 257 instances where 256 is the most, a frame rate of 0
    // where 1 is the least. The position is that of the offending element: in the third row
    // <MediaCodecs> and <Decoders> take 13 + 10 characters, so <MediaCodec> starts at column 24.
    const Bad cases[] = {
            {"<Codecs/>", "codecs.xml:1:1: the root element is <Codecs>, expected <MediaCodecs>"},
            {"<MediaCodecs>\n <Decoders>\n  <MediaCodec type=\"video/avc\"/>\n </Decoders>\n"
             "</MediaCodecs>",
             "codecs.xml:3:3: <MediaCodec> needs a name attribute"},
            {"<MediaCodecs><Decoders><MediaCodec name=\"a\"/></Decoders></MediaCodecs>",
             "codecs.xml:1:24: <MediaCodec> needs a type attribute"},
            {halFile(kGoodPoints, "lots"),
             "concurrent-instances max must be a whole number from 1 to 256, got \"lots\""},
            {halFile(kGoodPoints, "257"), "from 1 to 256, got \"257\""},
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
        file.source = "kept";
        std::string error;
        EXPECT_FALSE(zq7tool::parseMediaCodecs(c.text, "codecs.xml", file, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << "\n  got: " << error;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the file name.
        EXPECT_EQ(error.rfind("codecs.xml:", 0), 0u) << error;
        EXPECT_EQ(file.source, "kept");
    }
}

// Closes the loop between the writer and the checker: capabilities derived for a configuration,
// written as XML and read back, must pass every check made against that same configuration.
TEST(CapabilitiesCheck, whatTheDerivationDeclaresPassesOnTheSameCores) {
    for (uint32_t cores : {1u, 2u}) {
        zq7tool::CapabilityConfig config;
        config.vpu.cores = cores;
        std::ostringstream xml;
        zq7tool::writeCapabilitiesXml(xml, zq7tool::deriveCapabilities(config));
        zq7tool::MediaCodecsFile file;
        std::string error;
        ASSERT_TRUE(zq7tool::parseMediaCodecs(xml.str(), "derived.xml", file, error)) << error;
        ASSERT_EQ(file.codecs.size(), 12u);
        const zq7tool::CheckReport report = zq7tool::checkMediaCodecs(file, config);
        EXPECT_EQ(report.cores, cores);
        size_t expected = 0;
        // The sum follows the report's layout: one line for each declared point, one for
        // concurrent-instances, and one for each of the two performance classes, 1280x720 and
        // 1920x1080.
        for (const auto& c : file.codecs) expected += c.points.size() + 1 + 2;
        EXPECT_EQ(report.lines.size(), expected) << "a point each, the concurrency, two classes";
        for (const CheckLine& l : report.lines) {
            EXPECT_EQ(l.verdict, CheckLine::Verdict::Pass) << cores << " cores: " << l.text;
        }
        // The same file on a smaller VPU: 3840x2160 at 120 fps is beyond one core's top row.
        if (cores == 2) {
            // Only the checker's configuration changes; `file` still declares what two cores can
            // do. 3840x2160 at 120 fps is 995328000 px/s, within 2 x 501350400 but about twice
            // what one core carries.
            config.vpu.cores = 1;
            EXPECT_GT(zq7tool::checkMediaCodecs(file, config).failed(), 0u);
        }
    }
}

// One run of the program on one file. The status is 0 when no check fails and 1 when at least one
// does, so it speaks for the whole report and not only for the line quoted here. The anchor has to
// occur first on the line the report should name, because lineOf takes the first match.
struct Doctored {
    const char* what;
    std::string file;
    const char* cores;
    int status;
    std::string line;    // a piece of the report's line
    std::string anchor;  // the file's text on the line the report names
};

TEST(CapabilitiesCheckCommand, aHalFileAndDoctoredCopiesGiveTheirLineAndExitStatus) {
    // Leaves "@" in place of the 1280x720 rate, so that the last two cases can put in 600 and 570.
    const std::string points720 = replaced(kGoodPoints, "720\" value=\"240", "720\" value=\"@");
    // A point can fail in two ways. 3840x2160 at 120 is 995328000 px/s, which admission's
    // 1061683200 lets in but one core's top row cannot carry; at 240 it is 1990656000 and
    // admission itself refuses. The last case expects status 1 beside a PASS line: 19 instances
    // reach 28.6 fps, above 28.5, but the declared 570 fps point alone needs 525312000 px/s, more
    // than the top row has.
    const Doctored cases[] = {
            {"as shipped", halFile(), "1", 0,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 60: admitted, "
             "load 497664000 of the top row's 501350400 (99.3%)",
             "3840x2160"},
            {"a codec the VPU does not play", halFile(), "1", 0,
             "SKIP c2.acme.mpeg2.decoder (video/mpeg2): type video/mpeg2 is not one the "
             "simulated VPU plays",
             "c2.acme.mpeg2.decoder"},
            {"a point too high", replaced(halFile(), "2160\" value=\"60", "2160\" value=\"120"),
             "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 120: admitted, "
             "but beyond the top OPP row: \"total pps 995328000 exceeds HW capability\"; load "
             "995328000 of the top row's 501350400 (198.5%), reaches 60.4 fps",
             "3840x2160"},
            {"the same on two cores",
             replaced(halFile(), "2160\" value=\"60", "2160\" value=\"120"), "2", 0,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 120",
             "3840x2160"},
            {"UHD at 240 on one core",
             replaced(halFile(), "2160\" value=\"60", "2160\" value=\"240"), "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 240: refused "
             "by "
             "pixel rate (1061683200): \"total pixels rate (1990656000) > limit (1061683200)\"",
             "3840x2160"},
            {"too many instances", halFile(kGoodPoints, "33"), "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): concurrent-instances 33 at 720x480 24 fps: "
             "32 admitted, the 33rd refused by registration (32): \"total registered count 32 >= "
             "limit(32)\"",
             "max=\"33\""},
            {"too many secure instances", halFile(kGoodPoints, "16", "5"), "1", 1,
             "FAIL c2.acme.avc.decoder.drm (secure-decoder h264): concurrent-instances 5 at "
             "720x480 24 fps: 4 admitted, the 5th refused by secure (4): \"total registered secure "
             "count 4 >= limit(4)\"",
             "max=\"5\""},
            {"a missing point",
             replaced(halFile(), "<Limit name=\"performance-point-1920x1080\" value=\"240\"/>", ""),
             "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance class 1920x1080: no declared "
             "point covers 1920x1080 at 180 fps",
             "c2.acme.hevc.decoder"},
            {"no point at all", halFile(""), "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): declares no performance point",
             "c2.acme.hevc.decoder"},
            {"an unknown size",
             halFile(std::string(kGoodPoints) +
                     "\n<Limit name=\"performance-point-2560x1440\" value=\"120\"/>"),
             "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance-point-2560x1440 120: not a "
             "size "
             "of Android's grid (720x480, 720x576, 1280x720, 1920x1080, 3840x2160, 7680x4320)",
             "2560x1440"},
            {"a rate off the grid", replaced(halFile(), "1080\" value=\"240", "1080\" value=\"241"),
             "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance-point-1920x1080 241: not one "
             "of "
             "Android's rates at this size (24, 25, 30, 50, 60, 100, 120, 200, 240)",
             "1920x1080\" value=\"241"},
            // 20 instances of 720p30 make 552960000 px/s: the top row gives each 27.2 fps.
            {"instances that miss 0.95 x 30 fps", halFile(replaced(points720, "@", "600"), "32"),
             "1", 1,
             "FAIL c2.acme.hevc.decoder (decoder hevc): performance class 1280x720: min(32, "
             "600/30, 2160000/(3600x30)) = 20 at 30 fps: all admitted, load 552960000 of the top "
             "row's 501350400 (110.3%), each reaches 27.2 fps (needs 28.5)",
             "c2.acme.hevc.decoder"},
            // 19 make 525312000: beyond the top row, yet 28.6 fps each is within Android's margin.
            {"instances within the margin", halFile(replaced(points720, "@", "570"), "32"), "1", 1,
             "PASS c2.acme.hevc.decoder (decoder hevc): performance class 1280x720: min(32, "
             "570/30, 2052000/(3600x30)) = 19 at 30 fps: all admitted, load 525312000 of the top "
             "row's 501350400 (104.8%), each reaches 28.6 fps (needs 28.5)",
             "c2.acme.hevc.decoder"},
    };
    for (const Doctored& c : cases) {
        TempDir dir;
        const std::string path = dir.write("codecs.xml", c.file);
        auto run = runSim({"capabilities", "--check", path, "--cores", c.cores});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out << run.err;
        // A failed check is a result and goes to standard output with the rest of the report;
        // standard error stays empty even when the status is 1.
        EXPECT_EQ(run.err, "") << c.what;
        // The line number is computed from the same text that was written to disk, so the test
        // checks that the report points at the offending entry and not merely at the file.
        const std::string prefix = path + ":" + std::to_string(lineOf(c.file, c.anchor)) + ": ";
        EXPECT_NE(run.out.find(prefix + c.line), std::string::npos)
                << c.what << ": " << prefix << c.line << "\n  got:\n"
                << run.out;
    }
}

// Does the round trip through the program, then checks that a file it cannot read ends with status
// 2, apart from the 1 of a failed check.
TEST(CapabilitiesCheckCommand, roundTripsAndFilesItCannotRead) {
    for (const char* cores : {"1", "2"}) {
        TempDir dir;
        auto xml = runSim({"capabilities", "--xml", "--cores", cores});
        ASSERT_EQ(xml.status, 0) << xml.err;
        const std::string path = dir.write("derived.xml", xml.out);
        // Uses the --name=value form, where the --xml run above passes the value as a separate
        // argument, so both spellings are exercised.
        auto run = runSim({"capabilities", "--cores=" + std::string(cores), "--check=" + path});
        EXPECT_EQ(run.status, 0) << cores << "\n" << run.out;
        EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
        // The leading space and the line end matter: together they match a count of exactly 0,
        // where "failed" alone would also match 10.
        EXPECT_NE(run.out.find(" checks, 0 failed\n"), std::string::npos) << run.out;
    }

    TempDir dir;
    const std::string broken =
            dir.write("broken.xml", replaced(halFile(), "</MediaCodec>", "</MediaCodecs>"));
    struct Unreadable {
        std::string path;
        std::string message;
    };
    // The replacement adds no line break, so the line of the first </MediaCodec> in the intact
    // file is also the line of the mismatch in the broken one.
    const Unreadable cases[] = {
            {broken, broken + ":" + std::to_string(lineOf(halFile(), "</MediaCodec>")) + ":"},
            {dir.file("missing.xml"),
             dir.file("missing.xml") + ": cannot open the media codecs file"},
    };
    for (const Unreadable& c : cases) {
        auto run = runSim({"capabilities", "--check", c.path});
        EXPECT_EQ(run.status, 2) << c.path;
        EXPECT_EQ(run.out, "") << c.path;
        EXPECT_EQ(run.err.rfind("zq7sim: error: " + c.message, 0), 0u) << run.err;
        // One line break in all: the error is a single line, with no usage text or second message
        // after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
