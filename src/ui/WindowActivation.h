#pragma once

#include <string>
#include <vector>

namespace morvane {

// An alert: a message, an informative text and its buttons, first button first.
struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
};

// The platform's codes for the chosen button.
inline constexpr int kAlertFirstButton = 1000;
inline constexpr int kAlertSecondButton = 1001;
inline constexpr int kAlertThirdButton = 1002;

// One of the program's windows as the activation rules see it. Main thread.
class WindowSurface {
public:
    virtual ~WindowSurface() = default;
    virtual bool isVisible() const = 0;
    // Shows the window (centered when asked), orders it in front of every other window, even
    // those of the active application, and gives it the keyboard.
    virtual void present(bool center) = 0;
};

// How the program's windows and alerts come to the front and how it returns to the accessory
// policy afterwards. Main thread.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    virtual void bringToFront() = 0;
    // bringToFront, then the window in front with the keyboard. The Settings window is centered
    // only when it was hidden (`centerOnlyWhenHidden`); the others every time.
    virtual void presentWindow(WindowSurface& window, bool centerOnlyWhenHidden) = 0;
    // Runs the alert modally and answers the chosen button (kAlertFirstButton, ...).
    virtual int runAlert(const Alert& alert) = 0;
    // A window (or an alert) has closed: return to the accessory policy when none is left.
    virtual void afterWindowClosed() = 0;
    // Whether a request to reopen the program is to be ignored now: a modal alert is up, or the
    // request is the echo of a forced activation.
    virtual bool ignoresReopen() const = 0;
};

} // namespace morvane
