#include "sim/SimPlatform.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::sim;

namespace {

std::vector<AXElement> children(Accessibility& ax, AXElement e) {
    return ax.attributeAs<std::vector<AXElement>>(e, "AXChildren")
        .value_or(std::vector<AXElement>{});
}

} // namespace

TEST(SimAccessibility, WindowsListInOrderOnceTheyAppearAndUntilClosed) {
    SimPlatform sim;
    auto app = sim.workspace.app("com.apple.TextEdit");
    AXElement first = sim.ax.window(app.pid()).title("Doc — Edited").pos(10, 20).size(640, 480);
    AXElement later = app.window().doc("file:///tmp/b.txt").minimized().appearsAfter(1.0);
    AXElement bare = app.window().without("AXPosition");
    const AXElement element = sim.ax.applicationElement(app.pid());
    EXPECT_EQ(element, sim.ax.app(app.pid())); // one element per application

    auto windows = [&] {
        return sim.ax.attributeAs<std::vector<AXElement>>(element, "AXWindows").value();
    };
    EXPECT_EQ(windows(), (std::vector<AXElement>{first, bare}));
    sim.clock.advance(1.0);
    EXPECT_EQ(windows(), (std::vector<AXElement>{first, later, bare}));
    sim.ax.closeWindow(first);
    EXPECT_EQ(windows(), (std::vector<AXElement>{later, bare}));
    EXPECT_FALSE(sim.ax.attribute(first, "AXTitle"));

    EXPECT_EQ(sim.ax.attributeAs<AXPoint>(later, "AXPosition"), (AXPoint{0, 0}));
    EXPECT_EQ(sim.ax.attributeAs<bool>(later, "AXMinimized"), true);
    EXPECT_FALSE(sim.ax.attribute(bare, "AXPosition"));
    EXPECT_FALSE(sim.ax.attribute(bare, "AXTitle"));
    EXPECT_FALSE(sim.ax.attributeAs<std::string>(later, "AXMinimized")); // another type
}

TEST(SimAccessibility, NothingAnswersWithoutTrustOrFromAnUnresponsiveApp) {
    SimPlatform sim;
    auto app = sim.workspace.app("com.apple.Safari");
    AXElement w = app.window().title("Start");
    sim.ax.setTrusted(false);
    sim.ax.requestTrust();
    EXPECT_FALSE(sim.ax.isTrusted());
    EXPECT_EQ(sim.ax.requestTrustCount(), 1);
    EXPECT_FALSE(sim.ax.attribute(w, "AXTitle"));
    EXPECT_FALSE(sim.ax.setAttribute(w, "AXMinimized", true));
    EXPECT_FALSE(sim.ax.performAction(w, "AXRaise"));
    sim.ax.setTrusted(true);
    sim.ax.setResponsive(app.pid(), false);
    EXPECT_FALSE(sim.ax.attribute(w, "AXTitle"));
    sim.ax.setResponsive(app.pid(), true);
    EXPECT_EQ(sim.ax.attributeAs<std::string>(w, "AXTitle"), "Start");
}

TEST(SimAccessibility, WritesAreRecordedInOrderAndReadBack) {
    SimPlatform sim;
    auto app = sim.workspace.app("com.apple.Notes");
    AXElement w = app.window();
    sim.ax.readOnly(w, "AXSize");
    sim.ax.setMessagingTimeout(sim.ax.applicationElement(app.pid()), 0.3);
    sim.ax.setMessagingTimeout(w, 0.3);

    EXPECT_TRUE(sim.ax.setAttribute(w, "AXPosition", AXPoint{5, 6}));
    EXPECT_FALSE(sim.ax.setAttribute(w, "AXSize", AXSize{100, 200}));
    EXPECT_TRUE(sim.ax.setAttribute(w, "AXPosition", AXPoint{5, 6}));
    sim.faults.failNext("ax.setAttribute.AXMinimized");
    EXPECT_FALSE(sim.ax.setAttribute(w, "AXMinimized", true));

    EXPECT_EQ(sim.ax.writtenNames(w),
              (std::vector<std::string>{"AXPosition", "AXSize", "AXPosition", "AXMinimized"}));
    EXPECT_EQ(sim.ax.attributeAs<AXPoint>(w, "AXPosition"), (AXPoint{5, 6}));
    EXPECT_EQ(sim.ax.attributeAs<AXSize>(w, "AXSize"), (AXSize{800, 600}));
    EXPECT_EQ(sim.ax.attributeAs<bool>(w, "AXMinimized"), false);
    EXPECT_EQ(sim.ax.timeoutOf(w), 0.3);
    EXPECT_EQ(sim.ax.timeouts().size(), 2u);
}

TEST(SimAccessibility, MenusNestAsBarItemMenuItemAndActionsAreScriptable) {
    SimPlatform sim;
    auto safari = sim.workspace.app("com.apple.Safari");
    auto history = sim.ax.menuBar(safari.pid()).menu("History");
    history.item("Show All History").cmd("Y", 0);
    history.item("Reopen Last Closed Tab").cmd("T", 1);
    auto reopen = history.item("Reopen All Windows from Last Session");
    auto greyed = history.item("Clear History…").disabled();
    sim.ax.onAction(reopen, "AXPress", [&] {
        safari.window().title("Restored");
        return true;
    });
    sim.ax.actionResult(greyed, "AXPress", false);

    auto bar = sim.ax.attributeAs<AXElement>(sim.ax.applicationElement(safari.pid()), "AXMenuBar");
    ASSERT_TRUE(bar);
    auto top = children(sim.ax, *bar);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(sim.ax.attributeAs<std::string>(top[0], "AXTitle"), "History");
    auto menus = children(sim.ax, top[0]);
    ASSERT_EQ(menus.size(), 1u);
    auto items = children(sim.ax, menus[0]);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(sim.ax.attributeAs<std::string>(items[1], "AXMenuItemCmdChar"), "T");
    EXPECT_EQ(sim.ax.attributeAs<std::int64_t>(items[1], "AXMenuItemCmdModifiers"), 1);
    EXPECT_FALSE(sim.ax.attribute(items[2], "AXMenuItemCmdChar"));
    EXPECT_EQ(sim.ax.attributeAs<bool>(items[3], "AXEnabled"), false);

    EXPECT_TRUE(sim.ax.windowsOf(safari.pid()).empty());
    EXPECT_TRUE(sim.ax.performAction(items[2], "AXPress"));
    EXPECT_EQ(sim.ax.windowsOf(safari.pid()).size(), 1u);
    EXPECT_FALSE(sim.ax.performAction(items[3], "AXPress"));
    EXPECT_TRUE(sim.ax.performAction(items[0], "AXPress")); // unscripted, live element
    EXPECT_FALSE(sim.ax.performAction(AXElement{424242}, "AXPress"));
    ASSERT_EQ(sim.ax.actions().size(), 4u);
    EXPECT_TRUE(sim.ax.actions()[0].ok);
    EXPECT_FALSE(sim.ax.actions()[1].ok);
}

TEST(SimAccessibility, FaultsHitOneAttributeOrAll) {
    SimPlatform sim;
    auto app = sim.workspace.app("com.apple.Keynote");
    AXElement w = app.window().title("Deck");
    const AXElement element = sim.ax.applicationElement(app.pid());
    sim.faults.failNext("ax.attribute.AXWindows");
    EXPECT_FALSE(sim.ax.attribute(element, "AXWindows"));
    EXPECT_TRUE(sim.ax.attribute(w, "AXTitle"));
    EXPECT_TRUE(sim.ax.attribute(element, "AXWindows"));
    sim.faults.fail("ax.attribute", 2);
    EXPECT_FALSE(sim.ax.attribute(w, "AXTitle"));
    EXPECT_FALSE(sim.ax.attribute(element, "AXWindows"));
    EXPECT_TRUE(sim.ax.attribute(w, "AXTitle"));
    sim.faults.failNext("ax.applicationElement");
    EXPECT_FALSE(sim.ax.applicationElement(app.pid()));
}
