#pragma once

#include "platform/Windows.h"
#include "platform/Workspace.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

namespace Undo {

// One window of an application at the moment it was quit.
struct WinSnap {
    std::string title;              // empty when it has none
    std::optional<std::string> doc; // the file it shows (URL or path), as the window reports it
    WindowFrame frame;
    bool minimized = false;
    bool operator==(const WinSnap&) const = default;
};

// One application at the moment it was quit; its bundle path is its identity.
struct Snap {
    std::string bundleID;
    std::string path;
    std::string name;
    Pid pid = 0;
    std::vector<WinSnap> windows;
    bool operator==(const Snap&) const = default;
};

} // namespace Undo

// What the quit guard asks of Undo Quit and the Recently Quit list. The guard holds a reference;
// the undo subsystem implements it.
class UndoService {
public:
    virtual ~UndoService() = default;
    // Whether ⌥⌘Z would bring something back now.
    virtual bool canRestore() = 0;
    // The Undo Quit command (main queue).
    virtual void restore() = 0;
    // Takes a snapshot of an application and its windows (none without bundle information), with
    // the accessibility time-out the caller read on the main thread. Asked for on the main
    // thread; what it gives holds only the ports it reads, never this object, so work on a
    // background queue keeps it and may outlive the Undo Quit that handed it out.
    using SnapTaker = std::function<std::optional<Undo::Snap>(const RunningApp&, double)>;
    virtual SnapTaker snapTaker() = 0;
    // The application was just asked to terminate: remember the snapshot, wait for its end and
    // offer the undo through the HUD.
    virtual void afterQuit(const RunningApp& app, Undo::Snap snap) = 0;
    // Adds the application to the Recently Quit list.
    virtual void addRecent(const RunningApp& app) = 0;
};

} // namespace morvane
