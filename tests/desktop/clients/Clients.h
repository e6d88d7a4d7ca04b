#pragma once

#include <string>
#include <vector>

namespace morvane::test {

// How to start one of the logging test clients; the session adds "--log FILE" at the end.
struct ClientCommand {
    std::string name;
    std::string path;
    std::vector<std::string> arguments;
};

// The plain X client (WM_CLASS "morvane-xclient"): quits on Ctrl+Q and WM_DELETE_WINDOW, or
// with `unsaved` first asks "Save changes?" in a transient window.
ClientCommand xClient(bool unsaved = false, const std::string& title = "Morvane X client");
// The Qt Widgets client: File > Quit on Ctrl+Q, File > Close Window on Ctrl+W.
ClientCommand qtClient(const std::string& title = "Morvane Qt client");
// xterm as it is, logging the bytes its terminal sends ("bytes data=...").
ClientCommand xtermClient();

} // namespace morvane::test
