#include "desktop/clients/Clients.h"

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

ClientCommand xtermClient() {
    // -e takes the rest of the line, so the session's "--log FILE" goes to the logger.
    return {.name = "xterm",
            .path = "xterm",
            .arguments = {"-e", MORVANE_TTY_LOGGER},
            .wmClass = "XTerm"};
}

} // namespace morvane::test
