#pragma once

#include "platform/PreferencesStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace morvane {

// Typed reads of the user settings, with defaults and read rules. Values are read on every use,
// never cached, so a change takes effect at the next key press.
class Preferences {
public:
    explicit Preferences(PreferencesStore& store) : store_(store) {}

    // Bool reads: the stored value when it is a bool, else the default.
    bool boolOrTrue(const std::string& key) const;
    bool boolOrFalse(const std::string& key) const;

    bool enabled() const { return boolOrTrue("enabled"); }
    int style() const; // 0 hold, 1 press twice
    double holdSeconds() const;
    double closeHold() const;
    double logoutHold() const;
    bool showHUD() const { return boolOrTrue("showHUD"); }
    bool playSound() const { return boolOrTrue("playSound"); }
    bool showMenuBar() const { return boolOrTrue("showMenuBar"); }
    bool menuCounter() const { return boolOrTrue("menuCounter"); }
    std::int64_t appearance() const; // 0 light, 1 dark, 2 follow the system
    bool unsavedWarn() const { return boolOrTrue("unsavedWarn"); }
    bool busyGuard() const { return boolOrTrue("busyGuard"); }
    bool workHours() const { return boolOrFalse("workHours"); }
    std::int64_t workFrom() const;
    std::int64_t workTo() const;
    bool workWeekdays() const { return boolOrTrue("workWeekdays"); }
    bool micStrict() const { return boolOrFalse("micStrict"); }
    bool undoQuit() const { return boolOrTrue("undoQuit"); }
    double ramSaverHours() const;
    bool autoUpdate() const { return boolOrTrue("autoUpdate"); }
    double pauseUntil() const; // seconds since 1970; 0 when absent
    bool onlyListedApps() const { return boolOrFalse("onlyListedApps"); }

    // Writers: plain stores of the typed value; no validation on write.
    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
    void setDouble(const std::string& key, double value);

    void setEnabled(bool v) { setBool("enabled", v); }
    void setStyle(std::int64_t v) { setInteger("style", v); }
    void setHoldSeconds(double v) { setDouble("holdSeconds", v); }
    void setCloseHold(double v) { setDouble("closeHold", v); }
    void setLogoutHold(double v) { setDouble("logoutHold", v); }
    void setShowHUD(bool v) { setBool("showHUD", v); }
    void setPlaySound(bool v) { setBool("playSound", v); }
    void setShowMenuBar(bool v) { setBool("showMenuBar", v); }
    void setMenuCounter(bool v) { setBool("menuCounter", v); }
    void setAppearance(std::int64_t v) { setInteger("appearance", v); }
    void setUnsavedWarn(bool v) { setBool("unsavedWarn", v); }
    void setBusyGuard(bool v) { setBool("busyGuard", v); }
    void setWorkHours(bool v) { setBool("workHours", v); }
    void setWorkFrom(std::int64_t v) { setInteger("workFrom", v); }
    void setWorkTo(std::int64_t v) { setInteger("workTo", v); }
    void setWorkWeekdays(bool v) { setBool("workWeekdays", v); }
    void setMicStrict(bool v) { setBool("micStrict", v); }
    void setUndoQuit(bool v) { setBool("undoQuit", v); }
    void setRamSaverHours(double v) { setDouble("ramSaverHours", v); }
    void setAutoUpdate(bool v) { setBool("autoUpdate", v); }
    void setPauseUntil(double v) { setDouble("pauseUntil", v); }

    // Removes the 22 user settings; rule tables, counters, recents and other keys stay.
    void resetToDefaults();

    PreferencesStore& store() const { return store_; }

private:
    PreferencesStore& store_;
};

// Per-application rule storage: "appModes", "onlyListedApps" and "ramSaverApp".
class AppRules {
public:
    explicit AppRules(PreferencesStore& store) : store_(store) {}

    // bundle identifier → "hold", "short", "long", "instant" or "never". Empty when absent, not a
    // dictionary, or when any value is not text.
    std::map<std::string, std::string> modes() const;
    void setModes(const std::map<std::string, std::string>& modes);
    bool onlyListed() const;
    void setOnlyListed(bool value);
    // bundle identifier → hours, or -1 for never; other values are dropped on read.
    std::map<std::string, double> ramSaverApps() const;
    // Stores the table, then asks RAM Saver to rebuild its schedule.
    void setRamSaverApps(const std::map<std::string, double>& hours);

    std::function<void()> onRamSaverAppsChanged;

private:
    PreferencesStore& store_;
};

// The rule choices offered per application, in display order.
struct RuleChoice {
    const char* value;
    const char* title;
};
inline constexpr RuleChoice kRuleChoices[] = {
    {"hold", "Normal protection"}, {"short", "Shorter hold"}, {"long", "Longer hold"},
    {"instant", "Quit instantly"}, {"never", "Never quit"},
};

// How the platform's loose getters read a value: numbers, bools and leading numerals of texts
// convert; anything else reads as 0.
std::int64_t looseInteger(const std::optional<PrefValue>& value);
double looseDouble(const std::optional<PrefValue>& value);

} // namespace morvane
