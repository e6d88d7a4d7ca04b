#include "ui/Activation.h"

#include <algorithm>

namespace morvane {

Activation::Activation(ActivationPort& port, MainQueue& main, const Clock& clock,
                       const Tunables& tunables)
    : port_(port), main_(main), clock_(clock), tunables_(tunables), life_(main) {}

Activation::~Activation() {
    life_.end();
}

void Activation::bringToFront() {
    if (!port_.isRegular())
        port_.setRegular(true);
    port_.activate();
    if (port_.isActive())
        return;
    const double up = clock_.uptime();
    if (up - forcedAtUptime_ <= tunables_.reopenIgnoreSec)
        return;
    // The forced route makes the window manager (or the system) send the program a reopen
    // request of its own; the dates below let the reopen handling recognise and ignore it.
    const double now = clock_.now();
    forcedAtUptime_ = up;
    lastForcedActivation_ = now;
    if (up + tunables_.reopenIgnoreSec > ignoreUntilUptime_) {
        ignoreUntilUptime_ = up + tunables_.reopenIgnoreSec;
        ignoreReopenUntil_ = now + tunables_.reopenIgnoreSec;
    }
    port_.forceActivate();
}

void Activation::presentWindow(WindowSurface& window, bool centerOnlyWhenHidden) {
    const bool wasVisible = window.isVisible();
    bringToFront();
    window.present(!centerOnlyWhenHidden || !wasVisible);
}

int Activation::runAlert(const Alert& alert) {
    bringToFront();
    const double sinceForced = clock_.uptime() - forcedAtUptime_;
    const int answer = port_.runModal(alert);
    // A forced activation's reopen request may arrive only once the alert is gone.
    if (sinceForced < tunables_.reopenIgnoreSec + 1) {
        const double up = clock_.uptime();
        if (up + tunables_.reopenIgnoreSec > ignoreUntilUptime_) {
            ignoreUntilUptime_ = up + tunables_.reopenIgnoreSec;
            ignoreReopenUntil_ = clock_.now() + tunables_.reopenIgnoreSec;
        }
    }
    return answer;
}

void Activation::afterWindowClosed() {
    // The delay lets the closing window leave the window list first.
    main_.after(tunables_.dockSettleSec, life_.bind([this] { dropToAccessoryIfIdle(); }));
}

bool Activation::ignoresReopen() const {
    if (port_.hasModalWindow())
        return true;
    const double up = clock_.uptime();
    return up < ignoreUntilUptime_ || up - forcedAtUptime_ <= tunables_.reopenIgnoreSec;
}

void Activation::dropToAccessoryIfIdle() {
    if (!port_.isRegular())
        return;
    // A modal alert runs a nested event loop in which this step may come due; the alert's own
    // close brings the program back here.
    if (port_.hasVisibleMainWindow() || port_.hasModalWindow())
        return;
    port_.setRegular(false);
    main_.after(tunables_.dockPokeDelaySec, life_.bind([this] { pokeDock(); }));
}

void Activation::pokeDock() {
    // A window presented since the drop made the program regular and active again: handing the
    // focus away now would only push that window behind another application's.
    if (port_.isRegular())
        return;
    port_.returnFocus();
    main_.after(tunables_.dockCheckSec, life_.bind([this] { refocusOwnWindows(); }));
}

void Activation::refocusOwnWindows() {
    if (!port_.hasVisibleMainWindow())
        return;
    port_.activate();
    port_.refocusOwnWindows();
}

} // namespace morvane
