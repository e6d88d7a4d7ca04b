#pragma once

#include <string>
#include <vector>

namespace morvane::test {

// How to start one of the logging test clients; the session adds "--log FILE" at the end.
struct ClientCommand {
    std::string name;
    std::string path;
    std::vector<std::string> arguments;
    std::string wmClass; // the class part of its windows' WM_CLASS
};

struct XClientOptions {
    bool unsaved = false; // asks "Save changes?" in a transient window before it quits
    bool stay = false;    // logs "quit-asked" instead of quitting
    int windows = 1;      // top-level windows, titled "title", "title 2", ...
    std::string title = "Morvane X client";
};

// The plain X client (WM_CLASS "morvane-xclient"): quits on Ctrl+Q and WM_DELETE_WINDOW.
ClientCommand xClient(const XClientOptions& options = {});
// The Qt Widgets client: File > Quit on Ctrl+Q, File > Close Window on Ctrl+W.
ClientCommand qtClient(const std::string& title = "Morvane Qt client");
// xterm as it is, logging the bytes its terminal sends ("bytes data=...").
ClientCommand xtermClient();
// A GTK 3 window (Debian's Python bindings): quits on its Ctrl+Q accelerator and WM_DELETE_WINDOW.
ClientCommand gtkClient(const std::string& title = "Morvane GTK client");
// Whether the GTK client can run here (the bindings and GTK 3's typelibs are installed).
bool gtkClientAvailable();

} // namespace morvane::test
