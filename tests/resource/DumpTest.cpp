// The resource report: its exact lines, to a descriptor and to the log.

#include <fcntl.h>
#include <unistd.h>

#include <iomanip>
#include <locale>
#include <sstream>

#include "ReportText.h"
#include "ResourceTestSupport.h"

namespace zq7test {
namespace {

using DumpTest = ResourceManagerTest;

// Spelled out here once; the other tests build the report with reportText().
const std::string kEmptyReport =
        "Beginning of dump -- ZQ7ComponentStore: VPU Resources\n"
        "  Active VPU components:\n"
        "\n"
        "    NONE\n"
        "\n"
        "End of dump -- ZQ7ComponentStore: VPU Resources\n";

// Goes through the public dump, which drops expired entries first. A test that needs them in the
// report calls dumpResourcesUnlocked instead.
std::string dumpToPipe(ZQ7ResourceManager& manager) {
    PipeCapture pipe;
    manager.dumpResources(pipe.writeFd(), false);
    return pipe.read();
}

TEST_F(DumpTest, emptyManagerGivesSixLines) {
    EXPECT_EQ(dumpToPipe(mManager), kEmptyReport);
    EXPECT_TRUE(rmLog().empty()) << "a report to a descriptor logs nothing";
}

// The idle instance keeps its line in the report, but its 5000000 pps and its bandwidth stay out
// of the totals.
TEST_F(DumpTest, componentLinesInListOrderAndTotalsWithoutIdleInstances) {
    mManager.setDynamicClockScaling(true);
    auto a = addFake(1, 1000000);
    a->setReadBW(10, 20);
    a->setWriteBW(30, 40);
    a->setDumpText("decoder #1 avc 1920x1080@30");
    auto idle = addFake(2, 5000000);
    idle->setReadBW(1, 1);
    idle->setDumpText("encoder #2 hevc (idle)");
    mManager.updateIdle(2, true);
    auto b = addFake(3, 234);
    b->setReadBW(4294967295u, 1);  // wraps the read average
    b->setDumpText("decoder #3 vp9");

    // PPS is 1000000 + 234. The read average is 10 + 4294967295, which wraps to 9 in 32 bits, and
    // the read peak is 20 + 1 = 21.
    const std::string expected =
            reportText({"decoder #1 avc 1920x1080@30", "encoder #2 hevc (idle)", "decoder #3 vp9"},
                       ReportStatus{true, 0, 1000234, "9/21", "30/40"});
    EXPECT_EQ(dumpToPipe(mManager), expected);
    EXPECT_EQ(idle->calls(FakeResource::Call::Dump), 1u);
}

TEST_F(DumpTest, onlyExpiredEntriesStillGiveTheStatusBlock) {
    auto gone = addFake(1, 1000);
    gone->setDumpText("never shown");
    // This releases the last strong reference while the manager's entry stays in the list.
    gone.reset();
    PipeCapture pipe;
    // The unlocked dump does no cleaning, so the list is not empty and NONE is not printed,
    // although there is no component left to describe.
    dumpResourcesUnlocked(mManager, pipe.writeFd(), false);
    EXPECT_EQ(pipe.read(), reportText({}, ReportStatus{}));

    // The public dump cleans first, so the same state reads as empty.
    mLog.clear();
    EXPECT_EQ(dumpToPipe(mManager), kEmptyReport);
    EXPECT_EQ(rmLog(), (std::vector<std::string>{"cleaned 1 expired resources"}));
}

TEST_F(DumpTest, toLogWritesEachLineAtInfoAndIgnoresTheDescriptor) {
    auto a = addFake(1, 77);
    a->setDumpText("first line\nsecond line");  // a component may write several lines
    PipeCapture pipe;
    // Clearing after the setup leaves only the report's own lines to compare.
    mLog.clear();
    mManager.dumpResources(pipe.writeFd(), true);
    EXPECT_EQ(pipe.read(), "") << "the descriptor is not used";

    const std::vector<std::string> expected = {
            "Beginning of dump -- ZQ7ComponentStore: VPU Resources",
            "  Active VPU components:",
            "",
            "first line",
            "second line",
            "  VPU Status:",
            "",
            "    Dynamic clock scaling: disabled",
            "    VPU Frequency (Hz): 0",
            "    VPU Total PPS: 77",
            "    VPU Total Read BW (Kbps): 0/0 (average/peak)",
            "    VPU Total Write BW (Kbps): 0/0 (average/peak)",
            "",
            "End of dump -- ZQ7ComponentStore: VPU Resources",
    };
    EXPECT_EQ(rmLog(), expected);
    for (auto& line : mLog.lines(kRmTag)) EXPECT_EQ(line.priority, ANDROID_LOG_INFO) << line.text;
    // Other tests take their expected text from this helper, so it is checked against the literal
    // lines here and against the empty report below.
    EXPECT_EQ(reportLines({"first line", "second line"}, ReportStatus{false, 0, 77}), expected)
            << "the tests' report helper writes what is spelled out here";
    EXPECT_EQ(reportText({}, std::nullopt), kEmptyReport);
}

TEST_F(DumpTest, toLogFollowsTheLogLevel) {
    for (uint32_t level : {0u, 1u, 2u, 3u}) {
        gMinLogSev = level;
        mLog.clear();
        mManager.dumpResources(-1, true);
        // The empty report has six lines, blank ones included, all at info priority. Levels 0 and
        // 1 therefore show none of them.
        EXPECT_EQ(rmLog().size(), level >= 2 ? 6u : 0u) << "gMinLogSev " << level;
    }
}

TEST_F(DumpTest, componentTextIsDataNotAFormat) {
    auto a = addFake(1);
    // If this text were passed as the format string, %s and %n would read and write through
    // arguments that do not exist. It has to come out unchanged.
    a->setDumpText("100% busy %s %n %d");
    mLog.clear();
    mManager.dumpResources(-1, true);
    EXPECT_TRUE(rmLogged("100% busy %s %n %d", ANDROID_LOG_INFO));
}

TEST_F(DumpTest, failedWriteIsLoggedOnceAndChangesNothing) {
    int closedFd = open("/dev/null", O_WRONLY);
    ASSERT_GE(closedFd, 0);
    close(closedFd);
    int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    for (int fd : {-1, closedFd, readOnly}) {
        mLog.clear();
        mManager.dumpResources(fd, false);
        // The comparison is with the whole log, so a report of six lines may give one warning in
        // total, not one per line.
        EXPECT_EQ(rmLog(), (std::vector<std::string>{"dumping failed -- write()"})) << "fd " << fd;
        EXPECT_TRUE(rmLogged("dumping failed -- write()", ANDROID_LOG_WARN)) << "fd " << fd;
    }
    close(readOnly);
    // The warning needs level 1. The report to a descriptor does not depend on the level, so the
    // last check still expects the full text.
    gMinLogSev = 0;
    mLog.clear();
    mManager.dumpResources(-1, false);
    EXPECT_TRUE(rmLog().empty()) << "the warning is gated";
    EXPECT_EQ(dumpToPipe(mManager), kEmptyReport);
}

// A component that leaves its stream formatted (hex, a width, a failure) behind.
class MessyResource : public FakeResource {
  public:
    using FakeResource::FakeResource;
    std::ostream& dump(std::ostream& os) override {
        FakeResource::dump(os);
        // The width and fill come after 255, so they would pad whatever is written next. The
        // component's own output stays "messy 0xff".
        os << std::hex << std::showbase << 255 << std::setw(12) << std::setfill('*');
        // A stream with failbit set drops all further output, so without a reset the next
        // component and the status block would be lost.
        os.setstate(std::ios::failbit);
        return os;
    }
};

TEST_F(DumpTest, componentFormattingDoesNotLeakIntoTheReport) {
    auto messy = std::make_shared<MessyResource>(1);
    messy->setPps(1000000);
    messy->setDumpText("messy ");
    ASSERT_TRUE(mManager.addResource(messy));
    auto next = addFake(2);
    next->setDumpText("next");
    // With hex and showbase still in force, the 1000000 pps would read 0xf4240.
    const std::string expected =
            reportText({"messy 0xff", "next"}, ReportStatus{false, 0, 1000000, "0/0", "0/0"});
    EXPECT_EQ(dumpToPipe(mManager), expected);
}

// A locale that groups thousands, as "en_US.UTF-8" does, without depending on installed locales.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The string holds group sizes as character values, so this is the number 3, not the digit
    // '3'. The last size repeats for all higher digits.
    std::string do_grouping() const override { return "\3"; }
};

// Restores the global locale on leaving the scope, also when an ASSERT returns early, so that
// later tests in the process are not affected.
class GlobalLocale {
  public:
    // std::locale::global installs the new locale and returns the one it replaces, which is kept
    // for the destructor.
    explicit GlobalLocale(const std::locale& locale) : mPrevious(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(mPrevious); }

  private:
    std::locale mPrevious;
};

TEST_F(DumpTest, numbersArePlainDecimalWhateverTheGlobalLocale) {
    mManager.setDynamicClockScaling(true);
    auto a = addFake(1, 125337600);
    a->setReadBW(1234567, 7654321);
    a->setWriteBW(1000, 2000000);
    a->setDumpText("decoder #1");
    // Built before the locale changes, so the expected digits cannot be grouped themselves.
    const std::string expected = reportText(
            {"decoder #1"}, ReportStatus{true, 0, 125337600, "1234567/7654321", "1000/2000000"});

    // The locale takes ownership of the facet and deletes it with its last user, so there is no
    // matching delete.
    GlobalLocale grouping(std::locale(std::locale::classic(), new Grouping));
    // A stream takes the global locale when it is constructed, so the probe has to be created
    // after the switch.
    std::ostringstream probe;
    probe << 125337600;
    ASSERT_EQ(probe.str(), "125,337,600") << "the grouping locale is in force";
    EXPECT_EQ(dumpToPipe(mManager), expected);
}

}  // namespace
}  // namespace zq7test
