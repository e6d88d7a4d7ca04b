#pragma once

#include "platform/Workspace.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace morvane::x11apps {

using XWindow = std::uint32_t;

// What a top-level window says about the application behind it.
struct WindowFacts {
    std::optional<Pid> pid;  // XRes client pid, else _NET_WM_PID from this machine
    std::string instance;    // WM_CLASS, first part
    std::string windowClass; // WM_CLASS, second part
    bool helper = false;     // a dock or desktop window: the desktop's furniture, not an app
};

// One look at the server: the top-level windows front first and the one receiving keys.
struct Listing {
    bool managed = false;          // an EWMH window manager is running
    std::vector<XWindow> windows;  // front first
    std::optional<XWindow> active; // none when nothing (or the root) has the keys
};

// The workspace's own connection to the X server: the reads it needs, each bounded by one
// round trip, and the messages it sends. Not thread-safe: one thread owns it.
class Server {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to `display` ($DISPLAY when empty); none when unreachable.
    static std::unique_ptr<Server> open(const std::string& display, double roundTripSec);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int fileDescriptor() const;
    bool broken() const;

    // Reads the events that came in; true when one of them may change the listing (client
    // list, stacking, active window, the manager going, focus or mapping without a manager) or
    // ended a window whose facts were known.
    bool takeEvents();
    // The current listing; none when the server did not answer within the bound.
    std::optional<Listing> list();
    // Facts of the windows, read for those not asked about before in one round trip; a window
    // that has gone is left out. Facts of windows not named are forgotten, and those of a
    // window when it is destroyed (its id may come back as another client's window).
    const std::map<XWindow, WindowFacts>& facts(const std::vector<XWindow>& windows);

    // Sends WM_DELETE_WINDOW to each window that takes it and is not transient for another;
    // answers the windows it was sent to. None, and nothing sent, when the server did not
    // answer in time (held by another client's grab): the caller may ask again without any
    // window being asked twice.
    std::optional<std::vector<XWindow>> closeWindows(const std::vector<XWindow>& windows);
    // Asks the manager to activate (and so restore) the window; without one, gives it the
    // keyboard focus and raises it.
    void activate(XWindow window, bool managed);

private:
    struct Atoms;
    using Deadline = Clock::time_point;

    Server() = default;
    bool connect(const std::string& display);
    Deadline roundTrip() const;
    void* await(unsigned int sequence, Deadline deadline);
    std::optional<std::vector<std::uint32_t>> cardinals(XWindow window, std::uint32_t property,
                                                        std::uint32_t type, Deadline deadline);
    bool noteEvent(void* event);
    std::optional<Listing> listManaged(XWindow check, Deadline deadline);
    std::optional<Listing> listUnmanaged(Deadline deadline);
    std::uint32_t serverTime();
    void selectEvents(XWindow window, std::uint32_t mask);
    // Adds `mask` to the events selected on another client's window.
    void watch(XWindow window, std::uint32_t mask);

    xcb_connection_t* x_ = nullptr;
    XWindow root_ = 0;
    XWindow own_ = 0; // an unmapped window of this connection, for reading the server's time
    double roundTripSec_ = 0.3;
    bool xres_ = false;
    std::string host_;
    std::unique_ptr<Atoms> atoms_;
    std::map<XWindow, WindowFacts> facts_;
    XWindow watchedCheck_ = 0;
    bool managed_ = true;
    // The events this connection selected on other clients' windows, until each is destroyed.
    std::map<XWindow, std::uint32_t> selected_;
    std::uint32_t lastTime_ = 0;
    bool changed_ = false;
};

} // namespace morvane::x11apps
