#include "app/DelegateScene.h"

#include <gtest/gtest.h>

using namespace morvane;
using morvane::test::Scene;

namespace {

TEST(AppDelegateRules, TheMenuCommandAndTheSettingsButtonShowOneWindowCountedOncePerOpening) {
    Scene s;
    s.sim.workspace.app("com.example.Mail").name("Mail");
    AppDelegate& app = s.launch();
    ASSERT_TRUE(s.statusItem.choose("App Rules\u2026"));
    EXPECT_TRUE(s.rulesView.visible);
    EXPECT_EQ(s.all("open.rules"), 1);
    const AppListContent& shown = s.rulesView.last();
    EXPECT_EQ(shown.title, "Morvane App Rules");
    EXPECT_TRUE(shown.protectShown);
    EXPECT_EQ(s.rulesView.names(), std::vector<std::string>{"Mail"});
    AppListController* first = app.rules();

    s.rulesView.close();
    s.sim.prefs.set("onlyListedApps", true);
    ASSERT_TRUE(s.settingsView.pressed);
    s.settingsView.pressed(SettingsControl::rulesButton);
    EXPECT_TRUE(s.rulesView.visible);
    EXPECT_EQ(s.all("open.rules"), 2);
    EXPECT_EQ(app.rules(), first);
    // Shown again from what is stored now.
    EXPECT_EQ(s.rulesView.last().protectIndex, 1);
    EXPECT_EQ(s.rulesView.centred, (std::vector<bool>{true, true}));
}

TEST(AppDelegateRules, ChoicesAreStoredAndIdleHoursWakeRamSaver) {
    Scene s;
    s.sim.workspace.app("com.example.Mail").name("Mail");
    AppDelegate& app = s.launch();
    app.openRules();
    // RAM Saver sleeps while no application has hours of its own and the global setting is off.
    ASSERT_EQ(app.ramSaver().timer(), 0u);
    s.rulesView.pickRule("com.example.Mail", "Never quit");
    s.rulesView.pickIdle("com.example.Mail", "1 h");
    EXPECT_EQ(AppRules(s.sim.prefs).modes(),
              (std::map<std::string, std::string>{{"com.example.Mail", "never"}}));
    EXPECT_EQ(AppRules(s.sim.prefs).ramSaverApps(),
              (std::map<std::string, double>{{"com.example.Mail", 1.0}}));
    EXPECT_NE(app.ramSaver().timer(), 0u);
    s.rulesView.pickIdle("com.example.Mail", "Default");
    EXPECT_EQ(app.ramSaver().timer(), 0u);
}

} // namespace
