#pragma once

#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/WindowActivation.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane {

// One row of the window: a counter and the title it is shown under.
struct StatsMetric {
    std::string key;   // "saved"
    std::string title; // "Accidental quits blocked"

    bool operator==(const StatsMetric&) const = default;
};

// The program's rows, the shortcuts named in the platform's words.
std::vector<StatsMetric> statsMetrics(const PlatformWords& words);

struct StatsRow {
    std::string title;
    std::string today;
    std::string period;
    std::string all;

    bool operator==(const StatsRow&) const = default;
};

// What the Statistics window shows.
struct StatsContent {
    std::string title; // "Morvane Statistics"
    std::vector<std::string> headers{"Today", "This period", "All time"};
    std::vector<StatsRow> rows;
    std::string periodInfo; // two lines: when the period began, how long it has run
    std::string allInfo;    // two lines: when all-time counting began, how long ago
    std::string autoLabel = "Start a new period automatically:";
    std::vector<std::string> autoItems{"Never", "Every day", "Every week", "Every month"};
    int autoSelected = 0;
    std::string resetTitle = "Start New Period\u2026";
    std::string copyTitle = "Copy Stats";

    bool operator==(const StatsContent&) const = default;
};

// The Statistics window as the controller drives it; built once and reused.
class StatsView : public WindowSurface {
public:
    virtual void show(const StatsContent& content) = 0;
    // Set by the controller: the user picked an automatic-period item, pressed a button, or the
    // window is about to close.
    std::function<void(int index)> autoPicked;
    std::function<void()> resetPressed;
    std::function<void()> copyPressed;
    std::function<void()> closed;
};

// The Statistics window: today's, the period's and all-time counts of the chosen counters, when
// the period and the all-time count began, the automatic new period, starting a period now and
// copying the figures as text. It redraws every second while it is open. Main thread.
class StatsController {
public:
    StatsController(Platform& platform, Stats& stats, WindowActivation& windows, StatsView& view,
                    std::string appName, std::vector<StatsMetric> metrics);
    ~StatsController();
    StatsController(const StatsController&) = delete;
    StatsController& operator=(const StatsController&) = delete;

    // Fresh figures, the once-a-second refresh (re)started, the window in front and centred.
    void show();
    void refresh();
    // The automatic-period item the user picked; applies at the next poll tick.
    void autoChanged(int index);
    // Asks first; a confirmed new period clears the middle column.
    void resetPeriod();
    // The figures as plain text on the pasteboard, read afresh from the counters.
    void copyStats();
    // The refresh stops until the next show.
    void windowWillClose();

    const StatsContent& content() const { return content_; }
    bool refreshing() const { return timer_ != 0; }

    // How long ago, as "1d 02h 03m 04s"; a negative span reads as none.
    static std::string elapsed(double seconds);

private:
    // The eleven lines Copy Stats puts on the pasteboard.
    std::string statsText();
    // A date as the window writes it: "5 Mar 2025, 13:00:00" in the user's zone.
    std::string date(double wallSeconds) const;

    Platform& platform_;
    Stats& stats_;
    WindowActivation& windows_;
    StatsView& view_;
    std::string appName_;
    std::vector<StatsMetric> metrics_;
    StatsContent content_;
    TimerId timer_ = 0;
    Lifeline life_;
};

} // namespace morvane
