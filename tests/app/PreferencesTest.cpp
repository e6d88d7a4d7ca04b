#include "app/Preferences.h"

#include "sim/MemoryPreferences.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

using namespace morvane;
using sim::MemoryPreferences;

namespace {

struct NumberCase {
    const char* key;
    PrefValue stored; // null: nothing stored
    double expected;
};

double readNumber(const Preferences& p, const std::string& key) {
    if (key == "holdSeconds")
        return p.holdSeconds();
    if (key == "closeHold")
        return p.closeHold();
    if (key == "logoutHold")
        return p.logoutHold();
    if (key == "style")
        return p.style();
    if (key == "workFrom")
        return static_cast<double>(p.workFrom());
    if (key == "workTo")
        return static_cast<double>(p.workTo());
    if (key == "ramSaverHours")
        return p.ramSaverHours();
    if (key == "appearance")
        return static_cast<double>(p.appearance());
    if (key == "pauseUntil")
        return p.pauseUntil();
    ADD_FAILURE() << "no reader for " << key;
    return -999;
}

} // namespace

TEST(Preferences, NumberReadRules) {
    const NumberCase cases[] = {
        {"holdSeconds", nullptr, 2.0},
        {"holdSeconds", 2.26, 2.5},
        {"holdSeconds", 2.25, 2.5}, // halves away from zero
        {"holdSeconds", 2.24, 2.0},
        {"holdSeconds", 0.1, 0.5},
        {"holdSeconds", 12, 7.0},   // an integer is still a number
        {"holdSeconds", "3", 2.0},  // text reads as the default
        {"holdSeconds", true, 2.0}, // a bool is not a number
        {"closeHold", nullptr, 0.0},
        {"closeHold", 0.1, 0.1}, // "as stored": the decision raises it later
        {"closeHold", -3.0, -3.0},
        {"logoutHold", nullptr, 2.0},
        {"logoutHold", "x", 2.0},
        {"style", 5, 1},
        {"style", 1, 1},
        {"style", 0, 0},
        {"style", -1, 0},
        {"style", 1.5, 0}, // not an integer: the default
        {"workFrom", nullptr, 9},
        {"workFrom", 30, 23},
        {"workFrom", -4, 0},
        {"workTo", nullptr, 17},
        {"workTo", 24, 23},
        {"workTo", 9.0, 17},
        {"ramSaverHours", nullptr, 0},
        {"ramSaverHours", 3, 0},
        {"ramSaverHours", 0.5, 0.5},
        {"ramSaverHours", 8, 8},
        {"ramSaverHours", 2.0000001, 0},
        {"appearance", nullptr, 0},
        {"appearance", 2, 2},
        {"appearance", 1.9, 1}, // the loose integer getter truncates
        {"appearance", "1", 1},
        {"appearance", true, 1},
        {"pauseUntil", nullptr, 0},
        {"pauseUntil", 1741176000.5, 1741176000.5},
        {"pauseUntil", 1741176000, 1741176000},
        {"pauseUntil", PrefValue::array(), 0},
    };
    for (const auto& c : cases) {
        MemoryPreferences store;
        if (!c.stored.is_null())
            store.set(c.key, c.stored);
        Preferences prefs(store);
        EXPECT_DOUBLE_EQ(readNumber(prefs, c.key), c.expected)
            << c.key << " stored as " << c.stored.dump();
    }
}

TEST(Preferences, NumbersThatAreNotFiniteReadAsMissing) {
    const double inf = std::numeric_limits<double>::infinity();
    const PrefValue notFinite[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf};
    // Every number setting of the table, so that one added later is covered too.
    struct Reader {
        const char* key;
        double (*read)(const Preferences&);
    };
#define MORVANE_T_SKIP(...)
#define MORVANE_T_READER(name, ...)                                                                \
    {#name, [](const Preferences& p) { return static_cast<double>(p.name()); }},
    const Reader readers[] = {MORVANE_SETTINGS(MORVANE_T_SKIP, MORVANE_T_READER, MORVANE_T_READER)};
#undef MORVANE_T_SKIP
#undef MORVANE_T_READER
    for (const auto& [key, read] : readers) {
        MemoryPreferences empty;
        const double fallback = read(Preferences(empty));
        for (const auto& value : notFinite) {
            MemoryPreferences store;
            store.set(key, value);
            EXPECT_EQ(read(Preferences(store)), fallback) << key << " = " << value.get<double>();
        }
    }
    // The loose getter reads texts, which can spell these too.
    for (const char* text : {"nan", "inf", "-1e999"}) {
        MemoryPreferences store;
        store.set("pauseUntil", text);
        EXPECT_EQ(Preferences(store).pauseUntil(), 0.0) << text;
    }
    MemoryPreferences store;
    Preferences prefs(store);
    prefs.setHoldSeconds(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(prefs.holdSeconds(), 2.0);
}

TEST(Preferences, BoolReadsFallBackToTheirDefaults) {
    MemoryPreferences store;
    Preferences prefs(store);
    EXPECT_TRUE(prefs.enabled());
    EXPECT_FALSE(prefs.workHours());
    store.set("enabled", 0); // not a bool
    store.set("workHours", "true");
    EXPECT_TRUE(prefs.enabled());
    EXPECT_FALSE(prefs.workHours());
    store.set("enabled", false);
    store.set("workHours", true);
    EXPECT_FALSE(prefs.enabled());
    EXPECT_TRUE(prefs.workHours());
    EXPECT_TRUE(prefs.boolOrTrue("someOtherKey"));
    EXPECT_FALSE(prefs.boolOrFalse("someOtherKey"));
}

TEST(Preferences, WritersStoreTheTypedValue) {
    MemoryPreferences store;
    Preferences prefs(store);
    prefs.setHoldSeconds(3);
    prefs.setStyle(1);
    prefs.setShowHUD(false);
    EXPECT_TRUE(store.get("holdSeconds")->is_number_float());
    EXPECT_TRUE(store.get("style")->is_number_integer());
    EXPECT_DOUBLE_EQ(prefs.holdSeconds(), 3.0);
    EXPECT_EQ(prefs.style(), 1);
    EXPECT_FALSE(prefs.showHUD());
}

TEST(Preferences, ResetRemovesTheUserSettingsOnly) {
    MemoryPreferences store;
    Preferences prefs(store);
    AppRules rules(store);
    prefs.setCloseHold(1.5);
    prefs.setLogoutHold(4);
    prefs.setEnabled(false);
    prefs.setAutoUpdate(false);
    rules.setOnlyListed(true);
    rules.setModes({{"com.example.editor", "long"}});
    store.set("all.saved", 4);
    store.set("recents", PrefValue::array());

    prefs.resetToDefaults();

    EXPECT_DOUBLE_EQ(prefs.closeHold(), 0.0);
    EXPECT_DOUBLE_EQ(prefs.logoutHold(), 2.0);
    EXPECT_TRUE(prefs.enabled());
    EXPECT_TRUE(prefs.autoUpdate());
    EXPECT_FALSE(rules.onlyListed());
    EXPECT_EQ(rules.modes().at("com.example.editor"), "long");
    EXPECT_TRUE(store.contains("all.saved"));
    EXPECT_TRUE(store.contains("recents"));
    EXPECT_EQ(store.size(), 3u);
}

TEST(Preferences, ResetRemovesExactlyTheTwentyTwoUserSettings) {
    const char* const userSettings[] = {
        "busyGuard",   "undoQuit",    "ramSaverHours", "onlyListedApps", "showMenuBar",
        "enabled",     "holdSeconds", "showHUD",       "playSound",      "style",
        "pauseUntil",  "menuCounter", "appearance",    "closeHold",      "logoutHold",
        "unsavedWarn", "workHours",   "workFrom",      "workTo",         "workWeekdays",
        "micStrict",   "autoUpdate",
    };
    std::vector<std::string> others = {"appModes",  "ramSaverApp", "all.quit",
                                       "recents",   "logDir",      "consentVersion",
                                       "installID", "logSig",      "stats.auto"};
    MemoryPreferences store;
    for (const char* key : userSettings)
        store.set(key, 1);
    for (const auto& key : others)
        store.set(key, 1);
    Preferences(store).resetToDefaults();
    auto left = store.keys();
    std::sort(left.begin(), left.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(left, others);
}

TEST(AppRules, ModesTableIsAllOrNothing) {
    MemoryPreferences store;
    AppRules rules(store);
    EXPECT_TRUE(rules.modes().empty());
    store.set("appModes", {{"a", "long"}, {"b", "never"}});
    EXPECT_EQ(rules.modes().size(), 2u);
    store.set("appModes", {{"a", "long"}, {"b", 3}, {"c", "never"}});
    EXPECT_TRUE(rules.modes().empty());
    store.set("appModes", PrefValue::array({"long"}));
    EXPECT_TRUE(rules.modes().empty());
}

TEST(AppRules, RamSaverEntriesOutsideTheRangeAreDropped) {
    MemoryPreferences store;
    AppRules rules(store);
    store.set("ramSaverApp", {{"zero", 0},
                              {"big", 25},
                              {"neg", -2},
                              {"never", -1},
                              {"max", 24},
                              {"half", 0.5},
                              {"text", "2"}});
    const auto apps = rules.ramSaverApps();
    EXPECT_EQ(apps, (std::map<std::string, double>{{"never", -1}, {"max", 24}, {"half", 0.5}}));
}

TEST(AppRules, SettingRamSaverHoursAsksForANewSchedule) {
    MemoryPreferences store;
    AppRules rules(store);
    int rebuilt = 0;
    rules.onRamSaverAppsChanged = [&] {
        // The schedule is rebuilt from what is already stored.
        EXPECT_EQ(rules.ramSaverApps().size(), 1u);
        ++rebuilt;
    };
    rules.setRamSaverApps({{"com.example.chat", 2}});
    EXPECT_EQ(rebuilt, 1);
}
