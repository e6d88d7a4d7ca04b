#include "stats/Stats.h"

#include "sim/SimPlatform.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>

namespace morvane {
namespace {

// Wall seconds of a UTC date and time.
double utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    using namespace std::chrono;
    const sys_days day{year{y} / month{m} / d};
    return static_cast<double>(day.time_since_epoch() / seconds{1}) + hh * 3600 + mm * 60 + ss;
}

constexpr double kDay = 86400;

class StatsTest : public ::testing::Test {
protected:
    // 2025-03-05T12:00:00Z, 13:00 in Berlin.
    sim::SimPlatform sim{sim::SimOptions{.timeZone = "Europe/Berlin", .locale = "en_US"}};
    sim::MemoryPreferences& prefs = sim.prefs;
    sim::SimClock& clock = sim.clock;
    const Calendar& calendar = sim.calendar;
    Tunables tunables;
    Platform platform = sim.platform();
    Stats stats{platform, tunables};

    std::optional<PrefValue> at(const std::string& key) const { return prefs.get(key); }

    // day → count of every "day.<day>.<name>" key.
    std::map<std::string, std::int64_t> dayCounts(const std::string& name) const {
        std::map<std::string, std::int64_t> out;
        for (const auto& key : prefs.keys())
            if (key.starts_with("day.") && key.ends_with("." + name))
                out[key.substr(4, 8)] = prefs.get(key)->get<std::int64_t>();
        return out;
    }
};

TEST_F(StatsTest, CountsInThreeScopesAndForgetsEarlierDaysAtTheNextLaunch) {
    stats.prepare();
    stats.bump("saved", 1);
    stats.bump("saved", 1);
    EXPECT_EQ(at("all.saved"), PrefValue(2));
    EXPECT_EQ(at("period.saved"), PrefValue(2));
    EXPECT_EQ(at("day.20250305.saved"), PrefValue(2));
    EXPECT_EQ(stats.today("saved"), 2);
    EXPECT_EQ(stats.today("never"), 0);

    clock.setWall(utc(2025, 3, 6, 9));
    Stats relaunched(prefs, clock, calendar, tunables);
    relaunched.prepare();
    EXPECT_FALSE(prefs.contains("day.20250305.saved"));
    EXPECT_EQ(relaunched.today("saved"), 0);
    EXPECT_EQ(at("all.saved"), PrefValue(2));
    EXPECT_EQ(at("period.saved"), PrefValue(2));
}

TEST_F(StatsTest, PrepareKeepsOnlyTodaysDayKeysAndCreatesBothDates) {
    prefs.set("day.20250304.saved", 3);
    prefs.set("day.garbage", 1);
    prefs.set("day.20250305.quit", 2);
    prefs.set("daylight", 7);
    stats.prepare();
    EXPECT_FALSE(prefs.contains("day.20250304.saved"));
    EXPECT_FALSE(prefs.contains("day.garbage"));
    EXPECT_EQ(at("day.20250305.quit"), PrefValue(2));
    EXPECT_EQ(at("daylight"), PrefValue(7));
    EXPECT_EQ(at(Stats::kAllSince), PrefValue(clock.now()));
    EXPECT_EQ(at(Stats::kPeriodSince), PrefValue(clock.now()));
    EXPECT_TRUE(at(Stats::kAllSince)->is_number_float());
}

// Each case bumps at `warm` (filling the day cache), at the last second of a local day and at
// the first second of the next one.
struct MidnightCase {
    const char* name;
    double warm, last, next;
    std::map<std::string, std::int64_t> expected;
};

TEST_F(StatsTest, DayChangesExactlyAtLocalMidnight) {
    const MidnightCase cases[] = {
        {"winter",
         utc(2025, 3, 5, 12),
         utc(2025, 3, 5, 22, 59, 59),
         utc(2025, 3, 5, 23),
         {{"20250305", 2}, {"20250306", 1}}},
        {"UTC midnight is no boundary",
         utc(2025, 3, 5, 12),
         utc(2025, 3, 5, 23, 59, 59),
         utc(2025, 3, 6),
         {{"20250305", 1}, {"20250306", 2}}},
        {"23-hour day",
         utc(2025, 3, 29, 23, 30),
         utc(2025, 3, 30, 21, 59, 59),
         utc(2025, 3, 30, 22),
         {{"20250330", 2}, {"20250331", 1}}},
        {"25-hour day",
         utc(2025, 10, 25, 22, 30),
         utc(2025, 10, 26, 22, 59, 59),
         utc(2025, 10, 26, 23),
         {{"20251026", 2}, {"20251027", 1}}},
        {"clock set back",
         utc(2025, 3, 6, 12),
         utc(2025, 3, 5, 22, 59, 59),
         utc(2025, 3, 5, 23),
         {{"20250305", 1}, {"20250306", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::MemoryPreferences fresh;
        Stats s(fresh, clock, calendar, tunables);
        for (double t : {c.warm, c.last, c.next}) {
            clock.setWall(t);
            s.bump("x", 1);
        }
        std::map<std::string, std::int64_t> got;
        for (const auto& key : fresh.keys())
            if (key.starts_with("day."))
                got[key.substr(4, 8)] = fresh.get(key)->get<std::int64_t>();
        EXPECT_EQ(got, c.expected);
        clock.setWall(c.next + 0.5);
        EXPECT_EQ(s.today("x"), c.expected.at(calendar.format(c.next, "yyyyMMdd")));
    }
}

TEST_F(StatsTest, TheDayFollowsTheUserIntoAnotherZone) {
    clock.setWall(utc(2025, 3, 5, 22, 30)); // 23:30 in Berlin
    stats.bump("saved", 1);
    sim.calendar.setTimeZone("Asia/Tokyo"); // 07:30 on the 6th
    stats.bump("saved", 1);
    EXPECT_EQ(dayCounts("saved"),
              (std::map<std::string, std::int64_t>{{"20250305", 1}, {"20250306", 1}}));
    EXPECT_EQ(stats.today("saved"), 1);
    sim.calendar.setTimeZone("Europe/Berlin"); // and back the same evening
    EXPECT_EQ(stats.today("saved"), 1);
    clock.setWall(utc(2025, 3, 5, 23, 30)); // past midnight in Berlin
    EXPECT_EQ(stats.today("saved"), 1);
}

struct RollCase {
    PrefValue autoValue;
    double elapsed;
    bool rolls;
};

TEST_F(StatsTest, AutomaticPeriodRollsAfterItsDaysOfElapsedTime) {
    const RollCase cases[] = {
        {2, 6 * kDay + 23 * 3600, false},
        {2, 7 * kDay, true},
        {1, kDay - 1, false},
        {1, kDay, true},
        {3, 30 * kDay, true},
        {9, 30 * kDay - 1, false}, // clamped to 3
        {9, 30 * kDay, true},
        {-1, 1000 * kDay, false}, // clamped to 0: never
        {0, 1000 * kDay, false},
        {nullptr, 1000 * kDay, false}, // missing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "auto=" << c.autoValue << " elapsed=" << c.elapsed);
        sim::MemoryPreferences fresh;
        Stats s(fresh, clock, calendar, tunables);
        if (!c.autoValue.is_null())
            fresh.set("stats.auto", c.autoValue);
        const double started = clock.now() - c.elapsed;
        fresh.set(Stats::kPeriodSince, started);
        fresh.set("period.saved", 5);
        fresh.set("period.cat.quit.games", 1);
        fresh.set("periodic", 1);
        fresh.set("all.saved", 5);
        fresh.set("day.20250305.saved", 1);
        fresh.set("appset.quit", PrefValue::array({"8a464e05bf03"}));

        s.rollPeriodIfDue();
        EXPECT_EQ(fresh.contains("period.saved"), !c.rolls);
        EXPECT_EQ(fresh.contains("period.cat.quit.games"), !c.rolls);
        EXPECT_EQ(fresh.get(Stats::kPeriodSince), PrefValue(c.rolls ? clock.now() : started));
        EXPECT_EQ(fresh.get("periodic"), PrefValue(1));
        EXPECT_EQ(fresh.get("all.saved"), PrefValue(5));
        EXPECT_EQ(fresh.get("day.20250305.saved"), PrefValue(1));
        EXPECT_EQ(s.appSetCount("quit"), 1);
    }
}

TEST_F(StatsTest, LegacyCountersFoldIntoAllTimeAndPeriodOnly) {
    prefs.set("all.saved", 1);
    prefs.set("savedCount", 4);
    prefs.set("quitCount", 0);
    prefs.set("switches", "7");
    stats.prepare();
    EXPECT_EQ(at("all.saved"), PrefValue(5));
    EXPECT_EQ(at("period.saved"), PrefValue(4));
    EXPECT_TRUE(dayCounts("saved").empty());
    EXPECT_FALSE(prefs.contains("savedCount"));
    EXPECT_FALSE(prefs.contains("quitCount"));
    EXPECT_FALSE(prefs.contains("all.quit"));
    EXPECT_FALSE(prefs.contains("period.quit"));
    EXPECT_EQ(at("switches"), PrefValue("7"));
    EXPECT_FALSE(prefs.contains("all.switches"));

    // A fraction is not an integer either; a later integer is folded.
    prefs.set("quitCount", 2.5);
    prefs.set("switches", 3);
    stats.prepare();
    EXPECT_EQ(at("quitCount"), PrefValue(2.5));
    EXPECT_FALSE(prefs.contains("all.quit"));
    EXPECT_EQ(at("all.switches"), PrefValue(3));
    EXPECT_FALSE(prefs.contains("switches"));
}

TEST_F(StatsTest, SinceReturnsAStoredNumberAndReplacesAnythingElse) {
    struct Case {
        std::optional<PrefValue> stored;
        double expected;
    } cases[] = {
        {std::nullopt, clock.now()},
        {PrefValue("yesterday"), clock.now()},
        {PrefValue(true), clock.now()},
        {PrefValue(1700000000), 1700000000},
        {PrefValue(1700000000.5), 1700000000.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored->dump() : "missing");
        prefs.remove(Stats::kAllSince);
        if (c.stored)
            prefs.set(Stats::kAllSince, *c.stored);
        EXPECT_EQ(stats.since(Stats::kAllSince), c.expected);
        EXPECT_EQ(at(Stats::kAllSince)->get<double>(), c.expected);
        EXPECT_TRUE(at(Stats::kAllSince)->is_number());
    }
}

TEST_F(StatsTest, AttemptCountsTheComboAndTheLocalHour) {
    clock.setWall(utc(2025, 3, 5, 8, 5)); // 09:05 in Berlin
    stats.recordAttempt("close");
    clock.setWall(utc(2025, 3, 5, 22, 30)); // 23:30 in Berlin
    stats.recordAttempt("quit");
    stats.recordAttempt("quit");
    EXPECT_EQ(at("all.attempt.close"), PrefValue(1));
    EXPECT_EQ(at("all.attempt.quit"), PrefValue(2));
    EXPECT_EQ(at("all.hour.09"), PrefValue(1));
    EXPECT_EQ(at("all.hour.23"), PrefValue(2));
    EXPECT_EQ(at("period.hour.23"), PrefValue(2));
    EXPECT_EQ(at("day.20250305.attempt.quit"), PrefValue(2));
    EXPECT_FALSE(prefs.contains("all.hour.22"));
}

TEST_F(StatsTest, AppSetsStoreShortHashesOnceUpToTheCap) {
    EXPECT_EQ(Stats::appTag("com.example.app"), "8a464e05bf03");
    stats.addToAppSet("com.example.app", "quit");
    stats.addToAppSet("com.example.app", "quit");
    stats.addToAppSet("", "quit");
    EXPECT_EQ(at("appset.quit"), PrefValue::array({"8a464e05bf03"}));
    EXPECT_EQ(stats.appSetCount("quit"), 1);
    EXPECT_EQ(stats.appSetCount("attempted"), 0);

    tunables.appSetCap = 3;
    for (const char* id : {"a.one", "a.two", "a.three"})
        stats.addToAppSet(id, "attempted");
    EXPECT_EQ(stats.appSetCount("attempted"), 3);
    const auto full = at("appset.attempted");
    stats.addToAppSet("com.example.app", "attempted");
    EXPECT_EQ(at("appset.attempted"), full);

    // A stored value that is not an array of texts counts as an empty set.
    for (const PrefValue& bad : {PrefValue(5), PrefValue::array({"ed6f9a1c827d", 1})}) {
        prefs.set("appset.odd", bad);
        EXPECT_EQ(stats.appSetCount("odd"), 0);
        stats.addToAppSet("com.example.app", "odd");
        EXPECT_EQ(at("appset.odd"), PrefValue::array({"8a464e05bf03"}));
    }
}

TEST_F(StatsTest, UsageSnapshotHoldsIntegerAllTimeCountersDateAndSetSizes) {
    prefs.set("all.saved", 3);
    prefs.set("all.quit", 1);
    prefs.set("all.text", "4");
    prefs.set("all.fraction", 1.5);
    prefs.set("period.saved", 9);
    prefs.set(Stats::kAllSince, 1741000000.9);
    stats.addToAppSet("com.example.app", "attempted");
    const PrefValue expected = {
        {"all", {{"saved", 3}, {"quit", 1}}},
        {"since", 1741000000},
        {"distinctApps", {{"attempted", 1}, {"quit", 0}}},
    };
    EXPECT_EQ(stats.usageSnapshot(), expected);
}

TEST_F(StatsTest, BumpAddsAnyAmountAndStopsAtTheEndOfTheRange) {
    stats.bump("cancelMs", 1250);
    stats.bump("cancelMs", -50);
    EXPECT_EQ(at("all.cancelMs"), PrefValue(1200));
    prefs.set("all.big", std::numeric_limits<std::int64_t>::max() - 1);
    stats.bump("big", 5);
    EXPECT_EQ(at("all.big"), PrefValue(std::numeric_limits<std::int64_t>::max()));
}

} // namespace
} // namespace morvane
