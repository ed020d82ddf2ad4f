// zq7sim capabilities --check: a media codecs file against the manager (see CapabilitiesCheck.h).

#include "capabilities/CapabilitiesCheck.h"

#include <algorithm>

#include "capabilities/AndroidPoints.h"
#include "model/Printable.h"
#include "writing/Figures.h"

namespace zq7tool {
namespace {

using Verdict = CheckLine::Verdict;

// The last two digits are tested first because 11, 12 and 13 take "th" although their last digit
// says otherwise: 21 gives "21st" and 112 gives "112th", where the last digit alone would give
// "112nd".
std::string ordinal(uint32_t n) {
    const uint32_t tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : n % 10 == 1            ? "st"
                         : n % 10 == 2            ? "nd"
                         : n % 10 == 3            ? "rd"
                                                  : "th";
    return std::to_string(n) + suffix;
}

// The separator goes in front of each value but the first, found by `s` still being empty, so an
// empty vector gives an empty string.
std::string list(const std::vector<uint32_t>& values) {
    std::string s;
    for (uint32_t v : values) s += (s.empty() ? "" : ", ") + std::to_string(v);
    return s;
}

// Filters standardSizes() through onGrid(), because that table also holds 2560x1440 and 4096x2160,
// which Android does not name; a message listing them would contradict the refusal it explains.
std::string gridSizes() {
    std::string s;
    for (const FrameSize& size : standardSizes()) {
        if (onGrid(size.width, size.height)) {
            s += (s.empty() ? "" : ", ") + sizeText(size);
        }
    }
    return s;
}

// The load the instances ask for against what the top row carries on the VPU's cores.
std::string loadText(uint64_t load, uint32_t cores) {
    return "load " + std::to_string(load) + " of the top row's " +
           std::to_string(topRowCapacity(cores)) + " (" + topRowShare(load, cores) + ")";
}

// The refusal with the manager's own line.
std::string refusedBy(const Refusal& r) {
    std::string s = "refused by " + refusalText(r);
    // A refusal may carry no log line, and then the limit and its bound stand alone without empty
    // quotes.
    if (!r.line.empty()) s += ": \"" + r.line + "\"";
    return s;
}

// Plays declared codecs one at a time against a single CapabilityTrials. check() sets mCodec and
// mWho, and the private methods read them instead of taking parameters, so they may run only from
// within it. Each method turns one demand into a trial through run() and appends its verdict to
// the caller's report, which must outlive the checker.
class Checker {
  public:
    // Cores and clock scaling are copied from the trials, not from `config`, so the headline and
    // the load figures use what the simulated VPU and the manager had.
    Checker(const CapabilityConfig& config, CheckReport& report)
        : mTrials(config), mReport(report) {
        report.cores = mTrials.cores();
        report.dynamicClockScaling = mTrials.dynamicClockScaling();
    }

    void check(const DeclaredCodec& c) {
        // Points into the caller's file and is read by the methods called below, so `c` has to
        // stay alive until check() returns.
        mCodec = &c;
        mWho = c.name + " (" +
               (c.played ? std::string(kindName(c.kind)) + " " + codecName(c.codec) : c.type) + ")";
        // For a type that is not played, kind and codec still hold their defaults. Going on would
        // test the component as an H.264 decoder, so it gets one Skip line and no trial.
        if (!c.played) {
            add(Verdict::Skip, c.line, "type " + c.type + " is not one the simulated VPU plays");
            return;
        }
        // This failure does not end the check: the concurrent and performance class checks still
        // run and report their own lines.
        if (c.points.empty()) {
            add(Verdict::Fail, c.line,
                "declares no performance point: Android's compatibility tests fail a hardware "
                "codec without one");
        }
        for (const DeclaredPoint& p : c.points) point(p);
        concurrent();
        performanceClass(1280, 720);
        performanceClass(1920, 1080);
    }

  private:
    void add(Verdict verdict, unsigned long line, const std::string& text) {
        mReport.lines.push_back(CheckLine{verdict, line, mWho, text});
    }

    // Gives exactly one line per declared point. Size and rate are held against Android's grid
    // first, and a point off the grid is failed without starting an instance.
    void point(const DeclaredPoint& p) {
        const std::string asked =
                "performance-point-" + sizeText({p.width, p.height}) + " " + std::to_string(p.fps);
        if (!onGrid(p.width, p.height)) {
            add(Verdict::Fail, p.line,
                asked + ": not a size of Android's grid (" + gridSizes() + ")");
            return;
        }
        if (!onGrid(AndroidPoint{p.width, p.height, p.fps})) {
            add(Verdict::Fail, p.line,
                asked + ": not one of Android's rates at this size (" +
                        list(gridRates(p.width, p.height)) + ")");
            return;
        }
        // With a count of 1, `instances` is either 0 or 1, so a zero below means that the manager
        // refused the point outright.
        const InstanceLimit l = run(p.width, p.height, p.fps, 1);
        // Computed from the declared figures, not taken from the commit record, so the line can
        // show the load even when nothing was admitted.
        const std::string load = loadText(pixelRate(p.width, p.height, p.fps), mReport.cores);
        if (l.instances == 0) {
            add(Verdict::Fail, p.line, asked + ": " + refusedBy(l.refusal) + "; " + load);
        } else if (!l.vpu.withinCapability) {
            // Admission alone does not pass a point: the manager can admit an instance whose load
            // the top OPP row cannot carry, and a performance point promises the full rate.
            add(Verdict::Fail, p.line,
                asked + ": admitted, but beyond the top OPP row: \"" + l.vpu.capabilityLine +
                        "\"; " + load + ", reaches " + fixed(reachedFps(l.vpu, p.fps), 1) + " fps");
        } else {
            add(Verdict::Pass, p.line, asked + ": admitted, " + load);
        }
    }

    void concurrent() {
        const DeclaredCodec& c = *mCodec;
        const FrameSize smallest = standardSizes().front();
        // The smallest size at the lowest rate is the lightest load in the table, which gives the
        // declared count its best chance of being admitted.
        const uint32_t fps = standardFrameRates().front();
        const std::string asked = "concurrent-instances " + std::to_string(c.concurrent) +
                                  (c.concurrentGiven ? "" : " (Android's default)") + " at " +
                                  sizeText(smallest) + " " + std::to_string(fps) + " fps";
        const InstanceLimit l = run(smallest.width, smallest.height, fps, c.concurrent);
        // The load of all the instances asked for, not of those admitted, so on a failure it shows
        // the full demand.
        const std::string load = loadText(
                c.concurrent * pixelRate(smallest.width, smallest.height, fps), mReport.cores);
        // A default count has no Limit element to point at, so its verdict names the line of the
        // codec itself.
        const unsigned long line = c.concurrentGiven ? c.concurrentLine : c.line;
        if (l.instances < c.concurrent) {
            // With 20 of 32 admitted this reads "20 admitted, the 21st refused by ...": the
            // refusal belongs to the instance after the last one admitted.
            add(Verdict::Fail, line,
                asked + ": " + std::to_string(l.instances) + " admitted, the " +
                        ordinal(l.instances + 1) + " " + refusedBy(l.refusal) + "; " + load);
        } else {
            add(Verdict::Pass, line, asked + ": all admitted, " + load);
        }
    }

    // Takes the instance count from the codec's own declared points, then requires that many to be
    // admitted together and to keep up their rate. The smallest term decides: with
    // concurrent-instances 4 and a highest rate of 180 fps, the first two terms are 4 and 180 / 30
    // = 6, so at most 4 are started.
    void performanceClass(uint32_t width, uint32_t height) {
        const DeclaredCodec& c = *mCodec;
        std::vector<AndroidPoint> points;
        for (const DeclaredPoint& p : c.points) points.push_back({p.width, p.height, p.fps});
        const ClassInstances need = classInstances(points, c.concurrent, width, height);
        const std::string size = sizeText({width, height});
        if (!need.covered) {
            add(Verdict::Fail, c.line,
                "performance class " + size + ": no declared point covers " + size + " at " +
                        std::to_string(kClassCoveredFps) + " fps");
            return;
        }
        // Spells out the three terms of the minimum, so a reader can see which declared limit set
        // the count.
        const std::string asked =
                "performance class " + size + ": min(" + std::to_string(c.concurrent) + ", " +
                std::to_string(need.maxFps) + "/" + std::to_string(kClassInstanceFps) + ", " +
                std::to_string(need.maxMbRate) + "/(" +
                std::to_string(macroblocksPerFrame(width, height)) + "x" +
                std::to_string(kClassInstanceFps) + ")) = " + std::to_string(need.instances) +
                " at " + std::to_string(kClassInstanceFps) + " fps";
        const InstanceLimit l = run(width, height, kClassInstanceFps, need.instances);
        const std::string load = loadText(
                need.instances * pixelRate(width, height, kClassInstanceFps), mReport.cores);
        // 0.95 x 30 = 28.5 fps.
        const double needed = kClassReachedShare * kClassInstanceFps;
        if (l.instances < need.instances) {
            add(Verdict::Fail, c.line,
                asked + ": " + std::to_string(l.instances) + " admitted, the " +
                        ordinal(l.instances + 1) + " " + refusedBy(l.refusal) + "; " + load);
            return;
        }
        // Being within the top OPP row is not required here, unlike in point(). A load 5% over the
        // row leaves 30 / 1.05 = 28.57 fps each and still passes; 10% over leaves 27.27 and fails.
        const double reached = reachedFps(l.vpu, kClassInstanceFps);
        add(reached >= needed ? Verdict::Pass : Verdict::Fail, c.line,
            asked + ": all admitted, " + load + ", each reaches " + fixed(reached, 1) +
                    " fps (needs " + fixed(needed, 1) + ")");
    }

    // The trial stops its instances again before returning, so one check's load does not count
    // against the next.
    InstanceLimit run(uint32_t width, uint32_t height, uint32_t fps, uint32_t count) {
        return mTrials.run(mCodec->kind, mCodec->codec, FrameSize{width, height}, fps, count);
    }

    CapabilityTrials mTrials;
    CheckReport& mReport;
    // Null until the first check(); run() dereferences it without a test.
    const DeclaredCodec* mCodec = nullptr;
    std::string mWho;
};

}  // namespace

// Skip lines are not failures, so a file whose types are all unplayed reports 0 failed.
size_t CheckReport::failed() const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const CheckLine& l) {
        return l.verdict == Verdict::Fail;
    }));
}

CheckReport checkMediaCodecs(const MediaCodecsFile& file, const CapabilityConfig& config) {
    CheckReport report;
    report.source = file.source;
    // One checker serves the whole file, so the manager and the simulated VPU are set up once. The
    // report's lines follow the order of the codecs in the file.
    Checker checker(config, report);
    for (const DeclaredCodec& c : file.codecs) checker.check(c);
    return report;
}

void writeCheckReport(std::ostream& out, const CheckReport& report) {
    out << "zq7sim capabilities --check " << printable(report.source) << ": "
        << vpuHeadline(report.cores, report.dynamicClockScaling) << "\n";
    // Counts Pass and Fail lines but not Skip, so the total covers what was really tried.
    size_t checks = 0;
    for (const CheckLine& l : report.lines) {
        const char* verdict = l.verdict == Verdict::Pass   ? "PASS"
                              : l.verdict == Verdict::Fail ? "FAIL"
                                                           : "SKIP";
        if (l.verdict != Verdict::Skip) checks++;
        // The source and component names come from outside the program, so the assembled line goes
        // through printable(); the newline is added after it, as part of the report's own layout.
        out << printable(report.source + ":" + std::to_string(l.line) + ": " + verdict + " " +
                         l.codec + ": " + l.text)
            << "\n";
    }
    out << checks << (checks == 1 ? " check, " : " checks, ") << report.failed() << " failed\n";
}

}  // namespace zq7tool
