#include "platform/x11/X11Workspace.h"

#include "desktop/DesktopTest.h"
#include "desktop/PhysicalKeyboard.h"
#include "desktop/clients/Clients.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/x11/Xcb.h"
#include "sim/SimClock.h"
#include "sim/SimScheduler.h"
#include "support/ScopedEnv.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <xcb/xcb.h>

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kClient = MORVANE_WORKSPACE_CLIENT;

// GIO reads the data folders once per process, so the entries are written before the first
// lookup and shared by the suite.
class X11WorkspaceTest : public DesktopTest {
protected:
    explicit X11WorkspaceTest(DesktopOptions options = {.trayHost = false})
        : DesktopTest(options) {}

    static void SetUpTestSuite() {
        data = new TempDir;
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
            const fs::path dir = data->path() / name;
            fs::create_directories(dir / "applications");
            env.push_back(std::make_unique<ScopedEnv>(name, dir.c_str()));
        }
        TempDir::write(entryPath("org.example.Notes"),
                       "[Desktop Entry]\nType=Application\nName=Notes\nExec=true\n"
                       "StartupWMClass=NotesClass\n");
        TempDir::write(entryPath("org.example.Opener"),
                       "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + kClient +
                           " --class opener,Opener --log " +
                           (data->path() / "opener.log").string() + " %F\nStartupWMClass=Opener\n");
    }
    static void TearDownTestSuite() {
        env.clear();
        delete data;
        data = nullptr;
    }
    static std::string entryPath(const std::string& id) {
        return (data->path() / "XDG_DATA_HOME" / "applications" / (id + ".desktop")).string();
    }

    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Programs the workspace starts find the private display.
        display_ = std::make_unique<ScopedEnv>("DISPLAY", session().display().c_str());
        x_ = xcb_connect(session().display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(x_));
        X11WorkspaceOptions options;
        options.display = session().display();
        options.self.bundleID = "org.example.Morvane";
        options.self.name = "Morvane";
        workspace_ = X11Workspace::open(main_, entries_, nullptr, options);
        ASSERT_TRUE(workspace_);
        workspace_->observe([this](WorkspaceEvent event, const RunningApp& app) {
            EXPECT_TRUE(main_.isMainThread());
            events_.push_back(describe(event, app.pid));
        });
    }

    void TearDown() override {
        workspace_.reset();
        if (x_)
            xcb_disconnect(x_);
        DesktopTest::TearDown();
    }

    static std::string describe(WorkspaceEvent event, Pid pid) {
        static const char* const names[] = {"activated", "deactivated", "launched", "terminated"};
        return std::string(names[static_cast<int>(event)]) + " " + std::to_string(pid);
    }

    // A client with its own log, which also names its windows.
    struct Client {
        DesktopSession::Process process;
        fs::path log;
        Pid pid() const { return process.pid; }
    };
    Client start(const std::string& name, std::vector<std::string> arguments) {
        const fs::path log = session().folder() / (name + ".client");
        arguments.insert(arguments.begin(), {"--log", log.string(), "--title", name});
        return {session().launch(name, kClient, arguments), log};
    }
    static std::vector<std::string> logOf(const fs::path& log) {
        std::vector<std::string> lines;
        std::istringstream in(fs::exists(log) ? TempDir::read(log) : "");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static long count(const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    }
    // The client's window with that title, as it logged it.
    static std::uint32_t windowOf(const Client& client, const std::string& title) {
        for (const std::string& line : logOf(client.log))
            if (line.starts_with("window ") && line.ends_with(" " + title))
                return static_cast<std::uint32_t>(std::stoul(line.substr(7)));
        return 0;
    }

    std::optional<RunningApp> appOf(Pid pid) {
        for (const RunningApp& app : workspace_->runningApplications())
            if (app.pid == pid)
                return app;
        return std::nullopt;
    }
    std::optional<Pid> frontPid() {
        const auto front = workspace_->frontmostApplication();
        return front ? std::optional(front->pid) : std::nullopt;
    }
    // Waits, then delivers what was announced with the change the wait saw.
    ::testing::AssertionResult eventually(std::string_view what,
                                          const std::function<bool()>& done) {
        auto result =
            waitUntil(what, done, Poll{.bound = 10s, .each = [this] { main_.runUntilIdle(); }});
        main_.runUntilIdle();
        return result;
    }
    void focus(std::uint32_t window) {
        xcb_set_input_focus(x_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(x_);
    }

    sim::SimClock clock_;
    sim::SimMainQueue main_{clock_};
    DesktopEntries entries_;
    std::unique_ptr<ScopedEnv> display_;
    xcb_connection_t* x_ = nullptr;
    std::unique_ptr<X11Workspace> workspace_;
    std::vector<std::string> events_;

    static inline TempDir* data = nullptr;
    static inline std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(X11WorkspaceTest, GroupsWindowsByProcessAndNamesEachFromItsEntryOrItsClass) {
    const Client notes = start("notes", {"--class", "notes,NotesClass", "--windows", "2"});
    const Client plain = start("plain", {"--class", "plain,PlainTool"});
    ASSERT_TRUE(
        eventually("both listed", [&] { return appOf(notes.pid()) && appOf(plain.pid()); }));

    const auto all = workspace_->runningApplications();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const RunningApp& a) { return a.pid == notes.pid(); }),
              1);
    EXPECT_EQ(appOf(notes.pid()),
              (RunningApp{notes.pid(), "org.example.Notes", "Notes", entryPath("org.example.Notes"),
                          ActivationPolicy::regular}));
    EXPECT_EQ(appOf(plain.pid()),
              (RunningApp{plain.pid(), std::nullopt, "PlainTool", fs::canonical(kClient).string(),
                          ActivationPolicy::regular}));
    EXPECT_EQ(appOf(getpid()), (RunningApp{getpid(), "org.example.Morvane", "Morvane", std::nullopt,
                                           ActivationPolicy::regular}));
    EXPECT_EQ(workspace_->runningApplications("org.example.Notes"),
              std::vector<RunningApp>{*appOf(notes.pid())});
    EXPECT_EQ(workspace_->pathForApplication("org.example.Notes"), entryPath("org.example.Notes"));
    EXPECT_EQ(workspace_->pathForApplication("org.example.Absent"), std::nullopt);
    EXPECT_FALSE(workspace_->openURL("https://example.org/"));
}

// Whether the activation announcements tell one consistent story: the app in front is
// deactivated before the next one is activated, and nobody is activated twice in a row.
::testing::AssertionResult consistent(const std::vector<std::string>& events,
                                      std::optional<std::string> front) {
    for (const std::string& event : events) {
        const std::string pid = event.substr(event.find(' ') + 1);
        if (event.starts_with("deactivated ")) {
            if (front != pid)
                return ::testing::AssertionFailure()
                       << event << " while " << front.value_or("none") << " was in front";
            front.reset();
        } else if (event.starts_with("activated ")) {
            if (front)
                return ::testing::AssertionFailure()
                       << event << " while " << *front << " was still in front";
            front = pid;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(X11WorkspaceTest, FrontFollowsActivationAndTheAnnouncementsAgree) {
    const Client a = start("a", {});
    const Client b = start("b", {});
    ASSERT_TRUE(eventually("both listed", [&] { return appOf(a.pid()) && appOf(b.pid()); }));
    // The manager names the active window and restacks in two steps; the list follows both.
    const auto inFront = [&](Pid pid) {
        return frontPid() == pid && workspace_->runningApplications().front().pid == pid;
    };
    workspace_->activate(b.pid());
    ASSERT_TRUE(eventually("b in front", [&] { return inFront(b.pid()); }));
    workspace_->activate(a.pid());
    ASSERT_TRUE(eventually("a in front", [&] { return inFront(a.pid()); }));
    EXPECT_TRUE(workspace_->isActive(a.pid()));
    EXPECT_FALSE(workspace_->isActive(b.pid()));
    EXPECT_EQ(count(events_, describe(WorkspaceEvent::launched, a.pid())), 1);
    EXPECT_EQ(count(events_, describe(WorkspaceEvent::launched, b.pid())), 1);
    EXPECT_TRUE(consistent(events_, std::nullopt));
    EXPECT_EQ(events_.back(), describe(WorkspaceEvent::activated, a.pid()));

    // The process's exit is what ends it, once, and nothing announces it after that.
    EXPECT_FALSE(workspace_->isTerminated(b.pid()));
    workspace_->terminate(b.pid());
    ASSERT_TRUE(eventually("b terminated", [&] {
        return count(events_, describe(WorkspaceEvent::terminated, b.pid())) == 1;
    }));
    EXPECT_TRUE(workspace_->isTerminated(b.pid()));
    EXPECT_FALSE(appOf(b.pid()));
    EXPECT_NE(frontPid(), b.pid());
    EXPECT_EQ(session().waitForExit(b.process, 5s), 0);
    EXPECT_TRUE(workspace_->isTerminated(b.pid()));
    main_.runUntilIdle();
    const auto end =
        std::find(events_.begin(), events_.end(), describe(WorkspaceEvent::terminated, b.pid()));
    EXPECT_EQ(
        std::count_if(end, events_.end(),
                      [&](const std::string& e) { return e.ends_with(std::to_string(b.pid())); }),
        1)
        << testing::PrintToString(events_);
}

// The server hands a window's id out again once its client is gone, and openbox leaves
// _NET_ACTIVE_WINDOW naming the last window after it closed: the next client's window, with the
// same id, is a new application in front, never the dead one.
TEST_F(X11WorkspaceTest, AWindowThatReusesADeadOnesIdIsTheNewApplicationInFront) {
    Client last = start("first", {});
    ASSERT_TRUE(eventually("first in front", [&] {
        return windowOf(last, "first") != 0 && frontPid() == last.pid();
    }));
    // A new client takes the lowest free client slot, and with it the ids the last one had;
    // when a lower slot was free, the round after takes that one again.
    bool reused = false;
    for (int round = 1; round <= 3 && !reused; ++round) {
        const std::uint32_t dead = windowOf(last, last.process.name);
        workspace_->terminate(last.pid());
        ASSERT_EQ(session().waitForExit(last.process, 10s), 0);
        ASSERT_TRUE(eventually("the last one ended and nobody in front", [&] {
            return count(events_, describe(WorkspaceEvent::terminated, last.pid())) == 1 &&
                   !frontPid();
        }));
        const std::string name = "next" + std::to_string(round);
        const Client next = start(name, {});
        ASSERT_TRUE(eventually("the next one shown", [&] {
            return windowOf(next, name) != 0 && session().windowTitled(name).has_value();
        }));
        reused = windowOf(next, name) == dead;
        if (reused) {
            std::cout << "window " << dead << " came back in round " << round << "\n";
            EXPECT_TRUE(eventually("the new client listed and in front", [&] {
                return appOf(next.pid()).has_value() && frontPid() == next.pid();
            }));
            EXPECT_EQ(session().activeWindow(), dead);
        }
        last = next;
    }
    EXPECT_TRUE(reused) << "no new client got the dead window's id";
}

TEST_F(X11WorkspaceTest, TerminateAsksEachMainWindowOnceAndNeverTheAppsDialog) {
    const Client unsaved = start("doc", {"--unsaved", "--windows", "2"});
    const Client deaf = start("deaf", {"--no-protocols"});
    const Client plain = start("plain", {});
    ASSERT_TRUE(eventually("all listed", [&] {
        return session().windowTitled("doc-2") && appOf(unsaved.pid()) && appOf(deaf.pid()) &&
               appOf(plain.pid());
    }));

    workspace_->terminate(unsaved.pid());
    ASSERT_TRUE(eventually("the save dialog up", [&] {
        return session().windowTitled("Save changes?").has_value() &&
               count(logOf(unsaved.log), "delete doc") == 1 &&
               count(logOf(unsaved.log), "delete doc-2") == 1;
    }));
    // Asked again (Quit All Other Apps twice), the main windows are asked again; the dialog,
    // which would take the request as Cancel, is not.
    workspace_->terminate(unsaved.pid());
    workspace_->terminate(deaf.pid());
    workspace_->terminate(plain.pid());
    EXPECT_EQ(session().waitForExit(plain.process, 10s), 0);
    EXPECT_EQ(logOf(plain.log), (std::vector<std::string>{
                                    "pid " + std::to_string(plain.pid()),
                                    "window " + std::to_string(windowOf(plain, "plain")) + " plain",
                                    "shown", "delete plain", "exit"}));
    ASSERT_TRUE(eventually("the second round", [&] {
        return count(logOf(unsaved.log), "delete doc") == 2 &&
               count(logOf(unsaved.log), "delete doc-2") == 2;
    }));
    EXPECT_EQ(count(logOf(unsaved.log), "delete Save changes?"), 0);
    EXPECT_TRUE(session().windowTitled("Save changes?"));
    EXPECT_TRUE(session().running(unsaved.process));
    EXPECT_TRUE(session().running(deaf.process));
    EXPECT_EQ(logOf(deaf.log).size(), 3U) << "pid, window, shown and nothing else";
}

// Without a manager the input focus tells who is in front; a manager that has gone leaves its
// properties behind, and they must not be believed.
class X11WorkspaceUnmanagedTest : public X11WorkspaceTest {
protected:
    X11WorkspaceUnmanagedTest() : X11WorkspaceTest({.trayHost = false, .windowManager = false}) {}

    std::uint32_t atom(const char* name) {
        xcb::Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : 0;
    }
    void setWindows(std::uint32_t window, const char* property,
                    const std::vector<std::uint32_t>& windows) {
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(windows.size()), windows.data());
        xcb_flush(x_);
    }
    std::uint32_t root() { return xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root; }
    // The test plays the manager's part on the root, so every change is exactly one it made: a
    // check window that names itself, then the client list, stacking and active window.
    std::uint32_t pretendManager() {
        const std::uint32_t check = xcb_generate_id(x_);
        xcb_create_window(x_, 0, check, root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        setWindows(check, "_NET_SUPPORTING_WM_CHECK", {check});
        setWindows(root(), "_NET_SUPPORTING_WM_CHECK", {check});
        return check;
    }
};

TEST_F(X11WorkspaceUnmanagedTest, AnnouncesAChangeOfFrontOnceAndARewriteOfTheSameWindowNever) {
    const Client a = start("a", {});
    const Client b = start("b", {});
    ASSERT_TRUE(eventually("both listed", [&] {
        return appOf(a.pid()) && appOf(b.pid()) && windowOf(a, "a") && windowOf(b, "b");
    }));
    const std::uint32_t wa = windowOf(a, "a");
    const std::uint32_t wb = windowOf(b, "b");
    const std::uint32_t check = pretendManager();
    setWindows(root(), "_NET_CLIENT_LIST", {wa, wb});
    setWindows(root(), "_NET_CLIENT_LIST_STACKING", {wb, wa});
    setWindows(root(), "_NET_ACTIVE_WINDOW", {wa});
    ASSERT_TRUE(eventually("a in front and on top", [&] {
        return frontPid() == a.pid() && workspace_->runningApplications().front().pid == a.pid();
    }));

    events_.clear();
    for (int i = 0; i < 3; ++i) {
        setWindows(root(), "_NET_ACTIVE_WINDOW", {wa});
        setWindows(root(), "_NET_CLIENT_LIST_STACKING", {wb, wa});
    }
    setWindows(root(), "_NET_ACTIVE_WINDOW", {wb});
    ASSERT_TRUE(eventually("b in front", [&] { return frontPid() == b.pid(); }));
    setWindows(root(), "_NET_ACTIVE_WINDOW", {0});
    ASSERT_TRUE(eventually("nobody in front", [&] { return !frontPid().has_value(); }));
    EXPECT_EQ(events_, (std::vector<std::string>{describe(WorkspaceEvent::deactivated, a.pid()),
                                                 describe(WorkspaceEvent::activated, b.pid()),
                                                 describe(WorkspaceEvent::deactivated, b.pid())}));

    // The manager goes and its properties stay behind, naming b: they are not believed.
    setWindows(root(), "_NET_ACTIVE_WINDOW", {wb});
    ASSERT_TRUE(eventually("b in front again", [&] { return frontPid() == b.pid(); }));
    xcb_destroy_window(x_, check);
    focus(wa);
    EXPECT_TRUE(eventually("a, which has the keys", [&] { return frontPid() == a.pid(); }));
}

// Nothing learnt of a window outlives it: where a manager (the test, playing one) goes on listing
// a dead window's id, the next client's window with that id is taken for what it is.
TEST_F(X11WorkspaceUnmanagedTest, WhatIsKnownOfAWindowEndsWithIt) {
    Client last = start("first", {});
    ASSERT_TRUE(eventually("first listed", [&] {
        return appOf(last.pid()).has_value() && windowOf(last, "first") != 0;
    }));
    pretendManager();
    const auto list = [&](std::uint32_t window) {
        setWindows(root(), "_NET_CLIENT_LIST", {window});
        setWindows(root(), "_NET_CLIENT_LIST_STACKING", {window});
        setWindows(root(), "_NET_ACTIVE_WINDOW", {window});
    };
    bool reused = false;
    for (int round = 1; round <= 3 && !reused; ++round) {
        const std::uint32_t window = windowOf(last, last.process.name);
        list(window);
        ASSERT_TRUE(eventually("the last one in front", [&] { return frontPid() == last.pid(); }));
        session().signal(last.process, SIGTERM);
        ASSERT_TRUE(session().waitForExit(last.process, 10s));
        ASSERT_TRUE(eventually("the last one ended and nobody in front", [&] {
            return count(events_, describe(WorkspaceEvent::terminated, last.pid())) == 1 &&
                   !frontPid();
        }));
        const std::string name = "next" + std::to_string(round);
        const Client next = start(name, {});
        ASSERT_TRUE(eventually("the next one shown", [&] { return windowOf(next, name) != 0; }));
        reused = windowOf(next, name) == window;
        if (reused) {
            // The lists name the same window as before; the manager writes them again.
            list(window);
            EXPECT_TRUE(eventually("the new client listed and in front", [&] {
                return appOf(next.pid()).has_value() && frontPid() == next.pid();
            }));
        }
        last = next;
    }
    EXPECT_TRUE(reused) << "no new client got the dead window's id";
}

TEST_F(X11WorkspaceUnmanagedTest, FrontIsTheFocusWithoutAManagerAndAfterItExits) {
    const Client a = start("a", {});
    const Client b = start("b", {});
    ASSERT_TRUE(eventually("both listed", [&] {
        return appOf(a.pid()) && appOf(b.pid()) && windowOf(a, "a") && windowOf(b, "b");
    }));
    // The server starts with PointerRoot focus: nobody in particular.
    EXPECT_EQ(workspace_->frontmostApplication(), std::nullopt);
    focus(windowOf(b, "b"));
    EXPECT_TRUE(eventually("b focused", [&] { return frontPid() == b.pid(); }));
    workspace_->activate(a.pid());
    EXPECT_TRUE(eventually("a activated", [&] { return frontPid() == a.pid(); }));

    // openbox adopts the windows it finds mapped.
    const auto openbox = session().launch("openbox", "openbox", {});
    ASSERT_TRUE(eventually("both managed", [&] {
        return session().windowTitled("a") && session().windowTitled("b");
    }));
    workspace_->activate(b.pid());
    ASSERT_TRUE(eventually("b in front through the manager", [&] {
        return frontPid() == b.pid() && session().activeWindow() == windowOf(b, "b");
    }));

    session().signal(openbox, SIGKILL);
    ASSERT_TRUE(session().waitForExit(openbox, 5s));
    // _NET_ACTIVE_WINDOW still names b; the keys go where the focus is.
    ASSERT_EQ(session().activeWindow(), windowOf(b, "b"));
    focus(windowOf(a, "a"));
    EXPECT_TRUE(eventually("a focused after the manager", [&] { return frontPid() == a.pid(); }));
    focus(XCB_INPUT_FOCUS_POINTER_ROOT);
    EXPECT_TRUE(eventually("nobody in front", [&] { return !frontPid().has_value(); }));
    EXPECT_TRUE(appOf(a.pid()) && appOf(b.pid()));
}

TEST_F(X11WorkspaceTest, OpeningAnEntryOrAProgramPassesTheDocumentsAndAnswersTheShownApp) {
    struct Outcome {
        std::mutex lock;
        bool done = false;
        std::optional<RunningApp> app;
        std::optional<std::string> error;
    };
    const auto open = [&](const std::string& path, const std::vector<std::string>& documents,
                          bool activates) {
        auto outcome = std::make_shared<Outcome>();
        workspace_->openApplication(
            path, documents, activates,
            [outcome](std::optional<RunningApp> app, std::optional<std::string> error) {
                std::lock_guard guard(outcome->lock);
                outcome->app = std::move(app);
                outcome->error = std::move(error);
                outcome->done = true;
            });
        EXPECT_TRUE(eventually("the launch completed", [&] {
            std::lock_guard guard(outcome->lock);
            return outcome->done;
        }));
        std::lock_guard guard(outcome->lock);
        return std::make_pair(outcome->app, outcome->error);
    };

    const std::string spaced = (session().folder() / "a file with spaces.txt").string();
    const std::string plain = (session().folder() / "plain.txt").string();
    const auto [opener, openerError] = open(entryPath("org.example.Opener"), {spaced, plain}, true);
    ASSERT_TRUE(opener) << openerError.value_or("");
    EXPECT_EQ(openerError, std::nullopt);
    EXPECT_EQ(opener->bundleID, "org.example.Opener");
    EXPECT_EQ(opener->name, "Opener");
    const auto openerLog = logOf(data->path() / "opener.log");
    EXPECT_EQ(std::vector<std::string>(openerLog.begin(), openerLog.begin() + 3),
              (std::vector<std::string>{"pid " + std::to_string(opener->pid), "arg " + spaced,
                                        "arg " + plain}));
    EXPECT_TRUE(eventually("the opener in front", [&] { return frontPid() == opener->pid; }));

    const fs::path directLog = session().folder() / "direct.client";
    const auto [direct, directError] =
        open(kClient, {"--log", directLog.string(), "--class", "direct,Direct"}, false);
    ASSERT_TRUE(direct) << directError.value_or("");
    EXPECT_EQ(direct->name, "Direct");
    EXPECT_EQ(direct->bundleID, std::nullopt);
    EXPECT_EQ(logOf(directLog).front(), "pid " + std::to_string(direct->pid));

    // Neither belongs to the test; the polite quit ends them, and the one started directly is
    // reaped, not left a zombie.
    workspace_->terminate(opener->pid);
    workspace_->terminate(direct->pid);
    EXPECT_TRUE(eventually("both ended", [&] {
        return workspace_->isTerminated(opener->pid) && workspace_->isTerminated(direct->pid);
    }));
    EXPECT_TRUE(eventually("the direct one reaped",
                           [&] { return !fs::exists("/proc/" + std::to_string(direct->pid)); }));

    const fs::path notProgram = session().folder() / "not-a-program";
    TempDir::write(notProgram, "text");
    for (const std::string& path : {(session().folder() / "absent.desktop").string(),
                                    (session().folder() / "absent").string(),
                                    session().folder().string(), notProgram.string()}) {
        SCOPED_TRACE(path);
        const auto [app, error] = open(path, {}, false);
        EXPECT_EQ(app, std::nullopt);
        EXPECT_TRUE(error && !error->empty());
    }
}

// Keys change nothing the workspace watches, so its thread sleeps through typing, even to a Qt
// client that stamps its window's user time on every key.
TEST_F(X11WorkspaceTest, TypingDoesNotWakeTheWorkspace) {
    DesktopSession::Client qt;
    ASSERT_TRUE(session().startClient(qtClient(), qt));
    ASSERT_TRUE(eventually("the client in front and on top", [&] {
        return frontPid() == qt.process.pid &&
               workspace_->runningApplications().front().pid == qt.process.pid;
    }));
    // Keys as from the server's own keyboard: xdotool would change the keymap as it goes.
    const auto keys = PhysicalKeyboard::open(session().display());
    ASSERT_TRUE(keys);
    const auto before = DesktopSession::threadSwitches(getpid(), "morvane.apps");
    ASSERT_TRUE(before);
    ASSERT_TRUE(keys->type(std::string(200, 'x')));
    ASSERT_TRUE(session().drain(*keys, qt));
    const auto after = DesktopSession::threadSwitches(getpid(), "morvane.apps");
    ASSERT_TRUE(after);
    // A late restack by the manager may wake it once or twice; a wake per key would be 200.
    EXPECT_LE(*after - *before, 20) << "for 200 keys";
}

// A display that goes away (the server ends, or kills the connection) leaves the workspace with
// what it last saw: it does not spin retrying, and process exits are still announced.
TEST_F(X11WorkspaceTest, ALostDisplayStopsTheReadsButNotTheProcessWatch) {
    const Client a = start("a", {});
    ASSERT_TRUE(eventually("a listed", [&] { return appOf(a.pid()).has_value(); }));
    // The workspace stamps a property on a window of its own when it asks the server's time.
    workspace_->activate(a.pid());
    ASSERT_TRUE(eventually("a in front", [&] { return frontPid() == a.pid(); }));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    xcb::Reply<xcb_intern_atom_reply_t> stamp(
        xcb_intern_atom_reply(x_, xcb_intern_atom(x_, 1, 20, "_MORVANE_SERVER_TIME"), nullptr));
    ASSERT_TRUE(stamp && stamp->atom);
    // The window manager may bring a to the front before the workspace's thread has asked the
    // time for its activation: look until the stamp is there.
    std::uint32_t own = 0;
    const auto findStamp = [&] {
        xcb::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x_, xcb_query_tree(x_, screen->root), nullptr));
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i) {
            const std::uint32_t child = xcb_query_tree_children(tree.get())[i];
            xcb::Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
                x_, xcb_get_property(x_, 0, child, stamp->atom, XCB_ATOM_ANY, 0, 0), nullptr));
            if (property && property->type != XCB_NONE)
                own = child;
        }
        return own != 0;
    };
    ASSERT_TRUE(eventually("the workspace's own window stamped", findStamp));
    xcb_kill_client(x_, own);
    std::free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));

    EXPECT_TRUE(appOf(a.pid()));

    // An exit is news the display would be asked about again; without one it must not be.
    session().signal(a.process, SIGTERM);
    EXPECT_TRUE(eventually("a terminated", [&] {
        return count(events_, describe(WorkspaceEvent::terminated, a.pid())) == 1;
    }));
    EXPECT_FALSE(appOf(a.pid()));
    const auto before = DesktopSession::threadSwitches(getpid(), "morvane.apps");
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(1s);
    const auto after = DesktopSession::threadSwitches(getpid(), "morvane.apps");
    ASSERT_TRUE(after);
    EXPECT_LE(*after - *before, 3) << "in a second";
}

// The queries read what the workspace's thread last saw: a server held by another client's grab
// does not hold them, and the figures of a busy desktop stay small.
TEST_F(X11WorkspaceTest, QueriesNeverWaitForTheServerAndTwentyClientsAreOneQuickRead) {
    std::vector<Client> clients;
    for (int i = 0; i < 20; ++i)
        clients.push_back(start("c" + std::to_string(i), {"--windows", "2"}));
    // Every window managed, so the last client's close request reaches both of its windows.
    ASSERT_TRUE(eventually("all managed and listed", [&] {
        return std::all_of(clients.begin(), clients.end(), [&](const Client& c) {
            return session().windowTitled(c.process.name + "-2") && appOf(c.pid());
        });
    }));
    const auto refresh = workspace_->lastRefreshTime();
    // Opening reads the first snapshot on the caller's thread (the program's start).
    std::unique_ptr<X11Workspace> second;
    X11WorkspaceOptions options;
    options.display = session().display();
    const auto opening =
        timed([&] { second = X11Workspace::open(main_, entries_, nullptr, options); });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->runningApplications().size(), 21U);
    second.reset();

    xcb_connection_t* holder = xcb_connect(session().display().c_str(), nullptr);
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    constexpr int kCalls = 1000;
    const auto took = timed([&] {
        for (int i = 0; i < kCalls; ++i) {
            EXPECT_EQ(workspace_->runningApplications().size(), 21U);
            workspace_->frontmostApplication();
        }
        workspace_->activate(clients.front().pid());
        workspace_->terminate(clients.back().pid());
    });
    // Held past the workspace's round-trip bound, so its reads for the close run out and it
    // must ask again once the server is free.
    std::this_thread::sleep_for(
        std::chrono::duration<double>(3 * X11WorkspaceOptions{}.roundTripSec));
    xcb_ungrab_server(holder);
    xcb_flush(holder);
    xcb_disconnect(holder);

    const auto perCall = std::chrono::duration<double, std::micro>(took) / kCalls;
    const auto refreshMs = std::chrono::duration<double, std::milli>(refresh);
    RecordProperty("list_call_us", std::to_string(perCall.count()));
    RecordProperty("refresh_ms", std::to_string(refreshMs.count()));
    const auto openingMs = std::chrono::duration<double, std::milli>(opening);
    RecordProperty("open_ms", std::to_string(openingMs.count()));
    std::cout << "20 clients (40 windows): runningApplications() " << perCall.count()
              << " us per call; a re-read of the server " << refreshMs.count()
              << " ms; opening with its first read " << openingMs.count() << " ms\n";
    EXPECT_LT(took, 1s);
    EXPECT_LT(opening, 2s);
    EXPECT_LT(refresh, 1s);
    // The requests made under the grab are carried out once it ends.
    EXPECT_EQ(session().waitForExit(clients.back().process, 10s), 0);
}

} // namespace
} // namespace morvane::test
