#include "ui/Settings.h"

#include <cstdio>

namespace morvane {

namespace {

ControlState checkbox(std::string title) {
    ControlState c;
    c.kind = ControlKind::checkbox;
    c.title = std::move(title);
    return c;
}

ControlState button(std::string title) {
    ControlState c;
    c.kind = ControlKind::button;
    c.title = std::move(title);
    return c;
}

ControlState label(std::string text = {}) {
    ControlState c;
    c.kind = ControlKind::label;
    c.title = std::move(text);
    return c;
}

ControlState popUp(std::vector<std::string> items) {
    ControlState c;
    c.kind = ControlKind::popUp;
    c.items = std::move(items);
    return c;
}

std::vector<std::string> hoursOfDay() {
    std::vector<std::string> hours;
    for (int h = 0; h < 24; ++h) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d:00", h);
        hours.emplace_back(text);
    }
    return hours;
}

} // namespace

SettingsControls SettingsController::initialControls(const PlatformWords& words) {
    using enum SettingsControl;
    SettingsControls c;
    c[banner].kind = ControlKind::banner;
    c[banner].title = "Morvane needs Accessibility access so " + words.system +
                      " lets it notice when you hold " + words.quitKey +
                      "; without it, Morvane cannot stop accidental quits.";
    c[status] = label();
    c[permButton] = button("Grant Access\u2026");
    c[loginBox] = checkbox("Launch at login");
    c[menuBox] = checkbox("Show icon in menu bar");
    c[counterBox] = checkbox("Show today's count next to it");
    c[themeBox] = popUp({"Light", "Dark", "Match system"});
    c[enabledBox] = checkbox("Protect " + words.quitKey);
    c[styleBox] = popUp({"Hold " + words.quitKey, "Press " + words.quitKey + " twice"});

    ControlState& s = c[slider];
    s.kind = ControlKind::slider;
    s.value = 2;
    s.minimum = 0.5;
    s.maximum = 7;
    s.tickMarks = 14;
    s.width = 170;

    c[holdLabel] = label();
    c[holdLabel].monospacedDigits = true;
    c[hudBox] = checkbox("Show progress bar");
    c[soundBox] = checkbox("Play a sound when an app quits");
    c[unsavedBox] = checkbox("Warn and hold longer");
    c[workBox] = checkbox("During work hours");
    c[fromBox] = popUp(hoursOfDay());
    c[toLabel] = label("to");
    c[toBox] = popUp(hoursOfDay());
    c[fromBox].accessibleName = "Careful hours from";
    c[toBox].accessibleName = "Careful hours to";
    c[weekdayBox] = checkbox("Weekdays only");
    c[micBox] = checkbox("While the microphone is in use");
    c[closeBox] = popUp({"Off", "1 second", "2 seconds", "3 seconds"});
    c[logoutBox] = popUp({"Off", "2 seconds", "3 seconds", "5 seconds"});
    // The two share the "Also protect" label, which says neither key.
    c[closeBox].accessibleName = "Also protect " + words.closeKey;
    c[logoutBox].accessibleName = "Also protect " + words.logoutKey;
    c[rulesButton] = button("App Rules\u2026");
    c[statsButton] = button("Statistics\u2026");
    c[resetButton] = button("Reset Settings\u2026");
    c[updateBox] = checkbox("Check for updates automatically");
    c[updateButton] = button("Check for Updates\u2026");
    c[busyBox] = checkbox("Hold longer for busy apps");
    c[undoBox] = checkbox("Bring back an app I quit");
    c[ramBox] = popUp({"Off", "After 30 minutes idle", "After 1 hour idle", "After 2 hours idle",
                       "After 4 hours idle", "After 8 hours idle"});
    return c;
}

// Every text that names a key belongs to a control, so the layout itself needs no words.
SettingsLayout SettingsController::layout(const PlatformWords& /*words*/,
                                          const std::string& appVersion,
                                          const std::string& webName) {
    using enum SettingsControl;
    SettingsLayout l;
    l.title = "Morvane Settings";
    l.pages = {
        {"Protection",
         {{"Protection:", {enabledBox}, {}},
          {"Quit method:", {styleBox}, {}},
          {"Hold time:", {slider, holdLabel}, {}},
          {"Feedback:", {hudBox}, {}},
          {"", {soundBox}, {}},
          {"Appearance:", {themeBox}, {}},
          {"Apps:", {rulesButton}, {}}}},
        {"Smart",
         {{"Unsaved work:", {unsavedBox}, {}},
          {"Busy apps:", {busyBox}, {}},
          {"Careful mode:", {workBox}, {}},
          {"Hours:", {fromBox, toLabel, toBox}, {}},
          {"", {weekdayBox}, {}},
          {"", {micBox}, {}},
          // The close hold, then the log-out hold: their order tells them apart.
          {"Also protect:", {closeBox}, {}},
          {"", {logoutBox}, {}}}},
        {"General",
         {{"Permission:", {status, permButton}, {}},
          {"Startup:", {loginBox}, {}},
          {"Menu bar:", {menuBox}, {}},
          {"", {counterBox}, {}},
          {"Updates:", {updateBox}, {}},
          {"", {updateButton}, "Version " + appVersion}}},
        // No ampersand in a tab title: toolkits take it for a mnemonic marker.
        {"Extras", {{"Undo Quit:", {undoBox}, {}}, {"RAM Saver:", {ramBox}, {}}}},
    };
    l.footerButtons = {statsButton, resetButton};
    l.credit = "Morvane by Ostelle \u00B7 " + webName;
    return l;
}

} // namespace morvane
