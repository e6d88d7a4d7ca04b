// Runs inside a terminal emulator (xterm -e ttylogger --log FILE) and logs exactly the bytes
// the terminal sends for the keys typed: the terminal is put in raw mode with flow control off,
// so ^Q and ^S are bytes like any other instead of resuming or stopping output. It writes
// "ready" once the terminal's window has the keyboard focus.

#include "EventLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace {

using namespace morvane::test::clients;

// The windows from `window` up to the root, `window` first.
std::vector<xcb_window_t> selfAndAncestors(xcb_connection_t* x, xcb_window_t window) {
    std::vector<xcb_window_t> chain;
    while (window != XCB_NONE) {
        chain.push_back(window);
        auto* tree = xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr);
        const xcb_window_t parent = tree && tree->parent != tree->root ? tree->parent : XCB_NONE;
        std::free(tree);
        window = parent;
    }
    return chain;
}

// The focused window once it is the terminal's or one of its ancestors; none after 20 s.
std::optional<xcb_window_t> awaitFocus() {
    const char* id = std::getenv("WINDOWID");
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    std::optional<xcb_window_t> focused;
    if (id && !xcb_connection_has_error(x)) {
        const auto chain =
            selfAndAncestors(x, static_cast<xcb_window_t>(std::strtoul(id, nullptr, 0)));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!focused && std::chrono::steady_clock::now() < end) {
            auto* reply = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
            if (reply && std::find(chain.begin(), chain.end(), reply->focus) != chain.end())
                focused = reply->focus;
            std::free(reply);
            if (!focused)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    xcb_disconnect(x);
    return focused;
}

} // namespace

int main(int argc, char** argv) {
    const EventLog log(argc, argv);
    if (!log.ok())
        return 2;
    termios mode{};
    if (::tcgetattr(0, &mode) != 0) {
        log.line("error", "what=no-terminal");
        return 1;
    }
    // Raw: no echo, no line editing, no signals from ^C, and no XON/XOFF.
    ::cfmakeraw(&mode);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(0, TCSANOW, &mode) != 0) {
        log.line("error", "what=raw-mode");
        return 1;
    }
    const auto window = awaitFocus();
    if (!window) {
        log.line("error", "what=never-focused");
        return 1;
    }
    log.line("ready", "window=" + hex(*window) + " pid=" + std::to_string(::getppid()));
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got > 0)
            log.line("bytes",
                     "data=" + escaped(std::string_view(buffer, static_cast<std::size_t>(got))));
        else if (got == 0 || errno != EINTR)
            return 0;
    }
}
