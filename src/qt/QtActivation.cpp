#include "qt/QtActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#if QT_CONFIG(xcb)
#include <poll.h>
#include <xcb/xcb.h>
#endif

namespace morvane {

namespace {

// How long a forced activation waits for one of the program's windows to be mapped.
constexpr int kForceWaitMs = 2000;
// How long the server may take to answer the property change that tells its time.
constexpr int kServerTimeWaitMs = 200;

// The program's top-level widgets that can take the focus, in window-list order.
std::vector<QWidget*> mainWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (QtActivation::isMainWindow(widget))
            windows.push_back(widget);
    return windows;
}

// The same, with the window that has the keyboard (or the alert that must keep it) last: raised
// last, it ends on top and keeps the focus.
std::vector<QWidget*> frontLast() {
    std::vector<QWidget*> windows = mainWindows();
    for (QWidget* keep : {QApplication::activeWindow(), QApplication::activeModalWidget()}) {
        const auto it = std::find(windows.begin(), windows.end(), keep);
        if (it != windows.end()) {
            windows.erase(it);
            windows.push_back(keep);
        }
    }
    return windows;
}

bool isExposed(const QWidget* widget) {
    const QWindow* handle = widget->windowHandle();
    return handle && handle->isExposed();
}

} // namespace

#if QT_CONFIG(xcb)

// A connection of its own to the X server: the server's time is read from an event, which on
// Qt's connection would go to Qt's event queue instead.
class X11Link {
public:
    static std::unique_ptr<X11Link> open() {
        if (!qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            return nullptr;
        int screen = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen);
        if (!c || xcb_connection_has_error(c)) {
            if (c)
                xcb_disconnect(c);
            return nullptr;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen && it.rem > 0; ++i)
            xcb_screen_next(&it);
        if (it.rem == 0) {
            xcb_disconnect(c);
            return nullptr;
        }
        return std::unique_ptr<X11Link>(new X11Link(c, it.data->root));
    }

    ~X11Link() { xcb_disconnect(c_); }
    X11Link(const X11Link&) = delete;
    X11Link& operator=(const X11Link&) = delete;

    // The window the window manager says is active; 0 when none is, or it does not say.
    std::uint32_t activeWindow() const {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, netActiveWindow_, XCB_ATOM_WINDOW, 0, 1), nullptr);
        std::uint32_t window = 0;
        if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
            xcb_get_property_value_length(reply) >= 4)
            window = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return window;
    }

    // Whether the window still exists and is shown.
    bool isViewable(std::uint32_t window) const {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // _NET_ACTIVE_WINDOW as a pager sends it: window managers grant it without the focus
    // stealing prevention they apply to applications' own requests.
    void requestActive(std::uint32_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = netActiveWindow_;
        message.data.data32[0] = 2; // source indication: pager
        message.data.data32[1] = serverTime();
        message.data.data32[2] = 0; // the requester's active window: none
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c_);
    }

private:
    X11Link(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {
        netActiveWindow_ = intern("_NET_ACTIVE_WINDOW");
        timeProbe_ = xcb_generate_id(c_);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, timeProbe_, root_, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        xcb_flush(c_);
    }

    xcb_atom_t intern(const std::string& name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    // The server's current time: the timestamp of the event an empty property change causes.
    // XCB_CURRENT_TIME when the server does not answer in time.
    xcb_timestamp_t serverTime() {
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, timeProbe_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                            8, 0, nullptr);
        xcb_flush(c_);
        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + kServerTimeWaitMs;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
                const xcb_timestamp_t time =
                    found ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
                std::free(event);
                if (found)
                    return time;
            }
            const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
            if (left <= 0 || xcb_connection_has_error(c_))
                return XCB_CURRENT_TIME;
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            static_cast<void>(::poll(&fd, 1, static_cast<int>(left)));
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t netActiveWindow_ = XCB_ATOM_NONE;
    xcb_window_t timeProbe_ = 0;
};

#else

class X11Link {
public:
    static std::unique_ptr<X11Link> open() { return nullptr; }
    std::uint32_t activeWindow() const { return 0; }
    bool isViewable(std::uint32_t) const { return false; }
    void requestActive(std::uint32_t) {}
};

#endif

QtActivation::QtActivation() : x11_(X11Link::open()) {}

QtActivation::~QtActivation() {
    disarmForcedActivation();
}

bool QtActivation::isMainWindow(const QWidget* widget) {
    if (!widget || !widget->isWindow() || !widget->isVisible())
        return false;
    const Qt::WindowFlags flags = widget->windowFlags();
    const Qt::WindowType type = widget->windowType();
    if (type != Qt::Window && type != Qt::Dialog)
        return false;
    // The window manager never sees a bypassing window (the HUD, the tray's embedded icon),
    // and one that refuses the focus cannot be made key.
    return !(flags & (Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus));
}

int QtActivation::escapeButtonIndex(const Alert& alert) {
    static const std::array<const char*, 4> kDismissive = {"Cancel", "No", "Later", "OK"};
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        for (const char* title : kDismissive)
            if (alert.buttons[i] == title)
                return static_cast<int>(i);
    return -1;
}

std::uint32_t QtActivation::windowId(const QWidget* widget) {
    return static_cast<std::uint32_t>(widget->internalWinId());
}

bool QtActivation::isOwnWindow(std::uint32_t window) const {
    if (window == 0)
        return false;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (windowId(widget) == window)
            return true;
    return false;
}

void QtActivation::notePreviousWindow() {
    if (!x11_)
        return;
    const std::uint32_t active = x11_->activeWindow();
    if (active != 0 && !isOwnWindow(active))
        previousWindow_ = active;
}

void QtActivation::activate() {
    notePreviousWindow();
    for (QWidget* window : frontLast()) {
        window->raise();
        window->activateWindow();
    }
}

bool QtActivation::isActive() const {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        return true;
    return x11_ && isOwnWindow(x11_->activeWindow());
}

void QtActivation::requestActivation(std::uint32_t window) {
    if (x11_ && window != 0)
        x11_->requestActive(window);
}

void QtActivation::forceActivate() {
    if (!x11_)
        return;
    const std::vector<QWidget*> windows = frontLast();
    exposedWhenForced_.clear();
    for (const QWidget* window : windows)
        if (isExposed(window))
            exposedWhenForced_.push_back(windowId(window));
    if (!windows.empty() && isExposed(windows.back()))
        requestActivation(windowId(windows.back()));
    // The window being brought to the front may be one about to be shown (presentWindow shows
    // it right after), or an alert about to run: it gets the request once it is mapped.
    armForcedActivation();
}

void QtActivation::armForcedActivation() {
    if (!forcePending_)
        qApp->installEventFilter(this);
    forcePending_ = true;
    forceArmedAtMs_ = QDateTime::currentMSecsSinceEpoch();
    QTimer::singleShot(kForceWaitMs + 10, this, [this] {
        if (forcePending_ && QDateTime::currentMSecsSinceEpoch() - forceArmedAtMs_ >= kForceWaitMs)
            disarmForcedActivation();
    });
}

void QtActivation::disarmForcedActivation() {
    if (forcePending_ && qApp)
        qApp->removeEventFilter(this);
    forcePending_ = false;
}

bool QtActivation::eventFilter(QObject* watched, QEvent* event) {
    if (!forcePending_ || event->type() != QEvent::Expose)
        return false;
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || !window->isExposed())
        return false;
    for (QWidget* widget : mainWindows()) {
        const std::uint32_t id = windowId(widget);
        if (widget->windowHandle() != window ||
            std::find(exposedWhenForced_.begin(), exposedWhenForced_.end(), id) !=
                exposedWhenForced_.end())
            continue;
        disarmForcedActivation();
        // The window manager may have focused the new window on its own.
        if (x11_->activeWindow() != id)
            requestActivation(id);
        break;
    }
    return false;
}

void QtActivation::returnFocus() {
    const std::uint32_t previous = previousWindow_;
    previousWindow_ = 0;
    if (!x11_ || previous == 0)
        return;
    // The window manager may have given the focus to some window already; only a focus left
    // nowhere, or on a window of ours, is handed back.
    const std::uint32_t active = x11_->activeWindow();
    if (active != 0 && !isOwnWindow(active))
        return;
    if (x11_->isViewable(previous))
        requestActivation(previous);
}

bool QtActivation::refocusOwnWindows() {
    const std::vector<QWidget*> windows = mainWindows();
    for (QWidget* window : windows) {
        window->raise();
        window->activateWindow();
    }
    return !windows.empty();
}

bool QtActivation::hasVisibleMainWindow() const {
    return !mainWindows().empty();
}

bool QtActivation::hasModalWindow() const {
    return QApplication::activeModalWidget() != nullptr;
}

int QtActivation::runModal(const Alert& alert) {
    std::vector<std::string> titles = alert.buttons;
    if (titles.empty())
        titles.push_back("OK");
    const Alert shown{alert.message, alert.informativeText, titles};

    QMessageBox box;
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    // One role for every button keeps Qt from reordering them by role; added last to first, the
    // first (default) button ends at the right edge with the others to its left, where Linux
    // desktops put the affirmative choice and its alternatives.
    std::vector<QAbstractButton*> buttons(titles.size(), nullptr);
    for (std::size_t i = titles.size(); i-- > 0;)
        buttons[i] = box.addButton(QString::fromStdString(titles[i]), QMessageBox::ActionRole);
    box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    const int escape = escapeButtonIndex(shown);
    // With no dismissive button, Escape and the close button do nothing: the user must choose.
    if (escape >= 0)
        box.setEscapeButton(buttons[static_cast<std::size_t>(escape)]);

    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    box.exec();

    const QAbstractButton* clicked = box.clickedButton();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked)
            return kAlertFirstButton + static_cast<int>(i);
    // Closed without a choice: the dismissive answer, or a code no button has.
    return kAlertFirstButton + (escape >= 0 ? escape : static_cast<int>(buttons.size()));
}

} // namespace morvane
