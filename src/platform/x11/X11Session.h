#pragma once

#include "platform/linux/Unavailable.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace morvane {

// Whether the session lets the program watch the keys and windows of other applications, and
// when not, why, in words for the log.
struct SessionCheck {
    bool trusted = false;
    std::string reason;
};

// What the process environment says about the kind of session.
struct SessionEnvironment {
    std::string waylandDisplay; // WAYLAND_DISPLAY
    std::string sessionType;    // XDG_SESSION_TYPE
    static SessionEnvironment fromProcess();
};

// Accessibility on X11: there is no permission to grant, so "trusted" means the session has what
// the guard needs — an X server with XTEST, XInput 2 and XKB, and an EWMH window manager that
// names the active window and lists the clients. Under Wayland the X server is XWayland, whose
// grabs see only XWayland windows, so such a session is never trusted.
//
// The extensions are asked for once, at open (a server does not gain or lose them). The window
// manager can start, stop or be replaced while the program runs: it is checked again (two round
// trips on a connection of its own) whenever the root's manager properties changed or the
// manager's check window went since the last call; otherwise a call reads the events that came
// and answers at once, so the lifecycle's frequent asking costs no round trip and a server held
// by another client's grab does not stall it (a check again waits at most a second for it, and
// a server that did not answer is asked again at the next call). Safe on any thread (one lock).
// Everything other
// than trust answers as NoAccessibility does.
class X11Session final : public unavailable::NoAccessibility {
public:
    // Connects to `display` (the DISPLAY variable when empty). Always gives an adapter: one that
    // cannot reach the display, or runs under Wayland, answers "not trusted" with the reason.
    static std::unique_ptr<X11Session>
    open(const std::string& display = {},
         const SessionEnvironment& environment = SessionEnvironment::fromProcess());
    ~X11Session() override;
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    SessionCheck check() const;

    // Whether the X server keeps from answering a round trip for `seconds`, as one held by
    // another client's grab does until the grab ends; false without a connection to it, or
    // once that is lost.
    bool unresponsive(double seconds) const;

    bool isTrusted() const override { return check().trusted; }
    void requestTrust() override {}

private:
    X11Session() = default;
    std::string connect(const std::string& display);
    // The answer; none when the server did not answer in time.
    std::optional<std::string> checkWindowManager() const;

    mutable std::mutex lock_;
    // The last answer of the manager check; none until the first call.
    mutable std::optional<std::string> answer_;
    mutable bool recheck_ = false; // the last check ran out of time
    xcb_connection_t* x_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t checkAtom_ = 0;
    std::uint32_t supportedAtom_ = 0;
    std::uint32_t activeWindowAtom_ = 0;
    std::uint32_t clientListAtom_ = 0;
    // Why the session can never be trusted (Wayland, no display, a missing extension); empty when
    // only the window manager is left to check.
    std::string fixedReason_;
};

} // namespace morvane
