#pragma once

#include "platform/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// A window of another application. Opaque; 0 is "no window". Valid while the window lasts; calls
// on a window that has gone answer nothing.
struct WindowId {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const WindowId&) const = default;
};

// A window's place and size in screen points, the origin at the top left of the main screen.
struct WindowFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowFrame&) const = default;
};

// Other applications' windows: what the snapshots, the restores and the unsaved-work check read
// and change. Every read answers none when the window or the answer is missing, the application
// does not answer in time, or the program may not look; writes answer false then. Safe on any
// thread.
class Windows {
public:
    virtual ~Windows() = default;
    // The application's windows in the system's order; none when they cannot be read. Each call
    // on the application and on the windows listed waits at most `timeoutSec` for an answer, so
    // a hung application cannot hold the caller.
    virtual std::optional<std::vector<WindowId>> windowsOf(Pid pid, double timeoutSec) = 0;
    // The application's focused window, with the same wait.
    virtual std::optional<WindowId> focusedWindow(Pid pid, double timeoutSec) = 0;
    virtual std::optional<std::string> title(WindowId window) = 0;
    // The document the window shows: a file URL or an absolute path, as the window reports it.
    virtual std::optional<std::string> document(WindowId window) = 0;
    virtual std::optional<WindowFrame> frame(WindowId window) = 0;
    virtual std::optional<bool> minimized(WindowId window) = 0;
    // Whether the window holds changes not yet saved.
    virtual std::optional<bool> edited(WindowId window) = 0;
    // Moves and sizes the window so that it ends at `frame`; true when the system took it.
    virtual bool setFrame(WindowId window, const WindowFrame& frame) = 0;
    virtual bool setMinimized(WindowId window, bool minimized) = 0;
};

} // namespace morvane
