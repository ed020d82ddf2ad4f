// zq7sim capabilities' ways in and out: standard input and output, output paths that are links
// or devices, a standard output that fails, names that are not text, and the repository's
// worked example of a media codecs file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimTestSupport.h"
#include "capabilities/CapabilitiesCheck.h"
#include "capabilities/XmlDocument.h"

namespace {

using json = nlohmann::json;
using simtest::expectOneErrorLine;
using simtest::parsedXml;
using simtest::RunIo;
using simtest::runSim;
using simtest::TempDir;

const std::string kExample =
        std::string(ZQ7SIM_SCENARIO_DIR) + "/../zq7sim/capabilities/media_codecs_example.xml";

TEST(CapabilitiesCommand, readsStandardInputWritesStandardOutputAndKnowsTheConventions) {
    auto version = runSim({"capabilities", "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zq7sim [0-9]+\\.[0-9]+(\\.[0-9]+)*\n")))
            << version.out;

    auto help = runSim({"capabilities", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* piece :
         {"--version", "after '='", "--check FILE", "is read from standard input", "1048576 bytes",
          "32 levels", "concurrent-instances clamped to 1..256", "--performance-class N",
          "includes 8 files deep and 64 in all, no loop"}) {
        EXPECT_NE(help.out.find(piece), std::string::npos) << piece;
    }

    // --svg - takes standard output: the chart, and no table mixed into it.
    auto svg = runSim({"capabilities", "--svg", "-", "--codec", "av1"});
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_EQ(parsedXml(svg.out, "the SVG").name, "svg");

    // A capabilities file and a media codecs file from standard input.
    TempDir dir;
    RunIo caps;
    caps.input = dir.write("caps.json", R"({"vpu": {"cores": 2}})");
    auto fromStdin = runSim({"capabilities", "--json", "-"}, caps);
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    const json doc = json::parse(fromStdin.out);
    EXPECT_EQ(doc["source"], "standard input");
    EXPECT_EQ(doc["vpu"]["cores"], 2);

    RunIo codecs;
    codecs.input = kExample;
    auto check = runSim({"capabilities", "--check", "-", "--performance-class", "13"}, codecs);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.rfind("zq7sim capabilities --check standard input: VPU with 1 core", 0), 0u)
            << check.out;
    EXPECT_NE(check.out.find("\nstandard input:21: PASS c2.acme.avc.decoder"), std::string::npos)
            << check.out;

    struct Refused {
        std::vector<std::string> args;
        const char* message;
    };
    const Refused refused[] = {
            {{"--check", "-", "-"}, "the capabilities file and --check both read standard input"},
            {{"--svg=-", "--xml"}, "--svg - and --xml both ask for standard output"},
            {{"--version=1"}, "option --version takes no value, got \"1\""},
    };
    for (const Refused& r : refused) {
        std::vector<std::string> args = {"capabilities"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto run = runSim(args);
        EXPECT_EQ(run.status, 2) << r.message;
        EXPECT_EQ(run.out, "") << r.message;
        expectOneErrorLine(run, r.message, r.message);
    }
}

// Standard output full, and --svg aimed at what must not be replaced: one line and exit 1 when
// a write fails, and the link or device still there afterwards.
TEST(CapabilitiesCommand, outputsThatFailOrAreNotFilesAreReportedAndLeftAsTheyWere) {
    RunIo full;
    full.output = "/dev/full";
    const std::vector<std::vector<std::string>> toFullStdout = {{"--help"},
                                                                {"--version"},
                                                                {"--size", "720x480"},
                                                                {"--xml", "--codec", "vp9"},
                                                                {"--json", "--kind", "encoder"},
                                                                {"--check", kExample}};
    for (const auto& args : toFullStdout) {
        std::vector<std::string> all = {"capabilities"};
        all.insert(all.end(), args.begin(), args.end());
        auto run = runSim(all, full);
        EXPECT_EQ(run.status, 1) << args[0] << ": " << run.err;
        expectOneErrorLine(run, "standard output: cannot write (No space left on device)", args[0]);
    }

    TempDir dir;
    const std::string target = dir.write("target.svg", "old");
    ASSERT_EQ(symlink("target.svg", dir.file("link.svg").c_str()), 0);
    auto linked = runSim({"capabilities", "--codec", "h264", "--svg", dir.file("link.svg")});
    EXPECT_EQ(linked.status, 0) << linked.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.svg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
    EXPECT_EQ(parsedXml(simtest::readFile(target), "the link's target").name, "svg");

    // A private node of the full device, so that a faulty rename harms nothing of the system.
    const std::string device = dir.file("full");
    size_t made = 2;
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        std::printf("[ SKIPPED  ] the device case: mknod: %s\n", std::strerror(errno));
    } else {
        auto run = runSim({"capabilities", "--codec", "h264", "--svg", device});
        EXPECT_EQ(run.status, 1) << run.err;
        expectOneErrorLine(run, "full: cannot write (No space left on device)", "device");
        EXPECT_NE(run.out.find("zq7sim capabilities: VPU with 1 core"), std::string::npos)
                << "the table still written";
        ASSERT_EQ(lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 7));
        made++;
    }
    EXPECT_EQ(dir.list().size(), made) << "no temporary file left beside them";
}

// A capabilities file name from the command line reaches the XML comment and the JSON as
// well-formed text, whatever its bytes, and the table without control characters.
TEST(CapabilitiesCommand, fileNamesThatAreNotTextStayWellFormedInXmlAndJson) {
    TempDir dir;
    const std::string file = dir.write(std::string("bad\xff\x01<&--name.json"),
                                       R"({"codecs": [{"codec": "vp9", "bitsPerPixel": 0.2}]})");
    auto xml = runSim({"capabilities", "--xml", "--codec", "vp9", file});
    ASSERT_EQ(xml.status, 0) << xml.err;
    EXPECT_NE(xml.out.find("bad\xef\xbf\xbd\xef\xbf\xbd<&- -name.json"), std::string::npos)
            << xml.out;
    EXPECT_EQ(parsedXml(xml.out, "the XML").descendants("MediaCodec").size(), 3u);

    auto table = runSim({"capabilities", "--codec", "vp9", file});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("bad\xff\\x01<&--name.json"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find('\x01'), std::string::npos) << "no control character on a terminal";

    auto js = runSim({"capabilities", "--json", "--codec", "vp9", file});
    ASSERT_EQ(js.status, 0) << js.err;
    EXPECT_EQ(json::parse(js.out)["source"], dir.path() + "/bad\xef\xbf\xbd\x01<&--name.json");
}

// The repository's example is what the derivation gives one core, under the HAL's own names,
// and passes the check on one core and on two.
TEST(CapabilitiesExample, declaresWhatTheDerivationGivesOneCoreAndPassesTheCheck) {
    auto derived = runSim({"capabilities", "--xml", "--cores", "1"});
    ASSERT_EQ(derived.status, 0) << derived.err;
    zq7tool::MediaCodecsFile ours;
    std::string error;
    ASSERT_TRUE(zq7tool::parseMediaCodecs(derived.out, "derived", ours, error)) << error;
    // By kind, codec and size: the declared rate.
    std::map<std::string, uint32_t> declared;
    auto key = [](const zq7tool::DeclaredCodec& c, const zq7tool::DeclaredPoint& p) {
        return std::string(zq7tool::kindName(c.kind)) + " " + zq7tool::codecName(c.codec) + " " +
               std::to_string(p.width) + "x" + std::to_string(p.height);
    };
    for (const auto& c : ours.codecs) {
        for (const auto& p : c.points) declared[key(c, p)] = p.fps;
    }

    zq7tool::MediaCodecsFile example;
    ASSERT_TRUE(zq7tool::loadMediaCodecsFiles({kExample}, example, error)) << error;
    size_t points = 0, played = 0;
    for (const auto& c : example.codecs) {
        if (!c.played) continue;
        played++;
        EXPECT_EQ(c.concurrent, c.kind == zq7tool::SessionKind::SecureDecoder ? 4u : 32u) << c.name;
        EXPECT_FALSE(c.points.empty()) << c.name;
        for (const auto& p : c.points) {
            EXPECT_EQ(p.fps, declared[key(c, p)]) << c.name << " line " << p.line;
            points++;
        }
    }
    EXPECT_EQ(played, 6u);
    EXPECT_GE(points, 20u);

    for (const char* cores : {"1", "2"}) {
        // Derived for one core, it meets class T (its 4K points are too low for U's mix).
        auto run = runSim({"capabilities", "--cores", cores, "--check", kExample,
                           "--performance-class", "13"});
        EXPECT_EQ(run.status, 0) << cores << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nperformance class 13 (T): met\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n33 checks, 0 failed\n"), std::string::npos) << run.out;
    }

    // The check plays the capabilities file's figures as the derivation does: 28 per macroblock
    // make one 4K hevc decoder 32400 x 28 = 907200, over the internal memory limit.
    TempDir dir;
    const std::string figures = dir.write(
            "caps.json",
            R"({"codecs": [{"codec": "hevc", "kind": "decoder", "internalMemoryPerMacroblock": 28}]})");
    auto run = runSim({"capabilities", "--check", kExample, "--performance-class", "13", figures});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(
            run.out.find(": FAIL c2.acme.hevc.decoder (decoder hevc): performance-point-3840x2160 "
                         "60: refused by internal memory (905744): \"total required intenal "
                         "memory (907200) > limit (905744)\""),
            std::string::npos)
            << run.out;
    EXPECT_NE(run.out.find("\n33 checks, 3 failed\n"), std::string::npos) << run.out;
}

}  // namespace
