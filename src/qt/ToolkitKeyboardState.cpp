#include "qt/ToolkitKeyboardState.h"

#include "qt/X11Session.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace morvane {

namespace {

// What a window shown later cannot do without: the layout group and the locked modifiers
// (Caps Lock, Num Lock). Shift, Ctrl and Alt going down and up are left out.
constexpr std::uint16_t kKeptDetails =
    XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
    XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK | XCB_XKB_STATE_PART_GROUP_STATE;
constexpr std::uint16_t kAllDetails = 0x3fff;

bool anyWindowShown() {
    for (const QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible())
            return true;
    return false;
}

} // namespace

ToolkitKeyboardState::ToolkitKeyboardState() {
    xcb_connection_t* x = x11::connection();
    if (!x)
        return;
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(x, &xcb_xkb_id);
    available_ = xkb && xkb->present;
    if (!available_)
        return;
    qApp->installEventFilter(this);
    update();
}

ToolkitKeyboardState::~ToolkitKeyboardState() {
    if (available_ && qApp) {
        qApp->removeEventFilter(this);
        follow(true);
    }
}

bool ToolkitKeyboardState::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::Expose) &&
        watched->isWindowType() && !pending_) {
        // Once the show or hide has taken effect; a burst of them is one look.
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            update();
        });
    }
    return false;
}

void ToolkitKeyboardState::update() {
    follow(anyWindowShown());
}

void ToolkitKeyboardState::follow(bool everything) {
    if (everything == everything_)
        return;
    xcb_connection_t* x = x11::connection();
    if (!x)
        return;
    xcb_xkb_select_events_details_t details{};
    details.affectState = kAllDetails;
    details.stateDetails = everything ? kAllDetails : kKeptDetails;
    // Only the state events are touched: the keymap and new-keyboard events stay as Qt chose.
    xcb_xkb_select_events_aux(x, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                              everything ? XCB_XKB_EVENT_TYPE_STATE_NOTIFY : 0, 0, 0, &details);
    xcb_flush(x);
    everything_ = everything;
}

} // namespace morvane
