#pragma once

#include "platform/Windows.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace morvane {

// Other applications' windows on an X display, read and changed through the window manager's
// EWMH properties and messages, on a connection of its own (never the toolkit's).
//
// A WindowId carries the client window's X id (the application's own window, not the manager's
// frame around it) in its low 32 bits; X never hands out id 0.
//
// Frames are in root-window pixels, the origin at the root's top left, and cover the whole
// window with the manager's decorations (_NET_FRAME_EXTENTS), as the rest of the program expects
// of a window's frame; the client area alone is converted to and from that on the way.
//
// Bounds: the X server answers property reads itself, so a hung application cannot stall them;
// only a server held by another client's grab can. Every call therefore waits at most its bound
// for the server: `timeoutSec` for the calls that take one, the round-trip bound given to open()
// for the rest. A call that runs out answers none (or false).
//
// Threads: any thread; one lock guards the connection. The object selects no events, so nothing
// queues up between calls.
class X11Windows final : public Windows {
public:
    // Connects to `display` (the DISPLAY variable when empty); none when it cannot be reached.
    static std::unique_ptr<X11Windows> open(const std::string& display = {},
                                            double roundTripSec = 0.3);
    ~X11Windows() override;
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    // The pid's top-level windows of the client list, front first (the manager's stacking order,
    // else the client list's order), without transient, dock, utility and other helper windows.
    std::optional<std::vector<WindowId>> windowsOf(Pid pid, double timeoutSec) override;
    // The active window when it belongs to the pid; none otherwise.
    std::optional<WindowId> focusedWindow(Pid pid, double timeoutSec) override;
    // _NET_WM_NAME, else WM_NAME; empty for a window that has neither.
    std::optional<std::string> title(WindowId window) override;
    // X has no property for the document a window shows.
    std::optional<std::string> document(WindowId) override { return std::nullopt; }
    std::optional<WindowFrame> frame(WindowId window) override;
    // _NET_WM_STATE_HIDDEN.
    std::optional<bool> minimized(WindowId window) override;
    // X has no "unsaved" property; the unsaved check reads the title's marks instead.
    std::optional<bool> edited(WindowId) override { return std::nullopt; }
    // Asks the manager to place the window (the client area inside the given frame); without a
    // manager that takes _NET_MOVERESIZE_WINDOW the window is configured directly. True when the
    // window exists and the request went out: the manager applies it on its own time.
    bool setFrame(WindowId window, const WindowFrame& frame) override;
    // Iconifies through WM_CHANGE_STATE; restores by activating through _NET_ACTIVE_WINDOW.
    bool setMinimized(WindowId window, bool minimized) override;

private:
    struct Atoms;
    using Deadline = std::chrono::steady_clock::time_point;

    X11Windows() = default;
    bool connect(const std::string& display);
    Deadline deadlineIn(double seconds) const;
    Deadline roundTrip() const { return deadlineIn(roundTripSec_); }
    // The reply to request `sequence` once it came before `deadline`; null on an error, a timeout
    // or a broken connection. The caller frees it.
    void* await(unsigned int sequence, Deadline deadline);
    // A property's 32-bit values; none when the window is gone or the server did not answer.
    std::optional<std::vector<std::uint32_t>>
    cardinals(std::uint32_t window, std::uint32_t property, std::uint32_t type, Deadline deadline);
    std::optional<std::vector<std::uint32_t>> clientList(Deadline deadline);
    bool supported(std::uint32_t atom, Deadline deadline);
    bool exists(std::uint32_t window, Deadline deadline);
    void sendToRoot(std::uint32_t window, std::uint32_t type, const std::uint32_t (&data)[5]);
    // Drops the errors of earlier unchecked requests so they do not pile up.
    void drainEvents();

    mutable std::mutex lock_;
    xcb_connection_t* x_ = nullptr;
    std::uint32_t root_ = 0;
    double roundTripSec_ = 0.3;
    std::unique_ptr<Atoms> atoms_;
};

} // namespace morvane
