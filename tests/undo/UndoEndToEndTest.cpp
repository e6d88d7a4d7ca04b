// The quit → undo road through the real guard and Undo Quit on the simulated desktop: hold ⌘Q on
// an application with two windows, it ends, ⌥⌘Z brings it back with both windows where they were.

#include "support/GuardUndoScene.h"

#include <gtest/gtest.h>

using namespace morvane;
namespace Key = morvane::sim::Key;

namespace {

struct Scene : test::GuardUndoScene {
    Scene() {
        undo.setKeyCodeFor(
            [this](char16_t c, std::int64_t fallback) { return guard.keyCodeFor(c, fallback); });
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

    ASSERT_TRUE(s.sim.keyboard.press(Key::q, KeyFlags::command).swallowed());
    s.sim.advance(2.0);
    ASSERT_EQ(s.sim.workspace.terminateCalls(), std::vector<Pid>{editor.pid()});
    s.sim.keyboard.release(Key::q, KeyFlags::command);
    s.sim.advance(1.0); // it ends 0.5 s after the request; the next check arms the undo
    ASSERT_TRUE(editor.isTerminated());
    EXPECT_EQ(s.view.last().label.text, "Quit TextEdit. \u2325\u2318Z to undo.");
    ASSERT_TRUE(s.undo.canRestore());
    EXPECT_EQ(s.undo.menuTitle(), "Undo Quit TextEdit");

    EXPECT_TRUE(s.sim.keyboard.press(Key::z, KeyFlags::command | KeyFlags::option).swallowed());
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
    EXPECT_FALSE(s.sim.keyboard.press(Key::z, KeyFlags::command | KeyFlags::option).swallowed());
}
