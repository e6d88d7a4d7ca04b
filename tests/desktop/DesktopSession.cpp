#include "desktop/DesktopSession.h"

#include "support/Tools.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace morvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> toolsFor(const DesktopOptions& options) {
    std::vector<std::string> tools = {"Xvfb", "openbox", "xdotool", "xmessage"};
    if (options.trayHost)
        tools.push_back("trayer");
    if (options.soundServer) {
        tools.push_back("pulseaudio");
        tools.push_back("pactl");
        tools.push_back("pacat");
    }
    tools.insert(tools.end(), options.tools.begin(), options.tools.end());
    return tools;
}

// The display number Xvfb writes to the descriptor given with -displayfd once it serves.
std::optional<std::string> readDisplayNumber(int fd, std::chrono::milliseconds bound) {
    std::string number;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt; // the server ended before it served
        number.append(buffer, static_cast<std::size_t>(got));
        if (const auto newline = number.find('\n'); newline != std::string::npos)
            return number.substr(0, newline);
    }
    return std::nullopt;
}

} // namespace

Poll desktopPoll(std::chrono::milliseconds bound) {
    return {.bound = bound, .each = [] { std::this_thread::sleep_for(20ms); }};
}

DesktopSession::DesktopSession(DesktopOptions options) : options_(options) {
    for (const fs::path& dir : {home(), configHome(), tmpDir(), dir_ / "logs"})
        fs::create_directories(dir);
    fs::create_directories(runtimeDir());
    fs::permissions(runtimeDir(), fs::perms::owner_all, fs::perm_options::replace);
}

DesktopSession::~DesktopSession() {
    // The programs under test first, then the desktop they ran on, the server last.
    for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
        if (x_ && child->process.name == "Xvfb") {
            xcb_disconnect(x_);
            x_ = nullptr;
        }
        end(*child);
    }
    if (x_)
        xcb_disconnect(x_);
}

std::vector<std::string> DesktopSession::missingTools(const DesktopOptions& options) {
    return test::missingTools(toolsFor(options));
}

std::vector<std::string> DesktopSession::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {
        "HOME=" + home().string(),
        "XDG_CONFIG_HOME=" + configHome().string(),
        "XDG_DATA_HOME=" + (home() / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home() / ".cache").string(),
        "XDG_RUNTIME_DIR=" + runtimeDir().string(),
        "TMPDIR=" + tmpDir().string(),
        "LANG=C.UTF-8",
        "QT_QPA_PLATFORM=xcb",
        // No session bus: nothing of the machine's own session (a tray watcher, a portal) may
        // answer, and with an address given nobody tries to launch a bus that would outlive us.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-session-bus").string(),
        // No server: every request fails the way a network failure does.
        "MORVANE_SERVER_URL=",
    };
    if (!display_.empty())
        env.push_back("DISPLAY=" + display_);
    for (const char* name :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    for (const std::string& entry : extra) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(entry);
    }
    return env;
}

pid_t DesktopSession::spawn(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& env, const fs::path& log, int passFd) {
    std::vector<std::string> argvText = {path};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = env;
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so the session can end the program with whatever it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed =
        path.find('/') == std::string::npos
            ? posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data())
            : posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed ? -1 : pid;
}

DesktopSession::Process DesktopSession::launch(const std::string& name, const std::string& path,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& extraEnv) {
    Process process{.pid = -1, .name = name, .log = dir_ / "logs" / (name + ".log")};
    for (int n = 2; fs::exists(process.log); ++n)
        process.log = dir_ / "logs" / (name + "-" + std::to_string(n) + ".log");
    process.pid = spawn(path, arguments, environment(extraEnv), process.log, -1);
    if (process.pid > 0)
        children_.push_back({.process = process});
    return process;
}

DesktopSession::Process DesktopSession::server() const {
    for (const Child& child : children_)
        if (child.process.name == "Xvfb")
            return child.process;
    return {};
}

DesktopSession::Child* DesktopSession::find(const Process& process) {
    for (Child& child : children_)
        if (child.process.pid == process.pid)
            return &child;
    return nullptr;
}

bool DesktopSession::reap(Child& child, bool block) {
    if (child.reaped)
        return true;
    int status = 0;
    const pid_t got = ::waitpid(child.process.pid, &status, block ? 0 : WNOHANG);
    if (got != child.process.pid)
        return false;
    child.reaped = true;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// SIGTERM to the program's group, SIGKILL to what is left of it after a while. The group id
// cannot be taken by anyone else while a member of the group lives.
void DesktopSession::end(Child& child) {
    const pid_t group = child.process.pid;
    if (!child.reaped) {
        ::kill(-group, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!reap(child, false) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
    }
    ::kill(-group, SIGKILL);
    reap(child, true);
}

bool DesktopSession::running(const Process& process) {
    Child* child = find(process);
    return child && !reap(*child, false);
}

std::optional<int> DesktopSession::waitForExit(const Process& process,
                                               std::chrono::milliseconds bound) {
    Child* child = find(process);
    if (!child)
        return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!reap(*child, false)) {
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return child->status;
}

void DesktopSession::signal(const Process& process, int signalNumber) {
    if (Child* child = find(process); child && !child->reaped)
        ::kill(child->process.pid, signalNumber);
}

int DesktopSession::runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    const Process process = launch(tool, tool, arguments);
    if (process.pid < 0)
        return -1;
    return waitForExit(process, 10s).value_or(-1);
}

std::optional<std::string> DesktopSession::start() {
    if (auto failure = startServer())
        return failure;
    if (options_.windowManager) {
        launch("openbox", "openbox", {});
        if (auto failure = awaitWindowManager())
            return failure;
    }
    if (options_.trayHost) {
        const Process tray = launch("trayer", "trayer",
                                    {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                     "--width", "200", "--height", "32"});
        trayHostPid_ = tray.pid;
        if (auto failure = awaitTrayHost())
            return failure;
    }
    if (options_.soundServer) {
        launch("pulseaudio", "pulseaudio",
               {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix",
                "--log-target=stderr"});
        const fs::path socket = runtimeDir() / "pulse" / "native";
        if (!waitUntil(
                "PulseAudio serves", [&] { return fs::exists(socket); }, desktopPoll()))
            return "PulseAudio did not make " + socket.string();
    }
    return std::nullopt;
}

// -displayfd lets the server take the first free display itself, so sessions started at the
// same time never race for one.
std::optional<std::string> DesktopSession::startServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    int writeEnd = fds[1];
    if (writeEnd == 3) { // dup2 onto itself would keep close-on-exec set
        writeEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        ::close(fds[1]);
    }
    const fs::path log = dir_ / "logs" / "Xvfb.log";
    std::vector<std::string> arguments = {"-displayfd",  "3",         "-screen", "0",
                                          "1280x800x24", "-nolisten", "tcp",     "-noreset"};
    arguments.insert(arguments.end(), options_.serverArguments.begin(),
                     options_.serverArguments.end());
    const pid_t pid = spawn("Xvfb", arguments, environment({}), log, writeEnd);
    ::close(writeEnd);
    if (pid < 0) {
        ::close(fds[0]);
        return "Xvfb did not start";
    }
    children_.push_back({.process = {.pid = pid, .name = "Xvfb", .log = log}});
    const auto number = readDisplayNumber(fds[0], 15s);
    ::close(fds[0]);
    if (!number)
        return "Xvfb gave no display (see " + log.string() + ")";
    display_ = ":" + *number;
    x_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(x_))
        return "cannot connect to " + display_;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    return std::nullopt;
}

// The window manager serves once its check window names itself.
std::optional<std::string> DesktopSession::awaitWindowManager() {
    const bool up = waitUntil(
        "the window manager runs",
        [&] {
            const auto check = cardinals(root_, "_NET_SUPPORTING_WM_CHECK");
            return !check.empty() && cardinals(check[0], "_NET_SUPPORTING_WM_CHECK") == check;
        },
        desktopPoll());
    if (!up)
        return std::string("openbox did not come up");
    // openbox names its check window before it serves map requests, and a window mapped in
    // between is never managed: map probes until one is listed, so the test starts clean.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Window probe = xcb_generate_id(x_);
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(x_, probe);
        xcb_flush(x_);
        const auto listed = [&] {
            const auto clients = cardinals(root_, "_NET_CLIENT_LIST");
            return std::find(clients.begin(), clients.end(), probe) != clients.end();
        };
        const bool managed = waitUntil("the probe window is managed", listed, desktopPoll(500ms));
        xcb_destroy_window(x_, probe);
        xcb_flush(x_);
        if (managed) {
            if (!waitUntil(
                    "the probe window is gone", [&] { return !listed(); }, desktopPoll()))
                return std::string("openbox kept a destroyed window listed");
            return std::nullopt;
        }
    }
    return std::string("openbox never managed a window");
}

std::optional<std::string> DesktopSession::awaitTrayHost() {
    const std::uint32_t selection = atom("_NET_SYSTEM_TRAY_S0");
    const bool up = waitUntil(
        "the tray host owns the tray selection",
        [&] {
            auto* reply =
                xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, selection), nullptr);
            const bool owned = reply && reply->owner != XCB_NONE;
            std::free(reply);
            return owned;
        },
        desktopPoll());
    if (!up)
        return std::string("trayer did not take the tray selection");
    return std::nullopt;
}

std::uint32_t DesktopSession::atom(const char* name) {
    if (auto known = atoms_.find(name); known != atoms_.end())
        return known->second;
    auto* reply = xcb_intern_atom_reply(
        x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const std::uint32_t value = reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
    std::free(reply);
    atoms_[name] = value;
    return value;
}

// A 32-bit property (CARDINAL, WINDOW, ATOM) of any type, empty when it is missing.
std::vector<std::uint32_t> DesktopSession::cardinals(Window window, const char* property) {
    std::vector<std::uint32_t> values;
    auto* reply = xcb_get_property_reply(
        x_, xcb_get_property(x_, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::string DesktopSession::text(Window window, const char* property) {
    std::string value;
    auto* reply = xcb_get_property_reply(
        x_, xcb_get_property(x_, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr);
    if (reply && reply->format == 8)
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

bool DesktopSession::hasProperty(Window window, const char* property) {
    auto* reply = xcb_get_property_reply(
        x_, xcb_get_property(x_, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr);
    const bool has = reply && reply->type != XCB_NONE;
    std::free(reply);
    return has;
}

std::vector<DesktopSession::Window> DesktopSession::children(Window window) {
    std::vector<Window> out;
    auto* reply = xcb_query_tree_reply(x_, xcb_query_tree(x_, window), nullptr);
    if (reply) {
        const xcb_window_t* list = xcb_query_tree_children(reply);
        out.assign(list, list + xcb_query_tree_children_length(reply));
    }
    std::free(reply);
    return out;
}

bool DesktopSession::viewable(Window window) {
    auto* reply =
        xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, window), nullptr);
    const bool seen = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return seen;
}

std::optional<pid_t> DesktopSession::pidOf(Window window) {
    const auto pid = cardinals(window, "_NET_WM_PID");
    if (pid.empty())
        return std::nullopt;
    return static_cast<pid_t>(pid[0]);
}

template <class Visit>
void DesktopSession::walk(Window window, std::vector<Window>& ancestors, Visit& visit) {
    for (Window child : children(window)) {
        visit(child, ancestors);
        ancestors.push_back(child);
        walk(child, ancestors, visit);
        ancestors.pop_back();
    }
}

std::optional<DesktopSession::Window> DesktopSession::windowTitled(const std::string& title) {
    for (std::uint32_t window : cardinals(root_, "_NET_CLIENT_LIST"))
        if (titleOf(window) == title)
            return window;
    return std::nullopt;
}

std::optional<DesktopSession::Window> DesktopSession::activeWindow() {
    const auto active = cardinals(root_, "_NET_ACTIVE_WINDOW");
    if (active.empty() || active[0] == XCB_NONE)
        return std::nullopt;
    return active[0];
}

std::string DesktopSession::titleOf(Window window) {
    std::string title = text(window, "_NET_WM_NAME");
    return title.empty() ? text(window, "WM_NAME") : title;
}

std::vector<DesktopSession::Window> DesktopSession::shownWindowsOf(pid_t pid) {
    std::vector<Window> found;
    std::vector<Window> ancestors;
    auto visit = [&](Window window, const std::vector<Window>& above) {
        if (pidOf(window) != pid || !viewable(window))
            return;
        const bool inTray = std::any_of(above.begin(), above.end(), [&](Window w) {
            return trayHostPid_ > 0 && pidOf(w) == trayHostPid_;
        });
        if (!inTray)
            found.push_back(window);
    };
    walk(root_, ancestors, visit);
    return found;
}

std::optional<DesktopSession::Window> DesktopSession::trayIconOf(pid_t pid) {
    if (trayHostPid_ <= 0)
        return std::nullopt;
    std::optional<Window> icon;
    std::vector<Window> ancestors;
    auto visit = [&](Window window, const std::vector<Window>& above) {
        if (icon || pidOf(window) != pid || !hasProperty(window, "_XEMBED_INFO") ||
            !viewable(window))
            return;
        if (std::any_of(above.begin(), above.end(),
                        [&](Window w) { return pidOf(w) == trayHostPid_; }))
            icon = window;
    };
    walk(root_, ancestors, visit);
    return icon;
}

std::optional<ScreenRect> DesktopSession::placeOf(Window window) {
    auto* geometry = xcb_get_geometry_reply(x_, xcb_get_geometry(x_, window), nullptr);
    auto* origin = xcb_translate_coordinates_reply(
        x_, xcb_translate_coordinates(x_, window, root_, 0, 0), nullptr);
    std::optional<ScreenRect> place;
    if (geometry && origin)
        place = ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    std::free(geometry);
    std::free(origin);
    return place;
}

bool DesktopSession::click(int x, int y) {
    return runTool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                               "1"}) == 0;
}

bool DesktopSession::screenshot(const fs::path& file) {
    return onPath("import") && runTool("import", {"-window", "root", file.string()}) == 0;
}

} // namespace morvane::test
