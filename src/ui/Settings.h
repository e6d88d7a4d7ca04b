#pragma once

#include "app/Preferences.h"
#include "diag/Log.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/Appearance.h"
#include "ui/SettingsView.h"
#include "ui/WindowActivation.h"

#include <functional>
#include <string>

namespace morvane {

// The Settings window's controller: fills every control from the stored settings, writes them
// all back on any change, shows the permission state, and offers App Rules, Statistics, the
// reset and the update check. Created once and kept for the whole run. Main thread.
class SettingsController {
public:
    SettingsController(Platform& platform, Stats& stats, Log& log, WindowActivation& windows,
                       AppearancePort& appearance, SettingsView& view, std::string appVersion);
    ~SettingsController();

    // The layout the view was built with, and every control as the last refresh left it.
    static SettingsLayout layout(const PlatformWords& words, const std::string& appVersion,
                                 const std::string& webName);
    // Every control as it is built, before the first refresh: texts, items, the slider's range.
    static SettingsControls initialControls(const PlatformWords& words);
    const SettingsControls& controls() const { return controls_; }

    void refresh();
    // The body of every checkbox and pop-up change: writes every setting from the controls.
    void applySettings();
    void sliderChanged(double value);
    void openAX();
    void openRules();
    void openStats();
    void checkUpdates();
    void resetDefaults();
    // A tab was selected: counts "tab." and its label in lower case.
    void tabSelected(const std::string& label);

    // The window, for presenting it and for the lifecycle's steady-poll test.
    WindowSurface& window() { return view_; }
    bool isVisible() const { return view_.isVisible(); }
    int axTries() const { return axTries_; }

    std::function<void()> onChange;
    std::function<void()> onRules;
    std::function<void()> onStats;
    std::function<void()> onCheckUpdates;
    // RAM Saver re-arms its timer after "ramSaverHours" was written.
    std::function<void()> onRamSaverChanged;
    // Whether the guard's event tap exists; true until set.
    std::function<bool()> tapActive;
    // The guarded shortcuts another program holds ("Ctrl+W"); none until set.
    std::function<std::vector<std::string>()> refusedShortcuts;

private:
    Platform& platform_;
    Stats& stats_;
    Log& log_;
    WindowActivation& windows_;
    AppearancePort& appearance_;
    SettingsView& view_;
    std::string appVersion_;
    Preferences prefs_;
    SettingsControls controls_;
    int axTries_ = 0;
};

} // namespace morvane
