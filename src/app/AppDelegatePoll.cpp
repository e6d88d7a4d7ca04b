// The delegate's timers (the poll and the ping chain), reopen requests and termination.

#include "app/AppDelegate.h"

#include <cmath>

namespace morvane {

bool AppDelegate::steady() const {
    const bool settingsVisible = settings_ && settings_->isVisible();
    return guardian_.seesKeys() && lastTrusted_ && !settingsVisible;
}

void AppDelegate::schedulePoll() {
    platform_.main.cancel(poll_);
    // Setting up (no tap, no trust, or Settings in front showing the permission state) polls
    // fast so a granted permission shows at once; steady protection polls slowly and lets the
    // system batch the wake-ups.
    const bool slow = steady();
    pollInterval_ = slow ? tunables_.pollSteadySec : tunables_.permissionPollSec;
    const double tolerance = slow ? tunables_.pollSteadySec / 3 : 0.1;
    poll_ = platform_.main.afterWithTolerance(pollInterval_, tolerance, life_.bind([this] {
        poll_ = 0;
        pollTick();
        schedulePoll();
    }));
}

void AppDelegate::pollTick() {
    const bool trusted = platform_.ax.isTrusted();
    const bool tapBefore = guardian_.seesKeys();

    if (!tapBefore && trusted) {
        guardian_.start();
    } else if (tapBefore && trusted) {
        guardian_.ensureEnabled();
        if (!guardian_.seesKeys())
            guardian_.start();
    } else if (tapBefore && !trusted) {
        // Without trust the tap sees nothing: a hold or a pending second press would never end.
        guardian_.stop();
    }

    const double uptime = platform_.clock.uptime();
    const double elapsed = uptime - lastRunBump_;
    if (elapsed >= tunables_.runSecondsBumpEverySec) {
        stats_.bump("runSeconds", static_cast<std::int64_t>(std::trunc(elapsed)));
        lastRunBump_ = uptime;
    }

    const bool trustChanged = trusted != lastTrusted_;
    if (trustChanged)
        stats_.bump(trusted ? "axGranted" : "axLost");
    if (trustChanged || guardian_.seesKeys() != tapBefore)
        trustOrTapChanged(trusted);

    const bool paused = platform_.clock.now() < prefs_.pauseUntil();
    if (paused != statusMenu_.lastPaused())
        statusMenu_.refreshStatusItem();
    stats_.rollPeriodIfDue();
    // Today's count starts again at midnight.
    statusMenu_.refreshCounterTitle();
}

void AppDelegate::trustOrTapChanged(bool trusted) {
    lastTrusted_ = trusted;
    log_.write(std::string("accessibility trusted=") + (trusted ? "true" : "false"));
    if (settings_)
        settings_->refresh();
    statusMenu_.refreshStatusItem();
}

void AppDelegate::armPingTimer() {
    showAnnouncement();
    platform_.main.cancel(pingTimer_);
    pingTimer_ = platform_.main.after(tunables_.pingMinutes * 60.0, life_.bind([this] {
        pingTimer_ = 0;
        pingTick();
    }));
}

void AppDelegate::pingTick() {
    telemetry_.send("ping", telemetry_.snapshot(), false);
    reports_.send(false);
    updater_.autoUpdateCheck();
    // The next ping is armed when this fetch has ended, with the pingMinutes it may have brought.
    config_.fetch(life_.bind([this] { armPingTimer(); }));
}

void AppDelegate::showAnnouncement() {
    const std::int64_t id = tunables_.announceId;
    if (id < 1 || tunables_.announceText.empty())
        return;
    if (looseInteger(platform_.prefs.get("lastAnnounceId")) >= id)
        return;
    prefs_.setInteger("lastAnnounceId", id);
    hud_.showMessage(tunables_.announceText, Icon::own(), tunables_.announceSec);
}

void AppDelegate::handleReopen() {
    if (!settings_) {
        showConsent();
        return;
    }
    // A modal alert is up, or the request is the echo of our own forced activation.
    if (activation_.ignoresReopen())
        return;
    openSettings();
}

void AppDelegate::showSettingsRequested() {
    if (!settings_) {
        showConsent();
        return;
    }
    openSettings();
}

void AppDelegate::windowWillClose() {
    if (settings_)
        activation_.afterWindowClosed();
}

void AppDelegate::didBecomeActive() {
    if (settings_)
        settings_->refresh();
}

void AppDelegate::willTerminate() {
    if (terminated_)
        return;
    terminated_ = true;
    log_.write("terminate");
    // Both bounded by telemetryWaitSec, so a dead network cannot hold up the end.
    telemetry_.send("quit", telemetry_.snapshot(), true);
    reports_.send(true);
}

} // namespace morvane
