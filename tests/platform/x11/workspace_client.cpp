// A small X client for the workspace tests: top-level windows with a window class, a pid and
// the close protocol, which logs every close request it gets and the arguments it was given.
//
//   workspace_client --log FILE [--class INSTANCE,CLASS] [--title T] [--windows N]
//                    [--ignore-delete] [--unsaved] [--no-protocols] [--] [ARGUMENT...]
//
// --ignore-delete: a close request is logged and nothing else happens.
// --unsaved: a close request opens a transient "Save changes?" window (once) and waits; a close
//            request to that window is Cancel: it goes away.
// --no-protocols: the windows do not take the close protocol at all.
// Otherwise a close request closes that window, and the client exits when none is left.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* x = nullptr;
xcb_screen_t* screen = nullptr;
std::ofstream logFile;

void say(const std::string& line) {
    logFile << line << std::endl;
}

std::uint32_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const std::uint32_t id = reply ? reply->atom : 0;
    std::free(reply);
    return id;
}

struct Options {
    std::string instance = "wsclient";
    std::string windowClass = "WsClient";
    std::string title = "client";
    int windows = 1;
    bool ignoreDelete = false;
    bool unsaved = false;
    bool protocols = true;
};

xcb_window_t makeWindow(const Options& options, const std::string& title,
                        xcb_window_t transientFor) {
    const xcb_window_t id = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, id, screen->root, 20, 20, 160, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto set = [&](std::uint32_t property, std::uint32_t type, std::uint8_t format,
                         std::uint32_t count, const void* data) {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, property, type, format, count, data);
    };
    std::string cls = options.instance;
    cls.push_back('\0');
    cls += options.windowClass;
    cls.push_back('\0');
    set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(cls.size()), cls.data());
    set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
        title.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    set(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (options.protocols) {
        const std::uint32_t deleteWindow = atom("WM_DELETE_WINDOW");
        set(atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    }
    if (transientFor)
        set(XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &transientFor);
    xcb_map_window(x, id);
    xcb_flush(x);
    say("window " + std::to_string(id) + " " + title);
    return id;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> arguments;
    std::string logPath;
    bool rest = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (rest) {
            arguments.push_back(a);
        } else if (a == "--") {
            rest = true;
        } else if (a == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (a == "--class" && i + 1 < argc) {
            const std::string both = argv[++i];
            const auto comma = both.find(',');
            options.instance = both.substr(0, comma);
            options.windowClass = comma == std::string::npos ? "" : both.substr(comma + 1);
        } else if (a == "--title" && i + 1 < argc) {
            options.title = argv[++i];
        } else if (a == "--windows" && i + 1 < argc) {
            options.windows = std::atoi(argv[++i]);
        } else if (a == "--ignore-delete") {
            options.ignoreDelete = true;
        } else if (a == "--unsaved") {
            options.unsaved = true;
        } else if (a == "--no-protocols") {
            options.protocols = false;
        } else {
            arguments.push_back(a);
        }
    }
    logFile.open(logPath.empty() ? "/dev/null" : logPath, std::ios::app);
    say("pid " + std::to_string(getpid()));
    for (const std::string& a : arguments)
        say("arg " + a);

    x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        say("no display");
        return 2;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t protocols = atom("WM_PROTOCOLS");
    const std::uint32_t deleteWindow = atom("WM_DELETE_WINDOW");
    struct Shown {
        xcb_window_t id;
        std::string title;
        bool dialog;
    };
    std::vector<Shown> shown;
    for (int i = 0; i < options.windows; ++i) {
        const std::string title = options.title + (i == 0 ? "" : "-" + std::to_string(i + 1));
        shown.push_back({makeWindow(options, title, 0), title, false});
    }
    say("shown");
    bool asked = false;
    while (auto* event = xcb_wait_for_event(x)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == protocols && message->data.data32[0] == deleteWindow) {
                for (auto it = shown.begin(); it != shown.end(); ++it) {
                    if (it->id != message->window)
                        continue;
                    say("delete " + it->title);
                    if (it->dialog) {
                        say("cancel");
                        xcb_destroy_window(x, it->id);
                        shown.erase(it);
                    } else if (options.unsaved) {
                        if (!asked)
                            shown.push_back({makeWindow(options, "Save changes?", it->id),
                                             "Save changes?", true});
                        asked = true;
                    } else if (!options.ignoreDelete) {
                        xcb_destroy_window(x, it->id);
                        shown.erase(it);
                    }
                    xcb_flush(x);
                    break;
                }
            }
        }
        std::free(event);
        const bool mainLeft =
            std::any_of(shown.begin(), shown.end(), [](const Shown& s) { return !s.dialog; });
        if (!mainLeft)
            break;
    }
    say("exit");
    xcb_disconnect(x);
    return 0;
}
