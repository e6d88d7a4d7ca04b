#include "platform/x11/X11Session.h"

#include "platform/x11/Xcb.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace morvane {

namespace {

const char* const kWayland = "a Wayland session: keys of other applications cannot be watched";
const char* const kNoDisplay = "no X display can be reached";
const char* const kLost = "the connection to the X display was lost";
const char* const kNoWindowManager = "no window manager that names the active window";
const char* const kNoClientList = "the window manager does not list its windows";
const char* const kNoAnswer = "the X server does not answer";

template <class T> using Owned = xcb::Reply<T>;

std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string missingExtension(xcb_connection_t* x) {
    const xcb_query_extension_reply_t* test = xcb_get_extension_data(x, &xcb_test_id);
    if (!test || !test->present)
        return "the X server lacks XTEST";
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(x, &xcb_input_id);
    if (!input || !input->present)
        return "the X server lacks XInput 2";
    // Raw key events and the source device of a press are XInput 2.0.
    Owned<xcb_input_xi_query_version_reply_t> version{
        xcb_input_xi_query_version_reply(x, xcb_input_xi_query_version(x, 2, 0), nullptr)};
    if (!version || version->major_version < 2)
        return "the X server lacks XInput 2";
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(x, &xcb_xkb_id);
    if (!xkb || !xkb->present)
        return "the X server lacks XKB";
    Owned<xcb_xkb_use_extension_reply_t> use{
        xcb_xkb_use_extension_reply(x, xcb_xkb_use_extension(x, 1, 0), nullptr)};
    if (!use || !use->supported)
        return "the X server lacks XKB";
    return {};
}

// How long the manager check waits for the server: one held by another client's grab answers
// nobody else until the grab ends, and the lock must not be held that long.
constexpr auto kRoundTrip = std::chrono::seconds(1);

Owned<xcb_get_property_reply_t> propertyBy(xcb_connection_t* x, xcb_get_property_cookie_t cookie,
                                           std::chrono::steady_clock::time_point deadline) {
    return xcb::awaitReply<xcb_get_property_reply_t>(x, cookie.sequence, deadline);
}

// The single window a property holds, 0 when it holds none (or the window is gone).
std::uint32_t windowIn(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
        xcb_get_property_value_length(reply) < 4)
        return 0;
    return *static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
}

} // namespace

SessionEnvironment SessionEnvironment::fromProcess() {
    return {.waylandDisplay = envValue("WAYLAND_DISPLAY"),
            .sessionType = envValue("XDG_SESSION_TYPE")};
}

std::unique_ptr<X11Session> X11Session::open(const std::string& display,
                                             const SessionEnvironment& environment) {
    std::unique_ptr<X11Session> session(new X11Session);
    // Under Wayland the X server is XWayland: connecting would succeed and every check pass, yet
    // grabs would miss the keys typed into native Wayland windows.
    if (!environment.waylandDisplay.empty() || environment.sessionType == "wayland")
        session->fixedReason_ = kWayland;
    else
        session->fixedReason_ = session->connect(display);
    return session;
}

X11Session::~X11Session() {
    if (x_)
        xcb_disconnect(x_);
}

std::string X11Session::connect(const std::string& display) {
    root_ = xcb::connectToRoot(display, x_);
    if (root_ == 0)
        return kNoDisplay;
    if (std::string missing = missingExtension(x_); !missing.empty())
        return missing;

    const std::array<const char*, 4> names = {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
                                              "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"};
    const auto cookies = xcb::internAtoms(x_, names);
    std::array<std::uint32_t*, 4> atoms = {&checkAtom_, &supportedAtom_, &activeWindowAtom_,
                                           &clientListAtom_};
    for (std::size_t i = 0; i < names.size(); ++i) {
        Owned<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(x_, cookies[i], nullptr)};
        if (!reply)
            return kLost;
        *atoms[i] = reply->atom;
    }
    // A manager that starts or changes what it supports rewrites these root properties.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x_, root_, XCB_CW_EVENT_MASK, &mask);
    return {};
}

SessionCheck X11Session::check() const {
    if (!fixedReason_.empty())
        return {.trusted = false, .reason = fixedReason_};
    std::lock_guard lock(lock_);
    if (xcb_connection_has_error(x_))
        return {.trusted = false, .reason = kLost};
    // The answer stands until the root's manager properties change or the manager's check window
    // goes: the events arrive on this connection without a thread, and reading them never waits.
    bool changed = !answer_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
        const auto type = event->response_type & 0x7f;
        if (type == 0) {
            changed = true; // an error: the check window was already gone when watched
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            changed = changed || property->atom == checkAtom_ || property->atom == supportedAtom_;
        } else if (type == XCB_DESTROY_NOTIFY) {
            changed = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(x_))
        return {.trusted = false, .reason = kLost};
    if (changed || recheck_) {
        // A server that did not answer in time is asked again at the next call.
        const auto answer = checkWindowManager();
        recheck_ = !answer;
        if (answer || !answer_)
            answer_ = answer.value_or(kNoAnswer);
    }
    return {.trusted = answer_->empty(), .reason = *answer_};
}

bool X11Session::unresponsive(double seconds) const {
    if (!fixedReason_.empty())
        return false;
    std::lock_guard lock(lock_);
    if (xcb_connection_has_error(x_))
        return false;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(seconds, 0.0)));
    const bool answered = xcb::awaitReply<xcb_get_input_focus_reply_t>(
                              x_, xcb_get_input_focus(x_).sequence, deadline) != nullptr;
    return !answered && !xcb_connection_has_error(x_);
}

// A window manager is running when the root's check window exists and names itself: after the
// manager exits the root still names its dead window, and any client could set the property.
std::optional<std::string> X11Session::checkWindowManager() const {
    const auto deadline = std::chrono::steady_clock::now() + kRoundTrip;
    const auto checkCookie = xcb_get_property(x_, 0, root_, checkAtom_, XCB_ATOM_WINDOW, 0, 1);
    const auto supportedCookie =
        xcb_get_property(x_, 0, root_, supportedAtom_, XCB_ATOM_ATOM, 0, 4096);
    const auto check = propertyBy(x_, checkCookie, deadline);
    const std::uint32_t window = windowIn(check.get());
    // Watched before it is read, so its end cannot fall between the two.
    if (window != 0) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_, window, XCB_CW_EVENT_MASK, &mask);
    }
    const auto selfCookie = xcb_get_property(x_, 0, window, checkAtom_, XCB_ATOM_WINDOW, 0, 1);
    const auto supported = propertyBy(x_, supportedCookie, deadline);
    const auto self = propertyBy(x_, selfCookie, deadline);
    const bool alive = window != 0 && windowIn(self.get()) == window;
    if (xcb_connection_has_error(x_))
        return kLost;
    if (std::chrono::steady_clock::now() >= deadline && (!check || !supported || !self))
        return std::nullopt;
    if (!alive)
        return kNoWindowManager;
    bool active = false;
    bool clientList = false;
    if (supported && supported->type == XCB_ATOM_ATOM && supported->format == 32) {
        const auto* atoms =
            static_cast<const std::uint32_t*>(xcb_get_property_value(supported.get()));
        const int count = xcb_get_property_value_length(supported.get()) / 4;
        for (int i = 0; i < count; ++i) {
            active = active || atoms[i] == activeWindowAtom_;
            clientList = clientList || atoms[i] == clientListAtom_;
        }
    }
    if (!active)
        return kNoWindowManager;
    if (!clientList)
        return kNoClientList;
    return std::string(); // nothing missing
}

} // namespace morvane
