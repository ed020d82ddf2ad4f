// zq7sim capabilities against figures worked by hand from the manager's documented limits: 32
// instances in all, 4 secure, a pixel rate of at most 1061683200 px/s (equal passes), internal
// memory of at most 905744, and the OPP rows 125337600 / 250675200 / 376012800 / 501350400 px/s
// per core at 150 / 300 / 400 / 600 MHz (a row is taken when its capacity exceeds the load).
// The session model: pixel rate w x h x fps, memory ceil(w/16) x ceil(h/16) x 4, decoders read
// 3.0 and write 1.5 bytes per pixel, peak 1.5 x average, bitrate 0.1 bit per pixel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "SimTestSupport.h"
#include "capabilities/Capabilities.h"
#include "zq7_log.h"

namespace {

using json = nlohmann::json;
using zq7tool::Capabilities;
using zq7tool::CapabilityConfig;
using zq7tool::Codec;
using zq7tool::InstanceLimit;
using zq7tool::Limit;
using zq7tool::PerformancePoint;
using zq7tool::SessionKind;

const InstanceLimit& limitOf(const Capabilities& caps, SessionKind kind, Codec codec,
                             uint32_t width, uint32_t height, uint32_t fps) {
    for (const InstanceLimit& l : caps.limits) {
        if (l.kind == kind && l.codec == codec && l.size.width == width &&
            l.size.height == height && l.fps == fps) {
            return l;
        }
    }
    ADD_FAILURE() << "no row " << width << "x" << height << "@" << fps;
    return caps.limits.front();
}

const PerformancePoint& pointOf(const Capabilities& caps, SessionKind kind, Codec codec,
                                uint32_t width, uint32_t height) {
    for (const PerformancePoint& p : caps.points) {
        if (p.kind == kind && p.codec == codec && p.size.width == width &&
            p.size.height == height) {
            return p;
        }
    }
    ADD_FAILURE() << "no point " << width << "x" << height;
    return caps.points.front();
}

CapabilityConfig configFrom(const std::string& text) {
    CapabilityConfig config;
    std::string error;
    EXPECT_TRUE(zq7tool::parseCapabilityFile(text, "caps.json", config, error)) << error;
    return config;
}

Capabilities withCores(uint32_t cores) {
    CapabilityConfig config;
    config.vpu.cores = cores;
    return zq7tool::deriveCapabilities(config);
}

TEST(Capabilities, coversEveryKindCodecSizeAndRate) {
    Capabilities caps = withCores(1);
    EXPECT_EQ(caps.limits.size(), 3u * 4u * 8u * 4u);
    EXPECT_EQ(caps.points.size(), 3u * 4u * 8u);
    ASSERT_EQ(caps.concurrent.size(), 3u * 4u);
    for (const InstanceLimit& c : caps.concurrent) {
        EXPECT_EQ(c.size.width, 720u) << "the smallest size";
        EXPECT_EQ(c.fps, 24u) << "the lowest rate";
    }
    EXPECT_EQ(caps.cores, 1u);
    EXPECT_FALSE(caps.dynamicClockScaling) << "the platform's answer";
    // Every probe starts from an empty manager: a second derivation gives the same figures.
    EXPECT_EQ(zq7tool::capabilitiesToJson(withCores(1)), zq7tool::capabilitiesToJson(caps));
}

struct CountCase {
    const char* name;
    SessionKind kind;
    uint32_t width, height, fps;
    uint32_t instances;
    Limit limit;
    uint64_t bound;    // as the manager's line names it
    const char* line;  // a piece of the manager's refusal line
};

TEST(Capabilities, theMostInstancesAndTheLimitThatRefusesOneMore) {
    const CountCase cases[] = {
            // 1920x1080x30 = 62208000 px/s; 17 x = 1057536000 fits, 18 x = 1119744000 does not,
            // long before 32 registrations (memory 32640 each would allow 27).
            {"1080p30 decoders", SessionKind::Decoder, 1920, 1080, 30, 17, Limit::PixelRate,
             1061683200, "total pixels rate (1119744000) > limit (1061683200)"},
            // 8294400 px/s: 32 x = 265420800, far from the pixel limit.
            {"480p24 decoders", SessionKind::Decoder, 720, 480, 24, 32, Limit::Registration, 32,
             "total registered count 32 >= limit(32)"},
            {"480p24 secure decoders", SessionKind::SecureDecoder, 720, 480, 24, 4, Limit::Secure,
             4, "total registered secure count 4 >= limit(4)"},
            // 497664000 px/s: 2 fit, 3 do not, before the fifth secure one.
            {"2160p60 secure decoders", SessionKind::SecureDecoder, 3840, 2160, 60, 2,
             Limit::PixelRate, 1061683200, "total pixels rate (1492992000)"},
            // 4096x2160x120 is the pixel limit itself: one fits exactly, a second does not.
            {"4096x2160@120 encoders", SessionKind::Encoder, 4096, 2160, 120, 1, Limit::PixelRate,
             1061683200, "total pixels rate (2123366400)"},
            // 2560x1440x24 = 88473600: 12 x = 1061683200 exactly, still admitted.
            {"1440p24 decoders", SessionKind::Decoder, 2560, 1440, 24, 12, Limit::PixelRate,
             1061683200, "total pixels rate (1150156800)"},
            // 1280x720x60 = 55296000: 19 x = 1050624000.
            {"720p60 encoders", SessionKind::Encoder, 1280, 720, 60, 19, Limit::PixelRate,
             1061683200, "total pixels rate (1105920000)"},
    };
    Capabilities caps = withCores(1);
    for (const CountCase& c : cases) {
        for (Codec codec : zq7tool::kCapabilityCodecs) {
            const InstanceLimit& l = limitOf(caps, c.kind, codec, c.width, c.height, c.fps);
            std::string where = std::string(c.name) + " " + zq7tool::codecName(codec);
            EXPECT_EQ(l.instances, c.instances) << where;
            EXPECT_EQ(l.refusal.limit, c.limit) << where << ": " << l.refusal.line;
            EXPECT_EQ(l.refusal.bound, c.bound) << where;
            EXPECT_NE(l.refusal.line.find(c.line), std::string::npos)
                    << where << ": " << l.refusal.line;
        }
    }
}

struct VpuCase {
    uint32_t cores;
    uint32_t width, height, fps;
    uint32_t clockHz;
    int oppRow;
    bool withinCapability;
};

TEST(Capabilities, theClockRowAndBandwidthTheCountNeedsOnTheConfiguredCores) {
    // 32 decoders of 720x480: 30 fps make 331776000 px/s, 60 fps 663552000 px/s. The bitrate
    // floor (32 x 1036 or 2073 kbit/s x 977 cycles) stays at 150 MHz.
    const VpuCase cases[] = {
            {1, 720, 480, 30, 400000000, 2, true},   // row 2: 376012800 > 331776000
            {2, 720, 480, 30, 300000000, 1, true},   // row 1 on two cores: 501350400
            {1, 720, 480, 60, 600000000, 3, false},  // past 501350400: the top row, beyond it
            {2, 720, 480, 60, 400000000, 2, true},   // 752025600 on two cores
    };
    Capabilities one = withCores(1);
    Capabilities two = withCores(2);
    for (const VpuCase& c : cases) {
        const Capabilities& caps = c.cores == 1 ? one : two;
        const InstanceLimit& l =
                limitOf(caps, SessionKind::Decoder, Codec::H264, c.width, c.height, c.fps);
        std::string where = std::to_string(c.cores) + " cores, " + std::to_string(c.fps) + " fps";
        ASSERT_EQ(l.instances, 32u) << where;
        EXPECT_EQ(l.vpu.totalPps, 32ull * c.width * c.height * c.fps) << where;
        EXPECT_EQ(l.vpu.cores, c.cores) << where;
        EXPECT_EQ(l.vpu.clockHz, c.clockHz) << where;
        EXPECT_EQ(l.vpu.oppRow, c.oppRow) << where;
        EXPECT_EQ(l.vpu.withinCapability, c.withinCapability) << where;
        EXPECT_EQ(l.vpu.bitrateClockHz, 150000000u) << where;
        EXPECT_STREQ(zq7tool::clockSetBy(l.vpu), "pixel load") << where;
    }
    // 10368000 px/s each: read 248832 kbit/s (3 bytes x 8 / 1000), peak 373248; write half.
    const InstanceLimit& l = limitOf(one, SessionKind::Decoder, Codec::H264, 720, 480, 30);
    EXPECT_EQ(l.vpu.bandwidth.readAvgKbps, 32u * 248832u);
    EXPECT_EQ(l.vpu.bandwidth.readPeakKbps, 32u * 373248u);
    EXPECT_EQ(l.vpu.bandwidth.writeAvgKbps, 32u * 124416u);
    EXPECT_EQ(l.vpu.bandwidth.writePeakKbps, 32u * 186624u);
}

TEST(Capabilities, performancePointIsTheHighestStandardPointWithinTheTopRowBesideTheExactRate) {
    struct PointCase {
        uint32_t cores;
        uint32_t width, height;
        uint32_t fps;  // the exact highest rate
        Limit stoppedBy;
        bool onGrid;
        uint32_t declared;  // the highest of Android's rates at the size at most `fps`
    };
    const PointCase cases[] = {
            // 4096 x 2160 = 8847360 px: 56 fps = 495452160 < 501350400 <= 57 fps. Not a size
            // of Android's grid: no point.
            {1, 4096, 2160, 56, Limit::Capability, false, 0},
            // 8294400 px: 60 fps = 497664000 < 501350400, a grid rate itself.
            {1, 3840, 2160, 60, Limit::Capability, true, 60},
            // 2073600 px: 241 fps = 499737600 < 501350400 <= 242 fps; 240 is the grid's.
            {1, 1920, 1080, 241, Limit::Capability, true, 240},
            // 921600 px: 543 fps; the grid stops at 240.
            {1, 1280, 720, 543, Limit::Capability, true, 240},
            // Two cores: 1002700800 / 8847360 = 113.3, under the admission's 120 fps.
            {2, 4096, 2160, 113, Limit::Capability, false, 0},
            // Two cores: 8294400 x 120 = 995328000 < 1002700800.
            {2, 3840, 2160, 120, Limit::Capability, true, 120},
            // 33177600 px: 15 fps on one core, 30 on two; Android has no 8K constant.
            {1, 7680, 4320, 15, Limit::Capability, false, 0},
            {2, 7680, 4320, 30, Limit::Capability, false, 0},
            // 345600 px: the capacity would allow 1450 fps; the search stops at 960.
            {1, 720, 480, 960, Limit::SearchCeiling, true, 60},
            {1, 720, 576, 960, Limit::SearchCeiling, true, 50},
    };
    Capabilities one = withCores(1);
    Capabilities two = withCores(2);
    for (const PointCase& c : cases) {
        const Capabilities& caps = c.cores == 1 ? one : two;
        for (SessionKind kind : zq7tool::kCapabilityKinds) {
            const PerformancePoint& p = pointOf(caps, kind, Codec::Hevc, c.width, c.height);
            std::string where = std::to_string(c.cores) + " cores, " + std::to_string(c.width) +
                                "x" + std::to_string(c.height) + " " + zq7tool::kindName(kind);
            EXPECT_EQ(p.fps, c.fps) << where;
            EXPECT_EQ(p.limitedBy.limit, c.stoppedBy) << where << ": " << p.limitedBy.line;
            EXPECT_TRUE(p.vpu.withinCapability) << where;
            EXPECT_EQ(p.vpu.totalPps, 1ull * c.width * c.height * c.fps) << where;
            if (c.stoppedBy == Limit::Capability) {
                EXPECT_NE(p.limitedBy.line.find("exceeds HW capability"), std::string::npos)
                        << where << ": the manager's own line, got " << p.limitedBy.line;
            }
            EXPECT_EQ(p.onGrid, c.onGrid) << where;
            EXPECT_EQ(p.declaredFps, c.declared) << where;
            if (c.declared != 0) {
                EXPECT_EQ(p.declaredVpu.totalPps, 1ull * c.width * c.height * c.declared)
                        << where << ": one instance played at the declared rate";
                EXPECT_TRUE(p.declaredVpu.withinCapability) << where;
            }
        }
    }
}

TEST(Capabilities, fileOverridesTheFiguresOfTheCodecsAndKindsItNames) {
    // 27 per macroblock: 3840x2160 (240 x 135 macroblocks) needs 874800 <= 905744, so one
    // instance fits and two do not; 4096x2160 (256 x 135) needs 933120: not even one.
    Capabilities caps = zq7tool::deriveCapabilities(configFrom(R"({
        // hevc decoders only
        "codecs": [ { "codec": "hevc", "kind": "decoder", "internalMemoryPerMacroblock": 27 } ]
    })"));
    const InstanceLimit& uhd = limitOf(caps, SessionKind::Decoder, Codec::Hevc, 3840, 2160, 24);
    EXPECT_EQ(uhd.instances, 1u);
    EXPECT_EQ(uhd.refusal.limit, Limit::InternalMemory) << uhd.refusal.line;
    EXPECT_EQ(uhd.refusal.bound, 905744u);
    EXPECT_NE(uhd.refusal.line.find("(1749600) > limit (905744)"), std::string::npos)
            << uhd.refusal.line;
    const InstanceLimit& dci = limitOf(caps, SessionKind::Decoder, Codec::Hevc, 4096, 2160, 24);
    EXPECT_EQ(dci.instances, 0u);
    EXPECT_EQ(dci.refusal.limit, Limit::InternalMemory);
    const PerformancePoint& none = pointOf(caps, SessionKind::Decoder, Codec::Hevc, 4096, 2160);
    EXPECT_EQ(none.fps, 0u);
    EXPECT_EQ(none.limitedBy.limit, Limit::InternalMemory);
    // Other codecs and kinds keep the model: 8294400 x 24 = 199065600 px/s, 5 fit.
    EXPECT_EQ(limitOf(caps, SessionKind::Decoder, Codec::H264, 3840, 2160, 24).instances, 5u);
    EXPECT_EQ(limitOf(caps, SessionKind::Encoder, Codec::Hevc, 3840, 2160, 24).instances, 5u);
    EXPECT_TRUE(caps.config.figures(SessionKind::Decoder, Codec::Hevc).overridden);
    EXPECT_FALSE(caps.config.figures(SessionKind::Encoder, Codec::Hevc).overridden);
}

TEST(Capabilities, aHigherBitrateMakesTheFloorSetTheClock) {
    // vp9 at 1 bit per pixel, 720x480x24 = 8294400 px/s: 8294 kbit/s, pre-entropy
    // 8294 x 4883 + 400000 = 40899602 cycles a stream, 32 x = 1308787264 > 400 MHz: the floor
    // is the top row, 600 MHz. The pixel load 265420800 takes row 1 on two cores, 300 MHz.
    Capabilities caps = zq7tool::deriveCapabilities(configFrom(R"({
        "vpu": { "cores": 2 },
        "codecs": [ { "codec": "vp9", "bitsPerPixel": 1.0 } ]
    })"));
    const InstanceLimit& l = limitOf(caps, SessionKind::Decoder, Codec::Vp9, 720, 480, 24);
    ASSERT_EQ(l.instances, 32u);
    EXPECT_EQ(l.vpu.pixelClockHz, 300000000u);
    EXPECT_EQ(l.vpu.bitrateClockHz, 600000000u);
    EXPECT_EQ(l.vpu.clockHz, 600000000u);
    EXPECT_EQ(l.vpu.oppRow, 3);
    EXPECT_TRUE(l.vpu.withinCapability);
    EXPECT_STREQ(zq7tool::clockSetBy(l.vpu), "bitrate floor");
    // h264 at the model's 0.1 bit: 829 kbit/s x 977 x 32 = 25918016 cycles, the 150 MHz floor.
    const InstanceLimit& h264 = limitOf(caps, SessionKind::Decoder, Codec::H264, 720, 480, 24);
    EXPECT_EQ(h264.vpu.bitrateClockHz, 150000000u);
    EXPECT_EQ(h264.vpu.clockHz, 300000000u);
}

TEST(Capabilities, dynamicClockScalingLetsALoneTolerantInstanceStepDownARow) {
    // One 4096x2160 instance at its 56 fps performance point: 495452160 px/s calls for row 3;
    // a lone instance that can use the low OPP gets row 2 (400 MHz) with scaling on.
    const char* text = R"({
        "vpu": { "dynamicClockScaling": %s },
        "codecs": [ { "codec": "h264", "kind": "decoder", "lowOpp": true } ]
    })";
    for (bool dcs : {true, false}) {
        char buffer[256];
        std::snprintf(buffer, sizeof(buffer), text, dcs ? "true" : "false");
        Capabilities caps = zq7tool::deriveCapabilities(configFrom(buffer));
        EXPECT_EQ(caps.dynamicClockScaling, dcs);
        const PerformancePoint& lowOpp =
                pointOf(caps, SessionKind::Decoder, Codec::H264, 4096, 2160);
        const PerformancePoint& other =
                pointOf(caps, SessionKind::Decoder, Codec::Hevc, 4096, 2160);
        ASSERT_EQ(lowOpp.fps, 56u) << "the capacity does not change with the row chosen";
        EXPECT_EQ(lowOpp.vpu.clockHz, dcs ? 400000000u : 600000000u) << "dcs " << dcs;
        EXPECT_EQ(other.vpu.clockHz, 600000000u) << "dcs " << dcs;
    }
}

TEST(Capabilities, derivingLeavesTheLibraryLogLevelAsItWas) {
    const uint32_t level = gMinLogSev;
    const char* env = std::getenv("ZQ7_LOG_SEV");
    const std::string saved = env != nullptr ? env : "";

    setenv("ZQ7_LOG_SEV", "1", 1);
    gMinLogSev = 1;
    zq7tool::deriveCapabilities(CapabilityConfig());
    EXPECT_EQ(gMinLogSev, 1u);
    ASSERT_NE(std::getenv("ZQ7_LOG_SEV"), nullptr);
    EXPECT_STREQ(std::getenv("ZQ7_LOG_SEV"), "1");
    unsetenv("ZQ7_LOG_SEV");
    zq7tool::deriveCapabilities(CapabilityConfig());
    EXPECT_EQ(std::getenv("ZQ7_LOG_SEV"), nullptr);

    gMinLogSev = level;
    if (env != nullptr) setenv("ZQ7_LOG_SEV", saved.c_str(), 1);
}

TEST(Capabilities, aVoteTheDriverRefusedIsShownInTheTableAndTheJson) {
    // The store keeps the VPU up, so the simulated driver takes every vote; the outputs must
    // still not pass a refused one off as the VPU's state.
    Capabilities caps = withCores(1);
    ASSERT_TRUE(caps.limits[0].vpu.votesTaken);
    caps.limits[0].vpu.votesTaken = false;
    caps.limits[0].vpu.clockStatus = -5;
    std::ostringstream text;
    zq7tool::writeCapabilitiesText(text, caps);
    const std::string table = text.str();
    const size_t at = table.find("the driver refused these votes");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(table.find("the driver refused these votes", at + 1), std::string::npos);
    const json doc = zq7tool::capabilitiesToJson(caps);
    EXPECT_EQ(doc["instances"][0]["vpu"]["votesTaken"], false);
    EXPECT_EQ(doc["instances"][0]["vpu"]["clockStatus"], -5);
    EXPECT_EQ(doc["instances"][0]["vpu"]["bandwidthStatus"], 0);
    EXPECT_FALSE(doc["instances"][1]["vpu"].contains("votesTaken"));
}

TEST(CapabilitiesFile, readsTheVpuAndTheFiguresLaterEntriesWinning) {
    CapabilityConfig config = configFrom(R"({
        "name": "lab board", /* comments as in scenarios */
        "vpu": { "cores": 2, "dynamicClockScaling": true },
        "codecs": [
            { "codec": "av1", "readBytesPerPixel": 2.5, "writeBytesPerPixel": 1.25,
              "peakToAverage": 2, "bitsPerPixel": 0.05, "internalMemoryPerMacroblock": 6 },
            { "codec": "av1", "kind": "encoder", "readBytesPerPixel": 4 }
        ]
    })");
    EXPECT_EQ(config.source, "caps.json");
    EXPECT_EQ(config.vpu.cores, 2u);
    EXPECT_TRUE(config.vpu.dynamicClockScalingGiven);
    EXPECT_TRUE(config.vpu.dynamicClockScaling);
    const auto& decoder = config.figures(SessionKind::Decoder, Codec::Av1);
    EXPECT_EQ(decoder.load.readBitsPerKilopixel, 20000u);  // 2.5 bytes = 20 bits
    EXPECT_EQ(decoder.load.writeBitsPerKilopixel, 10000u);
    EXPECT_EQ(decoder.load.peakPerMille, 2000u);
    EXPECT_EQ(decoder.milliBitsPerPixel, 50u);
    EXPECT_EQ(decoder.load.memoryPerMacroblock, 6u);
    EXPECT_EQ(config.figures(SessionKind::SecureDecoder, Codec::Av1).load.readBitsPerKilopixel,
              20000u);
    const auto& encoder = config.figures(SessionKind::Encoder, Codec::Av1);
    EXPECT_EQ(encoder.load.readBitsPerKilopixel, 32000u);
    EXPECT_EQ(encoder.load.writeBitsPerKilopixel, 10000u) << "kept from the first entry";
    const auto& untouched = config.figures(SessionKind::Encoder, Codec::H264);
    EXPECT_FALSE(untouched.overridden);
    EXPECT_EQ(untouched.load.readBitsPerKilopixel, 30000u) << "encoders read 3.75 bytes";
}

TEST(CapabilitiesFile, badFilesGetOneLineWithThePositionAndLeaveTheConfigAlone) {
    struct BadFile {
        const char* text;
        const char* message;
    };
    const BadFile cases[] = {
            {"{\"vpu\": {\"cores\": 3}}", "caps.json:1:19: vpu.cores: must be at most 2, got 3"},
            {"{\"cores\": 2}", "caps.json:1:2: unknown key \"cores\" in (top level)"},
            {"{\"codecs\": [{\"kind\": \"decoder\"}]}",
             "caps.json:1:13: codecs[0]: missing key \"codec\""},
            {"{\"codecs\": [{\"codec\": \"vc1\"}]}",
             "codecs[0].codec: unknown codec \"vc1\" (expected one of: h264, hevc, vp9, av1)"},
            {"{\"codecs\": [{\"codec\": \"vp9\", \"kind\": \"muxer\"}]}",
             "codecs[0].kind: unknown kind \"muxer\""},
            {"{\"codecs\": [{\"codec\": \"vp9\", \"peakToAverage\": 0.5}]}",
             "codecs[0].peakToAverage: must be at least 1"},
            {"{\"codecs\": [{\"codec\": \"vp9\", \"bitsPerPixel\": 0.0001}]}",
             "codecs[0].bitsPerPixel: must be at least 0.001, got 0.0001"},
            {"{\"codecs\": [{\"codec\": \"vp9\", \"readBytesPerPixel\": -1}]}",
             "codecs[0].readBytesPerPixel: must be greater than 0, got -1"},
            {"{\"codecs\": [{\"codec\": \"vp9\", \"internalMemoryPerMacroblock\": 1.5}]}",
             "codecs[0].internalMemoryPerMacroblock: expected a whole number"},
            {"{\"codecs\": [{\"codec\": \"vp9\", \"lowOpp\": 1}]}",
             "codecs[0].lowOpp: expected true or false"},
            {"{\"codecs\": [{\"codec\": \"vp9\", \"bytesPerPixel\": 2}]}",
             "caps.json:1:30: unknown key \"bytesPerPixel\" in codecs[0]"},
            {"{\"codecs\": [\"vp9\"]}",
             "caps.json:1:13: codecs[0]: expected an object, got a string"},
            {"{\"vpu\": {}, \"vpu\": {}}", "caps.json:1:13: vpu: duplicate key \"vpu\""},
            {"{\"codecs\": [{\"codec\": \"vp9\",}]}", "caps.json:1:"},
            {"{\"name\": \"a\\u0007b\"}", "name: must not contain control characters"},
    };
    for (const BadFile& c : cases) {
        CapabilityConfig config;
        config.vpu.cores = 2;
        std::string error;
        EXPECT_FALSE(zq7tool::parseCapabilityFile(c.text, "caps.json", config, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n  got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(config.vpu.cores, 2u) << c.text;
    }
}

}  // namespace
