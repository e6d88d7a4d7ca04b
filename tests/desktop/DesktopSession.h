#pragma once

#include "desktop/clients/ClientLog.h"
#include "desktop/clients/Clients.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace morvane::test {

class PhysicalKeyboard;

// What a session starts beside the X server and the window manager.
struct DesktopOptions {
    bool trayHost = true;      // trayer, a real XEmbed tray host
    bool soundServer = false;  // a PulseAudio daemon with a null sink
    bool windowManager = true; // openbox; without it a test starts one itself when it needs one
    std::vector<std::string> serverArguments = {}; // added to Xvfb's, such as "-extension XTEST"
    std::vector<std::string> tools = {}; // further programs the test runs: xterm, setxkbmap
};

// A window's place on the screen: the client area, in root coordinates.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A private desktop for one test: its own Xvfb on a free display, openbox and, where asked,
// trayer and PulseAudio, all under a fresh HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR in a
// temporary folder that is kept when the test fails. Every program it starts runs in a process
// group of its own, and the session ends exactly those groups (the last started first).
class DesktopSession {
public:
    using Window = std::uint32_t;

    // A program the session started; its output goes to `log` in the session folder.
    struct Process {
        pid_t pid = -1;
        std::string name;
        std::filesystem::path log;
    };

    // A logging test client the session started (clients/Clients.h), ready once its window was
    // mapped and focused.
    struct Client {
        Process process;
        std::filesystem::path events; // its log
        Window window = 0;            // its top-level window, as it logged it
        std::vector<ClientEvent> log() const { return readClientLog(events); }
    };

    explicit DesktopSession(DesktopOptions options = {});
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // The programs these options need that are not on the PATH.
    static std::vector<std::string> missingTools(const DesktopOptions& options);

    // Starts the X server, the window manager and the rest, each awaited until it serves; the
    // failure names what did not come up.
    std::optional<std::string> start();

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    std::filesystem::path runtimeDir() const { return dir_ / "runtime"; }
    std::filesystem::path tmpDir() const { return dir_ / "tmp"; }
    // The program's state folder (XDG_STATE_HOME is not set): its event log and crash log.
    std::filesystem::path stateDir() const { return home() / ".local" / "state" / "morvane"; }
    const std::string& display() const { return display_; }
    // The X server, for a test that takes the display away from everything on it.
    Process server() const;

    // Starts a program with the session's environment (plus `extraEnv`, "NAME=value" entries
    // that replace the session's). The program is found on the PATH when `path` has no slash.
    Process launch(const std::string& name, const std::string& path,
                   const std::vector<std::string>& arguments,
                   const std::vector<std::string>& extraEnv = {});
    bool running(const Process& process);
    // The exit status once the program has ended within `bound` (128 + signal when a signal
    // ended it), or nothing when it still runs.
    std::optional<int> waitForExit(const Process& process, std::chrono::milliseconds bound);
    void signal(const Process& process, int signalNumber);
    // Runs a tool of the session (xdotool, import) to its end; its exit status, -1 when it did
    // not end within 10 s.
    int runTool(const std::string& tool, const std::vector<std::string>& arguments);

    // Managed windows (the window manager's client list) whose title is `title`.
    std::optional<Window> windowTitled(const std::string& title);
    std::optional<Window> activeWindow();
    std::string titleOf(Window window);
    // Windows of `pid` that can be seen (mapped, whether managed or override-redirect), apart
    // from its icons embedded in the tray host.
    std::vector<Window> shownWindowsOf(pid_t pid);
    // The icon of `pid` embedded in the tray host, once it is mapped there.
    std::optional<Window> trayIconOf(pid_t pid);
    std::optional<ScreenRect> placeOf(Window window);

    // Starts a client with "--log FILE" added and waits until it logs "ready" and, with a window
    // manager, until that names its window the active one; the failure names what it waited for
    // and shows what the client wrote.
    ::testing::AssertionResult
    startClient(const ClientCommand& command, Client& client,
                std::chrono::milliseconds bound = std::chrono::seconds(15));
    // Waits until the client has logged `count` events of `kind` ("quit", "KeyPress").
    ::testing::AssertionResult
    awaitEvents(const Client& client, std::string_view kind, std::size_t count = 1,
                std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Taps F12 and waits until the client (X or Qt) logs it: every key sent before it has then
    // been delivered or withheld for good.
    ::testing::AssertionResult drain(PhysicalKeyboard& keyboard, const Client& client);
    // Installs the desktop entry "<id>.desktop" for the client, as a package would, in the
    // session's data folder; the copies it starts append to `events`, so each adds a "ready".
    // None when an argument cannot be written in an Exec line (quotes, $, \, %).
    std::optional<std::filesystem::path> installDesktopEntry(const ClientCommand& command,
                                                             const std::string& id,
                                                             const std::filesystem::path& events);
    // Types `text` to the client and measures every key press from the keyboard to the client's
    // log; fails when the client did not get exactly those keys or they typed something else.
    ::testing::AssertionResult measureTyping(PhysicalKeyboard& keyboard, const Client& client,
                                             const std::string& text, KeyLatency& latency);
    // Context switches of all threads of a process so far, voluntary or not; none once it ended.
    static std::optional<long> contextSwitches(pid_t pid);
    // The same for each thread, by "name/tid"; empty once the process ended.
    static std::map<std::string, long> threadSwitches(pid_t pid);
    // Those of the threads named `name`, summed; none when the process has no such thread.
    static std::optional<long> threadSwitches(pid_t pid, const std::string& name);
    // Sets the keyboard layouts as a user would with setxkbmap ("fr", "us,ru") and locks
    // `group`, the layout that types, as a group-switch key would.
    ::testing::AssertionResult setLayout(const std::string& layouts, std::uint8_t group = 0,
                                         const std::string& variants = "");
    // Activates a window through the window manager and waits until it is the active one.
    ::testing::AssertionResult focus(Window window);
    // Moves and sizes a window through the window manager as a pager would: `x`, `y` place its
    // frame's corner, `width` x `height` is its client area; waits until that is in force.
    ::testing::AssertionResult moveResize(Window window, int x, int y, int width, int height);
    // Minimises a window as its title bar button would, and whether the window manager shows it
    // minimised (_NET_WM_STATE_HIDDEN).
    bool minimise(Window window);
    bool isMinimised(Window window);
    // Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    bool requestClose(Window window);
    // A silent sound played on the session's sound server for as long as the player runs, in
    // the name of `owner`: the stream reports `owner` as its process, so the owner counts as
    // playing sound. End it with the returned process.
    Process playSound(pid_t owner);

    // The clipboard's text as another application pastes it (UTF8_STRING from its owner); none
    // when nobody owns the clipboard, it has no text, or no answer came within `bound`.
    std::optional<std::string>
    clipboardText(std::chrono::milliseconds bound = std::chrono::seconds(5));

    // A left click at a point of the screen, through XTest as a mouse would.
    bool click(int x, int y);
    // Saves a picture of the whole screen (for a person looking at a failure).
    bool screenshot(const std::filesystem::path& file);

private:
    struct Child {
        Process process;
        bool reaped = false;
        int status = 0;
    };

    std::vector<std::string> environment(const std::vector<std::string>& extra) const;
    pid_t spawn(const std::string& path, const std::vector<std::string>& arguments,
                const std::vector<std::string>& env, const std::filesystem::path& log, int passFd);
    Child* find(const Process& process);
    bool reap(Child& child, bool block);
    void end(Child& child);
    std::optional<std::string> startServer();
    std::optional<std::string> awaitWindowManager();
    std::optional<std::string> awaitTrayHost();
    bool sendToRoot(Window window, const char* type, const std::vector<std::uint32_t>& data);

    std::uint32_t atom(const char* name);
    std::vector<std::uint32_t> cardinals(Window window, const char* property);
    std::string text(Window window, const char* property);
    std::vector<Window> children(Window window);
    bool viewable(Window window);
    std::optional<pid_t> pidOf(Window window);
    bool hasProperty(Window window, const char* property);
    template <class Visit> void walk(Window window, std::vector<Window>& ancestors, Visit& visit);

    DesktopOptions options_;
    TempDir dir_;
    std::string display_;
    std::vector<Child> children_;
    pid_t trayHostPid_ = -1;
    xcb_connection_t* x_ = nullptr;
    Window root_ = 0;
    std::map<std::string, std::uint32_t> atoms_;
    bool xkbReady_ = false;
};

// How the desktop tests wait: a generous bound, looking every 20 ms.
Poll desktopPoll(std::chrono::milliseconds bound = std::chrono::seconds(10));

} // namespace morvane::test
