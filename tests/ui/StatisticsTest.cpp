#include "ui/Statistics.h"

#include "sim/SimStatsView.h"
#include "sim/SimWindowActivation.h"
#include "support/MachineScene.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace morvane {
namespace {

// A first launch at 13:00:00 Berlin time (12:00 UTC) on 5 March 2025; the window is opened from
// there on.
struct StatsScene : test::MachineScene {
    StatsScene() { stats.prepare(); }

    StatsController& controller() {
        if (!made)
            made.emplace(platform, stats, windows, view, "Morvane", statsMetrics(platform.words));
        return *made;
    }
    const StatsContent& shown() const { return view.content; }
    // One column of the grid, top to bottom: 0 today, 1 the period, 2 all time.
    std::vector<std::string> column(int index) const {
        std::vector<std::string> cells;
        for (const StatsRow& row : view.content.rows)
            cells.push_back(index == 0 ? row.today : index == 1 ? row.period : row.all);
        return cells;
    }

    sim::SimWindowActivation windows;
    sim::SimStatsView view;
    std::optional<StatsController> made;
};

std::vector<std::string> zeros() {
    return std::vector<std::string>(8, "0");
}

TEST(Statistics, FirstLookAfterTheFirstLaunch) {
    StatsScene s;
    s.sim.advance(5);
    s.controller().show();

    const StatsContent& c = s.shown();
    EXPECT_EQ(c.title, "Morvane Statistics");
    EXPECT_EQ(c.headers, (std::vector<std::string>{"Today", "This period", "All time"}));
    std::vector<std::string> titles;
    for (const StatsRow& row : c.rows)
        titles.push_back(row.title);
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Accidental quits blocked", "Quits you confirmed",
                          "Protected-app quits stopped", "Unsaved-work warnings",
                          "\u2318W presses blocked", "\u2318\u21E7Q presses blocked",
                          "Apps reopened from the list", "Apps closed by Quit All Others"}));
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(s.column(column), zeros()) << "column " << column;
    EXPECT_EQ(c.periodInfo, "This period began 5 Mar 2025, 13:00:00\nRunning for 0d 00h 00m 05s");
    EXPECT_EQ(c.allInfo,
              "Counting all-time since 5 Mar 2025, 13:00:00\nThat is 0d 00h 00m 05s ago");
    EXPECT_EQ(c.autoItems,
              (std::vector<std::string>{"Never", "Every day", "Every week", "Every month"}));
    EXPECT_EQ(c.autoSelected, 0);
    EXPECT_EQ(c.autoLabel, "Start a new period automatically:");
    EXPECT_EQ(c.resetTitle, "Start New Period\u2026");
    EXPECT_EQ(c.copyTitle, "Copy Stats");

    // In front and centred every time it is shown.
    s.controller().show();
    EXPECT_EQ(s.view.centred, (std::vector<bool>{true, true}));
    EXPECT_EQ(s.windows.bringToFrontCalls, 2);
}

TEST(Statistics, RowTitlesNameTheKeysInThePlatformsWords) {
    const auto metrics = statsMetrics(PlatformWords::linuxDesktop());
    ASSERT_EQ(metrics.size(), 8u);
    EXPECT_EQ(metrics[4], (StatsMetric{"wblocked", "Ctrl+W presses blocked"}));
    EXPECT_EQ(metrics[5], (StatsMetric{"lblocked", "Ctrl+Shift+Q presses blocked"}));
    EXPECT_EQ(metrics[7], (StatsMetric{"bulk", "Apps closed by Quit All Others"}));
}

TEST(Statistics, ElapsedTimeIsDaysHoursMinutesAndWholeSeconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0d 00h 00m 00s"},     {0.99, "0d 00h 00m 00s"},
        {59.9, "0d 00h 00m 59s"},  {3599, "0d 00h 59m 59s"},
        {86399, "0d 23h 59m 59s"}, {86400, "1d 00h 00m 00s"},
        {93784, "1d 02h 03m 04s"}, {400 * 86400.0 + 61, "400d 00h 01m 01s"},
        {-5, "0d 00h 00m 00s"},    {std::nan(""), "0d 00h 00m 00s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatsController::elapsed(c.seconds), c.text) << c.seconds;
    // A clock far off still gives a text and no undefined conversion.
    EXPECT_FALSE(StatsController::elapsed(std::numeric_limits<double>::infinity()).empty());
}

TEST(Statistics, EachColumnShowsItsOwnScope) {
    StatsScene s;
    s.stats.bump("saved", 2);
    s.stats.startNewPeriod();
    s.stats.bump("saved");
    s.stats.bump("bulk", 4);
    // Counted on an earlier day: all time only.
    s.sim.prefs.set("all.quit", 10);
    s.controller().refresh();
    EXPECT_EQ(s.column(0), (std::vector<std::string>{"3", "0", "0", "0", "0", "0", "0", "4"}));
    EXPECT_EQ(s.column(1), (std::vector<std::string>{"1", "0", "0", "0", "0", "0", "0", "4"}));
    EXPECT_EQ(s.column(2), (std::vector<std::string>{"3", "10", "0", "0", "0", "0", "0", "4"}));
}

TEST(Statistics, TheAutomaticPeriodPopUpShowsTheStoredChoiceClampedAndStoresThePick) {
    const struct {
        int stored;
        int selected;
    } cases[] = {{0, 0}, {2, 2}, {3, 3}, {7, 3}, {-4, 0}};
    for (const auto& c : cases) {
        StatsScene s;
        s.sim.prefs.set("stats.auto", c.stored);
        s.controller().show();
        EXPECT_EQ(s.shown().autoSelected, c.selected) << "stored " << c.stored;
    }

    StatsScene s;
    s.controller().show();
    s.view.pick(2);
    EXPECT_EQ(looseInteger(s.sim.prefs.get("stats.auto")), 2);
    EXPECT_EQ(s.shown().autoSelected, 2);
    // A pop-up with nothing picked reports -1: stored as "never".
    s.view.pick(-1);
    EXPECT_EQ(looseInteger(s.sim.prefs.get("stats.auto")), 0);
    EXPECT_EQ(s.shown().autoSelected, 0);
}

TEST(Statistics, CancelKeepsThePeriodAndStartNewPeriodZeroesOnlyItsColumn) {
    StatsScene s;
    s.stats.bump("saved", 2);
    s.stats.bump("reopened");
    s.controller().show();
    s.sim.advance(3600);
    const StatsContent before = s.shown();
    const std::vector<std::string> today = s.column(0), allTime = s.column(2);
    const double periodSince = s.stats.since(Stats::kPeriodSince);

    s.windows.answers = {kAlertSecondButton};
    s.view.pressReset();
    ASSERT_EQ(s.windows.alerts.size(), 1u);
    EXPECT_EQ(s.windows.alerts[0].message, "Start a new period?");
    EXPECT_EQ(s.windows.alerts[0].informativeText, "\u201CAll time\u201D keeps going.");
    EXPECT_EQ(s.windows.alerts[0].buttons,
              (std::vector<std::string>{"Start New Period", "Cancel"}));
    EXPECT_EQ(s.shown(), before);
    EXPECT_EQ(s.stats.since(Stats::kPeriodSince), periodSince);
    EXPECT_EQ(s.stats.thisPeriod("saved"), 2);

    s.windows.answers = {kAlertFirstButton};
    s.view.pressReset();
    EXPECT_EQ(s.column(1), zeros());
    EXPECT_EQ(s.column(0), today);
    EXPECT_EQ(s.column(2), allTime);
    EXPECT_EQ(allTime[0], "2");
    EXPECT_EQ(allTime[6], "1");
    EXPECT_EQ(s.shown().periodInfo,
              "This period began 5 Mar 2025, 14:00:00\nRunning for 0d 00h 00m 00s");
    EXPECT_EQ(s.shown().allInfo,
              "Counting all-time since 5 Mar 2025, 13:00:00\nThat is 0d 01h 00m 00s ago");
}

TEST(Statistics, CopyStatsPutsElevenLinesOfFreshFiguresOnThePasteboard) {
    StatsScene s;
    s.stats.bump("saved", 5);
    s.stats.startNewPeriod(); // at 13:00:00
    s.stats.bump("saved", 2);
    s.stats.bump("bulk", 3);
    s.controller().show();
    s.view.close();
    s.sim.advance(93784);
    // Counted after the window last drew: the copy reads the counters, not the labels. A new day
    // began meanwhile, so today's column starts again.
    s.stats.bump("unsaved");
    s.view.pressCopy();

    EXPECT_EQ(s.sim.pasteboard.text(),
              "Morvane statistics, copied 6 Mar 2025, 15:03:04\n"
              "This period since 5 Mar 2025, 13:00:00 \u00B7 all-time since 5 Mar 2025, 13:00:00\n"
              "Metric: today / this period / all time\n"
              "Accidental quits blocked: 0 / 2 / 7\n"
              "Quits you confirmed: 0 / 0 / 0\n"
              "Protected-app quits stopped: 0 / 0 / 0\n"
              "Unsaved-work warnings: 1 / 1 / 1\n"
              "\u2318W presses blocked: 0 / 0 / 0\n"
              "\u2318\u21E7Q presses blocked: 0 / 0 / 0\n"
              "Apps reopened from the list: 0 / 0 / 0\n"
              "Apps closed by Quit All Others: 0 / 3 / 3\n");
    EXPECT_EQ(s.view.content.rows[3].all, "0"); // the closed window was not redrawn
}

TEST(Statistics, RefreshesEverySecondWhileOpenAndNotAfterClosing) {
    StatsScene s;
    s.controller().show();
    s.stats.bump("saved");
    s.sim.advance(1.0);
    EXPECT_EQ(s.shown().rows[0].today, "1");
    EXPECT_EQ(s.shown().periodInfo.substr(s.shown().periodInfo.find('\n') + 1),
              "Running for 0d 00h 00m 01s");

    // Shown again while open: still one redraw a second, not two.
    s.controller().show();
    int draws = s.view.draws;
    s.sim.advance(3.0);
    EXPECT_EQ(s.view.draws - draws, 3);

    s.view.close();
    EXPECT_FALSE(s.controller().refreshing());
    s.stats.bump("saved");
    draws = s.view.draws;
    s.sim.advance(10.0);
    EXPECT_EQ(s.view.draws, draws);
    EXPECT_EQ(s.shown().rows[0].today, "1");

    // Reopened: the figures are current at once and keep up again.
    s.controller().show();
    EXPECT_EQ(s.shown().rows[0].today, "2");
    s.stats.bump("saved");
    s.sim.advance(1.0);
    EXPECT_EQ(s.shown().rows[0].today, "3");
}

TEST(Statistics, AControllerGoneWhileOpenLeavesNoTimerBehind) {
    StatsScene s;
    s.controller().show();
    s.made.reset();
    const int draws = s.view.draws;
    s.sim.advance(3.0);
    EXPECT_EQ(s.view.draws, draws);
    EXPECT_FALSE(s.view.copyPressed);
}

} // namespace
} // namespace morvane
