// The hold: start, progress, lengthening by the background checks, completion and the action.

#include "guard/Guard.h"

#include <algorithm>

namespace morvane {

namespace {

constexpr std::uint64_t kUserInitiatedActivity = 0xFFFFFF;

} // namespace

template <class Work, class Apply> void Guard::checkInBackground(Work work, Apply apply) {
    const std::uint64_t serial = state_.holdSerial;
    const Lifeline::Watch watch = life_.watch();
    Guard* guard = this;
    MainQueue& main = platform_.main;
    platform_.queues.global(QoS::userInitiated)
        .async([watch, guard, serial, &main, work = std::move(work),
                apply = std::move(apply)]() mutable {
            auto result = work();
            main.post(watch.bind(
                [guard, serial, apply = std::move(apply), result = std::move(result)]() mutable {
                    // A result of an earlier hold, or of one that has ended, changes nothing.
                    if (guard->state_.armed && guard->state_.holdSerial == serial)
                        apply(*guard, std::move(result));
                }));
        });
}

void Guard::beginHold(double d, Combo c, const RunningApp& app, std::int64_t keyCode) {
    state_.armed = true;
    state_.combo = c;
    state_.holdCode = keyCode;
    ++state_.holdSerial;
    state_.startTime = platform_.clock.uptime();
    state_.holdDuration = d;
    state_.targetApp = app;
    state_.holdReasons.clear();
    state_.holdSnap.reset();

    stats_.recordAttempt(comboName(c));
    if (state_.lastCareful)
        stats_.bump("careful");
    if (c == Combo::quit && (state_.lastMode == "short" || state_.lastMode == "long"))
        stats_.bump("rule." + state_.lastMode);

    activity_ = platform_.processes.beginActivity(kUserInitiatedActivity, "Hold to confirm");

    if (prefs_.showHUD()) {
        const std::string text = "Hold " + comboSymbol(c, platform_.words) + " to " +
                                 actionText(c, app.name.value_or("app"));
        hud_.showHold(text, app.icon(), d);
    }

    if (c == Combo::quit) {
        Platform& platform = platform_;
        // The checks read the tunables off the main thread: each takes its own copy.
        auto tunables = std::make_shared<const Tunables>(tunables_);
        if (prefs_.unsavedWarn())
            checkInBackground(
                [&platform, tunables, app] {
                    return CarefulConditions(platform, *tunables).hasUnsavedWork(app);
                },
                [](Guard& g, bool found) {
                    if (!found)
                        return;
                    g.stats_.bump("unsaved");
                    g.extendHold(g.tunables_.unsavedMultiplier, {"Unsaved work"});
                });
        if (prefs_.busyGuard())
            checkInBackground(
                [&platform, tunables, app] {
                    return CarefulConditions(platform, *tunables).busyReasons(app);
                },
                [](Guard& g, std::vector<std::string> reasons) {
                    if (reasons.empty())
                        return;
                    g.stats_.bump("busy");
                    g.extendHold(g.tunables_.busyMultiplier, reasons);
                });
        if (prefs_.undoQuit())
            checkInBackground([take = undo_.snapTaker(), tunables,
                               app] { return take(app, tunables->axTimeoutSec); },
                              [](Guard& g, std::optional<Undo::Snap> snap) {
                                  if (snap)
                                      g.state_.holdSnap = std::move(*snap);
                              });
    }

    state_.ticker =
        platform_.main.every(1.0 / tunables_.holdTickHz, 0, life_.bind([this] { tick(); }));
}

void Guard::tick() {
    const double elapsed = platform_.clock.uptime() - state_.startTime;
    hud_.setProgress(elapsed, state_.holdDuration);
    if (elapsed / state_.holdDuration >= tunables_.finishThreshold)
        completeHold();
}

void Guard::extendHold(double m, const std::vector<std::string>& reasons) {
    const double now = platform_.clock.uptime();
    const double done = (now - state_.startTime) / state_.holdDuration;
    const double longer = std::min(m * state_.holdDuration, tunables_.maxHoldSec);
    // The fraction already done stays, so the meter does not jump back; only its speed changes.
    state_.startTime = now - done * longer;
    state_.holdDuration = longer;
    for (const auto& reason : reasons)
        if (std::find(state_.holdReasons.begin(), state_.holdReasons.end(), reason) ==
            state_.holdReasons.end())
            state_.holdReasons.push_back(reason);
    if (prefs_.showHUD())
        hud_.setReasons(state_.holdReasons);
}

void Guard::completeHold() {
    const auto ms = static_cast<std::int64_t>(state_.holdDuration * 1000.0);
    const auto app = state_.targetApp;
    const Combo c = state_.combo;
    cancelHold();
    if (!app)
        return;
    stats_.bump(std::string("complete.").append(comboName(c)));
    stats_.bump("completeMs", ms);
    // The window of another application must not close.
    if (c == Combo::close && !isFrontmost(app->pid))
        return;
    performAction(c, *app, state_.holdCode);
}

bool Guard::isFrontmost(Pid pid) const {
    const auto front = platform_.workspace.frontmostApplication();
    return front && front->pid == pid;
}

void Guard::cancelHold() {
    if (!state_.armed)
        return;
    platform_.main.cancel(state_.ticker);
    state_.ticker = 0;
    state_.armed = false;
    activity_.reset();
    hud_.hide();
}

void Guard::performAction(Combo c, const RunningApp& app, std::int64_t keyCode,
                          bool keyGoesThrough) {
    if (c == Combo::quit) {
        performQuit(app, keyCode, keyGoesThrough);
        return;
    }
    log_.write(comboSymbol(c, platform_.words) + " confirmed");
    if (prefs_.playSound())
        platform_.sounds.play("Pop");
    if (!keyGoesThrough)
        postShortcut(c, keyCode);
}

void Guard::performQuit(const RunningApp& app, std::int64_t keyCode, bool keyGoesThrough) {
    if (app.bundleID && platform_.knownApps.isFileManager(*app.bundleID))
        return;
    // An application without a bundle identifier is quit like any other: it has no other way to
    // end by the shortcut. It only has nothing to be tagged, snapshotted or listed by.
    stats_.bump("quit");
    if (app.bundleID)
        stats_.addToAppSet(*app.bundleID, "quit");
    stats_.bump("cat.quit." + appCategory(app));
    log_.write("quit confirmed");

    std::optional<Undo::Snap> snap;
    if (prefs_.undoQuit())
        snap = state_.holdSnap && state_.holdSnap->pid == app.pid
                   ? std::move(state_.holdSnap)
                   : undo_.snapTaker()(app, tunables_.axTimeoutSec);
    state_.holdSnap.reset();

    undo_.addRecent(app);
    if (prefs_.playSound())
        platform_.sounds.play("Pop");
    // Always the polite request: the application may still ask to save. Where an application's
    // own quit is its shortcut, the confirmed one goes on to it, but only while it is still in
    // front: anywhere else the key would quit the wrong application.
    if (keyGoesThrough) {
        // The user's own press quits it.
    } else if (platform_.keyboard.quitsByShortcut() && keyCode >= 0 && isFrontmost(app.pid)) {
        postShortcut(Combo::quit, keyCode);
    } else {
        platform_.workspace.terminate(app.pid);
    }
    if (snap)
        undo_.afterQuit(app, std::move(*snap));
}

} // namespace morvane
