#include "app/DelegateScene.h"
#include "sim/SimStatsView.h"

#include <gtest/gtest.h>

using namespace morvane;
using morvane::test::Scene;

namespace {

TEST(AppDelegateStats, TheMenuItemAndTheSettingsButtonOpenOneStatisticsWindow) {
    Scene s;
    sim::SimStatsView view;
    s.statsView = &view;
    s.launch();
    EXPECT_FALSE(view.visible);

    ASSERT_TRUE(s.statusItem.choose("Statistics\u2026"));
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(s.all("open.stats"), 1);
    EXPECT_EQ(view.content.title, "Morvane Statistics");
    ASSERT_EQ(view.content.rows.size(), 8u);
    EXPECT_EQ(view.content.rows[4].title, "\u2318W presses blocked");

    // From the Settings window while it is still open: counted once more, one refresh a second.
    ASSERT_TRUE(s.settingsView.pressed);
    s.settingsView.pressed(SettingsControl::statsButton);
    EXPECT_EQ(s.all("open.stats"), 2);
    EXPECT_EQ(view.centred, (std::vector<bool>{true, true}));
    const int draws = view.draws;
    s.sim.advance(2.0);
    EXPECT_EQ(view.draws - draws, 2);
    EXPECT_TRUE(s.activation.regular);
}

TEST(AppDelegateStats, WithoutAWindowTheCommandOnlyCounts) {
    Scene s;
    s.launch();
    ASSERT_TRUE(s.statusItem.choose("Statistics\u2026"));
    s.settingsView.pressed(SettingsControl::statsButton);
    EXPECT_EQ(s.all("open.stats"), 2);
}

} // namespace
