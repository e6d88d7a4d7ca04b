#include "sim/SimPlatform.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::sim;

// The window port reads the same scene as the accessibility tree, with the tree's timeouts,
// failures and records.
TEST(SimWindows, ReadsTheAccessibilityScene) {
    SimPlatform sim;
    auto app = sim.workspace.app("com.apple.TextEdit");
    const AXElement full = app.window()
                               .title("Report")
                               .doc("file:///tmp/r.txt")
                               .pos(10, 20)
                               .size(640, 480)
                               .minimized()
                               .edited();
    const AXElement bare = app.window().without("AXPosition");
    const auto w = SimWindows::window(full);
    const auto b = SimWindows::window(bare);

    EXPECT_EQ(sim.windows.windowsOf(app.pid(), 0.4), (std::vector<WindowId>{w, b}));
    for (AXElement e : {sim.ax.app(app.pid()), full, bare})
        EXPECT_EQ(sim.ax.timeoutOf(e), 0.4);
    EXPECT_EQ(sim.windows.title(w), "Report");
    EXPECT_EQ(sim.windows.document(w), "file:///tmp/r.txt");
    EXPECT_EQ(sim.windows.frame(w), (WindowFrame{10, 20, 640, 480}));
    EXPECT_EQ(sim.windows.minimized(w), true);
    EXPECT_EQ(sim.windows.edited(w), true);
    // Without a position there is no frame; a new window has no title or document.
    EXPECT_EQ(sim.windows.frame(b), std::nullopt);
    EXPECT_EQ(sim.windows.title(b), std::nullopt);
    EXPECT_EQ(sim.windows.document(b), std::nullopt);
    sim.ax.set(full, "AXSize", AXPoint{1, 2}); // another type
    EXPECT_EQ(sim.windows.frame(w), std::nullopt);

    EXPECT_EQ(sim.windows.focusedWindow(app.pid(), 0.4), std::nullopt);
    sim.ax.set(sim.ax.app(app.pid()), "AXFocusedWindow", bare);
    EXPECT_EQ(sim.windows.focusedWindow(app.pid(), 0.4), b);
}

TEST(SimWindows, WritesGoToTheTreeInTheOrderTheInterfaceNeeds) {
    SimPlatform sim;
    auto app = sim.workspace.app("com.apple.Preview");
    const AXElement e = app.window();
    const auto w = SimWindows::window(e);

    EXPECT_TRUE(sim.windows.setFrame(w, {100, 200, 640, 480}));
    EXPECT_TRUE(sim.windows.setMinimized(w, true));
    EXPECT_EQ(sim.ax.writtenNames(e),
              (std::vector<std::string>{"AXPosition", "AXSize", "AXPosition", "AXMinimized"}));
    EXPECT_EQ(sim.windows.frame(w), (WindowFrame{100, 200, 640, 480}));
    EXPECT_EQ(sim.windows.minimized(w), true);

    sim.ax.readOnly(e, "AXSize");
    EXPECT_FALSE(sim.windows.setFrame(w, {0, 0, 10, 10}));
}

TEST(SimWindows, FailuresAnswerNothing) {
    struct Case {
        const char* what;
        std::function<void(SimPlatform&, AXElement)> fault;
    };
    const Case cases[] = {
        {"not trusted", [](SimPlatform& sim, AXElement) { sim.ax.setTrusted(false); }},
        {"no application element",
         [](SimPlatform& sim, AXElement) { sim.faults.failNext("ax.applicationElement"); }},
        {"window list unreadable",
         [](SimPlatform& sim, AXElement) { sim.faults.failNext("ax.attribute.AXWindows"); }},
        {"application ended",
         [](SimPlatform& sim, AXElement) { sim.ax.setLiveness([](Pid) { return false; }); }},
    };
    for (const auto& c : cases) {
        SimPlatform sim;
        auto app = sim.workspace.app("com.apple.TextEdit");
        const AXElement e = app.window().title("Doc");
        c.fault(sim, e);
        EXPECT_EQ(sim.windows.windowsOf(app.pid(), 0.3), std::nullopt) << c.what;
    }

    // A closed window answers nothing and takes no writes.
    SimPlatform sim;
    auto app = sim.workspace.app("com.apple.TextEdit");
    const AXElement e = app.window().title("Doc");
    sim.ax.closeWindow(e);
    const auto w = SimWindows::window(e);
    EXPECT_EQ(sim.windows.windowsOf(app.pid(), 0.3), std::vector<WindowId>{});
    EXPECT_EQ(sim.windows.title(w), std::nullopt);
    EXPECT_FALSE(sim.windows.setMinimized(w, false));
    EXPECT_FALSE(sim.windows.setFrame(w, {}));
}
