#include "desktop/DesktopTest.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

// The desktop tests judge the program by what the harness finds on the screen, so the harness
// is checked against programs whose windows are known: a bare tray application and the HUD demo.
class Harness : public DesktopTest {
protected:
    Harness() : DesktopTest({.trayHost = true, .soundServer = true}) {}
};

// An icon embedded in the tray host is found and is not counted as a window of its own.
TEST_F(Harness, FindsATrayIconAndNoWindowOfABareTrayApplication) {
    const auto app = session().launch("tray-app", MORVANE_TRAY_APP, {});
    ASSERT_TRUE(waitUntil(
        "the icon is embedded in the tray host",
        [&] { return session().trayIconOf(app.pid).has_value(); }, desktopPoll()));
    const auto icon = session().trayIconOf(app.pid);
    const auto place = session().placeOf(*icon);
    ASSERT_TRUE(place);
    EXPECT_GT(place->width, 0);
    EXPECT_LT(place->y, 32) << "the tray host is a 32-pixel strip at the top";
    EXPECT_TRUE(session().shownWindowsOf(app.pid).empty());
    // The sound server answers clients of the session.
    EXPECT_EQ(session().runTool("pactl", {"info"}), 0);
}

// A window that bypasses the window manager is found, is no tray icon, and is gone at exit.
TEST_F(Harness, FindsTheHudDemoWindowUntilItEnds) {
    const auto demo = session().launch("hud-demo", MORVANE_EXECUTABLE, {"--hud-demo"});
    ASSERT_TRUE(waitUntil(
        "the HUD is shown", [&] { return !session().shownWindowsOf(demo.pid).empty(); },
        desktopPoll()));
    EXPECT_FALSE(session().trayIconOf(demo.pid));
    EXPECT_EQ(session().waitForExit(demo, 15s), 0);
    EXPECT_TRUE(session().shownWindowsOf(demo.pid).empty());
}

} // namespace
} // namespace morvane::test
