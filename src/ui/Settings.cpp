#include "ui/Settings.h"

#include "platform/Ascii.h"
#include "ui/StatusMenu.h"

#include <algorithm>
#include <array>
#include <iostream>

namespace morvane {

namespace {

// The values behind the pop-ups, parallel to their items.
constexpr std::array<double, 4> kCloseValues{0, 1, 2, 3};
constexpr std::array<double, 4> kLogoutValues{0, 2, 3, 5};
constexpr std::array<double, 6> kRamHours{0, 0.5, 1, 2, 4, 8};

// A pop-up index as written: no selection (below 0) counts as the first item, and an index
// past the end as the last, so a stray index can never read outside a value list.
std::size_t clampedIndex(int index, std::size_t count) {
    return static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(count) - 1));
}

template <std::size_t N> int indexOf(const std::array<double, N>& values, double value) {
    const auto* it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? 0 : static_cast<int>(it - values.begin());
}

int clampedAppearance(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, 2));
}

} // namespace

SettingsController::SettingsController(Platform& platform, Stats& stats, Log& log,
                                       WindowActivation& windows, AppearancePort& appearance,
                                       SettingsView& view, std::string appVersion)
    : platform_(platform), stats_(stats), log_(log), windows_(windows), appearance_(appearance),
      view_(view), appVersion_(std::move(appVersion)), prefs_(platform.prefs),
      controls_(initialControls(platform.words)) {
    view_.toggled = [this](SettingsControl control, bool on) {
        controls_[control].on = on;
        applySettings();
    };
    view_.selected = [this](SettingsControl control, int index) {
        controls_[control].selected = index;
        applySettings();
    };
    view_.slid = [this](double value) {
        controls_[SettingsControl::slider].value = value;
        sliderChanged(value);
    };
    view_.pressed = [this](SettingsControl control) {
        switch (control) {
        case SettingsControl::permButton:
            openAX();
            break;
        case SettingsControl::rulesButton:
            openRules();
            break;
        case SettingsControl::statsButton:
            openStats();
            break;
        case SettingsControl::resetButton:
            resetDefaults();
            break;
        case SettingsControl::updateButton:
            checkUpdates();
            break;
        default:
            break;
        }
    };
    view_.tabSelected = [this](const std::string& label) { tabSelected(label); };
    view_.build(layout(platform.words, appVersion_, platform.endpoints.webName), controls_);
    refresh();
}

SettingsController::~SettingsController() {
    // The view may outlive the controller; its callbacks must not reach a dead one.
    view_.toggled = nullptr;
    view_.selected = nullptr;
    view_.slid = nullptr;
    view_.pressed = nullptr;
    view_.tabSelected = nullptr;
}

void SettingsController::refresh() {
    using enum SettingsControl;
    auto& c = controls_;

    const bool trusted = platform_.ax.isTrusted();
    const bool tap = !tapActive || tapActive();
    if (!trusted) {
        c[status].title = "\u25CF Not granted";
        c[status].color = TextColor::red;
    } else if (!tap) {
        c[status].title = "\u25CF Finishing setup\u2026";
        c[status].color = TextColor::orange;
    } else if (const auto taken =
                   refusedShortcuts ? refusedShortcuts() : std::vector<std::string>{};
               !taken.empty()) {
        std::string names;
        for (std::size_t i = 0; i < taken.size(); ++i)
            names += (i == 0 ? "" : i + 1 == taken.size() ? " and " : ", ") + taken[i];
        c[status].title = "\u25CF Granted, but " + names + (taken.size() == 1 ? " is" : " are") +
                          " taken by another program";
        c[status].color = TextColor::orange;
    } else {
        c[status].title = "\u25CF Granted";
        c[status].color = TextColor::green;
    }
    c[banner].hidden = trusted;
    c[permButton].hidden = trusted;

    c[enabledBox].on = prefs_.enabled();
    const bool hold = prefs_.style() <= 0;
    c[styleBox].selected = hold ? 0 : 1;

    const double holdSeconds = prefs_.holdSeconds();
    c[slider].value = holdSeconds;
    c[slider].enabled = hold;
    c[holdLabel].title = StatusMenu::formatSeconds(holdSeconds) + " s";
    c[holdLabel].color = hold ? TextColor::label : TextColor::disabled;

    c[hudBox].on = prefs_.showHUD();
    c[soundBox].on = prefs_.playSound();
    c[unsavedBox].on = prefs_.unsavedWarn();
    const bool workHours = prefs_.workHours();
    c[workBox].on = workHours;
    c[weekdayBox].on = prefs_.workWeekdays();
    c[micBox].on = prefs_.micStrict();
    c[fromBox].selected = static_cast<int>(prefs_.workFrom());
    c[toBox].selected = static_cast<int>(prefs_.workTo());
    // The "to" between the hours greys with them.
    for (SettingsControl control : {fromBox, toLabel, toBox, weekdayBox})
        c[control].enabled = workHours;
    for (SettingsControl control : {workBox, micBox, busyBox, undoBox, ramBox})
        c[control].enabled = true;

    c[closeBox].selected = indexOf(kCloseValues, prefs_.closeHold());
    c[logoutBox].selected = indexOf(kLogoutValues, prefs_.logoutHold());

    c[busyBox].on = prefs_.busyGuard();
    c[undoBox].on = prefs_.undoQuit();
    c[ramBox].selected = indexOf(kRamHours, prefs_.ramSaverHours());

    const bool menuBar = prefs_.showMenuBar();
    c[menuBox].on = menuBar;
    c[counterBox].on = prefs_.menuCounter();
    c[counterBox].enabled = menuBar;
    c[updateBox].on = prefs_.autoUpdate();
    c[themeBox].selected = clampedAppearance(prefs_.appearance());

    c[loginBox].on = platform_.loginItems.isRegistered();

    view_.update(c);
}

void SettingsController::applySettings() {
    using enum SettingsControl;
    log_.write("settings changed");
    stats_.bump("settingsChanged");

    auto on = [this](SettingsControl control) { return controls_[control].on; };
    auto index = [this](SettingsControl control) {
        const ControlState& c = controls_[control];
        return clampedIndex(c.selected, c.items.size());
    };

    // Every key from the controls, whatever changed: the controls and the stored settings agree
    // after each action, and a value stored by other means that no control can show is replaced.
    prefs_.setEnabled(on(enabledBox));
    prefs_.setShowMenuBar(on(menuBox));
    prefs_.setShowHUD(on(hudBox));
    prefs_.setPlaySound(on(soundBox));
    prefs_.setMenuCounter(on(counterBox));
    prefs_.setStyle(static_cast<std::int64_t>(index(styleBox)));
    prefs_.setUnsavedWarn(on(unsavedBox));
    prefs_.setWorkHours(on(workBox));
    prefs_.setWorkWeekdays(on(weekdayBox));
    prefs_.setMicStrict(on(micBox));
    prefs_.setWorkFrom(static_cast<std::int64_t>(index(fromBox)));
    prefs_.setWorkTo(static_cast<std::int64_t>(index(toBox)));
    prefs_.setBusyGuard(on(busyBox));
    prefs_.setUndoQuit(on(undoBox));
    prefs_.setRamSaverHours(kRamHours[index(ramBox)]);
    if (onRamSaverChanged)
        onRamSaverChanged();
    prefs_.setCloseHold(kCloseValues[index(closeBox)]);
    prefs_.setLogoutHold(kLogoutValues[index(logoutBox)]);
    prefs_.setAutoUpdate(on(updateBox));

    const auto theme = static_cast<std::int64_t>(index(themeBox));
    if (theme != clampedAppearance(prefs_.appearance())) {
        prefs_.setAppearance(theme);
        applyAppearance(platform_.prefs, appearance_);
    }

    LoginItems& login = platform_.loginItems;
    const bool wanted = on(loginBox);
    const bool registered = login.isRegistered();
    if (wanted != registered)
        prefs_.setBool("loginDefaultDone", true);
    std::optional<std::string> error;
    if (!wanted && registered)
        error = login.unregisterMainApp();
    else if (wanted && !registered)
        error = login.registerMainApp();
    if (error) {
        const std::string line = "login item error: " + *error;
        // The system's log is this program's standard error, which the session keeps.
        std::clog << line << '\n';
        log_.write(line);
    }

    refresh();
    if (onChange)
        onChange();
}

void SettingsController::sliderChanged(double value) {
    // A value the slider cannot mean (not a number) keeps the stored hold time.
    prefs_.setHoldSeconds(readRule::halfSecondSteps(PrefValue(value), prefs_.holdSeconds()));
    applySettings();
}

void SettingsController::openAX() {
    ++axTries_;
    if (axTries_ == 1 && platform_.words.trustPrompt) {
        platform_.ax.requestTrust();
        return;
    }
    // A desktop without a settings page for the permission gets nothing opened in its stead.
    const std::string& page = platform_.words.accessibilitySettingsURL;
    if (!page.empty())
        platform_.workspace.openURL(page);
}

void SettingsController::openRules() {
    if (onRules)
        onRules();
}

void SettingsController::openStats() {
    if (onStats)
        onStats();
}

void SettingsController::checkUpdates() {
    if (onCheckUpdates)
        onCheckUpdates();
}

void SettingsController::resetDefaults() {
    const Alert alert{"Reset all settings to defaults?",
                      "Statistics and app rules are kept.",
                      {"No", "Yes, Reset"}};
    if (windows_.runAlert(alert) != kAlertSecondButton)
        return;
    stats_.bump("reset");
    prefs_.resetToDefaults();
    // Starting at login is the default too; a failure leaves the box showing the real state.
    (void)platform_.loginItems.registerMainApp();
    applyAppearance(platform_.prefs, appearance_);
    refresh();
    if (onChange)
        onChange();
}

void SettingsController::tabSelected(const std::string& label) {
    stats_.bump("tab." + (label.empty() ? std::string("?") : ascii::lower(label)));
}

} // namespace morvane
