#pragma once

#include "ui/Activation.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

class QWidget;

namespace morvane {

class X11Link;

// The activation rules' side of Qt and the X11 window manager. With no X connection (the
// offscreen platform, a Wayland session) the window-manager requests are skipped and only Qt's
// own raise and activate remain.
//
// The regular/accessory policy is a remembered flag only: on X11 a window's taskbar entry comes
// and goes with the window itself, and with no window shown the program is only its tray item,
// so switching the policy changes nothing on screen.
class QtActivation : public QObject, public ActivationPort {
public:
    QtActivation();
    ~QtActivation() override;

    bool isRegular() const override { return regular_; }
    void setRegular(bool regular) override { regular_ = regular; }
    void activate() override;
    bool isActive() const override;
    void forceActivate() override;
    bool hasVisibleMainWindow() const override;
    void returnFocus() override;
    bool refocusOwnWindows() override;
    bool hasModalWindow() const override;
    int runModal(const Alert& alert) override;

    // Whether a top-level widget is one the focus can move to: shown, managed by the window
    // manager and taking the keyboard (not the HUD, a menu, a tooltip or the tray's own window).
    static bool isMainWindow(const QWidget* widget);
    // The button Escape and the window's close button answer: the one whose title leaves
    // everything as it is ("Cancel", "No", "Later", "OK"); none when no button says so.
    static int escapeButtonIndex(const Alert& alert);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The X window the window manager knows for one of the program's windows.
    static std::uint32_t windowId(const QWidget* widget);
    bool isOwnWindow(std::uint32_t window) const;
    // Remembers the window that has the focus before one of ours takes it.
    void notePreviousWindow();
    // Asks the window manager, as a pager does, to activate the window.
    void requestActivation(std::uint32_t window);
    // For a while after a forced request, the next of the program's windows to be mapped gets
    // one too (a window presented right after the program was brought to the front, an alert).
    void armForcedActivation();
    void disarmForcedActivation();

    bool regular_ = false;
    bool forcePending_ = false;
    std::int64_t forceArmedAtMs_ = 0;
    // The windows already on screen when the forced request was made: it was sent for the front
    // one, and the others' exposures (a raise uncovers them) are not the awaited window.
    std::vector<std::uint32_t> exposedWhenForced_;
    std::uint32_t previousWindow_ = 0;
    std::unique_ptr<X11Link> x11_;
};

} // namespace morvane
