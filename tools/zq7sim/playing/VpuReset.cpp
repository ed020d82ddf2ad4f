// A VPU reset in the player: who triggers it, what every session is told, how each recovers.

#include "playing/PlayerImpl.h"

#include <cstring>

namespace zq7tool {

void Player::Impl::reset(const TimedEvent& resetEvent) {
    Session* trigger = nullptr;
    // The first session in scenario order that runs, is not recovering and holds an initializer
    // triggers the reset. If there is none, the reset is told as the store's, without a dump.
    for (Session& s : mSessions) {
        if (s.state == State::Running && !s.recovering && s.vpu) {
            trigger = &s;
            break;
        }
    }
    if (trigger == nullptr) {
        Notes notes = step([&] {
            mManager->triggerVpuReset(resetEvent.reason);
            return false;
        });
        ResetTriggered told;
        told.reason = resetEvent.reason;
        add(event("store", told));
        add(std::move(notes));
        return;
    }
    // The triggering component keeps its reference while it reads the dump back.
    std::shared_ptr<ZQ7VpuInitializer> hold = trigger->vpu;
    // Fetched before the trigger, because onVpuReset() gives the session's own initializer back
    // while triggerVpuReset() is still running.
    std::shared_ptr<VpuDumpBufferInfo> buffer = hold->getDmaBufferInfo();
    uint32_t dumpsBefore = zq7sim::vpuSimState().coredumps;
    // Both fields are how reset() talks to onVpuReset(), which runs inside the trigger call, so
    // they must be set before it.
    mNotified = 0;
    mRecoverAfter = resetEvent.recoverAfter;
    Notes notes = step([&] {
        mManager->triggerVpuReset(resetEvent.reason);
        return false;
    });
    // The counter shows whether this reset wrote a dump; without it, text left in the buffer by an
    // earlier one could be reported again.
    bool dumped = zq7sim::vpuSimState().coredumps != dumpsBefore;
    std::string dump;
    if (dumped && buffer && buffer->virtAddr != nullptr) {
        const char* text = static_cast<const char*>(buffer->virtAddr);
        // The length is bounded by the buffer's size, as the text may fill it without a
        // terminating zero.
        dump.assign(text, strnlen(text, buffer->size));
    }
    add(event(trigger->config->name, ResetTriggered{resetEvent.reason, true, dumped, dump,
                                                    mNotified, resetEvent.recoverAfter}));
    add(std::move(notes));
    buffer.reset();
    add(step([&] {
        mManager->putVpuInitializer(hold);
        return false;
    }));
    mFirmware.reset();
}

// Inside triggerVpuReset, with the manager's resource lock held: only putVpuInitializer.
void Player::Impl::onVpuReset(size_t index) {
    Session& s = mSessions[index];
    mNotified++;
    SessionOutcome& o = outcome(s);
    o.resets++;
    if (s.vpu) mManager->putVpuInitializer(s.vpu);
    // A second reset before recovery keeps the open interval but restarts the wait. With resets at
    // 2 s and 2.3 s and a delay of 0.5 s, there is one interval from 2 s, and recoverAt moves from
    // 2.5 s to 2.8 s.
    if (!s.recovering) o.recovering.push_back({mNow, mNow});
    s.recovering = true;
    s.recoverAt = mNow + mRecoverAfter;
    s.waitingNoted = false;
    // The lost frames must be counted before the queue is cleared.
    o.framesLostInReset += s.inFlight.size();
    s.inFlight.clear();
    s.generation++;
}

// Returns true once the session has an initializer and has committed. On false it stays
// recovering, so a later call can try again.
bool Player::Impl::recover(Session& s) {
    std::shared_ptr<ZQ7VpuInitializer> vpu;
    Notes notes = step([&] {
        vpu = mManager->getVpuInitializer();
        return false;
    });
    if (!vpu) {
        // The wait is noted once per reset, however often the attempt is repeated; onVpuReset()
        // clears the flag.
        if (!s.waitingNoted) {
            add(event(s.config->name, Recovery{false}));
            s.waitingNoted = true;
        }
        add(std::move(notes));
        return false;
    }
    s.vpu = std::move(vpu);
    s.recovering = false;
    outcome(s).recovering.back().second = mNow;
    add(event(s.config->name, Recovery{true}));
    add(std::move(notes));
    add(step([&] {
        mManager->commitResources();
        return true;
    }));
    return true;
}

}  // namespace zq7tool
