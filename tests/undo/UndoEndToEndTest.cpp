// The quit → undo road through the real guard and Undo Quit on the simulated desktop: hold ⌘Q on
// an application with two windows, it ends, ⌥⌘Z brings it back with both windows where they were.

#include "platform/linux/ThreadQueues.h"
#include "support/GuardUndoScene.h"
#include "support/Wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace morvane;
namespace Key = morvane::sim::Key;

namespace {

struct Scene : test::GuardUndoScene {
    explicit Scene(BackgroundQueues* queues = nullptr) : GuardUndoScene(queues) {
        undo.setKeyCodeFor([this](char16_t c) { return guard.keyCodeFor(c); });
    }

    template <class T> T attribute(AXElement window, const std::string& name) {
        auto v = sim.ax.peek(window, name);
        EXPECT_TRUE(v && std::holds_alternative<T>(*v)) << name;
        return v && std::holds_alternative<T>(*v) ? std::get<T>(*v) : T{};
    }
};

} // namespace

TEST(UndoEndToEnd, HoldToQuitThenOptionCommandZRestoresBothWindows) {
    Scene s;
    auto editor = s.sim.workspace.app("com.apple.TextEdit").name("TextEdit").front();
    editor.window().title("Notes.txt").pos(100, 120).size(640, 480);
    editor.window().title("Todo.txt").pos(900, 80).size(400, 300).minimized();
    editor.quitsAfter(0.5);
    const std::string path = *editor.info().bundlePath;
    // Relaunched, it opens two windows of its own at its default place.
    s.sim.workspace.launches(path).after(1.0).then(
        [](sim::AppHandle again, const std::vector<std::string>&) {
            again.window().title("Todo.txt");
            again.window().title("Notes.txt");
        });

    ASSERT_TRUE(s.sim.keyboard.press(Key::q, Mod::command).swallowed());
    s.sim.advance(2.0);
    ASSERT_EQ(s.sim.workspace.terminateCalls(), std::vector<Pid>{editor.pid()});
    s.sim.keyboard.release(Key::q, Mod::command);
    s.sim.advance(1.0); // it ends 0.5 s after the request; the next check arms the undo
    ASSERT_TRUE(editor.isTerminated());
    EXPECT_EQ(s.view.last().label.text, "Quit TextEdit. \u2325\u2318Z to undo.");
    ASSERT_TRUE(s.undo.canRestore());
    EXPECT_EQ(s.undo.menuTitle(), "Undo Quit TextEdit");

    EXPECT_TRUE(s.sim.keyboard.press(Key::z, Mod::command | Mod::option).swallowed());
    s.sim.settle();

    EXPECT_EQ(s.view.last().label.text, "Brought back TextEdit.");
    EXPECT_FALSE(s.undo.canRestore()); // the slot was consumed
    const auto running = s.sim.workspace.runningApplications("com.apple.TextEdit");
    ASSERT_EQ(running.size(), 1u);
    ASSERT_NE(running[0].pid, editor.pid());
    const auto windows = s.sim.ax.windowsOf(running[0].pid);
    ASSERT_EQ(windows.size(), 2u);
    // Paired by title, whatever order they came back in.
    for (AXElement w : windows) {
        const auto title = s.attribute<std::string>(w, "AXTitle");
        const bool notes = title == "Notes.txt";
        const AXPoint pos = notes ? AXPoint{100, 120} : AXPoint{900, 80};
        const AXSize size = notes ? AXSize{640, 480} : AXSize{400, 300};
        EXPECT_EQ(s.attribute<AXPoint>(w, "AXPosition"), pos) << title;
        EXPECT_EQ(s.attribute<AXSize>(w, "AXSize"), size) << title;
        EXPECT_EQ(s.attribute<bool>(w, "AXMinimized"), !notes) << title;
    }
    EXPECT_EQ(looseInteger(s.sim.prefs.get("all.undo")), 1);
    // A second ⌥⌘Z finds nothing to undo and reaches the application.
    EXPECT_FALSE(s.sim.keyboard.press(Key::z, Mod::command | Mod::option).swallowed());
}

TEST(UndoEndToEnd, FiveAppsComeBackTogetherWhileANewHoldIsChecked) {
    ThreadQueues threads; // background work that really overlaps
    Scene s(&threads);
    // Each relaunch blocks until the test lets it go (or a bound longer than the test's waits).
    std::mutex mutex;
    std::condition_variable changed;
    int launching = 0, most = 0;
    bool open = false;
    std::vector<Undo::Snap> snaps;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "App" + std::to_string(i);
        const std::string id = "com.example.app" + std::to_string(i);
        const std::string path = "/Applications/" + name + ".app";
        s.sim.workspace.launches(path).bundleID(id).then(
            [&](sim::AppHandle, const std::vector<std::string>&) {
                std::unique_lock lock(mutex);
                most = std::max(most, ++launching);
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(15), [&] { return open; });
                --launching;
            });
        snaps.push_back({id, path, name, 0, {}});
        s.undo.remember(snaps.back());
        paths.push_back(path);
    }
    s.undo.arm(paths);
    s.undo.restore();
    // While they run, a new hold's unsaved-work check still runs and lengthens it.
    s.sim.prefs.set("unsavedWarn", true);
    auto editor = s.sim.workspace.app("com.apple.TextEdit").name("TextEdit");
    editor.window().title("Draft").edited();
    // Started directly: the relaunched apps take the front as they appear.
    s.guard.beginHold(2.0, Combo::quit, editor.info(), Key::q);
    EXPECT_TRUE(test::waitUntil(
        "the hold's check", [&] { return !s.guard.state().holdReasons.empty(); },
        test::running(s.sim.main)));
    EXPECT_EQ(s.guard.state().holdReasons, std::vector<std::string>{"Unsaved work"});
    s.guard.cancelHold();

    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return launching == 5; });
        EXPECT_EQ(most, 5) << "reopenings that ran at the same time";
    }

    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    EXPECT_TRUE(test::waitUntil(
        "the outcome", [&] { return s.view.last().label.text == "Brought back 5 apps."; },
        test::running(s.sim.main)))
        << s.view.last().label.text;
}
