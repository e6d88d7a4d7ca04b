#include "desktop/GuardScene.h"
#include "support/LogLines.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

class StatisticsFromTheTray : public GuardScene {
protected:
    StatisticsFromTheTray() : GuardScene({.trayHost = true}) {}

    // The Statistics window once it is shown and has the focus.
    ::testing::AssertionResult awaitInFront(DesktopSession::Window& window) {
        return waitUntil(
            "the Statistics window is in front",
            [&] {
                const auto found = session().windowTitled("Morvane Statistics");
                const auto active = session().activeWindow();
                if (!found || !active || *found != *active)
                    return false;
                window = *found;
                return true;
            },
            desktopPoll());
    }
};

// "Statistics…" in the tray menu brings the window to the front with the keyboard in it; Copy
// Stats leaves the figures on the clipboard as text any application can paste, and Escape closes
// the window while the program runs on.
TEST_F(StatisticsFromTheTray, OpensInFrontCopiesItsFiguresAndClosesOnEscape) {
    ASSERT_TRUE(startProgram({{"all.saved", 5}, {"period.saved", 2}, {"all.wblocked", 1}}));
    ASSERT_TRUE(waitUntil(
        "the icon is in the tray", [&] { return session().trayIconOf(program().pid).has_value(); },
        desktopPoll()));
    ASSERT_TRUE(openStatusMenu());
    // From the bottom: Quit Morvane, Check for Updates, About, Settings, Quit All Other Apps,
    // App Rules, Statistics.
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(keyboard().tap(XKB_KEY_Up));
    ASSERT_TRUE(keyboard().tap(XKB_KEY_Return));
    DesktopSession::Window window = 0;
    ASSERT_TRUE(awaitInFront(window));
    EXPECT_TRUE(awaitCounter("open.stats", 1));

    // The pop-up has the focus first; Copy Stats is two Tabs on.
    ASSERT_TRUE(keyboard().tap(XKB_KEY_Tab));
    ASSERT_TRUE(keyboard().tap(XKB_KEY_Tab));
    ASSERT_TRUE(keyboard().tap(XKB_KEY_Return));
    std::optional<std::string> pasted;
    ASSERT_TRUE(waitUntil(
        "the figures are on the clipboard",
        [&] {
            pasted = session().clipboardText(500ms);
            return pasted.has_value();
        },
        desktopPoll()));
    const std::vector<std::string> lines = linesOf(*pasted);
    ASSERT_EQ(lines.size(), 11u) << *pasted;
    EXPECT_TRUE(lines[0].starts_with("Morvane statistics, copied ")) << lines[0];
    EXPECT_EQ(lines[2], "Metric: today / this period / all time");
    EXPECT_EQ(lines[3], "Accidental quits blocked: 0 / 2 / 5");
    EXPECT_EQ(lines[7], "Ctrl+W presses blocked: 0 / 0 / 1");
    EXPECT_EQ(lines[10], "Apps closed by Quit All Others: 0 / 0 / 0");

    ASSERT_TRUE(keyboard().tap(XKB_KEY_Escape));
    EXPECT_TRUE(waitUntil(
        "the Statistics window is gone",
        [&] {
            const auto shown = session().shownWindowsOf(program().pid);
            return std::find(shown.begin(), shown.end(), window) == shown.end();
        },
        desktopPoll()));
    EXPECT_TRUE(session().running(program()));
}

} // namespace
} // namespace morvane::test
