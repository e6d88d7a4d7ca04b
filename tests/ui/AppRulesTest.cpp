#include "ui/AppRules.h"

#include "app/Preferences.h"
#include "sim/SimAppListView.h"
#include "sim/SimWindowActivation.h"
#include "support/MachineScene.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Modes = std::map<std::string, std::string>;
using Hours = std::map<std::string, double>;

// The program's App Rules window over the simulated machine's stored rules.
struct RulesScene : test::MachineScene {
    RulesScene() {
        rules.onRamSaverAppsChanged = [this] { ++reschedules; };
    }
    // With extras, as the program shows it; without, the plain generic window.
    AppListController& open(bool withExtras = true) {
        if (!controller)
            controller.emplace(platform, windows, view, quitRulesSetup(rules, platform.words));
        if (withExtras)
            controller->extras = quitRulesExtras(rules);
        else
            controller->extras.reset();
        controller->showRules();
        return *controller;
    }

    AppRules rules{sim.prefs};
    int reschedules = 0;
    sim::SimWindowActivation windows;
    sim::SimAppListView view;
    std::optional<AppListController> controller;
};

TEST(AppRules, TheWindowsTextsAndColumnsWithAndWithoutExtras) {
    RulesScene s;
    s.sim.workspace.app("com.example.Mail").name("Mail");
    s.open(false);
    const AppListContent plain = s.view.last();
    EXPECT_EQ(plain.title, "Morvane App Rules");
    EXPECT_EQ(plain.subtitle, "Choose how \u2318Q works for each app.");
    EXPECT_EQ(plain.ruleTitles,
              (std::vector<std::string>{"Normal protection", "Shorter hold", "Longer hold",
                                        "Quit instantly", "Never quit"}));
    EXPECT_FALSE(plain.protectShown);
    EXPECT_TRUE(plain.idleTitles.empty());
    EXPECT_EQ(plain.rows.at(0).idle, std::nullopt);
    EXPECT_EQ((std::pair(plain.nameWidth, plain.ruleWidth)), std::pair(200, 150));

    s.rules.setOnlyListed(true);
    s.open();
    const AppListContent full = s.view.last();
    EXPECT_TRUE(full.protectShown);
    EXPECT_EQ(full.protectIndex, 1);
    EXPECT_EQ(full.protectTitles, (std::vector<std::string>{"All apps", "Only apps in this list"}));
    EXPECT_EQ(full.idleTitles, (std::vector<std::string>{"Default", "Never close", "30 min", "1 h",
                                                         "2 h", "4 h", "8 h"}));
    EXPECT_EQ(full.rows.at(0).idle, 0);
    EXPECT_EQ((std::tuple(full.nameWidth, full.ruleWidth, full.idleWidth)),
              std::tuple(160, 175, 110));
    // Centred and in front at every showing.
    EXPECT_EQ(s.view.centred, (std::vector<bool>{true, true}));
    EXPECT_EQ(s.windows.bringToFrontCalls, 2);
}

TEST(AppRules, ListsRunningAppsAndStoredOnesListedFirstThenByNameIgnoringCase) {
    RulesScene s;
    auto& ws = s.sim.workspace;
    ws.app("com.example.zed").name("zed");
    ws.app("com.example.Banana").name("Banana");
    ws.app("com.example.apple").name("apple");
    // Two instances, one row.
    ws.app("com.example.Eclair").name("\u00C9clair");
    ws.app("com.example.Eclair").name("\u00C9clair");
    // Not shown: a background helper, an application without an identifier, the program.
    ws.app("com.example.Helper").name("Helper").accessory();
    ws.app("nameless").name("Nameless").bundleID(std::nullopt);
    ws.app("com.morvane.app").name("Morvane");
    // Stored: a rule for an installed app that is not running, an idle-only entry, and a rule
    // for an app that is neither running nor installed (left out).
    ws.install("com.example.Notes", "/Applications/Notes.app");
    s.rules.setModes({{"com.example.Notes", "long"}, {"com.example.Gone", "never"}});
    s.rules.setRamSaverApps({{"com.example.zed", 2.0}});

    s.open();
    EXPECT_EQ(s.view.names(),
              (std::vector<std::string>{"Notes", "zed", "apple", "Banana", "\u00C9clair"}));
    EXPECT_EQ(s.view.ruleTitle("com.example.Notes"), "Longer hold");
    EXPECT_EQ(s.view.idleTitle("com.example.zed"), "2 h");
    EXPECT_EQ(s.view.row("com.example.Notes")->icon,
              Icon::ofApplication("/Applications/Notes.app"));

    // An app launched since the last showing is there the next time.
    ws.app("com.example.Cider").name("Cider");
    s.open();
    EXPECT_EQ(s.view.names(), (std::vector<std::string>{"Notes", "zed", "apple", "Banana", "Cider",
                                                        "\u00C9clair"}));
}

TEST(AppRules, AnAppsNameAndPictureComeFromItsRunningCopyElseItsBundle) {
    RulesScene s;
    auto& ws = s.sim.workspace;
    s.sim.bundle.setDisplayName("/Applications/Pages.app", "Pages Pro");
    ws.install("com.example.Pages", "/Applications/Pages.app");
    ws.install("com.example.Maps", "/Applications/Maps.app.app");
    ws.app("com.example.Mail").name("Mail").path("/Applications/Mail.app");
    // Running without a name: the installed bundle names it.
    ws.app("com.example.Keys").name(std::nullopt).path("/Applications/Keynote.app");
    AppListController rules(s.platform, s.windows, s.view,
                            quitRulesSetup(s.rules, s.platform.words));
    using Info = AppListController::AppInfo;
    const std::pair<std::string, std::optional<Info>> cases[] = {
        {"com.example.Mail", Info{"Mail", Icon::ofApplication("/Applications/Mail.app")}},
        {"com.example.Keys", Info{"Keynote", Icon::ofApplication("/Applications/Keynote.app")}},
        {"com.example.Pages", Info{"Pages Pro", Icon::ofApplication("/Applications/Pages.app")}},
        {"com.example.Maps", Info{"Maps", Icon::ofApplication("/Applications/Maps.app.app")}},
        {"com.example.Unknown", std::nullopt},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(rules.appInfo(id), expected) << id;
}

TEST(AppRules, EachRowSelectsItsStoredRuleAndIdleHours) {
    struct Case {
        bool onlyListed;
        std::optional<std::string> rule;
        std::optional<double> hours;
        std::string ruleTitle;
        std::string idleTitle;
    };
    const Case cases[] = {
        {false, std::nullopt, std::nullopt, "Normal protection", "Default"},
        {true, std::nullopt, std::nullopt, "Quit instantly", "Default"},
        {true, "hold", -1.0, "Normal protection", "Never close"},
        {false, "short", 0.5, "Shorter hold", "30 min"},
        {false, "never", 8.0, "Never quit", "8 h"},
        // What no pop-up entry stands for shows the first.
        {false, "sometimes", 3.0, "Normal protection", "Default"},
    };
    for (const Case& c : cases) {
        RulesScene s;
        s.sim.workspace.app("com.example.Mail").name("Mail");
        s.rules.setOnlyListed(c.onlyListed);
        if (c.rule)
            s.rules.setModes({{"com.example.Mail", *c.rule}});
        if (c.hours)
            s.rules.setRamSaverApps({{"com.example.Mail", *c.hours}});
        s.open();
        EXPECT_EQ(s.view.ruleTitle("com.example.Mail"), c.ruleTitle)
            << c.rule.value_or("none") << (c.onlyListed ? " only listed" : "");
        EXPECT_EQ(s.view.idleTitle("com.example.Mail"), c.idleTitle) << c.hours.value_or(0);
    }
}

TEST(AppRules, PickingARuleStoresItAtOnceAndTheDefaultOnlyWhileOnlyListedAreProtected) {
    struct Case {
        bool extras;
        bool onlyListed;
        int index;
        Modes expected;
    };
    const Modes before{{"com.example.Mail", "never"}, {"com.example.Notes", "long"}};
    const Case cases[] = {
        {true, false, 0, {{"com.example.Notes", "long"}}},
        {true, true, 0, {{"com.example.Mail", "hold"}, {"com.example.Notes", "long"}}},
        {true, false, 1, {{"com.example.Mail", "short"}, {"com.example.Notes", "long"}}},
        // Nothing selected counts as the first entry.
        {true, false, -1, {{"com.example.Notes", "long"}}},
        // Without the switch there is no only-listed mode, whatever is stored.
        {false, true, 0, {{"com.example.Notes", "long"}}},
        // An entry the pop-up does not have changes nothing.
        {true, false, 5, before},
    };
    for (const Case& c : cases) {
        RulesScene s;
        s.sim.workspace.app("com.example.Mail").name("Mail");
        s.rules.setModes(before);
        s.rules.setOnlyListed(c.onlyListed);
        s.open(c.extras);
        const std::size_t shown = s.view.shown.size();
        s.view.picked("com.example.Mail", c.index);
        EXPECT_EQ(s.rules.modes(), c.expected) << c.index << (c.onlyListed ? " only listed" : "");
        // The list stays as it is while the user works through it.
        EXPECT_EQ(s.view.shown.size(), shown);
    }
    RulesScene s;
    s.rules.setModes(before);
    s.open();
    s.view.picked("", 4);
    EXPECT_EQ(s.rules.modes(), before);
}

TEST(AppRules, PickingIdleHoursStoresThemAndReschedulesRamSaver) {
    const std::pair<std::string, Hours> cases[] = {
        {"Default", {{"com.example.Notes", 4.0}}},
        {"Never close", {{"com.example.Mail", -1.0}, {"com.example.Notes", 4.0}}},
        {"30 min", {{"com.example.Mail", 0.5}, {"com.example.Notes", 4.0}}},
        {"8 h", {{"com.example.Mail", 8.0}, {"com.example.Notes", 4.0}}},
    };
    for (const auto& [title, expected] : cases) {
        RulesScene s;
        s.sim.workspace.app("com.example.Mail").name("Mail");
        s.rules.setRamSaverApps({{"com.example.Mail", 2.0}, {"com.example.Notes", 4.0}});
        s.reschedules = 0;
        s.open();
        s.view.pickIdle("com.example.Mail", title);
        EXPECT_EQ(s.rules.ramSaverApps(), expected) << title;
        EXPECT_EQ(s.reschedules, 1) << title;
    }
    // Without extras there is no idle column to pick from.
    RulesScene s;
    s.open(false);
    s.view.pickedIdle("com.example.Mail", 1);
    EXPECT_TRUE(s.rules.ramSaverApps().empty());
    EXPECT_EQ(s.reschedules, 0);
}

TEST(AppRules, SwitchingProtectStoresItAndRelabelsAndResortsTheList) {
    RulesScene s;
    auto& ws = s.sim.workspace;
    ws.app("com.example.Atlas").name("Atlas");
    ws.app("com.example.Mail").name("Mail");
    ws.app("com.example.Zoom").name("Zoom");
    s.rules.setModes({{"com.example.Mail", "long"}});
    s.open();
    EXPECT_EQ(s.view.names(), (std::vector<std::string>{"Mail", "Atlas", "Zoom"}));
    // Picked without a rebuild: Zoom keeps its place until the list is made again.
    s.view.pickRule("com.example.Zoom", "Never quit");
    EXPECT_EQ(s.view.names(), (std::vector<std::string>{"Mail", "Atlas", "Zoom"}));

    s.view.pickProtect("Only apps in this list");
    EXPECT_TRUE(s.rules.onlyListed());
    EXPECT_EQ(s.view.last().protectIndex, 1);
    EXPECT_EQ(s.view.names(), (std::vector<std::string>{"Mail", "Zoom", "Atlas"}));
    EXPECT_EQ(s.view.ruleTitle("com.example.Atlas"), "Quit instantly");
    EXPECT_EQ(s.view.ruleTitle("com.example.Zoom"), "Never quit");

    s.view.pickProtect("All apps");
    EXPECT_FALSE(s.rules.onlyListed());
    EXPECT_EQ(s.view.ruleTitle("com.example.Atlas"), "Normal protection");
}

TEST(AppRules, AddAppGivesTheChosenAppTheAddedRuleOrTheDefaultWhileOnlyListed) {
    struct Case {
        std::optional<std::string> chosen;
        bool onlyListed;
        Modes expected;
        std::vector<std::string> names; // the list afterwards
    };
    const Modes before{{"com.example.Notes", "short"}};
    const Case cases[] = {
        // Already listed: overwritten.
        {"/Applications/Notes.app", false, {{"com.example.Notes", "never"}}, {"Notes"}},
        {"/Applications/Notes.app", true, {{"com.example.Notes", "hold"}}, {"Notes"}},
        {"/Applications/Chess.app",
         false,
         {{"com.example.Chess", "never"}, {"com.example.Notes", "short"}},
         {"Chess", "Notes"}},
        // Cancelled, or a bundle without an identifier: nothing changes.
        {std::nullopt, false, before, {"Notes"}},
        {"/Applications/Plain.app", false, before, {"Notes"}},
    };
    for (const Case& c : cases) {
        const std::string what = c.chosen.value_or("cancelled");
        RulesScene s;
        for (const std::string name : {"Notes", "Chess"}) {
            const std::string path = "/Applications/" + name + ".app";
            s.sim.workspace.install("com.example." + name, path);
            s.sim.bundle.setInfo(path, "CFBundleIdentifier", "com.example." + name);
        }
        s.rules.setModes(before);
        s.rules.setOnlyListed(c.onlyListed);
        s.open();
        const std::size_t shown = s.view.shown.size();
        s.view.chooseAnswers = {c.chosen};
        s.view.addPressed();
        EXPECT_EQ(s.view.askedIn, std::vector<std::string>{"/Applications"}) << what;
        EXPECT_EQ(s.rules.modes(), c.expected) << what;
        // A change shows at once; otherwise the list is left as it was.
        EXPECT_EQ(s.view.shown.size(), shown + (c.expected != before ? 1 : 0)) << what;
        EXPECT_EQ(s.view.names(), c.names) << what;
    }
}

} // namespace
} // namespace morvane
