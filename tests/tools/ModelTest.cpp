// The session load model and the simulated firmware's timing and records.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "SimTestSupport.h"
#include "ZQ7Opp.h"
#include "model/LoadModel.h"
#include "playing/FirmwareModel.h"

namespace {

using namespace zq7tool;

// Each row is a hand-worked input for two figures. The pixel rate is width x height x fps, rounded
// up to a whole pixel. The internal memory is 4 for each 16x16 macroblock, with partial
// macroblocks counted as whole ones.
TEST(LoadModel, figuresFollowTheDocumentedFormulas) {
    struct Case {
        uint32_t width, height;
        double fps;
        uint64_t pixelRate;
        uint32_t internalMemory;
    };
    // Worked by hand: 1920 x 1088 x 60 = 125337600, and 1920 / 16 = 120 columns by 1088 / 16 = 68
    // rows. A height of 1080 gives 67.5 rows, which count as 68, so both heights share one memory
    // figure. The 1x1 row shows both roundings: 29.97 becomes 30 and a single pixel still takes
    // one macroblock.
    const Case cases[] = {
            {1920, 1088, 60, 125337600, 120 * 68 * 4},
            {3840, 2160, 60, 497664000, 240 * 135 * 4},
            {4096, 2160, 120, 1061683200, 256 * 135 * 4},
            {1920, 1080, 30, 62208000, 120 * 68 * 4},  // 1080 rows take 68 macroblock rows
            {1, 1, 29.97, 30, 4},                      // rounded up
            {1920, 1080, 29.97, 62145792, 120 * 68 * 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixelRate(c.width, c.height, c.fps), c.pixelRate)
                << c.width << "x" << c.height << "@" << c.fps;
        EXPECT_EQ(internalMemory(c.width, c.height), c.internalMemory)
                << c.width << "x" << c.height;
    }
    // The product is 64424509440, about fifteen times what 32 bits hold, so the result must stick
    // at the top instead of wrapping to a small load. The ull suffix keeps the multiplication
    // itself in 64 bits.
    EXPECT_EQ(ppsFromPixelRate(8192ull * 8192 * 960), UINT32_MAX) << "saturates";

    // Bandwidth is in kilobits per second: 497664000 pixels x 3.0 bytes x 8 bits / 1000 =
    // 11943936. The peak figures are the averages times 1.5.
    Bandwidth dec = bandwidth(SessionKind::Decoder, 497664000);
    EXPECT_EQ(dec.readAvgKbps, 11943936u);   // 3.0 bytes per pixel
    EXPECT_EQ(dec.readPeakKbps, 17915904u);  // x 1.5
    EXPECT_EQ(dec.writeAvgKbps, 5971968u);   // 1.5 bytes per pixel
    EXPECT_EQ(dec.writePeakKbps, 8957952u);
    Bandwidth enc = bandwidth(SessionKind::Encoder, 497664000);
    EXPECT_EQ(enc.readAvgKbps, 14929920u);  // 3.75 bytes per pixel
    EXPECT_EQ(enc.writeAvgKbps, 5971968u);
    // A secure decoder is charged the same read bandwidth as a plain one; the two differ in the
    // resource type checked at the end of this test.
    Bandwidth secure = bandwidth(SessionKind::SecureDecoder, 497664000);
    EXPECT_EQ(secure.readAvgKbps, dec.readAvgKbps);

    // Only the codecs with a pre-entropy stage here, VP9 and AV1, carry a cycle count for it, each
    // from its own getter. H.264 must report 0, and the bitrate passes through unchanged.
    EXPECT_EQ(bitrateInfo(Codec::Vp9, 61440).preEntFwInCycle, getVP9PreEntFwInCycle());
    EXPECT_EQ(bitrateInfo(Codec::Av1, 1).preEntFwInCycle, getAV1PreEntFwInCycle());
    EXPECT_EQ(bitrateInfo(Codec::H264, 1).preEntFwInCycle, 0u);
    EXPECT_EQ(bitrateInfo(Codec::Hevc, 7).bitrate, 7u);
    EXPECT_EQ(resourceType(SessionKind::SecureDecoder), RESOURCE_TYPE_SECURE);
    EXPECT_EQ(resourceType(SessionKind::Encoder), RESOURCE_TYPE_ENCODER);
    EXPECT_EQ(resourceType(SessionKind::Decoder), RESOURCE_TYPE_DECODER);
}

// Builds a session without going through the scenario reader, so tests can use values such as
// 0.116 fps directly. Fields not named here keep their defaults. The tests pass their own frame
// times to schedule(), some of them later than the one-second stop set here.
SessionConfig config(SessionKind kind, Codec codec, uint32_t w, uint32_t h, double fps,
                     uint32_t kbps) {
    SessionConfig s;
    s.name = "s";
    s.kind = kind;
    s.codec = codec;
    s.width = w;
    s.height = h;
    s.fps = fps;
    s.bitrateKbps = kbps;
    s.stop = kUsPerSecond;
    return s;
}

// Checks how schedule() lays out one frame: host command, then the stages in the codec's and
// direction's order, then completion. The clock picks an OPP row, and that row's pixel rate sets
// the VCore length. Each stage is rounded up to whole microseconds.
TEST(FirmwareModel, stageLengthsComeFromTheOppRowOfTheClock) {
    // 4K at 600 MHz (row 3, 501350400 px/s per core): 16544 us of pixels plus 8 us of set-up.
    FirmwareModel one(1);
    SessionConfig hevc = config(SessionKind::Decoder, Codec::Hevc, 3840, 2160, 60, 20000);
    FrameTiming f = one.schedule(0, hevc, 20000, 600000000);
    EXPECT_FALSE(f.hasPreProc);
    // The frame is sent at time 0 to an idle core, so the VCore starts as soon as the host command
    // has been handled. With no pre-processing stage nothing else comes before it.
    EXPECT_EQ(f.vcoreStart, kHostCommandUs);
    EXPECT_EQ(f.vcoreEnd - f.vcoreStart,
              static_cast<SimTime>(std::ceil(8294400.0 / 501350400 * 1e6)) + 8);
    EXPECT_EQ(f.hostCmdEnd, f.vpuEnd + kCompletionUs);
    // Before the first vote the firmware runs at row 0 and reports clock 0.
    one.reset();
    // At row 0 the same picture takes 8294400 / 125337600 s = 66176.47 us, rounded up to 66177,
    // plus 8 of set-up. The timing uses the row's clock while clockHz stays 0, so later code that
    // turns times into ticks has to treat 0 as the lowest clock.
    FrameTiming slow = one.schedule(0, hevc, 20000, 0);
    EXPECT_EQ(slow.clockHz, 0u);
    EXPECT_EQ(slow.vcoreEnd - slow.vcoreStart,
              static_cast<SimTime>(std::ceil(8294400.0 / 125337600 * 1e6)) + 8);

    // AV1 decoder: pre-entropy first, (40000 / 60 x 4883 + 400000 / 60) cycles at 300 MHz.
    FirmwareModel two(2);
    SessionConfig av1 = config(SessionKind::Decoder, Codec::Av1, 3840, 2160, 60, 40000);
    FrameTiming a = two.schedule(0, av1, 40000, 300000000);
    ASSERT_TRUE(a.hasPreProc);
    // Worked out: 40000 / 60 x 4883 is about 3255333 cycles, plus 6667 for the per-frame part,
    // makes 3262000. At 300 MHz that is 10873.3 us, which rounds up to 10874.
    double preEnt = (40000.0 / 60 * 4883 + 400000.0 / 60) / 300e6;
    EXPECT_EQ(a.preProcEnd - a.preProcStart, static_cast<SimTime>(std::ceil(preEnt * 1e6)));
    EXPECT_EQ(a.vcoreStart, a.preProcEnd);
    // The next frame takes the other, idle core; the third waits for the first core.
    FrameTiming b = two.schedule(1000, av1, 40000, 300000000);
    FrameTiming c = two.schedule(2000, av1, 40000, 300000000);
    EXPECT_EQ(a.core, 0u);
    EXPECT_EQ(b.core, 1u);
    EXPECT_EQ(c.core, 0u);
    EXPECT_GT(c.vcoreStart, a.vcoreEnd);
    EXPECT_GE(b.preProcStart, a.preProcEnd) << "one pre-processing engine";

    // An encoder runs its VCore stage first.
    FirmwareModel enc(1);
    // An encoder reverses the decoder's order: the pre-processing stage starts where the VCore
    // ends and is the last to finish, so vpuEnd is its end and not the VCore's.
    FrameTiming e = enc.schedule(0, config(SessionKind::Encoder, Codec::Vp9, 1280, 720, 30, 2000),
                                 2000, 150000000);
    EXPECT_EQ(e.preProcStart, e.vcoreEnd);
    EXPECT_EQ(e.vpuEnd, e.preProcEnd);
}

// The trace workers' conversion: base time + trunc(1e9 / clock x 256 x (tick - base tick)).
double converted(const TickBase& base, uint32_t tick, uint32_t clockHz) {
    double clock = clockHz != 0 ? clockHz : getOppTable().front().clockRate;
    double k = (1000000000.0 / clock) * 256.0;
    return std::trunc(k * (static_cast<double>(tick) - base.tick)) / 1000.0;  // us after base
}

// A base taken from a slow frame at the lowest clock also carries a frame sent before it at the
// highest clock, whose ticks count four times as fast: given that frame, the base keeps every
// tick of both above 0; without it, the earlier frame's first ticks would wrap.
TEST(FirmwareModel, baseCoversEarlierFramesAtTheirOwnClock) {
    FirmwareModel model(1);
    const uint32_t low = getOppTable().front().clockRate;
    const uint32_t high = getOppTable().back().clockRate;
    SessionConfig slow = config(SessionKind::Encoder, Codec::Hevc, 4096, 2160, 0.116, 46974);
    SessionConfig fast = config(SessionKind::Decoder, Codec::Vp9, 3113, 1176, 3.06, 390482);
    // The order of these calls matters. The fast frame is scheduled first, although sent later, so
    // that it holds the only core. The slow frame's pixels need just 8847360 / 125337600 s, about
    // 71 ms, so without that wait its VCore would end near 5.07 s, before the fast frame is sent,
    // and the assertion below would fail.
    FrameTiming waiting = model.schedule(6 * kUsPerSecond, fast, fast.bitrateKbps, high);
    FrameTiming first = model.schedule(5 * kUsPerSecond, slow, slow.bitrateKbps, low);
    ASSERT_LT(waiting.hostCmdStart, first.vcoreEnd);

    const TickBase alone = FirmwareModel::baseFor(first);
    EXPECT_TRUE(FirmwareModel::ticksFit(first, alone));
    EXPECT_FALSE(FirmwareModel::ticksFit(waiting, alone));

    // Extra frames may raise the base tick but not move the base time, which stays at the end of
    // the first frame's VCore stage.
    const TickBase both = FirmwareModel::baseFor(first, {&waiting});
    EXPECT_EQ(both.at, first.vcoreEnd);
    for (const FrameTiming* f : {&first, &waiting}) {
        EXPECT_TRUE(FirmwareModel::ticksFit(*f, both));
        // The host command start is the earliest time in a frame, so it has the smallest tick. It
        // must be at least 1, since a tick of 0 is ignored by the reader of the records.
        EXPECT_GE(FirmwareModel::tickAt(both, f->hostCmdStart, f->clockHz), 1u);
    }
    // A tick past the counter's top does not fit either.
    TickBase late = both;
    // With the base tick already at the maximum, times after the end of the VCore stage, such as
    // hostCmdEnd, would need a tick beyond 32 bits.
    late.tick = UINT32_MAX;
    EXPECT_FALSE(FirmwareModel::ticksFit(first, late));
}

// A round trip: frame times become record ticks, and converted() turns them back. The second frame
// is sent four seconds after the one the base comes from, so the base must also serve times far
// from itself. Clock 0 is included because the record keeps the 0 while its ticks run at the
// lowest clock.
TEST(FirmwareModel, recordTicksConvertBackToTheFrameTimes) {
    FirmwareModel model(2);
    SessionConfig vp9 = config(SessionKind::Decoder, Codec::Vp9, 1920, 1080, 30, 8000);
    for (uint32_t clock : {0u, 150000000u, 400000000u, 600000000u}) {
        model.reset();
        FrameTiming first = model.schedule(5 * kUsPerSecond, vp9, 8000, clock);
        TickBase base = FirmwareModel::baseFor(first);
        FrameTiming later = model.schedule(9 * kUsPerSecond, vp9, 8000, clock);
        for (const FrameTiming* f : {&first, &later}) {
            auto vcore = FirmwareModel::vcoreRecord(*f, 42, base);
            auto pre = FirmwareModel::preProcRecord(*f, 42, base);
            ASSERT_NE(pre, nullptr);
            // Records number the cores from 1, whereas FrameTiming numbers them from 0.
            EXPECT_EQ(vcore->coreIdc, static_cast<int32_t>(f->core) + 1);
            EXPECT_EQ(vcore->clockHz, clock);
            EXPECT_EQ(vcore->recordId, 42);
            std::vector<std::pair<const char*, SimTime>> want = {
                    {"hostCmdStartTick", f->hostCmdStart},
                    {"vpuStartTick", f->vcoreStart},
                    {"vpuEndTick", f->vcoreEnd},
                    {"hostCmdEndTick", f->hostCmdEnd}};
            for (const auto& [name, t] : want) {
                bool found = false;
                uint32_t previous = 0;
                for (const auto& [entry, tick] : vcore->ticks) {
                    EXPECT_GT(tick, 0u) << "a tick of 0 would be ignored";
                    EXPECT_GE(tick, previous) << entry << ": ticks rise in record order";
                    previous = tick;
                    if (entry != name) continue;
                    found = true;
                    double us = converted(base, tick, clock) + static_cast<double>(base.at);
                    // The tolerance of 1.8 us is just over one tick at 150 MHz (256 / 150 = 1.707
                    // us), so a time may be off by the rounding to a tick but not by two ticks.
                    EXPECT_NEAR(us, static_cast<double>(t), 1.8) << name << " at clock " << clock;
                }
                EXPECT_TRUE(found) << name;
            }
            // The second entry of the pre-processing record is the tick at which that stage ended.
            EXPECT_NEAR(converted(base, pre->ticks[1].second, clock) + base.at,
                        static_cast<double>(f->preProcEnd), 1.8);
        }
        // The position matters as well as the value: vpuEndTick is the seventh entry, and for the
        // frame the base was taken from it equals base.tick exactly, with no rounding.
        EXPECT_EQ(FirmwareModel::vcoreRecord(first, 1, base)->ticks[6].first, "vpuEndTick");
        EXPECT_EQ(FirmwareModel::vcoreRecord(first, 1, base)->ticks[6].second, base.tick)
                << "the record that takes the base carries the base tick as vpuEndTick";
    }
    FrameTiming h = model.schedule(0, config(SessionKind::Decoder, Codec::H264, 64, 64, 30, 10), 10,
                                   150000000);
    EXPECT_EQ(FirmwareModel::preProcRecord(h, 1, TickBase{}), nullptr)
            << "no pre-processing record without a pre-entropy stage";
}

}  // namespace

namespace extremes {

// The text in more is pasted as raw JSON after the sessions, so it must be empty or begin with a
// comma. It should not hold a "vpu" key, because one is added here.
std::string scenario(const std::vector<std::string>& sessions, const std::string& more = "",
                     uint32_t cores = 1) {
    return simtest::scenarioJson(sessions,
                                 more + ", \"vpu\": {\"cores\": " + std::to_string(cores) + "}");
}

}  // namespace extremes

// Scenarios at the limits the readers accept play to sound figures: no frame outlives the run by
// more than its own work, every latency is positive, and the firmware's records rise in time.
// Under UBSan (scripts/sanitize.sh asan) an overflow anywhere on the way fails the test.
TEST(FirmwareModel, scenariosAtTheReadersLimitsPlayToSoundFigures) {
    using extremes::scenario;
    using simtest::sessionJson;
    // As many sessions as the limit allows, with tiny 16x16 pictures and the top bitrate, so the
    // load comes from bits and not pixels. AV1 and VP9 alternate because both decode through the
    // pre-entropy stage, which makes the sessions queue for it.
    std::vector<std::string> many;
    for (int i = 0; i < static_cast<int>(kMaxSessions); ++i) {
        many.push_back(sessionJson({{"name", "s" + std::to_string(i)},
                                    {"codec", i % 2 ? "vp9" : "av1"},
                                    {"width", 16},
                                    {"height", 16},
                                    {"fps", 1},
                                    {"bitrateKbps", kMaxBitrateKbps},
                                    {"stop", 2}}));
    }
    const std::pair<const char*, std::string> cases[] = {
            {"the top bitrate at 1 fps", scenario({sessionJson({{"name", "d"},
                                                                {"fps", 1},
                                                                {"bitrateKbps", kMaxBitrateKbps},
                                                                {"stop", 2}}),
                                                   sessionJson({{"name", "e"},
                                                                {"kind", "encoder"},
                                                                {"codec", "av1"},
                                                                {"fps", 1},
                                                                {"bitrateKbps", kMaxBitrateKbps},
                                                                {"stop", 2}})})},
            {"the largest frame at the lowest rate, over the longest run",
             scenario(
                     {sessionJson({{"name", "slow"},
                                   {"kind", "secure-decoder"},
                                   {"codec", "vp9"},
                                   {"width", 8192},
                                   {"height", 8192},
                                   {"fps", kMinFps},
                                   {"bitrateKbps", static_cast<uint32_t>(kMaxFrameKbits * kMinFps)},
                                   {"stop", 1800}})},
                     R"(, "events": [{"at": 1800, "type": "reset", "recoverAfter": 1800}])")},
            {"the largest size at the top rate",
             scenario({sessionJson({{"name", "big"},
                                    {"codec", "hevc"},
                                    {"width", 8192},
                                    {"height", 8192},
                                    {"fps", kMaxFps},
                                    {"bitrateKbps", kMaxBitrateKbps},
                                    {"stop", 0.5}})},
                      "", 2)},
            {"every session at the top bitrate", scenario(many, "", 2)},
            {"a bitrate change to the top at the top rate",
             scenario({sessionJson(
                     {{"name", "c"},
                      {"kind", "encoder"},
                      {"codec", "vp9"},
                      {"width", 64},
                      {"height", 64},
                      {"fps", kMaxFps},
                      {"bitrateKbps", 1},
                      {"bitrateChanges",
                       nlohmann::json::parse(R"([{"at": 0.5, "bitrateKbps": 800000}])")}})})},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        Scenario sc;
        // The parsed scenario comes back through sc. Outcomes are matched to sessions by index,
        // hence the assertion on equal sizes before the loop.
        RunResult result = simtest::playText(text, "extreme.json", &sc);
        ASSERT_EQ(result.sessions.size(), sc.sessions.size()) << name;
        for (size_t i = 0; i < sc.sessions.size(); ++i) {
            const SessionConfig& config = sc.sessions[i];
            const SessionOutcome& o = result.sessions[i];
            // A frame's work: the VCore and the pre-processing stage at the lowest clock.
            double frameKbits = config.bitrateKbps / config.fps;
            double slowest = static_cast<double>(getOppTable().front().clockRate);
            // The sum is in clock cycles: entropy work for both stages, a fixed part per second
            // shared among the frames, and pixels turned into cycles at row 0's rate. Dividing by
            // the lowest clock gives seconds, then microseconds, with 1000 added for overheads.
            // For an 8192x8192 picture the pixel part alone is about 0.54 s.
            double frameUs =
                    (frameKbits * (getCyclePerKbits(HW_ENGINE_CORE) +
                                   getCyclePerKbits(HW_ENGINE_PRE_ENT)) +
                     400000 / config.fps +
                     static_cast<double>(config.width) * config.height / 125337600 * slowest) /
                            slowest * kUsPerSecond +
                    1000;
            // A frame can wait behind work of the other sessions, so the allowance beyond the
            // session's length is four frames' work multiplied by the number of sessions.
            double bound = static_cast<double>(config.stop - config.start) +
                           4 * frameUs * sc.sessions.size();
            EXPECT_LE(static_cast<double>(o.maxLatencyUs), bound) << name << ": " << o.name;
            // A session may finish no frame at all under such loads; then there is no latency to
            // check, and the mean below would divide by zero.
            if (o.framesDone != 0) {
                EXPECT_GT(o.maxLatencyUs, 0) << name << ": " << o.name;
                EXPECT_GT(o.totalLatencyUs, 0) << name << ": " << o.name;
                EXPECT_LE(o.totalLatencyUs / o.framesDone, o.maxLatencyUs + 1.0)
                        << name << ": " << o.name;
            }
            // Each frame may be counted under one outcome only, so the four counts together cannot
            // exceed the frames due. A 2 s session at 1 fps is due 2, and the margin of 2 covers
            // rounding at either end.
            double expected = config.fps * (config.stop - config.start) / kUsPerSecond;
            EXPECT_LE(o.framesDone + o.framesDropped + o.framesLostInReset + o.framesSkipped,
                      static_cast<uint64_t>(expected) + 2)
                    << name << ": " << o.name;
        }
        for (const VpuSample& s : result.series) {
            EXPECT_LE(s.t, sc.duration) << name;
            EXPECT_LE(s.clockHz, getOppTable().back().clockRate) << name;
        }
    }

    // The firmware's records for such frames: every tick rises with its time, nothing wraps.
    FirmwareModel model(1);
    // The bitrate is the largest frame size times the lowest rate, so each frame reaches the size
    // limit. The cast drops any fraction, which keeps it from going over.
    SessionConfig heavy = config(SessionKind::Decoder, Codec::Vp9, 8192, 8192, kMinFps,
                                 static_cast<uint32_t>(kMaxFrameKbits * kMinFps));
    for (uint32_t clock : {0u, getOppTable().back().clockRate}) {
        model.reset();
        FrameTiming first = model.schedule(0, heavy, heavy.bitrateKbps, clock);
        TickBase base = FirmwareModel::baseFor(first);
        for (int i = 0; i < 4; ++i) {
            // All the frames are sent at time 0 to one core, so each waits behind the ones before
            // it and the ticks move steadily further from the base. Ticks are 32-bit, so a wrap
            // inside a record would show as a value lower than the previous one.
            FrameTiming f = model.schedule(0, heavy, heavy.bitrateKbps, clock);
            EXPECT_GT(f.vcoreEnd, f.vcoreStart);
            EXPECT_GT(f.preProcEnd, f.preProcStart);
            auto record = FirmwareModel::vcoreRecord(f, i, base);
            uint32_t previous = 0;
            for (const auto& [entry, tick] : record->ticks) {
                EXPECT_GE(tick, previous) << entry << " at clock " << clock;
                previous = tick;
            }
        }
    }
}
