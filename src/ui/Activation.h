#pragma once

#include "app/Tunables.h"
#include "platform/Clock.h"
#include "platform/Lifeline.h"
#include "platform/Scheduler.h"
#include "ui/WindowActivation.h"

namespace morvane {

// What the toolkit and the window manager do for the activation rules. Main thread.
class ActivationPort {
public:
    virtual ~ActivationPort() = default;
    // Regular: the program's windows show in the taskbar and take focus; accessory: only the
    // tray item shows.
    virtual bool isRegular() const = 0;
    virtual void setRegular(bool regular) = 0;
    // Plain activation: asks the window manager to give the program the focus.
    virtual void activate() = 0;
    virtual bool isActive() const = 0;
    // The forced route, for a window manager that refused plain activation (on X11 a
    // _NET_ACTIVE_WINDOW request sent as a pager with the current server time).
    virtual void forceActivate() = 0;
    // Whether a window of the program is visible and can become the main window.
    virtual bool hasVisibleMainWindow() const = 0;
    // Hands the focus to another application (the one that had it before the program took it),
    // so that it does not land nowhere.
    virtual void returnFocus() = 0;
    // Makes each visible main window key and orders it front, in window-list order; false when
    // there is none.
    virtual bool refocusOwnWindows() = 0;
    virtual bool hasModalWindow() const = 0;
    // Runs the alert modally: kAlertFirstButton, kAlertSecondButton, kAlertThirdButton.
    virtual int runModal(const Alert& alert) = 0;
};

// The activation rules every window and alert of the program shares: become a regular, active
// application while something is shown, force the activation at most once per reopenIgnoreSec,
// ignore the reopen request such a forced activation causes, and return to the accessory policy
// without leaving the focus nowhere once the last window has closed.
class Activation : public WindowActivation {
public:
    Activation(ActivationPort& port, MainQueue& main, const Clock& clock, const Tunables& tunables);
    ~Activation() override;

    void bringToFront() override;
    void presentWindow(WindowSurface& window, bool centerOnlyWhenHidden) override;
    int runAlert(const Alert& alert) override;
    void afterWindowClosed() override;
    bool ignoresReopen() const override;

    // Wall times; the distant past at first.
    double lastForcedActivation() const { return lastForcedActivation_; }
    double ignoreReopenUntil() const { return ignoreReopenUntil_; }

private:
    void dropToAccessoryIfIdle();
    void pokeDock();
    void refocusOwnWindows();

    ActivationPort& port_;
    MainQueue& main_;
    const Clock& clock_;
    const Tunables& tunables_;
    // Wall dates for the callers, and the same moments in uptime for the rules: a wall clock set
    // back must not keep reopen requests ignored, or forced activation barred, until it catches up.
    double lastForcedActivation_ = -1.0e300;
    double ignoreReopenUntil_ = -1.0e300;
    double forcedAtUptime_ = -1.0e300;
    double ignoreUntilUptime_ = -1.0e300;
    Lifeline life_;
};

} // namespace morvane
