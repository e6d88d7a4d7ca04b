#include "ui/StatusMenu.h"

#include "hud/HUD.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "undo/Undo.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::sim;

namespace {

using Kind = MenuItem::Kind;

struct FakeGuard : GuardStatus {
    bool tap = true;
    bool seesKeys() const override { return tap; }
    bool holding() const override { return false; }
    bool isNeverQuit(const std::string&) const override { return false; }
};

// The status menu over the simulated machine; every hook records its name in `calls`.
struct Fixture {
    explicit Fixture(SimOptions options = {}, const PlatformWords* words = nullptr)
        : sim(options), platform(sim.platformWith({.words = words})) {}

    StatusMenu::Hooks hooks() {
        const auto record = [this](const char* name) {
            return [this, name] { calls.emplace_back(name); };
        };
        return {record("refreshSettings"), record("openSettings"), record("openStats"),
                record("openRules"),       record("openAbout"),    record("quitOthers"),
                record("checkUpdates"),    record("quit")};
    }
    const MenuItem& item(const std::string& title) const {
        const MenuItem* found = view.find(title);
        static const MenuItem missing = [] {
            MenuItem m;
            m.title = "(missing)";
            return m;
        }();
        return found ? *found : missing;
    }

    SimPlatform sim;
    Platform platform;
    Preferences prefs{sim.prefs};
    Tunables tunables;
    Stats stats{platform, tunables};
    SimHudView hudView;
    HUD hud{sim.main, tunables, hudView};
    UndoQuit undo{platform, tunables, stats, hud};
    FakeGuard guard;
    SimStatusItemView view;
    std::vector<std::string> calls;
    StatusMenu menu{platform, stats, undo, guard, view, hooks()};
};

constexpr double kNoon = 1741176000.0; // 2025-03-05 13:00 in Berlin, a Wednesday
// ICU writes a narrow no-break space before AM and PM.
#define NNBSP "\u202f"

TEST(StatusMenu, HoldsItsItemsInOrderWithTheirCommandsAndKeys) {
    Fixture f;
    f.menu.refreshStatusItem();
    struct Row {
        Kind kind;
        const char* title;
        MenuCommand command;
        const char* key = "";
        Modifiers modifiers = Mod::none;
        bool enabled = true;
        bool hidden = false;
    };
    const Row rows[] = {
        {Kind::header, "", MenuCommand::none, "", Mod::none, false},
        {Kind::item, "", MenuCommand::none, "", Mod::none, false},
        {Kind::separator, "", MenuCommand::none},
        {Kind::item, "Protect \u2318Q", MenuCommand::toggleEnabled},
        {Kind::item, "Pause Protection", MenuCommand::none},
        {Kind::item, "Recently Quit", MenuCommand::none},
        {Kind::item, "Undo Quit", MenuCommand::undoQuit, "z", Mod::option | Mod::command, true,
         true},
        {Kind::separator, "", MenuCommand::none},
        {Kind::item, "Statistics…", MenuCommand::openStats},
        {Kind::item, "App Rules…", MenuCommand::openRules},
        {Kind::item, "Quit All Other Apps…", MenuCommand::quitOthers},
        {Kind::separator, "", MenuCommand::none},
        {Kind::item, "Settings…", MenuCommand::openSettings, ",", Mod::command},
        {Kind::item, "About Morvane", MenuCommand::openAbout},
        {Kind::item, "Check for Updates…", MenuCommand::checkUpdates},
        {Kind::separator, "", MenuCommand::none},
        {Kind::item, "Quit Morvane", MenuCommand::quit},
    };
    ASSERT_EQ(f.view.items.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i + 1);
        const MenuItem& m = f.view.items[i];
        EXPECT_EQ(m.kind, rows[i].kind);
        EXPECT_EQ(m.title, rows[i].title);
        EXPECT_EQ(m.command, rows[i].command);
        EXPECT_EQ(m.keyEquivalent, rows[i].key);
        EXPECT_EQ(m.keyModifiers, rows[i].modifiers);
        EXPECT_EQ(m.enabled, rows[i].enabled);
        EXPECT_EQ(m.hidden, rows[i].hidden);
    }
    EXPECT_TRUE(f.view.items[3].checked);

    const auto& pause = f.view.items[4].submenu;
    ASSERT_EQ(pause.size(), 5u);
    const std::pair<const char*, int> choices[] = {
        {"For 15 minutes", 15}, {"For 1 hour", 60}, {"Until tomorrow", 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pause[i].title, choices[i].first);
        EXPECT_EQ(pause[i].command, MenuCommand::pauseFor);
        EXPECT_EQ(pause[i].tag, choices[i].second);
    }
    EXPECT_EQ(pause[3].kind, Kind::separator);
    EXPECT_EQ(pause[4].title, "Resume Now");
    EXPECT_EQ(pause[4].command, MenuCommand::resumeNow);
    EXPECT_TRUE(pause[4].hidden);
}

TEST(StatusMenu, HeaderTextAndSymbolFollowTheStateInThatOrder) {
    struct Case {
        const char* what;
        bool tap;
        bool paused;
        bool enabled;
        int style;
        double hold;
        const char* header;
        StatusSymbol symbol;
    };
    const Case cases[] = {
        {"no tap hides a pause", false, true, true, 0, 2, "Needs Accessibility permission",
         StatusSymbol::paused},
        {"no tap hides off", false, false, false, 0, 2, "Needs Accessibility permission",
         StatusSymbol::disabled},
        {"a pause hides off", true, true, false, 1, 2, "Paused", StatusSymbol::paused},
        {"off hides the style", true, false, false, 1, 2, "Off", StatusSymbol::disabled},
        {"press twice", true, false, true, 1, 2, "Active, press \u2318Q twice",
         StatusSymbol::enabled},
        {"a whole hold", true, false, true, 0, 2, "Active, hold \u2318Q 2s", StatusSymbol::enabled},
        {"a half hold", true, false, true, 0, 1.5, "Active, hold \u2318Q 1.5s",
         StatusSymbol::enabled},
        {"the hold as it is read", true, false, true, 0, 3.2, "Active, hold \u2318Q 3s",
         StatusSymbol::enabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.guard.tap = c.tap;
        f.prefs.setPauseUntil(c.paused ? kNoon + 60 : 0);
        f.prefs.setEnabled(c.enabled);
        f.prefs.setStyle(c.style);
        f.prefs.setHoldSeconds(c.hold);
        f.menu.refreshStatusItem();
        EXPECT_EQ(f.view.headerText, c.header);
        EXPECT_EQ(f.menu.headerText(), c.header);
        EXPECT_EQ(f.view.symbol, c.symbol);
        EXPECT_EQ(f.menu.lastPaused(), c.paused);
        EXPECT_EQ(f.item("Protect \u2318Q").checked, c.enabled);
    }
}

TEST(StatusMenu, LinuxTextsNameTheLinuxShortcut) {
    Fixture f({}, &PlatformWords::linuxDesktop());
    f.menu.refreshStatusItem();
    EXPECT_NE(f.view.find("Protect Ctrl+Q"), nullptr);
    EXPECT_EQ(f.view.headerText, "Active, hold Ctrl+Q 2s");
    f.prefs.setStyle(1);
    f.menu.refreshStatusItem();
    EXPECT_EQ(f.view.headerText, "Active, press Ctrl+Q twice");
}

TEST(StatusMenu, FormatSecondsWritesADecimalOnlyForAFraction) {
    const std::pair<double, const char*> cases[] = {{2, "2"}, {1.5, "1.5"}, {0.5, "0.5"},
                                                    {7, "7"}, {-0.0, "0"},  {1.25, "1.2"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(StatusMenu::formatSeconds(seconds), text) << seconds;
}

TEST(StatusMenu, CounterTitleIsTodaysSavedAndWrittenOnlyWhenItChanges) {
    Fixture f;
    f.menu.refreshStatusItem();
    EXPECT_EQ(f.view.counterTitle, " 0");
    EXPECT_EQ(f.view.counterWrites, 1);

    f.menu.refreshCounterTitle();
    EXPECT_EQ(f.view.counterWrites, 1);

    f.stats.bump("saved", 3);
    f.menu.refreshCounterTitle();
    EXPECT_EQ(f.view.counterTitle, " 3");
    EXPECT_EQ(f.view.counterWrites, 2);

    f.prefs.setMenuCounter(false);
    f.menu.refreshCounterTitle();
    EXPECT_EQ(f.view.counterTitle, "");
    EXPECT_EQ(f.menu.lastCounterTitle(), std::optional<std::string>(""));
}

TEST(StatusMenu, ShowMenuBarOffRemovesTheItemAndOnCreatesANewOneWithTheCounterSetAnew) {
    Fixture f;
    f.menu.refreshStatusItem();
    const auto items = f.view.items;
    ASSERT_TRUE(f.view.present);

    f.prefs.setShowMenuBar(false);
    f.menu.refreshStatusItem();
    EXPECT_FALSE(f.view.present);
    EXPECT_FALSE(f.menu.hasStatusItem());
    EXPECT_EQ(f.menu.lastCounterTitle(), std::nullopt);
    // No item, no counter.
    f.stats.bump("saved");
    f.menu.refreshCounterTitle();
    EXPECT_EQ(f.view.counterWrites, 1);

    f.prefs.setShowMenuBar(true);
    f.menu.refreshStatusItem();
    EXPECT_TRUE(f.view.present);
    EXPECT_EQ(f.view.creations, 2);
    EXPECT_EQ(f.view.counterTitle, " 1");
    EXPECT_EQ(f.view.counterWrites, 2);
    EXPECT_EQ(f.view.items, items);
}

TEST(StatusMenu, CounterLineCountsAllAndTodayWithTheSingularForOne) {
    const std::pair<int, const char*> cases[] = {
        {0, "\U0001F6E1 0 accidental quits blocked · 2 today"},
        {1, "\U0001F6E1 1 accidental quit blocked · 2 today"},
        {2, "\U0001F6E1 2 accidental quits blocked · 2 today"},
        {12, "\U0001F6E1 12 accidental quits blocked · 2 today"},
    };
    for (const auto& [total, line] : cases) {
        Fixture f;
        f.stats.bump("saved", 2);
        f.sim.prefs.set("all.saved", total);
        f.menu.refreshStatusItem();
        f.view.open();
        EXPECT_EQ(f.view.items[1].title, line);
        EXPECT_EQ(f.stats.today("open.menu"), 1);
    }
}

TEST(StatusMenu, RecentlyQuitListsTheStoredEntriesAndReadsAMalformedListAsEmpty) {
    const auto entry = [](PrefValue name, PrefValue path) {
        PrefValue e = {{"id", "com.test.app"}};
        if (!name.is_null())
            e["name"] = std::move(name);
        if (!path.is_null())
            e["path"] = std::move(path);
        return e;
    };
    struct Case {
        const char* what;
        std::optional<PrefValue> stored;
        std::vector<std::string> titles;
        std::vector<std::optional<std::string>> paths;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, {"Nothing quit yet"}, {}},
        {"not an array", PrefValue("Safari"), {"Nothing quit yet"}, {}},
        {"empty", PrefValue::array(), {"Nothing quit yet"}, {}},
        {"two entries in stored order",
         PrefValue::array({entry("Safari", "/Applications/Safari.app"),
                           entry("TextEdit", "/Applications/TextEdit.app")}),
         {"Reopen Safari", "Reopen TextEdit", "", "Clear List"},
         {"/Applications/Safari.app", "/Applications/TextEdit.app"}},
        {"no name, no path",
         PrefValue::array({entry(nullptr, nullptr)}),
         {"Reopen app", "", "Clear List"},
         {std::nullopt}},
        {"one entry not a dictionary",
         PrefValue::array({entry("Safari", "/Applications/Safari.app"), 7}),
         {"Nothing quit yet"},
         {}},
        {"one value not a text",
         PrefValue::array({entry("Safari", "/Applications/Safari.app"), entry(3, "/x.app")}),
         {"Nothing quit yet"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.stored)
            f.sim.prefs.set("recents", *c.stored);
        f.menu.refreshStatusItem();
        f.view.open();
        const auto& recent = f.view.items[5].submenu;
        std::vector<std::string> titles;
        for (const auto& m : recent)
            titles.push_back(m.title);
        EXPECT_EQ(titles, c.titles);
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(recent[i].command, MenuCommand::reopenRecent);
            EXPECT_EQ(recent[i].path, c.paths[i]);
        }
        if (c.paths.empty())
            EXPECT_FALSE(recent.front().enabled);
        else
            EXPECT_EQ(recent[c.paths.size()].kind, Kind::separator);
    }
}

TEST(StatusMenu, ReopenAndClearListAct) {
    Fixture f;
    f.sim.prefs.set("recents", PrefValue::array({{{"id", "com.apple.Safari"},
                                                  {"name", "Safari"},
                                                  {"path", "/Applications/Safari.app"}}}));
    f.menu.refreshStatusItem();
    f.view.open();
    ASSERT_TRUE(f.view.choose("Reopen Safari"));
    EXPECT_EQ(f.stats.today("reopened"), 1);

    ASSERT_TRUE(f.view.choose("Clear List"));
    EXPECT_EQ(f.sim.prefs.get("recents"), PrefValue::array());
    f.view.open();
    EXPECT_NE(f.view.find("Nothing quit yet"), nullptr);
}

TEST(StatusMenu, UndoItemShowsTheUndoTitleOnlyWhileSomethingCanBeUndone) {
    Fixture f;
    f.menu.refreshStatusItem();
    f.view.open();
    EXPECT_TRUE(f.view.items[6].hidden);

    f.undo.remember({"com.apple.TextEdit", "/Applications/TextEdit.app", "TextEdit", 0, {}});
    f.undo.arm({"/Applications/TextEdit.app"});
    f.view.open();
    EXPECT_FALSE(f.view.items[6].hidden);
    EXPECT_EQ(f.view.items[6].title, "Undo Quit TextEdit");

    ASSERT_TRUE(f.view.choose("Undo Quit TextEdit"));
    EXPECT_EQ(f.stats.today("undo"), 1);
    EXPECT_FALSE(f.undo.slot());
    f.view.open();
    EXPECT_TRUE(f.view.items[6].hidden);
}

TEST(StatusMenu, PauseCommandsSetTheEndShowItAndResume) {
    struct Case {
        const char* choice;
        double wall;
        double until;
        const char* title;
    };
    const Case cases[] = {
        {"For 15 minutes", kNoon, kNoon + 900, "Paused until today, 1:15" NNBSP "PM"},
        {"For 1 hour", kNoon, kNoon + 3600, "Paused until today, 2:00" NNBSP "PM"},
        {"Until tomorrow", kNoon, 1741237200, "Paused until tomorrow, 6:00" NNBSP "AM"},
        // 03:00 local: the same morning.
        {"Until tomorrow", 1741140000, 1741150800, "Paused until today, 6:00" NNBSP "AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " at " + std::to_string(c.wall));
        Fixture f(SimOptions{.wall = c.wall});
        f.menu.refreshStatusItem();
        f.view.open();
        EXPECT_EQ(f.view.items[4].title, "Pause Protection");

        ASSERT_TRUE(f.view.choose(c.choice));
        EXPECT_EQ(f.prefs.pauseUntil(), c.until);
        EXPECT_EQ(f.stats.today("pause"), 1);
        EXPECT_EQ(f.calls, std::vector<std::string>{"refreshSettings"});
        EXPECT_EQ(f.view.symbol, StatusSymbol::paused);
        EXPECT_EQ(f.view.headerText, "Paused");

        f.view.open();
        EXPECT_EQ(f.view.items[4].title, c.title);
        EXPECT_FALSE(f.item("Resume Now").hidden);

        ASSERT_TRUE(f.view.choose("Resume Now"));
        EXPECT_EQ(f.prefs.pauseUntil(), 0);
        EXPECT_EQ(f.view.symbol, StatusSymbol::enabled);
        EXPECT_EQ(f.calls.size(), 2u);
        f.view.open();
        EXPECT_EQ(f.view.items[4].title, "Pause Protection");
        EXPECT_TRUE(f.item("Resume Now").hidden);
    }
}

TEST(StatusMenu, AnEndedPauseShowsAtTheNextRefreshNotBefore) {
    Fixture f;
    f.menu.refreshStatusItem();
    f.menu.pauseFor(15);
    f.sim.advance(16 * 60);
    EXPECT_EQ(f.view.symbol, StatusSymbol::paused);
    f.menu.refreshStatusItem();
    EXPECT_EQ(f.view.symbol, StatusSymbol::enabled);
    EXPECT_FALSE(f.menu.lastPaused());
}

TEST(StatusMenu, ToggleSwitchesProtectionAndShowsIt) {
    Fixture f;
    f.menu.refreshStatusItem();
    ASSERT_TRUE(f.view.choose("Protect \u2318Q"));
    EXPECT_FALSE(f.prefs.enabled());
    EXPECT_FALSE(f.item("Protect \u2318Q").checked);
    EXPECT_EQ(f.view.symbol, StatusSymbol::disabled);
    EXPECT_EQ(f.view.headerText, "Off");
    EXPECT_EQ(f.calls, std::vector<std::string>{"refreshSettings"});

    ASSERT_TRUE(f.view.choose("Protect \u2318Q"));
    EXPECT_TRUE(f.prefs.enabled());
    EXPECT_TRUE(f.item("Protect \u2318Q").checked);
    EXPECT_EQ(f.view.symbol, StatusSymbol::enabled);
}

TEST(StatusMenu, OtherCommandsGoToTheirHooksWhichCountThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"Statistics…", "openStats"},
        {"App Rules…", "openRules"},
        {"Quit All Other Apps…", "quitOthers"},
        {"Settings…", "openSettings"},
        {"About Morvane", "openAbout"},
        {"Check for Updates…", "checkUpdates"},
        {"Quit Morvane", "quit"},
    };
    for (const auto& [title, hook] : cases) {
        SCOPED_TRACE(title);
        Fixture f;
        f.menu.refreshStatusItem();
        ASSERT_TRUE(f.view.choose(title));
        EXPECT_EQ(f.calls, std::vector<std::string>{hook});
        // The hooks count their commands: counting here too would count them twice.
        for (const char* counter : {"open.stats", "open.rules", "open.settings", "open.about"})
            EXPECT_EQ(f.stats.today(counter), 0) << counter;
    }
}

TEST(StatusMenu, MainMenuHoldsTheApplicationMenuAndEdit) {
    const auto menus = StatusMenu::mainMenu("Morvane", PlatformWords::mac());
    ASSERT_EQ(menus.size(), 2u);
    struct Row {
        const char* title;
        MenuCommand command;
        const char* key;
    };
    const auto check = [](const MenuItem& menu, const char* title, const std::vector<Row>& rows) {
        SCOPED_TRACE(title);
        EXPECT_EQ(menu.title, title);
        ASSERT_EQ(menu.submenu.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const MenuItem& m = menu.submenu[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(m.kind, *rows[i].title ? Kind::item : Kind::separator);
            EXPECT_EQ(m.title, rows[i].title);
            EXPECT_EQ(m.command, rows[i].command);
            EXPECT_EQ(m.keyEquivalent, rows[i].key);
            EXPECT_EQ(m.keyModifiers, *rows[i].key ? Mod::command : Mod::none);
        }
    };
    check(menus[0], "Morvane",
          {{"About Morvane", MenuCommand::openAbout, ""},
           {"Check for Updates…", MenuCommand::checkUpdates, ""},
           {"", MenuCommand::none, ""},
           {"Settings…", MenuCommand::openSettings, ","},
           {"", MenuCommand::none, ""},
           {"Close Window", MenuCommand::closeWindow, "w"},
           {"Quit Morvane", MenuCommand::quit, "q"}});
    check(menus[1], "Edit",
          {{"Cut", MenuCommand::cut, "x"},
           {"Copy", MenuCommand::copy, "c"},
           {"Paste", MenuCommand::paste, "v"},
           {"Select All", MenuCommand::selectAll, "a"}});
}

TEST(StatusMenu, TheViewNoLongerCallsAMenuThatHasGone) {
    SimStatusItemView view;
    {
        Fixture f;
        auto menu = std::make_unique<StatusMenu>(f.platform, f.stats, f.undo, f.guard, view,
                                                 StatusMenu::Hooks{});
        menu->refreshStatusItem();
    }
    EXPECT_FALSE(view.aboutToShow);
    EXPECT_FALSE(view.chosen);
}

} // namespace
