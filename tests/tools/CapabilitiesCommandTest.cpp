// zq7sim capabilities as a user runs it: the table, JSON, the media codecs XML and the SVG, read
// back with the same XML reader (expat) that --check uses, the filters and the command line.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimTestSupport.h"
#include "capabilities/AndroidPoints.h"
#include "capabilities/Capabilities.h"
#include "capabilities/XmlDocument.h"

namespace {

using json = nlohmann::json;
using simtest::parsedXml;
using simtest::runSim;
using simtest::TempDir;
using zq7tool::XmlElement;

// Runs the capabilities command through runSim and compares what its output forms say about the
// same limits, so the numbers are checked against each other more than against fixed values. The
// JSON serves as the reference: its rows are indexed by the string key() builds, and the points of
// the XML and the cells of the SVG are looked up there. Attributes are read through attr(), whose
// "<absent>" marker makes a missing attribute fail a comparison instead of dereferencing null.
// Other tests pin the text of the table, the effect of the filters, and the refusal of bad command
// lines.
std::string attr(const XmlElement& e, const char* key) {
    const std::string* v = e.attribute(key);
    return v != nullptr ? *v : std::string("<absent>");
}

// Builds the lookup string shared by the maps below, such as "decoder hevc 1920x1080". It
// identifies a performance point by itself; instance rows also differ by rate, so their users
// append "@" and the fps.
std::string key(const std::string& kind, const std::string& codec, uint32_t w, uint32_t h) {
    return kind + " " + codec + " " + std::to_string(w) + "x" + std::to_string(h);
}

// The kind and codec a component of the fragment stands for.
std::string whoIs(const std::string& component) {
    // Inverts componentName() by trying each pair, so the names are not spelled out a second time
    // here.
    for (zq7tool::SessionKind kind : zq7tool::kCapabilityKinds) {
        for (zq7tool::Codec codec : zq7tool::kCapabilityCodecs) {
            if (zq7tool::componentName(kind, codec) == component) {
                return std::string(zq7tool::kindName(kind)) + " " + zq7tool::codecName(codec);
            }
        }
    }
    // The failure is not fatal and the caller goes on with an empty string, which then matches no
    // kind prefix and no key of the JSON.
    ADD_FAILURE() << "unknown component " << component;
    return "";
}

// Takes the JSON of a second run with the same options as the truth for the XML. Points are
// checked one by one from the XML side, and the totals are compared at the end to catch a point
// that the JSON declares and the XML lacks.
TEST(CapabilitiesCommand, xmlDeclaresOnlyAndroidsPointsEachCoveredByTheExactRate) {
    for (const char* cores : {"1", "2"}) {
        auto xml = runSim({"capabilities", "--xml", "--cores", cores});
        auto js = runSim({"capabilities", "--json", "--cores", cores});
        ASSERT_EQ(xml.status, 0) << xml.err;
        ASSERT_EQ(js.status, 0) << js.err;
        EXPECT_EQ(xml.err, "");
        const json doc = json::parse(js.out);
        std::map<std::string, json> exact;  // by kind, codec and size
        size_t declared = 0;
        for (const json& p : doc["performancePoints"]) {
            exact[key(p["kind"], p["codec"], p["width"], p["height"])] = p;
            // A null declaredFps marks a size with an exact rate but no declared point, so it must
            // not count towards what the XML has to contain.
            if (!p["declaredFps"].is_null()) declared++;
        }
        const XmlElement root = parsedXml(xml.out, "the XML");
        EXPECT_EQ(root.name, "MediaCodecs");
        EXPECT_NE(xml.out.find("zq7sim's session model"), std::string::npos)
                << "the comment says where the memory and bandwidth figures come from";
        size_t codecs = 0;
        size_t points = 0;
        for (const XmlElement& group : root.children) {
            for (const XmlElement& codec : group.children) {
                ASSERT_EQ(codec.name, "MediaCodec");
                codecs++;
                const std::string who = whoIs(attr(codec, "name"));
                // rfind with position 0 is a prefix test. It also keeps "secure-decoder" apart
                // from "decoder", which a plain search would find inside it.
                const bool encoder = who.rfind("encoder", 0) == 0;
                EXPECT_EQ(group.name, encoder ? "Encoders" : "Decoders") << who;
                for (const XmlElement& limit : codec.children) {
                    const std::string name = attr(limit, "name");
                    // This limit carries a max and no size, so it has to be handled before the
                    // name is scanned for a width and height.
                    if (name == "concurrent-instances") {
                        const bool secure = who.rfind("secure-decoder", 0) == 0;
                        EXPECT_EQ(attr(limit, "max"), secure ? "4" : "32") << who;
                        continue;
                    }
                    if (limit.name != "Limit") continue;
                    uint32_t w = 0, h = 0;
                    ASSERT_EQ(std::sscanf(name.c_str(), "performance-point-%ux%u", &w, &h), 2)
                            << name;
                    // stoul throws on the "<absent>" marker, so a point without a value fails the
                    // test instead of being read as 0.
                    const uint32_t fps = static_cast<uint32_t>(std::stoul(attr(limit, "value")));
                    const std::string where = std::string(cores) + " cores, " + who + " " + name;
                    EXPECT_TRUE(zq7tool::onGrid(zq7tool::AndroidPoint{w, h, fps})) << where;
                    // at() throws when the JSON has no row for this kind, codec and size, so the
                    // XML cannot bring in a point of its own.
                    const json& p =
                            exact.at(who + " " + std::to_string(w) + "x" + std::to_string(h));
                    const uint32_t most = p["fps"];
                    EXPECT_TRUE(zq7tool::covers({w, h, most}, {w, h, fps})) << where;
                    // Being covered is not enough, since a lower grid rate would be covered too.
                    // On one core the h264 decoder at 1920x1080 has the exact rate 241 and must
                    // declare 240.
                    EXPECT_EQ(fps, zq7tool::highestGridRate(w, h, most))
                            << where << ": the highest standard point the exact rate covers";
                    EXPECT_EQ(p["declaredFps"], fps) << where;
                    points++;
                }
            }
        }
        // Three kinds times four codecs.
        EXPECT_EQ(codecs, 12u) << cores;
        EXPECT_EQ(points, declared) << cores << ": every declared point, none more";
        // The floor applies to the sum: 60 points out of the 96 combinations of kind, codec and
        // size.
        EXPECT_GE(points, 12u * 5u) << cores << ": at least five sizes per codec";
    }
}

// The file asks for one core and the option for two, so the result shows which one wins. The same
// run writes JSON to standard output and the SVG to a file, which lets the chart be compared with
// the JSON cell by cell.
TEST(CapabilitiesCommand, jsonAndSvgFollowTheOptionsAndTheFile) {
    TempDir dir;
    // At 27 per macroblock one 3840x2160 hevc decoder needs 32400 x 27 = 874800 of internal
    // memory, enough to make memory the refusing limit in some rows counted below.
    std::string file = dir.write("caps.json", R"({"vpu": {"cores": 1},
        "codecs": [{"codec": "hevc", "kind": "decoder", "internalMemoryPerMacroblock": 27}]})");
    std::string svg = dir.file("caps.svg");
    auto run = runSim({"capabilities", "--json", "--cores=2", "--dynamic-clock-scaling", "on",
                       "--svg=" + svg, file});
    ASSERT_EQ(run.status, 0) << run.err;
    // With exceptions turned off, malformed output gives a discarded value, which the next
    // assertion reports.
    json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["format"], "zq7sim-capabilities");
    EXPECT_EQ(doc["source"], file);
    EXPECT_EQ(doc["vpu"]["cores"], 2) << "the option wins over the file";
    EXPECT_EQ(doc["vpu"]["dynamicClockScaling"], true);
    // 12 pairs of kind and codec x 8 sizes x 4 rates = 384 instance rows; performance points have
    // no rate dimension, so 12 x 8 = 96.
    ASSERT_EQ(doc["instances"].size(), 384u);
    ASSERT_EQ(doc["performancePoints"].size(), 96u);
    const json& first = doc["instances"][0];
    EXPECT_EQ(first["refusal"]["line"], "total registered count 32 >= limit(32)");
    EXPECT_EQ(first["vpu"]["cores"], 2);

    // Each cell of the chart says the limit of its row in the JSON, and is framed exactly when
    // the top OPP row does not carry the count.
    std::map<std::string, const json*> rows;
    // The map holds pointers into doc, so doc must outlive it and its instances array must not be
    // changed while the map is in use.
    for (const json& row : doc["instances"]) {
        rows[key(row["kind"], row["codec"], row["width"], row["height"]) + "@" +
             std::to_string(row["fps"].get<uint32_t>())] = &row;
    }
    const XmlElement root = parsedXml(simtest::readFile(svg), "the SVG");
    EXPECT_EQ(root.name, "svg");
    size_t cells = 0, framed = 0, memory = 0;
    const auto panels = root.descendants("g");
    size_t panelCount = 0;
    for (const XmlElement* panel : panels) {
        // The search for g elements returns the cells nested in the panels as well, so the class
        // has to pick out the panels.
        if (attr(*panel, "class") != "panel") continue;
        panelCount++;
        const std::string id = attr(*panel, "id");  // "decoder-hevc"
        // Split at the last hyphen, because a kind can contain one: "secure-decoder-hevc" gives
        // "secure-decoder" and "hevc".
        const std::string kind = id.substr(0, id.rfind('-'));
        const std::string codec = id.substr(id.rfind('-') + 1);
        size_t pointCells = 0;
        for (const XmlElement* cell : panel->descendants("g")) {
            // Point cells share the g element with the instance cells but stand for a size without
            // a rate, so they are counted apart and skip the row lookup.
            if (cell->attribute("data-point") != nullptr) {
                pointCells++;
                continue;
            }
            uint32_t w = 0, h = 0;
            ASSERT_EQ(std::sscanf(attr(*cell, "data-size").c_str(), "%ux%u", &w, &h), 2);
            const json& row = *rows.at(key(kind, codec, w, h) + "@" + attr(*cell, "data-fps"));
            const std::string where =
                    id + " " + attr(*cell, "data-size") + "@" + attr(*cell, "data-fps");
            EXPECT_EQ(attr(*cell, "data-limit"), row["refusal"]["limit"]) << where;
            EXPECT_EQ(attr(*cell, "data-instances"), std::to_string(row["instances"].get<int>()))
                    << where;
            // A count of 0 is never framed, even when the row is not within capability, as there
            // is no admitted session to warn about.
            const bool beyond = row["instances"] != 0 && !row["vpu"]["withinCapability"];
            const XmlElement* rect = cell->descendants("rect").at(0);
            EXPECT_EQ(rect->attribute("stroke-dasharray") != nullptr, beyond) << where;
            cells++;
            framed += beyond;
            memory += row["refusal"]["limit"] == "internal memory";
        }
        EXPECT_EQ(pointCells, 8u) << id << ": a point per size";
    }
    EXPECT_EQ(panelCount, 12u);
    EXPECT_EQ(cells, 384u);
    // 25 x 720 x 480 x 120 = 1036800000 pixels per second stays under the pixel rate limit of
    // 1061683200, while a 26th decoder would make 1078272000.
    EXPECT_GT(framed, 0u) << "720x480 at 120 fps: 25 decoders are admitted beyond two cores";
    // hevc decoders of 27 per macroblock at 3840x2160, 4096x2160 and 7680x4320, at the rates
    // where the pixel rate does not refuse first.
    EXPECT_GE(memory, 9u);
}

// Mixes the "--name=value" and "--name value" forms with a comma list, then repeats the filters on
// the XML and the table, since each output has to respect them.
TEST(CapabilitiesCommand, filtersNarrowTheTableTheJsonTheXmlAndTheSvg) {
    TempDir dir;
    const std::string svg = dir.file("caps.svg");
    auto run = runSim({"capabilities", "--json", "--kind=secure-decoder", "--codec", "av1,hevc",
                       "--size", "1920x1080", "--svg", svg});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["instances"].size(), 2u * 4u) << "two codecs, one size, four rates";
    ASSERT_EQ(doc["performancePoints"].size(), 2u);
    for (const json& row : doc["instances"]) {
        EXPECT_EQ(row["kind"], "secure-decoder");
        EXPECT_TRUE(row["codec"] == "av1" || row["codec"] == "hevc") << row["codec"];
        EXPECT_EQ(row["width"], 1920);
    }
    size_t panels = 0;
    const XmlElement chart = parsedXml(simtest::readFile(svg), "the SVG");
    for (const XmlElement* g : chart.descendants("g")) {
        panels += attr(*g, "class") == "panel";
    }
    EXPECT_EQ(panels, 2u);

    auto xml = runSim({"capabilities", "--xml", "--kind", "decoder", "--size", "3840x2160"});
    ASSERT_EQ(xml.status, 0) << xml.err;
    const XmlElement root = parsedXml(xml.out, "the XML");
    const auto codecs = root.descendants("MediaCodec");
    // One kind times four codecs. If "decoder" also selected "secure-decoder", there would be
    // eight.
    ASSERT_EQ(codecs.size(), 4u);
    for (const XmlElement* c : codecs) {
        EXPECT_EQ(whoIs(attr(*c, "name")).rfind("decoder ", 0), 0u) << attr(*c, "name");
        std::vector<std::string> limits;
        for (const XmlElement& l : c->children) limits.push_back(attr(l, "name"));
        // Comparing the whole list fixes the order too, and shows that the sizes filtered out
        // leave no points behind.
        EXPECT_EQ(limits,
                  (std::vector<std::string>{"concurrent-instances", "performance-point-3840x2160"}))
                << "concurrent-instances stays the smallest size's";
        ASSERT_FALSE(c->children.empty());
        // 32 cannot come from the size asked for: at 30 fps a 3840x2160 stream is 248832000 pixels
        // per second, so the pixel rate limit of 1061683200 admits only 4.
        EXPECT_EQ(attr(c->children[0], "max"), "32");
    }
    auto table = runSim({"capabilities", "--codec", "vp9", "--kind", "encoder"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.find("h264"), std::string::npos);
    EXPECT_EQ(table.out.find("decoder "), std::string::npos);
    EXPECT_NE(table.out.find("  encoder         vp9    7680x4320"), std::string::npos);
}

// Every case runs in a new directory holding just bad.json, so a file left behind by a refused run
// shows up in the listing.
TEST(CapabilitiesCommand, badInputExitsWithStatusTwoAndOneLineAndWritesNothing) {
    struct BadRun {
        std::vector<std::string> args;
        const char* message;
    };
    // The messages are fragments of the expected line. Some cases also fix the order of checks:
    // codecs.xml, a.json and b.json are never created, yet the complaint must be about the options
    // or the number of files.
    const BadRun cases[] = {
            {{"--fast"}, "unknown option --fast (see zq7sim capabilities --help)"},
            {{"--cores", "0"}, "--cores needs a core count from 1 to 2, got \"0\""},
            {{"--cores=3"}, "--cores needs a core count from 1 to 2, got \"3\""},
            {{"--cores"}, "option --cores needs a value"},
            {{"--dynamic-clock-scaling", "maybe"}, "needs on or off, got \"maybe\""},
            {{"--json", "--xml"}, "--json and --xml"},
            {{"--json=yes"}, "option --json takes no value"},
            {{"--kind", "decoder,muxer"},
             "--kind needs decoder, encoder or secure-decoder, got \"muxer\""},
            {{"--codec="}, "--codec needs h264, hevc, vp9 or av1, got \"\""},
            {{"--size", "640x480"}, "--size needs a size of the table (see --help), got"},
            {{"--check", "{dir}/codecs.xml"}, "--check takes no --json, --xml, --svg"},
            {{"--svg="}, "option --svg needs a value, got an empty one"},
            {{"{dir}/missing.json"}, "missing.json: cannot open the capabilities file"},
            {{"--", "--json"}, "--json: cannot open the capabilities file"},
            {{"{dir}/bad.json"}, "bad.json:1:13: unknown key \"codec\" in (top level)"},
            {{"a.json", "b.json"}, "more than one capabilities file"},
            {{"--svg", "{dir}/no/such/dir/x.svg"}, "x.svg: cannot write here"},
    };
    for (const BadRun& c : cases) {
        TempDir dir;
        // The reported position 1:13 is the opening quote of "codec" in this text, so changing the
        // text before it changes the expected message.
        dir.write("bad.json", "{\"vpu\": {}, \"codec\": \"h264\"}");
        // The leading --svg gives each refused run an output it could wrongly create. The --check
        // case depends on it as well, because this is the option that conflicts there.
        std::vector<std::string> args = {"capabilities", "--svg", dir.file("out.svg")};
        for (std::string a : c.args) {
            // The directory is not known when the table is built, so the five characters of
            // "{dir}" are replaced here. This works only at the start of an argument, not after
            // "--svg=".
            if (a.rfind("{dir}", 0) == 0) a = dir.path() + a.substr(5);
            args.push_back(a);
        }
        auto run = runSim(args);
        std::string where = c.args[0];
        EXPECT_EQ(run.status, 2) << where << ": " << run.err;
        EXPECT_EQ(run.out, "") << where;
        simtest::expectOneErrorLine(run, c.message, where);
        EXPECT_EQ(dir.list().size(), 1u) << where << ": only bad.json stays";
    }
}

TEST(CapabilitiesCommand, theTableShowsTheCountsTheirLimitsAndThePointsBesideTheExactRates) {
    auto run = runSim({"capabilities"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("zq7sim capabilities: VPU with 1 core, dynamic clock scaling "
                            "disabled\n",
                            0),
              0u);
    // The spacing is part of what is checked. The first count follows from the limit beside it:
    // 1920 x 1080 x 30 = 62208000, which fits 17 times into 1061683200. The load of the declared
    // 240 fps point is 1920 x 1080 x 240 = 497664000.
    for (const char* piece : {
                 "  decoder         h264   1920x1080    30         17  pixel rate (1061683200)",
                 "  secure-decoder  av1    720x480      24          4  secure (4)",
                 "  encoder         vp9    720x480      24         32  registration (32)",
                 // declared, exact, what stops the exact one, the declared one's load and share
                 "  decoder         h264   1920x1080       240    241  top OPP row"
                 "                    497664000       99.3%\n",
                 "  decoder         h264   2560x1440         -    135  top OPP row\n",
                 "  encoder         av1    7680x4320         -     15  top OPP row\n",
                 "  decoder         hevc   720x480          60    960  search ceiling (960)",
                 "\nperformance points: ",
         }) {
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece;
    }
}

}  // namespace
