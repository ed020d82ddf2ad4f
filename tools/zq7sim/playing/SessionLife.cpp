// A codec component's life in the player: start, bitrate, idle and stop.

#include "playing/PlayerImpl.h"

#include "writing/Telling.h"

namespace zq7tool {

// The steps run in this order and stop at the first refusal. A step that refuses has already
// undone what the earlier ones took and called refuse(), so start() has nothing left to release
// and just returns.
void Player::Impl::start(Session& s) {
    const SessionConfig& config = *s.config;
    add(event(config.name, SessionStarted{config.kind, config.codec, config.width, config.height,
                                          config.fps, config.bitrateKbps, config.stop}));
    if (!registerSession(s) || !acquireVpu(s) || !admit(s)) return;

    s.state = State::Running;
    SessionOutcome& o = outcome(s);
    o.admitted = true;
    // The interval opens with both ends at now; stop() moves the second end to the stop time.
    o.running.push_back({mNow, mNow});
    s.bitrateKbps = config.bitrateKbps;
    reportBitrate(s);
    if (mOptions.firmwareTrace) s.trace = std::make_unique<ZQ7Trace>();
    // Frame 0 is due at this same instant. FrameArrival is the last ItemType, so all other items
    // queued for this time still run before it.
    push(mNow, ItemType::FrameArrival, s.index, 0, s.arrivalGeneration);
}

// Registration by kind.
bool Player::Impl::registerSession(Session& s) {
    auto readCounts = [this](Registration& r) {
        for (int k = 0; k < 3; ++k) {
            r.counts[k] = mManager->getTypeCount(static_cast<ZQ7ResourceType>(k));
        }
    };
    Registration r;
    const ZQ7ResourceType type = resourceType(s.config->kind);
    r.admitted = mManager->registerType(type);
    readCounts(r);
    if (!r.admitted) r.reason = registrationRefusal(mManager->getLastAdmission());
    add(event(s.config->name, r));
    if (!r.admitted) refuse(s, "registration", r.reason);
    return r.admitted;
}

// The shared VPU.
bool Player::Impl::acquireVpu(Session& s) {
    // A null initializer has two causes, and the count of VPU_Init calls tells them apart: if it
    // grew, bringing the VPU up was tried and failed; if it did not, the manager refused without
    // trying.
    uint32_t initsBefore = calls(zq7sim::vpuSimState(), VpuOp::Init);
    std::shared_ptr<ZQ7VpuInitializer> vpu;
    Notes notes = step([&] {
        vpu = mManager->getVpuInitializer();
        return false;
    });
    if (!vpu) {
        bool tried = calls(zq7sim::vpuSimState(), VpuOp::Init) != initsBefore;
        std::string reason = tried ? "the VPU could not be brought up (VPU_Init failed)"
                                   : "the VPU is being reset";
        // The refusal goes into the timeline ahead of the notes gathered while asking, so a reader
        // sees the outcome first and then what the VPU did.
        add(event(s.config->name, InitializerRefused{reason}));
        add(std::move(notes));
        // Only the registration has to be undone: no initializer was obtained, and the resource is
        // not created until admit().
        mManager->unRegisterType(resourceType(s.config->kind));
        refuse(s, "vpu", reason);
        return false;
    }
    add(std::move(notes));
    s.vpu = std::move(vpu);
    return true;
}

// Admission by load: the session joins the live list, then the manager says whether all of it
// fits.
bool Player::Impl::admit(Session& s) {
    size_t index = s.index;
    // The callback holds the session's index, and onVpuReset() looks the session up in mSessions
    // with it.
    s.resource = std::make_shared<SessionResource>(*s.config, s.id,
                                                   [this, index] { onVpuReset(index); });
    s.frameRate = std::make_unique<FrameRate>();
    Notes addNotes = step([&] {
        s.added = mManager->addResource(s.resource);
        return s.added;
    });
    Admission admission;
    admission.status = mManager->validateAvailableResources();
    admission.checked = mManager->getLastAdmission();
    if (admission.status != 0) admission.reason = admissionRefusal(admission.checked);
    add(event(s.config->name, admission));
    add(std::move(addNotes));
    if (admission.status == 0) return true;

    // What start() took is given back in reverse order: the resource, the initializer, then the
    // registration. refuse() comes last and only records the result.
    add(step([&] {
        mManager->removeResource(s.resource);
        s.added = false;
        return true;
    }));
    add(step([&] {
        mManager->putVpuInitializer(s.vpu);
        return false;
    }));
    mManager->unRegisterType(resourceType(s.config->kind));
    mManager->eraseIdle(s.id);
    s.resource.reset();
    s.frameRate.reset();
    refuse(s, "admission", admission.reason);
    return false;
}

// Callers release what the session holds before they call this. Once the state is Refused, later
// stop, idle and bitrate items for the session do nothing, since their handlers return unless it
// is Running.
void Player::Impl::refuse(Session& s, const std::string& by, const std::string& reason) {
    s.state = State::Refused;
    SessionOutcome& o = outcome(s);
    o.admitted = false;
    o.refusedBy = by;
    o.refusal = reason;
    o.refusedAt = mNow;
}

// updateBitrate with the session's current bitrate, told ahead of the votes it makes.
void Player::Impl::reportBitrate(Session& s) {
    BitrateReported r;
    r.info = bitrateInfo(s.config->codec, s.bitrateKbps);
    // The floor is read on both sides of the update, so the event shows its effect even when
    // updateBitrate() reports no change.
    r.floorBeforeHz = mManager->getClockRateBitrate();
    Notes notes = step([&] {
        r.changed = mManager->updateBitrate(s.id, r.info);
        return r.changed;
    });
    r.floorAfterHz = mManager->getClockRateBitrate();
    add(event(s.config->name, r));
    add(std::move(notes));
}

// A change is dropped unless the session is running. One due at the very instant of the start
// would run before Start, find the session still Pending and be dropped too.
void Player::Impl::changeBitrate(Session& s, uint32_t kbps) {
    if (s.state != State::Running) return;
    s.bitrateKbps = kbps;
    reportBitrate(s);
}

void Player::Impl::stop(Session& s) {
    if (s.state != State::Running) return;
    const std::string& who = s.config->name;
    // Frames still in flight are completed now, not at their own times, and while s.trace still
    // exists. The generation is then raised, so a FrameDone still queued for them carries an old
    // number.
    while (!s.inFlight.empty()) {
        complete(s, s.inFlight.front());
        s.inFlight.pop_front();
    }
    s.generation++;
    s.trace.reset();  // drains and joins its workers

    SessionOutcome& o = outcome(s);
    // Idle and recovery intervals still open end here together with the running one; nothing
    // closes them later, because idleEnd() ignores a session that is not running.
    o.running.back().second = mNow;
    if (s.idle) o.idle.back().second = mNow;
    if (s.recovering) o.recovering.back().second = mNow;
    add(event(who,
              SessionStopped{o.framesDone, o.framesDropped, o.framesLostInReset, o.framesSkipped}));

    // A bitrate of zero is reported while the session is still registered and in the manager's
    // list, before the rest is taken down.
    s.bitrateKbps = 0;
    reportBitrate(s);
    add(step([&] {
        mManager->removeResource(s.resource);
        s.added = false;
        return true;
    }));
    // A session that has not recovered from a reset gave its initializer back in onVpuReset(), so
    // there may be none to put here.
    if (s.vpu) {
        add(step([&] {
            mManager->putVpuInitializer(s.vpu);
            return false;
        }));
    }
    mManager->unRegisterType(resourceType(s.config->kind));
    mManager->eraseIdle(s.id);
    s.state = State::Stopped;
    s.resource.reset();
    s.frameRate.reset();
}

void Player::Impl::idleBegin(Session& s) {
    if (s.state != State::Running || s.idle) return;
    s.idle = true;
    // The arrival already queued carries the old number, which is how the frame clock stops.
    // Frames in flight keep their generation and are not affected.
    s.arrivalGeneration++;
    outcome(s).idle.push_back({mNow, mNow});
    mManager->updateIdle(s.id, true);
    s.resource->setIdle(true);
    // The commit follows updateIdle(), so it works with the new idle flag.
    Notes notes = step([&] {
        mManager->commitResources();
        return true;
    });
    add(event(s.config->name, IdleChanged{s.id, true}));
    add(std::move(notes));
}

void Player::Impl::idleEnd(Session& s) {
    if (s.state != State::Running || !s.idle) return;
    s.idle = false;
    s.arrivalGeneration++;
    outcome(s).idle.back().second = mNow;
    mManager->updateIdle(s.id, false);
    s.resource->setIdle(false);
    add(event(s.config->name, IdleChanged{s.id, false}));
    // Getting the VPU back commits already.
    bool committed = s.recovering && mNow >= s.recoverAt && recover(s);
    // This commit is needed when the session was not recovering, when its recovery time has not
    // come yet, or when recover() got no initializer.
    if (!committed) {
        add(step([&] {
            mManager->commitResources();
            return true;
        }));
    }
    // The measurement starts afresh, so timestamps from after the idle gap are not compared with
    // those from before it.
    s.frameRate->reset();
    // Frames keep the grid laid from the session's start. With a start at 1 s, 30 fps and now at
    // 2.51 s, 1.51 * 30 is 45.3, so k is 46 and the frame is due at 2.533333 s. A frame due
    // exactly now is kept; the loop guards against floating-point error in the division.
    uint64_t k = static_cast<uint64_t>(
            std::ceil(static_cast<double>(mNow - s.config->start) * s.config->fps / kUsPerSecond));
    while (frameTime(s, k) < mNow) ++k;
    // The stop time is exclusive: no arrival is queued for a frame that would fall on it or later.
    if (frameTime(s, k) < s.config->stop) {
        push(frameTime(s, k), ItemType::FrameArrival, s.index, k, s.arrivalGeneration);
    }
}

}  // namespace zq7tool
