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

// How the program's windows and alerts come to the front and how it returns to the accessory
// policy afterwards. Main thread.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    virtual void bringToFront() = 0;
    // Runs the alert modally and answers the chosen button (kAlertFirstButton, ...).
    virtual int runAlert(const Alert& alert) = 0;
    // A window (or an alert) has closed: return to the accessory policy when none is left.
    virtual void afterWindowClosed() = 0;
};

} // namespace morvane
