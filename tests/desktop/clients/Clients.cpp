#include "desktop/clients/Clients.h"

namespace morvane::test {

ClientCommand xClient(bool unsaved, const std::string& title) {
    ClientCommand command{
        .name = "xclient", .path = MORVANE_XCLIENT, .arguments = {"--title", title}};
    if (unsaved)
        command.arguments.push_back("--unsaved");
    return command;
}

ClientCommand qtClient(const std::string& title) {
    return {.name = "qtclient", .path = MORVANE_QTCLIENT, .arguments = {"--title", title}};
}

ClientCommand xtermClient() {
    // -e takes the rest of the line, so the session's "--log FILE" goes to the logger.
    return {.name = "xterm", .path = "xterm", .arguments = {"-e", MORVANE_TTY_LOGGER}};
}

} // namespace morvane::test
