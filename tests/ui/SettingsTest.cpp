#include "ui/Settings.h"

#include "sim/SimFrontEnd.h"
#include "sim/SimWindowActivation.h"
#include "support/MachineScene.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace morvane {
namespace {

using enum SettingsControl;

// The simulated store, with a trail of the settings keys written through it: the order of the
// writes and which keys were written at all are what the write-all rule is about.
class RecordingStore : public PreferencesStore {
public:
    RecordingStore(PreferencesStore& inner, std::vector<std::string>& trail)
        : inner_(inner), trail_(trail) {}
    std::optional<PrefValue> get(const std::string& key) const override { return inner_.get(key); }
    void set(const std::string& key, PrefValue value) override {
        trail_.push_back(key);
        inner_.set(key, std::move(value));
    }
    void remove(const std::string& key) override { inner_.remove(key); }
    std::vector<std::string> keys() const override { return inner_.keys(); }
    void removePrefix(const std::string& prefix) override { inner_.removePrefix(prefix); }
    void flush() override { inner_.flush(); }

private:
    PreferencesStore& inner_;
    std::vector<std::string>& trail_;
};

class SettingsTest : public ::testing::Test {
protected:
    // The controller, created on first use so that a test can store settings before it reads
    // them.
    SettingsController& settings() {
        if (!settings_) {
            settings_ = std::make_unique<SettingsController>(platform, m.stats, m.log, windows,
                                                             appearance, view, "1.4.2");
            settings_->onChange = [this] { ++changes; };
            settings_->onRamSaverChanged = [this] { trail.push_back("<RAM Saver re-armed>"); };
            trail.clear();
        }
        return *settings_;
    }

    const ControlState& shown(SettingsControl control) {
        settings();
        return view.controls.at(control);
    }
    void toggle(SettingsControl control, bool on) {
        settings();
        view.toggled(control, on);
    }
    void select(SettingsControl control, int index) {
        settings();
        view.selected(control, index);
    }
    void press(SettingsControl control) {
        settings();
        view.pressed(control);
    }
    std::optional<PrefValue> stored(const std::string& key) const { return m.sim.prefs.get(key); }

    test::MachineScene m;
    std::vector<std::string> trail;
    RecordingStore recorder{m.sim.prefs, trail};
    Platform platform = m.sim.platformWith({.prefs = &recorder});
    sim::SimSettingsView view;
    sim::SimAppearance appearance;
    sim::SimWindowActivation windows;
    int changes = 0;

private:
    std::unique_ptr<SettingsController> settings_;
};

TEST_F(SettingsTest, BuildsTheWindowOnceWithItsPagesRowsAndFooter) {
    settings();
    EXPECT_EQ(view.builds, 1);
    EXPECT_EQ(view.updates, 1); // creation ends with a refresh
    const SettingsLayout& l = view.layout;
    EXPECT_EQ(l.title, "Morvane Settings");

    auto labels = [](const SettingsPage& page) {
        std::vector<std::string> out;
        for (const FormRow& row : page.rows)
            out.push_back(row.label);
        return out;
    };
    ASSERT_EQ(l.pages.size(), 4U);
    EXPECT_EQ(l.pages[0].title, "Protection");
    EXPECT_EQ(labels(l.pages[0]),
              (std::vector<std::string>{"Protection:", "Quit method:", "Hold time:", "Feedback:",
                                        "", "Appearance:", "Apps:"}));
    EXPECT_EQ(l.pages[0].rows[2].controls, (std::vector{slider, holdLabel}));
    EXPECT_EQ(l.pages[1].title, "Smart");
    EXPECT_EQ(labels(l.pages[1]),
              (std::vector<std::string>{"Unsaved work:", "Busy apps:", "Careful mode:", "Hours:",
                                        "", "", "Also protect:", ""}));
    EXPECT_EQ(l.pages[1].rows[3].controls, (std::vector{fromBox, toLabel, toBox}));
    EXPECT_EQ(l.pages[1].rows[6].controls, std::vector{closeBox});
    EXPECT_EQ(l.pages[1].rows[7].controls, std::vector{logoutBox});
    EXPECT_EQ(l.pages[2].title, "General");
    EXPECT_EQ(labels(l.pages[2]), (std::vector<std::string>{
                                      "Permission:", "Startup:", "Menu bar:", "", "Updates:", ""}));
    EXPECT_EQ(l.pages[2].rows[0].controls, (std::vector{status, permButton}));
    EXPECT_EQ(l.pages[2].rows[5].controls, std::vector{updateButton});
    EXPECT_EQ(l.pages[2].rows[5].note, "Version 1.4.2");
    EXPECT_EQ(l.pages[3].rows, (std::vector<FormRow>{{"Undo Quit:", {undoBox}, std::nullopt},
                                                     {"RAM Saver:", {ramBox}, std::nullopt}}));
    EXPECT_EQ(l.footerButtons, (std::vector{statsButton, resetButton}));
    EXPECT_EQ(l.credit, "Morvane by Ostelle \u00B7 morvane");

    // Every control of the model sits in exactly one place of the window.
    std::map<SettingsControl, int> places{{banner, 1}};
    for (const SettingsPage& page : l.pages)
        for (const FormRow& row : page.rows)
            for (SettingsControl c : row.controls)
                ++places[c];
    for (SettingsControl c : l.footerButtons)
        ++places[c];
    for (const auto& [control, state] : view.controls)
        EXPECT_EQ(places[control], 1) << static_cast<int>(control);
    EXPECT_EQ(places.size(), view.controls.size());
}

TEST_F(SettingsTest, ControlsCarryTheirTextsItemsAndRange) {
    EXPECT_EQ(shown(banner).title,
              "Morvane needs Accessibility access so macOS lets it notice when you hold \u2318Q; "
              "without it, Morvane cannot stop accidental quits.");
    EXPECT_EQ(shown(permButton).title, "Grant Access\u2026");
    EXPECT_EQ(shown(enabledBox).title, "Protect \u2318Q");
    EXPECT_EQ(shown(styleBox).items,
              (std::vector<std::string>{"Hold \u2318Q", "Press \u2318Q twice"}));
    EXPECT_EQ(shown(counterBox).title, "Show today's count next to it");
    EXPECT_EQ(shown(themeBox).items, (std::vector<std::string>{"Light", "Dark", "Match system"}));
    EXPECT_EQ(shown(closeBox).items,
              (std::vector<std::string>{"Off", "1 second", "2 seconds", "3 seconds"}));
    EXPECT_EQ(shown(logoutBox).items,
              (std::vector<std::string>{"Off", "2 seconds", "3 seconds", "5 seconds"}));
    EXPECT_EQ(shown(ramBox).items,
              (std::vector<std::string>{"Off", "After 30 minutes idle", "After 1 hour idle",
                                        "After 2 hours idle", "After 4 hours idle",
                                        "After 8 hours idle"}));
    const auto& hours = shown(fromBox).items;
    ASSERT_EQ(hours.size(), 24U);
    EXPECT_EQ(hours.front(), "00:00");
    EXPECT_EQ(hours[9], "09:00");
    EXPECT_EQ(hours.back(), "23:00");
    EXPECT_EQ(shown(toBox).items, hours);
    EXPECT_EQ(shown(toLabel).title, "to");
    EXPECT_EQ(shown(updateButton).title, "Check for Updates\u2026");
    EXPECT_EQ(shown(statsButton).title, "Statistics\u2026");
    EXPECT_EQ(shown(resetButton).title, "Reset Settings\u2026");

    const ControlState& s = shown(slider);
    EXPECT_EQ(s.kind, ControlKind::slider);
    EXPECT_EQ(s.minimum, 0.5);
    EXPECT_EQ(s.maximum, 7);
    EXPECT_EQ(s.tickMarks, 14); // 0.5 to 7 in steps of 0.5
    EXPECT_EQ(s.width, 170);
    EXPECT_TRUE(shown(holdLabel).monospacedDigits);
    EXPECT_EQ(shown(holdLabel).title, "2 s");
}

TEST(SettingsWords, ShortcutsAndTheSystemAreNamedAsTheDesktopNamesThem) {
    const SettingsControls c = SettingsController::initialControls(PlatformWords::linuxDesktop());
    EXPECT_EQ(c.at(banner).title,
              "Morvane needs Accessibility access so your desktop lets it notice when you hold "
              "Ctrl+Q; without it, Morvane cannot stop accidental quits.");
    EXPECT_EQ(c.at(enabledBox).title, "Protect Ctrl+Q");
    EXPECT_EQ(c.at(styleBox).items,
              (std::vector<std::string>{"Hold Ctrl+Q", "Press Ctrl+Q twice"}));
}

TEST_F(SettingsTest, AnyChangeWritesEverySettingFromTheControlsInOrder) {
    m.sim.prefs.set("closeHold", 1.5); // stored by other means; no item of the pop-up means it
    m.sim.prefs.set("logoutHold", 5.0);
    m.sim.prefs.set("holdSeconds", 3.5);
    m.sim.prefs.set("workFrom", 8);
    EXPECT_EQ(shown(closeBox).selected, 0); // shown as "Off"
    EXPECT_EQ(shown(logoutBox).selected, 3);

    toggle(soundBox, false);

    EXPECT_EQ(trail, (std::vector<std::string>{
                         "enabled", "showMenuBar", "showHUD", "playSound", "menuCounter", "style",
                         "unsavedWarn", "workHours", "workWeekdays", "micStrict", "workFrom",
                         "workTo", "busyGuard", "undoQuit", "ramSaverHours", "<RAM Saver re-armed>",
                         "closeHold", "logoutHold", "autoUpdate"}));
    EXPECT_EQ(stored("closeHold"), PrefValue(0.0));
    EXPECT_EQ(stored("logoutHold"), PrefValue(5.0));
    EXPECT_EQ(stored("playSound"), PrefValue(false));
    EXPECT_EQ(stored("workFrom"), PrefValue(8));
    EXPECT_EQ(stored("holdSeconds"), PrefValue(3.5)); // only the slider writes it
    EXPECT_EQ(stored("appearance"), std::nullopt);    // unchanged: not written
    EXPECT_EQ(m.all("settingsChanged"), 1);
    EXPECT_EQ(m.logLines(), std::vector<std::string>{"settings changed"});
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(shown(soundBox).on); // refreshed from what was written
    EXPECT_EQ(view.updates, 2);
}

TEST_F(SettingsTest, EnablementFollowsTheSettingItDependsOn) {
    struct Case {
        const char* what;
        SettingsControl control;  // the one changed
        bool on;                  // for a checkbox
        std::optional<int> index; // for a pop-up
        std::vector<SettingsControl> dependents;
        bool enabled; // what the dependents show afterwards
    };
    const Case cases[] = {
        {"press twice", styleBox, false, 1, {slider}, false},
        {"hold again", styleBox, false, 0, {slider}, true},
        {"no menu bar icon", menuBox, false, {}, {counterBox}, false},
        {"menu bar icon", menuBox, true, {}, {counterBox}, true},
        {"work hours", workBox, true, {}, {fromBox, toLabel, toBox, weekdayBox}, true},
        {"no work hours", workBox, false, {}, {fromBox, toLabel, toBox, weekdayBox}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.index)
            select(c.control, *c.index);
        else
            toggle(c.control, c.on);
        for (SettingsControl d : c.dependents)
            EXPECT_EQ(shown(d).enabled, c.enabled);
        if (c.control == styleBox) {
            EXPECT_EQ(shown(holdLabel).color, c.enabled ? TextColor::label : TextColor::disabled);
        }
        // The ones that never depend on anything.
        for (SettingsControl d : {workBox, micBox, busyBox, undoBox, ramBox})
            EXPECT_TRUE(shown(d).enabled);
    }
    EXPECT_EQ(changes, 6);
}

TEST_F(SettingsTest, TheSliderStoresTheNearestHalfSecondWithinItsRange) {
    struct Case {
        double slid, stored;
        const char* label;
    };
    const Case cases[] = {
        {0.74, 0.5, "0.5 s"}, {0.75, 1.0, "1 s"},           {7.3, 7.0, "7 s"}, {0.2, 0.5, "0.5 s"},
        {1.25, 1.5, "1.5 s"}, {std::nan(""), 1.5, "1.5 s"}, // not a number: the stored value stays
        {-3, 0.5, "0.5 s"},
    };
    int writes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slid);
        settings();
        view.slid(c.slid);
        ++writes;
        EXPECT_EQ(stored("holdSeconds"), PrefValue(c.stored));
        EXPECT_EQ(shown(slider).value, c.stored);
        EXPECT_EQ(shown(holdLabel).title, c.label);
    }
    EXPECT_EQ(m.all("settingsChanged"), writes); // each move writes everything else too
}

TEST_F(SettingsTest, PopUpsWriteTheValueOfTheChosenItem) {
    struct Case {
        SettingsControl control;
        int index;
        const char* key;
        PrefValue value;
    };
    const Case cases[] = {
        {ramBox, 1, "ramSaverHours", 0.5},
        {ramBox, 5, "ramSaverHours", 8.0},
        {closeBox, 1, "closeHold", 1.0},
        {logoutBox, 3, "logoutHold", 5.0},
        {logoutBox, 0, "logoutHold", 0.0},
        {fromBox, 7, "workFrom", 7},
        {toBox, 23, "workTo", 23},
        {styleBox, 1, "style", 1},
        // No selection writes the first item's value.
        {fromBox, -1, "workFrom", 0},
        {toBox, -1, "workTo", 0},
        {styleBox, -1, "style", 0},
        {logoutBox, -1, "logoutHold", 0.0},
        {ramBox, -1, "ramSaverHours", 0.0},
        // An index past the end (a view out of step) stays within the value list.
        {closeBox, 9, "closeHold", 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + std::to_string(c.index));
        select(c.control, c.index);
        EXPECT_EQ(stored(c.key), c.value);
        EXPECT_EQ(shown(c.control).selected,
                  std::clamp(c.index, 0, static_cast<int>(shown(c.control).items.size()) - 1));
    }
}

TEST_F(SettingsTest, StoredValuesSelectTheirItemOrTheFirst) {
    struct Case {
        const char* key;
        PrefValue value;
        SettingsControl control;
        int selected;
    };
    const Case cases[] = {
        {"ramSaverHours", 4.0, ramBox, 4}, {"ramSaverHours", 3.0, ramBox, 0},
        {"logoutHold", 2.5, logoutBox, 0}, {"closeHold", 3.0, closeBox, 3},
        {"style", 5, styleBox, 1},         {"style", -1, styleBox, 0},
        {"workTo", 30, toBox, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        m.sim.prefs.set(c.key, c.value);
        settings().refresh();
        EXPECT_EQ(shown(c.control).selected, c.selected);
    }
}

TEST_F(SettingsTest, TheAppearanceIsWrittenAndAppliedOnlyWhenItChanges) {
    // Nothing stored: Light, and a change elsewhere leaves it unwritten.
    EXPECT_EQ(shown(themeBox).selected, 0);
    toggle(hudBox, false);
    EXPECT_EQ(stored("appearance"), std::nullopt);
    EXPECT_TRUE(appearance.applied.empty());

    select(themeBox, 1);
    EXPECT_EQ(stored("appearance"), PrefValue(1));
    EXPECT_EQ(appearance.applied, std::vector{AppearanceChoice::dark});

    // Out of range stored values show the choice they behave like.
    m.sim.prefs.set("appearance", 7);
    settings().refresh();
    EXPECT_EQ(shown(themeBox).selected, 2);
    select(themeBox, 2);
    EXPECT_EQ(stored("appearance"), PrefValue(7)); // the same choice: kept as it was
    m.sim.prefs.set("appearance", -1);
    settings().refresh();
    EXPECT_EQ(shown(themeBox).selected, 0);

    select(themeBox, 2);
    EXPECT_EQ(stored("appearance"), PrefValue(2));
    EXPECT_EQ(appearance.applied, (std::vector{AppearanceChoice::dark, AppearanceChoice::system}));
}

TEST_F(SettingsTest, PermissionStateShowsInTheStatusBannerAndButton) {
    struct Case {
        bool trusted;
        std::optional<bool> tap; // none: the callback was never set
        const char* text;
        TextColor color;
    };
    const Case cases[] = {
        {false, true, "\u25CF Not granted", TextColor::red},
        {false, false, "\u25CF Not granted", TextColor::red},
        {true, false, "\u25CF Finishing setup\u2026", TextColor::orange},
        {true, true, "\u25CF Granted", TextColor::green},
        {true, std::nullopt, "\u25CF Granted", TextColor::green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m.sim.ax.setTrusted(c.trusted);
        if (c.tap)
            settings().tapActive = [tap = *c.tap] { return tap; };
        else
            settings().tapActive = nullptr;
        settings().refresh();
        EXPECT_EQ(shown(status).title, c.text);
        EXPECT_EQ(shown(status).color, c.color);
        EXPECT_EQ(shown(banner).hidden, c.trusted);
        EXPECT_EQ(shown(permButton).hidden, c.trusted);
    }
}

TEST_F(SettingsTest, ShortcutsAnotherProgramHoldsAreNamedInTheStatus) {
    settings().tapActive = [] { return true; };
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"\u2318W"}, "\u25CF Granted, but \u2318W is taken by another program"},
        {{"\u2318W", "\u2318\u21E7Q"},
         "\u25CF Granted, but \u2318W and \u2318\u21E7Q are taken by another program"},
        {{"\u2318W", "\u2318\u21E7Q", "\u2325\u2318Z"},
         "\u25CF Granted, but \u2318W, \u2318\u21E7Q and \u2325\u2318Z are taken by another "
         "program"},
    };
    for (const auto& [taken, text] : cases) {
        settings().refusedShortcuts = [taken = taken] { return taken; };
        settings().refresh();
        EXPECT_EQ(shown(status).title, text);
        EXPECT_EQ(shown(status).color, TextColor::orange);
    }
    settings().refusedShortcuts = [] { return std::vector<std::string>{}; };
    settings().refresh();
    EXPECT_EQ(shown(status).title, "\u25CF Granted");
}

TEST_F(SettingsTest, GrantAccessAsksTheSystemFirstThenOpensItsSettingsPage) {
    m.sim.ax.setTrusted(false);
    press(permButton);
    EXPECT_EQ(m.sim.ax.requestTrustCount(), 1);
    EXPECT_TRUE(m.sim.workspace.openedURLs().empty());
    press(permButton);
    press(permButton);
    EXPECT_EQ(m.sim.ax.requestTrustCount(), 1);
    const std::string page =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    EXPECT_EQ(m.sim.workspace.openedURLs(), (std::vector{page, page}));
    EXPECT_EQ(settings().axTries(), 3);
}

TEST(SettingsGrantAccess, ADesktopWithoutAPermissionPageGetsNothingOpened) {
    test::MachineScene m;
    Platform desktop = m.sim.platformWith({.words = &PlatformWords::linuxDesktop()});
    sim::SimSettingsView view;
    sim::SimAppearance appearance;
    sim::SimWindowActivation windows;
    SettingsController settings(desktop, m.stats, m.log, windows, appearance, view, "1");
    view.pressed(permButton);
    view.pressed(permButton);
    EXPECT_EQ(m.sim.ax.requestTrustCount(), 0);
    EXPECT_TRUE(m.sim.workspace.openedURLs().empty());
}

TEST(SettingsGrantAccess, ADesktopWithoutAPromptOpensItsHelpPageAtEveryPress) {
    test::MachineScene m;
    PlatformWords words = PlatformWords::linuxDesktop();
    words.accessibilitySettingsURL = "file:///usr/share/doc/morvane/README.md#sessions";
    Platform desktop = m.sim.platformWith({.words = &words});
    sim::SimSettingsView view;
    sim::SimAppearance appearance;
    sim::SimWindowActivation windows;
    SettingsController settings(desktop, m.stats, m.log, windows, appearance, view, "1");
    view.pressed(permButton);
    view.pressed(permButton);
    EXPECT_EQ(m.sim.ax.requestTrustCount(), 0);
    EXPECT_EQ(m.sim.workspace.openedURLs(),
              std::vector<std::string>(2, words.accessibilitySettingsURL));
}

TEST_F(SettingsTest, TheLoginBoxRegistersOrUnregistersOnlyWhenItDiffers) {
    struct Case {
        const char* what;
        bool registered;
        bool box;
        int registers, unregisters;
        bool defaultDone;
    };
    const Case cases[] = {
        {"turned on", false, true, 1, 0, true},
        {"turned off", true, false, 0, 1, true},
        {"already on", true, true, 0, 0, false},
        {"already off", false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::MachineScene scene;
        Platform p = scene.sim.platform();
        sim::SimSettingsView v;
        SettingsController s(p, scene.stats, scene.log, windows, appearance, v, "1");
        scene.sim.loginItems.setRegistered(c.registered);
        s.refresh();
        v.toggled(loginBox, c.box);
        EXPECT_EQ(scene.sim.loginItems.registerCalls(), c.registers);
        EXPECT_EQ(scene.sim.loginItems.unregisterCalls(), c.unregisters);
        EXPECT_EQ(scene.sim.loginItems.isRegistered(), c.box);
        EXPECT_EQ(v.controls.at(loginBox).on, c.box);
        EXPECT_EQ(scene.sim.prefs.get("loginDefaultDone"),
                  c.defaultDone ? std::optional(PrefValue(true)) : std::nullopt);
    }
}

TEST_F(SettingsTest, ALoginItemFailureIsLoggedAndTheBoxShowsTheRealState) {
    m.sim.loginItems.setRegisterError("Operation not permitted");
    toggle(loginBox, true);
    EXPECT_FALSE(m.sim.loginItems.isRegistered());
    EXPECT_FALSE(shown(loginBox).on);
    EXPECT_EQ(m.logLines(), (std::vector<std::string>{
                                "settings changed", "login item error: Operation not permitted"}));
    EXPECT_EQ(changes, 1); // the rest of the change still went through
}

TEST_F(SettingsTest, ResetAnsweredNoChangesNothing) {
    m.sim.prefs.set("holdSeconds", 4.0);
    settings();
    windows.answers = {kAlertFirstButton};
    press(resetButton);
    ASSERT_EQ(windows.alerts.size(), 1U);
    EXPECT_EQ(windows.alerts[0].message, "Reset all settings to defaults?");
    EXPECT_EQ(windows.alerts[0].informativeText, "Statistics and app rules are kept.");
    EXPECT_EQ(windows.alerts[0].buttons, (std::vector<std::string>{"No", "Yes, Reset"}));
    EXPECT_EQ(stored("holdSeconds"), PrefValue(4.0));
    EXPECT_TRUE(trail.empty());
    EXPECT_EQ(m.all("reset"), 0);
    EXPECT_EQ(changes, 0);
}

TEST_F(SettingsTest, ResetAnsweredYesRestoresDefaultsAndKeepsTheRest) {
    m.sim.prefs.set("holdSeconds", 4.0);
    m.sim.prefs.set("appearance", 1);
    m.sim.prefs.set("closeHold", 3.0);
    m.sim.prefs.set("appModes", PrefValue{{"com.apple.Safari", "never"}});
    m.sim.prefs.set("ramSaverApp", PrefValue{{"com.apple.Mail", 2.0}});
    m.sim.prefs.set("recents", PrefValue::array({PrefValue{{"bundleID", "com.apple.Notes"}}}));
    m.stats.bump("saved", 5);
    const auto appModes = stored("appModes");
    const auto ramSaverApp = stored("ramSaverApp");
    const auto recents = stored("recents");
    EXPECT_EQ(shown(closeBox).selected, 3);

    windows.answers = {kAlertSecondButton};
    press(resetButton);

    EXPECT_EQ(stored("holdSeconds"), std::nullopt);
    EXPECT_EQ(stored("appearance"), std::nullopt);
    EXPECT_EQ(stored("closeHold"), std::nullopt);
    EXPECT_EQ(stored("appModes"), appModes);
    EXPECT_EQ(stored("ramSaverApp"), ramSaverApp);
    EXPECT_EQ(stored("recents"), recents);
    EXPECT_EQ(m.all("saved"), 5);
    EXPECT_EQ(m.all("reset"), 1);
    EXPECT_TRUE(m.sim.loginItems.isRegistered());
    EXPECT_EQ(appearance.applied, std::vector{AppearanceChoice::light});
    // The window shows the defaults.
    EXPECT_EQ(shown(holdLabel).title, "2 s");
    EXPECT_EQ(shown(closeBox).selected, 0);
    EXPECT_EQ(shown(themeBox).selected, 0);
    EXPECT_TRUE(shown(loginBox).on);
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsTest, ResetStillCompletesWhenTheLoginItemCannotBeRegistered) {
    m.sim.loginItems.setRegisterError("denied");
    windows.answers = {kAlertSecondButton};
    press(resetButton);
    EXPECT_FALSE(shown(loginBox).on);
    EXPECT_EQ(m.all("reset"), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsTest, ButtonsAndTabsReachTheirCallbacksAndCounters) {
    int rules = 0, stats = 0, updates = 0;
    settings().onRules = [&] { ++rules; };
    settings().onStats = [&] { ++stats; };
    settings().onCheckUpdates = [&] { ++updates; };
    press(rulesButton);
    press(statsButton);
    press(statsButton);
    press(updateButton);
    EXPECT_EQ((std::vector{rules, stats, updates}), (std::vector{1, 2, 1}));

    for (const char* label : {"Protection", "Smart", "Smart", "Extras", ""})
        view.tabSelected(label);
    EXPECT_EQ(m.all("tab.protection"), 1);
    EXPECT_EQ(m.all("tab.smart"), 2); // the same tab twice counts twice
    EXPECT_EQ(m.all("tab.extras"), 1);
    EXPECT_EQ(m.all("tab.?"), 1); // no item
    EXPECT_EQ(m.all("settingsChanged"), 0);
}

TEST(SettingsLifetime, AViewThatOutlivesItsControllerCallsNothing) {
    test::MachineScene m;
    sim::SimSettingsView view;
    sim::SimAppearance appearance;
    sim::SimWindowActivation windows;
    { SettingsController settings(m.platform, m.stats, m.log, windows, appearance, view, "1"); }
    EXPECT_FALSE(view.toggled);
    EXPECT_FALSE(view.selected);
    EXPECT_FALSE(view.slid);
    EXPECT_FALSE(view.pressed);
    EXPECT_FALSE(view.tabSelected);
}

} // namespace
} // namespace morvane
