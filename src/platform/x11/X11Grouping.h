#pragma once

#include "platform/Workspace.h"
#include "platform/x11/X11AppsServer.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane::x11apps {

// What the workspace knows of a listed process between two looks at the server.
struct KnownApp {
    RunningApp app;
    bool named = false; // named from a window class (else from the process, until one comes)
};

// What the workspace remembers from one look to the next.
struct Memory {
    // Every process listed since its first window until it exits, this program's own included.
    std::map<Pid, KnownApp> known;
    std::set<Pid> exited; // gone, while their windows may still be listed
};

// A desktop entry as it names an application.
struct EntryName {
    std::string id;
    std::string name;
    std::string path;
};

// Where names come from: the desktop entries by window class, and the process itself for a
// window without a class or an application without an entry.
struct Naming {
    std::function<std::optional<EntryName>(const std::string& instance,
                                           const std::string& windowClass)>
        entry;
    std::function<std::optional<std::string>(Pid)> command;    // its short command name
    std::function<std::optional<std::string>(Pid)> executable; // its program's path
};

// The running applications one look at the server makes.
struct Grouping {
    // By front window, then those without a window open, this program last of all.
    std::vector<RunningApp> apps;
    std::optional<Pid> front;
    std::map<Pid, std::vector<XWindow>> windowsOf; // front first
    std::vector<Pid> launched;                     // seen for the first time, in list order
    Memory memory;                                 // what is known after this look
};

// A top-level window's properties as read.
struct WindowProperties {
    std::string wmClass;              // WM_CLASS: the instance and the class, each ending in NUL
    std::optional<Pid> clientPid;     // the client's pid from the resource extension
    std::vector<std::uint32_t> wmPid; // _NET_WM_PID
    std::string machine;              // WM_CLIENT_MACHINE
    std::vector<std::uint32_t> types; // _NET_WM_WINDOW_TYPE, the preferred one first
};

// What the properties say of the application behind the window, on the machine named `host`,
// with the atoms of the dock and desktop window types.
WindowFacts windowFacts(const WindowProperties& read, const std::string& host, std::uint32_t dock,
                        std::uint32_t desktop);

// The listing an EWMH manager's root properties make: the stacking list front first, then the
// clients it leaves out, and the active window only while it is one of them.
Listing managedListing(const std::vector<XWindow>& stacking, const std::vector<XWindow>& clients,
                       const std::vector<XWindow>& active, XWindow root);

// Groups the listed windows by process, in the order of each process's front window, names the
// new processes (and those named only by their process until a window with a class comes), and
// finds the one in front from the active window. `facts` holds what was read of the listed
// windows and the active one; `self` is this program, whose entry in `before` stays as it is.
// Nothing here talks to the server or to the system but through `naming`.
Grouping group(const Listing& listing, const std::map<XWindow, WindowFacts>& facts,
               const Memory& before, Pid self, const Naming& naming);

} // namespace morvane::x11apps
