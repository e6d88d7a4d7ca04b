#include "desktop/clients/Clients.h"

#include <cstdlib>

namespace morvane::test {

ClientCommand xClient(const XClientOptions& options) {
    ClientCommand command{.name = "xclient",
                          .path = MORVANE_XCLIENT,
                          .arguments = {"--title", options.title},
                          .wmClass = "morvane-xclient"};
    if (options.unsaved)
        command.arguments.push_back("--unsaved");
    if (options.stay)
        command.arguments.push_back("--stay");
    if (options.windows != 1)
        command.arguments.insert(command.arguments.end(),
                                 {"--windows", std::to_string(options.windows)});
    return command;
}

ClientCommand qtClient(const std::string& title) {
    return {.name = "qtclient",
            .path = MORVANE_QTCLIENT,
            .arguments = {"--title", title},
            .wmClass = "morvane-qtclient"};
}

// Debian's own interpreter: the bindings are its package, whatever python3 comes first on the PATH.
constexpr const char* kSystemPython = "/usr/bin/python3";

ClientCommand gtkClient(const std::string& title) {
    return {.name = "gtkclient",
            .path = kSystemPython,
            .arguments = {MORVANE_GTKCLIENT, "--title", title},
            .wmClass = "Gtkclient.py"};
}

bool gtkClientAvailable() {
    const std::string check = std::string(kSystemPython) +
                              " -c \"import gi; gi.require_version('Gtk', '3.0'); "
                              "gi.require_version('GdkX11', '3.0')\" >/dev/null 2>&1";
    return std::system(check.c_str()) == 0;
}

ClientCommand xtermClient() {
    // -e takes the rest of the line, so the session's "--log FILE" goes to the logger.
    return {.name = "xterm",
            .path = "xterm",
            .arguments = {"-e", MORVANE_TTY_LOGGER},
            .wmClass = "XTerm"};
}

} // namespace morvane::test
