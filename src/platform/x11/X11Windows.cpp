#include "platform/x11/X11Windows.h"

#include "platform/x11/Xcb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace morvane {

namespace {

// ICCCM's iconic state and _NET_MOVERESIZE_WINDOW's "x, y, width and height given".
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kStaticGravity = 10;
constexpr std::uint32_t kMoveResizeAll = 0xF00;
// The EWMH source indication of a pager: the manager obeys it without focus-stealing checks.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kMaxPropertyWords = 4096;

template <class T> using Owned = xcb::Reply<T>;

// WM_NAME of type STRING is Latin-1; everything else the program handles is UTF-8.
std::string latin1ToUtf8(const char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

using xcb::words;

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

struct X11Windows::Atoms {
    static constexpr std::array<const char*, 18> kNames = {
        "_NET_CLIENT_LIST",
        "_NET_CLIENT_LIST_STACKING",
        "_NET_ACTIVE_WINDOW",
        "_NET_WM_PID",
        "_NET_WM_NAME",
        "UTF8_STRING",
        "_NET_FRAME_EXTENTS",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG",
        "_NET_MOVERESIZE_WINDOW",
        "_NET_SUPPORTED",
        "_NET_SUPPORTING_WM_CHECK",
        "WM_CHANGE_STATE",
        "WM_TRANSIENT_FOR",
        "WM_NAME",
    };
    std::array<std::uint32_t, kNames.size()> ids{};
    std::uint32_t clientList() const { return ids[0]; }
    std::uint32_t stacking() const { return ids[1]; }
    std::uint32_t active() const { return ids[2]; }
    std::uint32_t pid() const { return ids[3]; }
    std::uint32_t netName() const { return ids[4]; }
    std::uint32_t utf8() const { return ids[5]; }
    std::uint32_t extents() const { return ids[6]; }
    std::uint32_t state() const { return ids[7]; }
    std::uint32_t hidden() const { return ids[8]; }
    std::uint32_t type() const { return ids[9]; }
    std::uint32_t normal() const { return ids[10]; }
    std::uint32_t dialog() const { return ids[11]; }
    std::uint32_t moveResize() const { return ids[12]; }
    std::uint32_t supported() const { return ids[13]; }
    std::uint32_t check() const { return ids[14]; }
    std::uint32_t changeState() const { return ids[15]; }
};

std::unique_ptr<X11Windows> X11Windows::open(const std::string& display, double roundTripSec) {
    std::unique_ptr<X11Windows> windows(new X11Windows());
    windows->roundTripSec_ = roundTripSec;
    if (!windows->connect(display))
        return nullptr;
    return windows;
}

X11Windows::~X11Windows() {
    if (x_)
        xcb_disconnect(x_);
}

bool X11Windows::connect(const std::string& display) {
    root_ = xcb::connectToRoot(display, x_);
    if (root_ == 0)
        return false;
    atoms_ = std::make_unique<Atoms>();
    return xcb::awaitAtoms(x_, Atoms::kNames, atoms_->ids, roundTrip());
}

X11Windows::Deadline X11Windows::deadlineIn(double seconds) const {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(std::max(seconds, 0.0)));
}

void* X11Windows::await(unsigned int sequence, Deadline deadline) {
    return xcb::await(x_, sequence, deadline);
}

std::optional<std::vector<std::uint32_t>> X11Windows::cardinals(std::uint32_t window,
                                                                std::uint32_t property,
                                                                std::uint32_t type,
                                                                Deadline deadline) {
    const auto cookie = xcb_get_property(x_, 0, window, property, type, 0, kMaxPropertyWords);
    Owned<xcb_get_property_reply_t> reply(
        static_cast<xcb_get_property_reply_t*>(await(cookie.sequence, deadline)));
    return words(reply.get(), type);
}

std::optional<std::vector<std::uint32_t>> X11Windows::clientList(Deadline deadline) {
    auto stacking = cardinals(root_, atoms_->stacking(), XCB_ATOM_WINDOW, deadline);
    if (stacking && !stacking->empty()) {
        // The stacking list runs bottom to top; callers want the front window first.
        std::reverse(stacking->begin(), stacking->end());
        return stacking;
    }
    return cardinals(root_, atoms_->clientList(), XCB_ATOM_WINDOW, deadline);
}

bool X11Windows::supported(std::uint32_t atom, Deadline deadline) {
    // A manager that has gone leaves its properties behind; its check window tells.
    const auto check = cardinals(root_, atoms_->check(), XCB_ATOM_WINDOW, deadline);
    if (!check || check->empty())
        return false;
    const auto own = cardinals(check->front(), atoms_->check(), XCB_ATOM_WINDOW, deadline);
    if (!own || own->empty() || own->front() != check->front())
        return false;
    const auto list = cardinals(root_, atoms_->supported(), XCB_ATOM_ATOM, deadline);
    return list && contains(*list, atom);
}

bool X11Windows::exists(std::uint32_t window, Deadline deadline) {
    Owned<xcb_get_geometry_reply_t> reply(static_cast<xcb_get_geometry_reply_t*>(
        await(xcb_get_geometry(x_, window).sequence, deadline)));
    return reply != nullptr;
}

void X11Windows::sendToRoot(std::uint32_t window, std::uint32_t type,
                            const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(std::begin(data), std::end(data), event.data.data32);
    xcb_send_event(x_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(x_);
}

void X11Windows::drainEvents() {
    while (auto* event = xcb_poll_for_event(x_))
        std::free(event);
}

std::optional<std::vector<WindowId>> X11Windows::windowsOf(Pid pid, double timeoutSec) {
    std::lock_guard guard(lock_);
    drainEvents();
    const Deadline deadline = deadlineIn(timeoutSec);
    const auto list = clientList(deadline);
    if (!list)
        return std::nullopt;
    // All questions go out at once, so the whole list costs one round trip.
    struct Asked {
        std::uint32_t window;
        xcb_get_property_cookie_t pid, transientFor, type;
    };
    std::vector<Asked> asked;
    for (const std::uint32_t window : *list)
        asked.push_back(
            {window, xcb_get_property(x_, 0, window, atoms_->pid(), XCB_ATOM_CARDINAL, 0, 1),
             xcb_get_property(x_, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
             xcb_get_property(x_, 0, window, atoms_->type(), XCB_ATOM_ATOM, 0, 64)});
    std::vector<WindowId> found;
    bool late = false;
    for (const Asked& a : asked) {
        Owned<xcb_get_property_reply_t> pidReply(
            static_cast<xcb_get_property_reply_t*>(await(a.pid.sequence, deadline)));
        Owned<xcb_get_property_reply_t> transientReply(
            static_cast<xcb_get_property_reply_t*>(await(a.transientFor.sequence, deadline)));
        Owned<xcb_get_property_reply_t> typeReply(
            static_cast<xcb_get_property_reply_t*>(await(a.type.sequence, deadline)));
        if (std::chrono::steady_clock::now() > deadline)
            late = true;
        const auto owner = words(pidReply.get(), XCB_ATOM_CARDINAL);
        const auto transientFor = words(transientReply.get(), XCB_ATOM_WINDOW);
        const auto types = words(typeReply.get(), XCB_ATOM_ATOM);
        // A window that went away meanwhile is simply not listed.
        if (!owner || owner->empty() || static_cast<Pid>(owner->front()) != pid || !transientFor ||
            !types)
            continue;
        if (!transientFor->empty() && transientFor->front() != 0)
            continue;
        if (!types->empty() && !contains(*types, atoms_->normal()) &&
            !contains(*types, atoms_->dialog()))
            continue;
        found.push_back(WindowId{a.window});
    }
    if (late)
        return std::nullopt;
    return found;
}

std::optional<WindowId> X11Windows::focusedWindow(Pid pid, double timeoutSec) {
    std::lock_guard guard(lock_);
    drainEvents();
    const Deadline deadline = deadlineIn(timeoutSec);
    const auto active = cardinals(root_, atoms_->active(), XCB_ATOM_WINDOW, deadline);
    if (!active || active->empty() || active->front() == 0)
        return std::nullopt;
    const auto owner = cardinals(active->front(), atoms_->pid(), XCB_ATOM_CARDINAL, deadline);
    if (!owner || owner->empty() || static_cast<Pid>(owner->front()) != pid)
        return std::nullopt;
    return WindowId{active->front()};
}

std::optional<std::string> X11Windows::title(WindowId window) {
    std::lock_guard guard(lock_);
    drainEvents();
    const Deadline deadline = roundTrip();
    const auto id = static_cast<std::uint32_t>(window.id);
    const auto netName =
        xcb_get_property(x_, 0, id, atoms_->netName(), atoms_->utf8(), 0, kMaxPropertyWords);
    const auto name =
        xcb_get_property(x_, 0, id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, kMaxPropertyWords);
    Owned<xcb_get_property_reply_t> netReply(
        static_cast<xcb_get_property_reply_t*>(await(netName.sequence, deadline)));
    Owned<xcb_get_property_reply_t> nameReply(
        static_cast<xcb_get_property_reply_t*>(await(name.sequence, deadline)));
    if (!netReply || !nameReply)
        return std::nullopt;
    const auto text = [](xcb_get_property_reply_t* reply) {
        return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    };
    if (netReply->type == atoms_->utf8() && netReply->format == 8)
        return text(netReply.get());
    if (nameReply->format != 8)
        return std::string();
    const std::string bytes = text(nameReply.get());
    if (nameReply->type == XCB_ATOM_STRING)
        return latin1ToUtf8(bytes.data(), bytes.size());
    return bytes;
}

std::optional<WindowFrame> X11Windows::frame(WindowId window) {
    std::lock_guard guard(lock_);
    drainEvents();
    const Deadline deadline = roundTrip();
    const auto id = static_cast<std::uint32_t>(window.id);
    const auto geometryCookie = xcb_get_geometry(x_, id);
    const auto originCookie = xcb_translate_coordinates(x_, id, root_, 0, 0);
    Owned<xcb_get_geometry_reply_t> geometry(
        static_cast<xcb_get_geometry_reply_t*>(await(geometryCookie.sequence, deadline)));
    Owned<xcb_translate_coordinates_reply_t> origin(
        static_cast<xcb_translate_coordinates_reply_t*>(await(originCookie.sequence, deadline)));
    if (!geometry || !origin)
        return std::nullopt;
    const auto extents = cardinals(id, atoms_->extents(), XCB_ATOM_CARDINAL, deadline);
    if (!extents)
        return std::nullopt;
    // Left, right, top, bottom; a window without decorations has none.
    std::array<double, 4> e{};
    for (std::size_t i = 0; i < e.size() && i < extents->size(); ++i)
        e[i] = static_cast<double>((*extents)[i]);
    return WindowFrame{origin->dst_x - e[0], origin->dst_y - e[2], geometry->width + e[0] + e[1],
                       geometry->height + e[2] + e[3]};
}

std::optional<bool> X11Windows::minimized(WindowId window) {
    std::lock_guard guard(lock_);
    drainEvents();
    const auto states = cardinals(static_cast<std::uint32_t>(window.id), atoms_->state(),
                                  XCB_ATOM_ATOM, roundTrip());
    if (!states)
        return std::nullopt;
    return contains(*states, atoms_->hidden());
}

bool X11Windows::setFrame(WindowId window, const WindowFrame& frame) {
    std::lock_guard guard(lock_);
    drainEvents();
    const Deadline deadline = roundTrip();
    const auto id = static_cast<std::uint32_t>(window.id);
    if (!window || !exists(id, deadline))
        return false;
    const auto extents = cardinals(id, atoms_->extents(), XCB_ATOM_CARDINAL, deadline);
    if (!extents)
        return false;
    std::array<long, 4> e{};
    for (std::size_t i = 0; i < e.size() && i < extents->size(); ++i)
        e[i] = static_cast<long>((*extents)[i]);
    // The client area sits inside the decorations; X sizes are at least one pixel.
    const long x = std::lround(frame.x) + e[0];
    const long y = std::lround(frame.y) + e[2];
    const long width = std::max(1L, std::lround(frame.width) - e[0] - e[1]);
    const long height = std::max(1L, std::lround(frame.height) - e[2] - e[3]);
    if (supported(atoms_->moveResize(), deadline)) {
        // Static gravity: x and y are where the client area goes, whatever the decorations.
        const std::uint32_t data[5] = {kStaticGravity | kMoveResizeAll | (kSourcePager << 12),
                                       static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                       static_cast<std::uint32_t>(width),
                                       static_cast<std::uint32_t>(height)};
        sendToRoot(id, atoms_->moveResize(), data);
        return true;
    }
    const std::uint32_t values[4] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                     static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height)};
    xcb_configure_window(x_, id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(x_);
    return true;
}

bool X11Windows::setMinimized(WindowId window, bool minimized) {
    std::lock_guard guard(lock_);
    drainEvents();
    const Deadline deadline = roundTrip();
    const auto id = static_cast<std::uint32_t>(window.id);
    // Iconifying and activating are the manager's; without one nobody would take the request.
    if (!window || !exists(id, deadline) ||
        !supported(minimized ? atoms_->hidden() : atoms_->active(), deadline))
        return false;
    if (minimized) {
        const std::uint32_t data[5] = {kIconicState, 0, 0, 0, 0};
        sendToRoot(id, atoms_->changeState(), data);
    } else {
        const std::uint32_t data[5] = {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0};
        sendToRoot(id, atoms_->active(), data);
    }
    return true;
}

} // namespace morvane
