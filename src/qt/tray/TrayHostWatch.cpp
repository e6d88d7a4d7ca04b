#include "qt/tray/TrayHostWatch.h"

#include "qt/X11Session.h"

#include <QCoreApplication>
#include <QtGui/qtguiglobal.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace morvane {

std::optional<QColor> TrayHostWatch::foregroundOf(const std::vector<std::uint32_t>& colors) {
    if (colors.size() < 3)
        return std::nullopt;
    QColor color;
    color.setRgbF(static_cast<float>(std::min<std::uint32_t>(colors[0], 65535)) / 65535.0F,
                  static_cast<float>(std::min<std::uint32_t>(colors[1], 65535)) / 65535.0F,
                  static_cast<float>(std::min<std::uint32_t>(colors[2], 65535)) / 65535.0F);
    return color;
}

#if QT_CONFIG(xcb)

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

} // namespace

TrayHostWatch::TrayHostWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    connection_ = x11::connection();
    if (!connection_)
        return;
    const int screenNumber = x11::screenNumber();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    root_ = screens.data->root;
    selection_ = x11::atom(connection_, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber), false);
    manager_ = x11::atom(connection_, "MANAGER", false);
    colors_ = x11::atom(connection_, "_NET_SYSTEM_TRAY_COLORS", false);
    // A new host announces itself to the root window's structure listeners.
    addEvents(root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    findHost();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TrayHostWatch::~TrayHostWatch() {
    if (connection_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Event masks are per client and window and Qt has its own on the same windows: add to them,
// never replace them.
void TrayHostWatch::addEvents(std::uint32_t window, std::uint32_t mask) {
    const std::unique_ptr<xcb_get_window_attributes_reply_t, FreeReply> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window),
                                        nullptr));
    if (!attributes)
        return;
    const std::uint32_t events = attributes->your_event_mask | mask;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection_);
}

void TrayHostWatch::findHost() {
    owner_ = x11::selectionOwner(connection_, selection_);
    keepListening();
    readColors();
}

// The host's end comes as a DestroyNotify to those who listen to its structure, a change of its
// colours as a PropertyNotify.
void TrayHostWatch::keepListening() {
    if (owner_)
        addEvents(owner_, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
}

void TrayHostWatch::readColors() {
    foreground_.reset();
    if (!owner_ || !colors_)
        return;
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, owner_, colors_, XCB_ATOM_CARDINAL, 0, 12),
        nullptr));
    if (!reply || reply->format != 32)
        return;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    foreground_ = foregroundOf(std::vector<std::uint32_t>(values, values + count));
}

bool TrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_DESTROY_NOTIFY) {
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (owner_ == 0 || destroyed->window != owner_)
            return false;
        owner_ = 0;
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        if (owner_ == 0 || property->window != owner_ || property->atom != colors_)
            return false;
        readColors();
    } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type != manager_ || client->format != 32 ||
            client->data.data32[1] != selection_)
            return false;
        findHost();
    } else {
        return false;
    }
    if (changed_)
        changed_();
    return false;
}

#else

TrayHostWatch::TrayHostWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
TrayHostWatch::~TrayHostWatch() = default;
bool TrayHostWatch::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}
void TrayHostWatch::addEvents(std::uint32_t, std::uint32_t) {}
void TrayHostWatch::findHost() {}
void TrayHostWatch::keepListening() {}
void TrayHostWatch::readColors() {}

#endif

} // namespace morvane
