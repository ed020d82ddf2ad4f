// zq7sim capabilities --check: a media codecs file against the manager (see CapabilitiesCheck.h).

#include "capabilities/CapabilitiesCheck.h"

#include <algorithm>
#include <cmath>

#include "capabilities/AndroidPoints.h"
#include "model/Printable.h"
#include "writing/Figures.h"

namespace zq7tool {
namespace {

using Verdict = CheckLine::Verdict;

// The last two digits are tested first because 11, 12 and 13 take "th" although they end in 1, 2
// and 3: 111 gives tens 11 and "111th", while 21 falls through to n % 10 == 1 and gives "21st".
std::string ordinal(uint32_t n) {
    const uint32_t tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : n % 10 == 1            ? "st"
                         : n % 10 == 2            ? "nd"
                         : n % 10 == 3            ? "rd"
                                                  : "th";
    return std::to_string(n) + suffix;
}

// The load the instances ask for against what the top row carries on the VPU's cores.
std::string loadText(uint64_t load, uint32_t cores) {
    // The share may exceed 100%: callers pass the load that was asked for, even when the manager
    // refused part of it.
    return "load " + std::to_string(load) + " of the top row's " +
           std::to_string(topRowCapacity(cores)) + " (" + topRowShare(load, cores) + ")";
}

// The refusal with the manager's own line.
std::string refusedBy(const Refusal& r) {
    std::string s = "refused by " + refusalText(r);
    if (!r.line.empty()) s += ": \"" + r.line + "\"";
    return s;
}

// A point with one rate prints as "performance-point-1920x1080 60", one whose maxFps differs from
// its fps as "performance-point-1920x1080 60-120".
std::string pointText(const DeclaredPoint& p) {
    std::string s = "performance-point-" + sizeText({p.width, p.height}) + " ";
    if (p.maxFps == p.fps) return s + std::to_string(p.fps);
    return s + std::to_string(p.fps) + "-" + std::to_string(p.maxFps);
}

std::string className(int performanceClass) {
    return "performance class " + std::to_string(performanceClass) + " (" +
           performanceClassLetter(performanceClass) + ")";
}

// Copies the declared points one for one and in order. performanceClass() relies on this: the
// point index planClass returns is used directly on DeclaredCodec::points.
std::vector<AndroidPoint> androidPoints(const DeclaredCodec& c) {
    return std::vector<AndroidPoint>(c.points.begin(), c.points.end());
}

// Turns a parsed media codecs file into report lines and class verdicts by running its claims on
// one set of trials. The order of calls is fixed: construct, note() and check() as often as
// needed, then finish() once, since only then is it known which classes saw both a decoder and an
// encoder. The report is held by reference and has to outlive the checker.
class Checker {
  public:
    Checker(const CapabilityConfig& config, const std::vector<int>& classes, CheckReport& report)
        : mTrials(config), mReport(report) {
        report.cores = mTrials.cores();
        report.dynamicClockScaling = mTrials.dynamicClockScaling();
        // A class starts as met, and only notMet() and finish() take that away. The index in
        // report.classes is also the index into mDecoders and mEncoders, so all three keep the
        // same length and order.
        for (int pc : classes) report.classes.push_back(ClassVerdict{pc, true, ""});
        mDecoders.assign(classes.size(), false);
        mEncoders.assign(classes.size(), false);
    }

    // Uses the note's own name rather than mWho, which is set by check() and still empty when the
    // notes are written.
    void note(const FileNote& n) {
        mReport.lines.push_back(CheckLine{Verdict::Skip, n.source, n.line, n.who, n.text});
    }

    // Checks one codec: each point alone, then the concurrent instances, then each class. mCodec
    // and mWho are set first because add(), run() and notMet() read them, so `c` has to stay alive
    // during the call.
    void check(const DeclaredCodec& c) {
        mCodec = &c;
        mWho = c.name + " (" +
               (c.played ? std::string(kindName(c.kind)) + " " + codecName(c.codec) : c.type) + ")";
        // A skipped codec returns before performanceClass(), so it never counts as the decoder or
        // encoder a class needs. A file with only software codecs therefore ends with every class
        // not met.
        if (c.software) {
            add(Verdict::Skip, c.source, c.line,
                "a software codec (c2.android.*, OMX.google.* or software-codec): Android's "
                "performance class tests only hardware ones");
            return;
        }
        if (!c.played) {
            add(Verdict::Skip, c.source, c.line,
                "type " + c.type + " is not one the simulated VPU plays");
            return;
        }
        // Counts codecs, not lines. It stays 0 when every codec was skipped, which status() treats
        // as a failure.
        mReport.checked++;
        // This does not end the check: the concurrent instances and the classes are still tried,
        // so the report shows all that is wrong with the codec at once.
        if (c.points.empty()) {
            add(Verdict::Fail, c.source, c.line,
                "declares no performance point: Android's compatibility tests fail a hardware "
                "codec without one");
        }
        for (const DeclaredPoint& p : c.points) point(p);
        concurrent();
        for (size_t i = 0; i < mReport.classes.size(); ++i) performanceClass(i);
    }

    // Each class met when every codec it tests meets it, and it tests a decoder and an encoder.
    void finish() {
        for (size_t i = 0; i < mReport.classes.size(); ++i) {
            ClassVerdict& v = mReport.classes[i];
            // Keeps the reason notMet() already recorded. When a class saw neither kind, the text
            // below names the decoder.
            if (!v.met) continue;
            if (!mDecoders[i] || !mEncoders[i]) {
                v.met = false;
                v.why = std::string("the file has no hardware ") +
                        (mDecoders[i] ? "encoder" : "decoder") + " of a type the class tests";
            }
        }
    }

  private:
    void add(Verdict verdict, const std::string& source, unsigned long line,
             const std::string& text) {
        mReport.lines.push_back(CheckLine{verdict, source, line, mWho, text});
    }

    // Tries a single instance at the point's fps, not at its maxFps. Admission alone is not enough
    // here: the manager may admit a load that the top OPP row cannot carry, and such a point fails
    // too.
    void point(const DeclaredPoint& p) {
        const std::string asked = pointText(p);
        const InstanceLimit l = run(p.width, p.height, p.fps, 1);
        const std::string load = loadText(pixelRate(p.width, p.height, p.fps), mReport.cores);
        if (l.instances == 0) {
            add(Verdict::Fail, p.source, p.line, asked + ": " + refusedBy(l.refusal) + "; " + load);
        } else if (!l.vpu.withinCapability) {
            add(Verdict::Fail, p.source, p.line,
                asked + ": admitted, but beyond the top OPP row: \"" + l.vpu.capabilityLine +
                        "\"; " + load + ", reaches " + fixed(reachedFps(l.vpu, p.fps), 1) + " fps");
        } else {
            add(Verdict::Pass, p.source, p.line, asked + ": admitted, " + load);
        }
    }

    // Uses the smallest standard size and rate, the lightest load of the table, so that the count
    // is tested rather than the size. Unlike point(), it asks only for admission and does not look
    // at withinCapability.
    void concurrent() {
        const DeclaredCodec& c = *mCodec;
        const FrameSize smallest = standardSizes().front();
        const uint32_t fps = standardFrameRates().front();
        const char* from = c.concurrentFrom == ConcurrentFrom::Setting
                                   ? " (the file's max-concurrent-instances)"
                           : c.concurrentFrom == ConcurrentFrom::Default ? " (Android's default)"
                                                                         : "";
        const std::string asked = "concurrent-instances " + std::to_string(c.concurrent) + from +
                                  (c.concurrentClamped ? ", clamped to 1..256" : "") + " at " +
                                  sizeText(smallest) + " " + std::to_string(fps) + " fps";
        const InstanceLimit l = run(smallest.width, smallest.height, fps, c.concurrent);
        // The load of all the instances declared, not just of those admitted, so a failure shows
        // how much the file asked for.
        const std::string load = loadText(
                c.concurrent * pixelRate(smallest.width, smallest.height, fps), mReport.cores);
        if (l.instances < c.concurrent) {
            // The instance after those admitted is the one refused: with 16 declared and 12
            // admitted, the line names the 13th.
            add(Verdict::Fail, c.concurrentSource, c.concurrentLine,
                asked + ": " + std::to_string(l.instances) + " admitted, the " +
                        ordinal(l.instances + 1) + " " + refusedBy(l.refusal) + "; " + load);
        } else {
            add(Verdict::Pass, c.concurrentSource, c.concurrentLine,
                asked + ": all admitted, " + load);
        }
    }

    // Records the first reason only. `why` has to be set before `met` is cleared, because `met`
    // still being true is what marks the first failure; later codecs and sizes leave the text
    // alone.
    void notMet(size_t classIndex, const std::string& why) {
        ClassVerdict& v = mReport.classes[classIndex];
        if (v.met) v.why = mCodec->name + " " + why;
        v.met = false;
    }

    // The sessions one class runs of the codec: the count per size, then the run together.
    void performanceClass(size_t classIndex) {
        const DeclaredCodec& c = *mCodec;
        const int pc = mReport.classes[classIndex].performanceClass;
        const ClassPlan plan = planClass(pc, c.kind, c.codec, androidPoints(c), c.concurrent);
        // The class runs no session of this codec. Returning before the flags below are set keeps
        // the codec from counting as the decoder or encoder that finish() looks for.
        if (plan.sessions.parts.empty()) return;
        // Set as soon as the class tests the codec, whether or not it passes: a failing codec is
        // reported through notMet(), not as missing from the file.
        if (c.kind == SessionKind::Encoder) mEncoders[classIndex] = true;
        if (c.kind == SessionKind::Decoder) mDecoders[classIndex] = true;
        const bool mix = plan.sessions.parts.size() > 1;
        bool counted = true;  // every size's count at least its required
        // plan.counts and plan.sessions.parts run in parallel, one entry per size.
        for (size_t i = 0; i < plan.counts.size(); ++i) {
            const ClassPart& part = plan.sessions.parts[i];
            const ClassInstances& n = plan.counts[i];
            const std::string size = sizeText({part.width, part.height});
            const std::string head = className(pc) + " " + size + ": ";
            // The rate a point has to cover for all required instances together: 6 instances at 30
            // fps need 180 fps.
            const uint32_t coveredFps = part.required * kClassInstanceFps;
            if (!n.covered) {
                add(Verdict::Fail, c.source, c.line,
                    head + "no declared point covers " + size + " at " +
                            std::to_string(coveredFps) + " fps, needs " +
                            std::to_string(part.required));
                notMet(classIndex, size + ": no point covers it");
                counted = false;
                continue;
            }
            // `n.point` is meaningful only once `n.covered` has been checked above.
            const DeclaredPoint& p = c.points[n.point];
            // Spells out the three terms that bound the count: the declared concurrency, the
            // point's rate and its macroblock rate, the last two divided by what one 30 fps
            // instance takes. A concurrency of 16 with a maxFps of 120 allows at most 120/30 = 4.
            const std::string count =
                    head + pointText(p) + " covers " + std::to_string(coveredFps) + " fps: min(" +
                    std::to_string(c.concurrent) + ", " + std::to_string(n.maxFps) + "/" +
                    std::to_string(kClassInstanceFps) + ", " + std::to_string(n.mbRate) + "/(" +
                    std::to_string(macroblocksPerFrame(part.width, part.height)) + "x" +
                    std::to_string(kClassInstanceFps) + ")) = " + std::to_string(n.instances) +
                    ", needs " + std::to_string(part.required);
            if (n.instances < part.required) {
                add(Verdict::Fail, p.source, p.line, count + ": too few, the test starts none");
                notMet(classIndex, size + ": " + std::to_string(n.instances) + " of the " +
                                           std::to_string(part.required) + " needed");
                counted = false;
            } else if (mix) {
                // In a mix this passes the arithmetic for one size only; the instances are started
                // after the loop, with all sizes together.
                add(Verdict::Pass, p.source, p.line, count);
            } else {
                // With a single size the count and the run give one line between them, placed at
                // the point that yielded the count.
                runTogether(classIndex, plan, p.source, p.line, count);
            }
        }
        // A mix is tried only when every size had enough instances. Otherwise the class is already
        // marked not met, and a run would add nothing.
        if (!mix || !counted) return;
        const std::string asked =
                className(pc) + " mix " + runText(plan.run) + ": macroblock rate " +
                std::to_string(plan.mixMbRate) + " of the points' " +
                std::to_string(plan.pointsMbRate) + ", " + std::to_string(plan.sessions.required) +
                " instances of concurrent-instances " + std::to_string(c.concurrent);
        if (plan.started) {
            runTogether(classIndex, plan, c.source, c.line, asked);
            return;
        }
        // The sizes pass one by one, but their sum exceeds what the file declares, so no instance
        // is started and the line carries the two comparisons instead of a refusal.
        add(Verdict::Fail, c.source, c.line,
            asked + ": beyond what the file declares, not started");
        notMet(classIndex, "mix: beyond what it declares");
    }

    // The plan's instances together at 30 fps: all admitted, and a decoder's summed rate.
    void runTogether(size_t classIndex, const ClassPlan& plan, const std::string& source,
                     unsigned long line, const std::string& asked) {
        uint64_t load = 0;
        uint32_t count = 0;
        // Sums over plan.run, the instances really started, so that `count` can be compared with
        // the number admitted.
        for (const ClassPart& part : plan.run) {
            load += part.required * pixelRate(part.width, part.height, kClassInstanceFps);
            count += part.required;
        }
        const InstanceLimit l =
                mTrials.runTogether(mCodec->kind, mCodec->codec, plan.run, kClassInstanceFps);
        const std::string loadLine = loadText(load, mReport.cores);
        if (l.instances < count) {
            add(Verdict::Fail, source, line,
                asked + ": " + std::to_string(l.instances) + " of " + std::to_string(count) +
                        " admitted at 30 fps, the " + ordinal(l.instances + 1) + " " +
                        refusedBy(l.refusal) + "; " + loadLine);
            notMet(classIndex, "instances refused");
            return;
        }
        const std::string all = asked + ": all " + std::to_string(count) + " admitted at " +
                                std::to_string(kClassInstanceFps) + " fps, " + loadLine;
        // Where the class sets no rate, admission is enough, even if the load is beyond the top
        // OPP row and the instances run slower than 30 fps.
        if (!plan.sessions.rateRequired) {
            add(Verdict::Pass, source, line, all);
            return;
        }
        // The rate is summed over the instances: 6 that reach 25 fps each give 150 fps together.
        const double reached = count * reachedFps(l.vpu, kClassInstanceFps);
        const double needed = plan.sessions.required * kClassReachedShare * kClassInstanceFps;
        // Both figures as shown, so that a line never reads 171.0 below 171.0.
        const bool enough = std::llround(reached * 10) >= std::llround(needed * 10);
        // Compared in tenths: 170.96 reached and 171.04 needed both round to 1710 and pass.
        add(enough ? Verdict::Pass : Verdict::Fail, source, line,
            all + ", together " + fixed(reached, 1) + " fps (needs " + fixed(needed, 1) + ")");
        if (!enough) notMet(classIndex, "reaches " + fixed(reached, 1) + " fps together");
    }

    InstanceLimit run(uint32_t width, uint32_t height, uint32_t fps, uint32_t count) {
        return mTrials.run(mCodec->kind, mCodec->codec, FrameSize{width, height}, fps, count);
    }

    CapabilityTrials mTrials;
    CheckReport& mReport;
    const DeclaredCodec* mCodec = nullptr;
    std::string mWho;
    std::vector<bool> mDecoders;  // per class checked: it tests a decoder
    std::vector<bool> mEncoders;
};

}  // namespace

// Counts Fail lines only. A class that finish() marks as not met has no line of its own, so it
// does not show up here.
size_t CheckReport::failed() const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const CheckLine& l) {
        return l.verdict == Verdict::Fail;
    }));
}

// The exit status, 0 or 1. The classes are looked at separately from failed() because a file
// without an encoder, for example, can have no failed line and still meet no class.
int CheckReport::status() const {
    if (checked == 0 || failed() != 0) return 1;
    for (const ClassVerdict& v : classes) {
        if (!v.met) return 1;
    }
    return 0;
}

CheckReport checkMediaCodecs(const MediaCodecsFile& file, const CapabilityConfig& config,
                             const CheckOptions& options) {
    CheckReport report;
    report.source = file.source;
    std::vector<int> classes = options.classes;
    if (classes.empty()) {
        // Without a choice all known classes are checked, in ascending order. writeCheckReport()
        // takes the last one met as the highest, so the list has to ascend.
        for (int pc = kFirstPerformanceClass; pc <= kLastPerformanceClass; ++pc) {
            classes.push_back(pc);
        }
    }
    // Fills in the VPU's cores and clock scaling at once, then writes lines and verdicts into
    // `report` as it goes. It holds the simulator and the library until this function returns.
    Checker checker(config, classes, report);
    for (const FileNote& n : file.notes) checker.note(n);
    for (const DeclaredCodec& c : file.codecs) checker.check(c);
    checker.finish();
    return report;
}

void writeCheckReport(std::ostream& out, const CheckReport& report) {
    out << "zq7sim capabilities --check " << printable(report.source) << ": "
        << vpuHeadline(report.cores, report.dynamicClockScaling) << "\n";
    size_t checks = 0;
    for (const CheckLine& l : report.lines) {
        const char* verdict = l.verdict == Verdict::Pass   ? "PASS"
                              : l.verdict == Verdict::Fail ? "FAIL"
                                                           : "SKIP";
        if (l.verdict != Verdict::Skip) checks++;
        // Source, codec name and text can come from the file, so the whole line goes through
        // printable(); the newline is added outside it.
        out << printable(l.source + ":" + std::to_string(l.line) + ": " + verdict + " " + l.codec +
                         ": " + l.text)
            << "\n";
    }
    // Ends before the class verdicts and the totals, which would say nothing about a file without
    // a checked codec.
    if (report.checked == 0) {
        out << "nothing to check: no hardware video codec of a type the simulated VPU plays\n";
        return;
    }
    // Classes are judged independently, so a higher one can be met while a lower one is not.
    const ClassVerdict* highest = nullptr;
    for (const ClassVerdict& v : report.classes) {
        out << className(v.performanceClass) << ": "
            << (v.met ? "met" : printable("not met: " + v.why)) << "\n";
        if (v.met) highest = &v;
    }
    out << "highest performance class met: "
        << (highest == nullptr ? "none" : className(highest->performanceClass))
        << " (of those checked; its concurrent codec sessions only, a class's other "
           "requirements are not modelled)\n";
    out << checks << (checks == 1 ? " check, " : " checks, ") << report.failed() << " failed\n";
}

}  // namespace zq7tool
