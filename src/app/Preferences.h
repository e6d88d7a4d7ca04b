#pragma once

#include "platform/PreferencesStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace morvane {

// The user settings, in the order the reset removes them. A row names the accessor, which is
// also the key, the setter's suffix, the default, and the member that reports the setting in the
// telemetry settings summary (nullptr: not reported as it is stored):
//   FLAG(name, Setter, default, member)           a bool; a value of another kind reads as default
//   NUMBER(name, Setter, default, rule, member)   a double, read through readRule::rule
//   INTEGER(name, Setter, default, rule, member)  a 64-bit integer, read through readRule::rule
// "style" is 0 for hold, 1 for press twice; "appearance" 0 light, 1 dark, 2 follow the system;
// "pauseUntil" seconds since 1970. The summary reports "appearance" clamped to its three choices
// (Telemetry adds it).
// clang-format off
#define MORVANE_SETTINGS(FLAG, NUMBER, INTEGER)                                                    \
    FLAG(busyGuard, BusyGuard, true, "busyGuard")                                                  \
    FLAG(undoQuit, UndoQuit, true, "undoQuit")                                                     \
    NUMBER(ramSaverHours, RamSaverHours, 0.0, ramSaverStep, "ramSaverHours")                       \
    FLAG(onlyListedApps, OnlyListedApps, false, "onlyListedApps")                                  \
    FLAG(showMenuBar, ShowMenuBar, true, "menuBar")                                                \
    FLAG(enabled, Enabled, true, "enabled")                                                        \
    NUMBER(holdSeconds, HoldSeconds, 2.0, halfSecondSteps, "holdSeconds")                          \
    FLAG(showHUD, ShowHUD, true, "progressBar")                                                    \
    FLAG(playSound, PlaySound, true, "sound")                                                      \
    INTEGER(style, Style, 0, styleChoice, "style")                                                 \
    NUMBER(pauseUntil, PauseUntil, 0.0, looseNumber, nullptr)                                      \
    FLAG(menuCounter, MenuCounter, true, "menuCounter")                                            \
    INTEGER(appearance, Appearance, 0, looseWhole, nullptr)                                        \
    NUMBER(closeHold, CloseHold, 0.0, anyNumber, "closeHold")                                      \
    NUMBER(logoutHold, LogoutHold, 2.0, anyNumber, "logoutHold")                                   \
    FLAG(unsavedWarn, UnsavedWarn, true, "unsavedWarn")                                            \
    FLAG(workHours, WorkHours, false, "carefulMode")                                               \
    INTEGER(workFrom, WorkFrom, 9, hourOfDay, nullptr)                                             \
    INTEGER(workTo, WorkTo, 17, hourOfDay, nullptr)                                                \
    FLAG(workWeekdays, WorkWeekdays, true, nullptr)                                                \
    FLAG(micStrict, MicStrict, false, "micStrict")                                                 \
    FLAG(autoUpdate, AutoUpdate, true, "autoUpdate")
// clang-format on

// How a number setting is read: each takes what is stored (nothing when absent) and the key's
// default. NaN and the infinities read as missing.
namespace readRule {
// Any number, as stored.
double anyNumber(const std::optional<PrefValue>& stored, double fallback);
// Any number, to the nearest 0.5 (halves away from zero), then within 0.5 to 7.
double halfSecondSteps(const std::optional<PrefValue>& stored, double fallback);
// Only 0, 0.5, 1, 2, 4 and 8, compared exactly; any other number reads as 0.
double ramSaverStep(const std::optional<PrefValue>& stored, double fallback);
// The platform's loose double getter (looseDouble); absent reads as the default.
double looseNumber(const std::optional<PrefValue>& stored, double fallback);
// An integer: above 0 reads as 1 (press twice), anything else as 0 (hold).
std::int64_t styleChoice(const std::optional<PrefValue>& stored, std::int64_t fallback);
// An integer, clamped to 0 to 23.
std::int64_t hourOfDay(const std::optional<PrefValue>& stored, std::int64_t fallback);
// The platform's loose integer getter (looseInteger); absent reads as the default.
std::int64_t looseWhole(const std::optional<PrefValue>& stored, std::int64_t fallback);
} // namespace readRule

// Typed reads of the user settings, with defaults and read rules. Values are read on every use,
// never cached, so a change takes effect at the next key press.
class Preferences {
public:
    explicit Preferences(PreferencesStore& store) : store_(store) {}

    // Bool reads: the stored value when it is a bool, else the default.
    bool boolOrTrue(const std::string& key) const;
    bool boolOrFalse(const std::string& key) const;

    // Writers: plain stores of the typed value; no validation on write.
    void setBool(const std::string& key, bool value);
    void setInteger(const std::string& key, std::int64_t value);
    void setDouble(const std::string& key, double value);

    // Removes the user settings of the table; rule tables, counters, recents and other keys stay.
    void resetToDefaults();

    // The settings the table gives a summary member, each under that member as read.
    PrefValue summary() const;

    PreferencesStore& store() const { return store_; }

    // One reader and one writer per setting of the table: enabled() and setEnabled(bool), ...
    // clang-format off
#define MORVANE_P_FLAG(name, Setter, def, member)                                                  \
    bool name() const { return def ? boolOrTrue(#name) : boolOrFalse(#name); }                     \
    void set##Setter(bool v) { setBool(#name, v); }
#define MORVANE_P_NUMBER(name, Setter, def, rule, member)                                          \
    double name() const { return readRule::rule(store_.get(#name), def); }                         \
    void set##Setter(double v) { setDouble(#name, v); }
#define MORVANE_P_INTEGER(name, Setter, def, rule, member)                                         \
    std::int64_t name() const { return readRule::rule(store_.get(#name), def); }                   \
    void set##Setter(std::int64_t v) { setInteger(#name, v); }
    MORVANE_SETTINGS(MORVANE_P_FLAG, MORVANE_P_NUMBER, MORVANE_P_INTEGER)
#undef MORVANE_P_FLAG
#undef MORVANE_P_NUMBER
#undef MORVANE_P_INTEGER
    // clang-format on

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
