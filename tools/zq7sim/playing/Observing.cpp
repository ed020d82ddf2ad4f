// What the player sees of the library and the simulated VPU: steps, votes, the VPU's series,
// the resource reports and the library's log lines.

#include "playing/PlayerImpl.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <android/log.h>

#include "writing/Telling.h"

namespace zq7tool {
namespace {

// Priorities without a case of their own keep their number, so an ANDROID_LOG_FATAL line (7) is
// told as "7" instead of being lost.
std::string priorityLetter(int priority) {
    switch (priority) {
        case ANDROID_LOG_ERROR:
            return "E";
        case ANDROID_LOG_WARN:
            return "W";
        case ANDROID_LOG_INFO:
            return "I";
        case ANDROID_LOG_DEBUG:
            return "D";
        case ANDROID_LOG_VERBOSE:
            return "V";
        default:
            return std::to_string(priority);
    }
}

}  // namespace

void Player::Impl::report(bool final) {
    std::string text;
    // The manager dumps to a descriptor, so an anonymous memory file catches the text without
    // leaving anything on disk; unique_fd closes it on return.
    android::base::unique_fd fd(memfd_create("zq7sim-report", MFD_CLOEXEC));
    if (fd.ok()) {
        mManager->dumpResources(fd.get(), false);
        // Writing leaves the offset at the end, so without the rewind the read would find nothing.
        // A failed read may leave part of the text, which is dropped.
        if (lseek(fd.get(), 0, SEEK_SET) != 0 || !android::base::ReadFdToString(fd, &text)) {
            text.clear();
        }
    }
    // The report is recorded even if no text could be obtained, so a requested report still has
    // its entry.
    mResult.reports.push_back(ResourceReport{mNow, final, text});
    add(event("store", ReportWritten{final, splitLines(text)}));
}

// --- observing ---------------------------------------------------------------------------------

Player::Impl::Notes Player::Impl::step(const std::function<bool()>& action) {
    // The simulator is read on both sides of the action, and the notes come from comparing the
    // two. The action returns whether a commit was expected of it, which noteVotes() needs to tell
    // a silent commit from no commit.
    zq7sim::VpuSimState before = zq7sim::vpuSimState();
    bool votes = action();
    zq7sim::VpuSimState after = zq7sim::vpuSimState();
    Notes notes;
    noteVpuChanges(before, after, notes);
    noteVotes(before, after, votes, notes);
    sample(after);
    return notes;
}

// What the driver was asked to do with the VPU itself.
void Player::Impl::noteVpuChanges(const zq7sim::VpuSimState& before,
                                  const zq7sim::VpuSimState& after, Notes& notes) const {
    // Counters are compared, not the up or down state, so a failed bring-up is noticed although
    // the VPU was down before and after.
    if (calls(after, VpuOp::Init) != calls(before, VpuOp::Init)) {
        notes.push_back(
                event("VPU", VpuChanged{after.initialised ? VpuChanged::State::Up
                                                          : VpuChanged::State::InitFailed}));
    }
    if (calls(after, VpuOp::DeInit) != calls(before, VpuOp::DeInit)) {
        notes.push_back(event("VPU", VpuChanged{VpuChanged::State::Down}));
    }
}

// The votes that reached the driver, each with the manager's record of the decision it came
// from; or that a commit voted nothing since no VPU is up.
void Player::Impl::noteVotes(const zq7sim::VpuSimState& before, const zq7sim::VpuSimState& after,
                             bool votes, Notes& notes) const {
    bool clockVoted = calls(after, VpuOp::SetClockFreq) != calls(before, VpuOp::SetClockFreq);
    bool bandwidthVoted = calls(after, VpuOp::SetBandwidth) != calls(before, VpuOp::SetBandwidth);
    if (clockVoted || bandwidthVoted) {
        // Both votes of a step share this one record, so a step should wrap a single commit: a
        // second would replace the record of the first.
        const ZQ7CommitRecord why = mManager->getLastCommit();
        if (clockVoted) notes.push_back(event("VPU", ClockVote{why}));
        if (bandwidthVoted) notes.push_back(event("VPU", BandwidthVote{why}));
    } else if (votes && !mManager->isVpuActive()) {
        notes.push_back(event("VPU", NoVote{}));
    }
}

void Player::Impl::sample(const zq7sim::VpuSimState& state) {
    mClockHz = state.initialised ? state.clockHz : 0;
    VpuSample s;
    s.t = mNow;
    s.up = state.initialised;
    s.clockHz = mClockHz;
    if (state.initialised) {
        s.bandwidth = Bandwidth{state.readAvgKbps, state.readPeakKbps, state.writeAvgKbps,
                                state.writePeakKbps};
    }
    auto& series = mSeriesTail;
    auto same = [](const VpuSample& a, const VpuSample& b) {
        return a.up == b.up && a.clockHz == b.clockHz &&
               a.bandwidth.readAvgKbps == b.bandwidth.readAvgKbps &&
               a.bandwidth.readPeakKbps == b.bandwidth.readPeakKbps &&
               a.bandwidth.writeAvgKbps == b.bandwidth.writeAvgKbps &&
               a.bandwidth.writePeakKbps == b.bandwidth.writePeakKbps;
    };
    if (!series.empty() && same(series.back(), s)) return;
    // What counts at an instant is the state after its last step.
    if (!series.empty() && series.back().t == s.t) {
        series.back() = s;
        if (series.size() >= 2 && same(series[series.size() - 2], s)) series.pop_back();
        return;
    }
    series.push_back(s);
    // Only the last sample may still change, and only the one before it is compared with.
    if (series.size() > 2) {
        settle(series.front());
        series.erase(series.begin());
    }
}

void Player::Impl::settle(const VpuSample& s) {
    mResult.vpu.peakClockHz = std::max(mResult.vpu.peakClockHz, s.clockHz);
    if (!mOptions.series || mOptions.series(s)) mResult.series.push_back(s);
}

void Player::Impl::libraryLog(int priority, const char* tag, const char* message) {
    add(event("log", LibraryLine{priorityLetter(priority), tag != nullptr ? tag : "",
                                 message != nullptr ? message : ""}));
}

}  // namespace zq7tool
