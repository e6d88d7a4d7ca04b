// The session's part that drives test clients: starting them, reading what they logged,
// layouts, focus, closing and sound.

#include "desktop/DesktopSession.h"
#include "desktop/PhysicalKeyboard.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace morvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string tail(const fs::path& file) {
    std::string text = TempDir::read(file);
    if (text.size() > 2000)
        text = "..." + text.substr(text.size() - 2000);
    return text;
}

} // namespace

::testing::AssertionResult DesktopSession::startClient(const ClientCommand& command, Client& client,
                                                       std::chrono::milliseconds bound) {
    client = Client{};
    client.events = dir_ / "logs" / (command.name + ".events");
    for (int n = 2; fs::exists(client.events); ++n)
        client.events = dir_ / "logs" / (command.name + "-" + std::to_string(n) + ".events");
    std::vector<std::string> arguments = command.arguments;
    arguments.insert(arguments.end(), {"--log", client.events.string()});
    client.process = launch(command.name, command.path, arguments);
    if (client.process.pid < 0)
        return ::testing::AssertionFailure() << command.path << " did not start";
    std::optional<ClientEvent> ready;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ready && std::chrono::steady_clock::now() < end && running(client.process)) {
        for (const ClientEvent& event : client.log())
            if (event.kind == "ready")
                ready = event;
        if (!ready)
            std::this_thread::sleep_for(5ms);
    }
    if (!ready) {
        const auto status = waitForExit(client.process, 0ms);
        return ::testing::AssertionFailure()
               << command.name << " was not ready within " << bound.count() << " ms"
               << (status ? " (it ended with status " + std::to_string(*status) + ")" : "")
               << "\nits log:\n"
               << tail(client.events) << "\nits output:\n"
               << tail(client.process.log);
    }
    client.window = static_cast<Window>(ready->number("window").value_or(0));
    // The window manager names the active window a moment after it gave the focus; a program
    // that asks it which application is in front must get this one.
    if (options_.windowManager &&
        !waitUntil(
            "the window manager names the client's window active",
            [&] { return activeWindow() == client.window; }, desktopPoll()))
        return ::testing::AssertionFailure()
               << command.name << " has the focus, but the active window is "
               << activeWindow().value_or(0) << ", not its " << client.window;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult DesktopSession::awaitEvents(const Client& client, std::string_view kind,
                                                       std::size_t count,
                                                       std::chrono::milliseconds bound) {
    std::size_t seen = 0;
    const auto enough = [&] {
        seen = eventsOfKind(client.log(), kind).size();
        return seen >= count;
    };
    if (waitUntil("the client's log", enough,
                  {.bound = bound, .each = [] { std::this_thread::sleep_for(2ms); }}))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << client.process.name << " logged " << seen << " of " << count << " \"" << kind
           << "\" within " << bound.count() << " ms; its log:\n"
           << tail(client.events);
}

::testing::AssertionResult DesktopSession::drain(PhysicalKeyboard& keyboard, const Client& client) {
    const auto marks = [&] {
        const auto presses = eventsOfKind(client.log(), "KeyPress");
        return std::count_if(presses.begin(), presses.end(), [](const ClientEvent& press) {
            return press.number("keysym") == XKB_KEY_F12;
        });
    };
    const auto before = marks();
    if (!keyboard.tap(XKB_KEY_F12))
        return ::testing::AssertionFailure() << "the keyboard has no F12";
    if (waitUntil(
            "the client got F12", [&] { return marks() > before; }, desktopPoll()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << client.process.name << " never got F12; its log:\n"
                                         << tail(client.events);
}

std::optional<fs::path> DesktopSession::installDesktopEntry(const ClientCommand& command,
                                                            const std::string& id,
                                                            const fs::path& events) {
    std::vector<std::string> arguments = {command.path};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    arguments.insert(arguments.end(), {"--log", events.string()});
    std::string exec;
    for (const std::string& argument : arguments) {
        if (argument.find_first_of("\"`$\\%\n") != std::string::npos)
            return std::nullopt;
        exec += (exec.empty() ? "\"" : " \"") + argument + "\"";
    }
    std::string name = command.name;
    if (const auto title = std::find(arguments.begin(), arguments.end(), "--title");
        title != arguments.end() && title + 1 != arguments.end())
        name = *(title + 1);
    const fs::path entry = home() / ".local/share/applications" / (id + ".desktop");
    fs::create_directories(entry.parent_path());
    TempDir::write(entry, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                              "\nStartupWMClass=" + command.wmClass + "\nTerminal=false\n");
    return entry;
}

::testing::AssertionResult DesktopSession::measureTyping(PhysicalKeyboard& keyboard,
                                                         const Client& client,
                                                         const std::string& text,
                                                         KeyLatency& latency) {
    const std::size_t before = eventsOfKind(client.log(), "KeyPress").size();
    keyboard.clearSent();
    if (!keyboard.type(text))
        return ::testing::AssertionFailure() << "the layout has no key for some of the text";
    const auto presses =
        static_cast<std::size_t>(std::count_if(keyboard.sent().begin(), keyboard.sent().end(),
                                               [](const SentKey& key) { return key.press; }));
    if (auto arrived = awaitEvents(client, "KeyPress", before + presses); !arrived)
        return arrived;
    auto received = eventsOfKind(client.log(), "KeyPress");
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(before));
    if (const std::string typed = typedText(received); typed != text)
        return ::testing::AssertionFailure() << "the client got \"" << typed << "\"";
    std::string mismatch;
    const auto measured = keyLatency(keyboard.sent(), received, &mismatch);
    if (!measured)
        return ::testing::AssertionFailure() << mismatch;
    latency = *measured;
    return ::testing::AssertionSuccess();
}

std::map<std::string, long> DesktopSession::threadSwitches(pid_t pid) {
    std::map<std::string, long> switches;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string name;
        long count = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:"))
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.starts_with("voluntary_ctxt_switches:") ||
                     line.starts_with("nonvoluntary_ctxt_switches:"))
                count += std::stol(line.substr(line.find(':') + 1));
        }
        switches[name + "/" + task.path().filename().string()] = count;
    }
    return switches;
}

std::optional<long> DesktopSession::threadSwitches(pid_t pid, const std::string& name) {
    std::optional<long> total;
    for (const auto& [thread, count] : threadSwitches(pid))
        if (thread.substr(0, thread.rfind('/')) == name)
            total = total.value_or(0) + count;
    return total;
}

std::optional<long> DesktopSession::contextSwitches(pid_t pid) {
    const auto switches = threadSwitches(pid);
    if (switches.empty())
        return std::nullopt;
    long total = 0;
    for (const auto& [thread, count] : switches)
        total += count;
    return total;
}

::testing::AssertionResult DesktopSession::setLayout(const std::string& layouts, std::uint8_t group,
                                                     const std::string& variants) {
    if (const int status = runTool("setxkbmap", {"-layout", layouts, "-variant", variants});
        status != 0)
        return ::testing::AssertionFailure()
               << "setxkbmap -layout " << layouts << " ended with " << status;
    if (!xkbReady_) {
        auto* use = xcb_xkb_use_extension_reply(x_, xcb_xkb_use_extension(x_, 1, 0), nullptr);
        xkbReady_ = use && use->supported;
        std::free(use);
        if (!xkbReady_)
            return ::testing::AssertionFailure() << "the display has no XKB";
    }
    auto* error = xcb_request_check(
        x_, xcb_xkb_latch_lock_state_checked(x_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0));
    std::free(error);
    if (error)
        return ::testing::AssertionFailure() << "the group could not be locked";
    const auto current = [&] {
        auto* state =
            xcb_xkb_get_state_reply(x_, xcb_xkb_get_state(x_, XCB_XKB_ID_USE_CORE_KBD), nullptr);
        const int value = state ? state->group : -1;
        std::free(state);
        return value;
    };
    return waitUntil(
        "the keyboard types in group " + std::to_string(group), [&] { return current() == group; },
        desktopPoll());
}

// A client message to the root window, as EWMH asks of pagers and taskbars.
bool DesktopSession::sendToRoot(Window window, const char* type,
                                const std::vector<std::uint32_t>& data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    for (std::size_t i = 0; i < data.size() && i < 5; ++i)
        message.data.data32[i] = data[i];
    xcb_send_event(x_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    return xcb_flush(x_) > 0;
}

::testing::AssertionResult DesktopSession::focus(Window window) {
    // Source 2: a pager asks, which window managers obey without focus-stealing checks.
    if (!sendToRoot(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0}))
        return ::testing::AssertionFailure() << "the display is gone";
    return waitUntil(
        "the window is active", [&] { return activeWindow() == window; }, desktopPoll());
}

::testing::AssertionResult DesktopSession::moveResize(Window window, int x, int y, int width,
                                                      int height) {
    // North-west gravity, all four values given, asked by a pager.
    const std::uint32_t flags = 1 | 0xF00 | (2 << 12);
    if (!sendToRoot(window, "_NET_MOVERESIZE_WINDOW",
                    {flags, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                     static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}))
        return ::testing::AssertionFailure() << "the display is gone";
    std::optional<ScreenRect> place;
    const auto placed = [&] {
        const auto extents = cardinals(window, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
        const int left = extents.size() == 4 ? static_cast<int>(extents[0]) : 0;
        const int top = extents.size() == 4 ? static_cast<int>(extents[2]) : 0;
        place = placeOf(window);
        return place && place->x == x + left && place->y == y + top && place->width == width &&
               place->height == height;
    };
    if (waitUntil("the window is moved", placed, desktopPoll()))
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the window did not move as asked";
    if (place)
        failure << "; its client area is " << place->width << "x" << place->height << "+"
                << place->x << "+" << place->y;
    return failure;
}

bool DesktopSession::minimise(Window window) {
    return sendToRoot(window, "WM_CHANGE_STATE", {3}); // IconicState
}

bool DesktopSession::isMinimised(Window window) {
    const auto states = cardinals(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom("_NET_WM_STATE_HIDDEN")) != states.end();
}

bool DesktopSession::requestClose(Window window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    return xcb_flush(x_) > 0;
}

// Zeros are silence that never ends; the server takes the process id a client reports.
DesktopSession::Process DesktopSession::playSound(pid_t owner) {
    return launch(
        "sound", "pacat",
        {"--playback", "--property=application.process.id=" + std::to_string(owner), "/dev/zero"});
}

std::optional<std::string> DesktopSession::clipboardText(std::chrono::milliseconds bound) {
    // The owner answers a conversion request by writing the text into a property of the asking
    // window and saying so with a SelectionNotify.
    const xcb_window_t requestor = xcb_generate_id(x_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    xcb_create_window(x_, XCB_COPY_FROM_PARENT, requestor, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    const std::uint32_t into = atom("MORVANE_PASTE");
    xcb_convert_selection(x_, requestor, atom("CLIPBOARD"), atom("UTF8_STRING"), into,
                          XCB_CURRENT_TIME);
    xcb_flush(x_);
    std::optional<std::string> pasted;
    bool answered = false;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!answered && std::chrono::steady_clock::now() < until) {
        xcb_generic_event_t* event = xcb_poll_for_event(x_);
        if (event == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (notify->requestor == requestor) {
                answered = true;
                if (notify->property != XCB_NONE)
                    pasted = text(requestor, "MORVANE_PASTE");
            }
        }
        std::free(event);
    }
    xcb_destroy_window(x_, requestor);
    xcb_flush(x_);
    return pasted;
}

} // namespace morvane::test
