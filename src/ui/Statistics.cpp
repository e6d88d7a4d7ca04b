#include "ui/Statistics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace morvane {

namespace {

constexpr double kRefreshSec = 1.0;

} // namespace

std::vector<StatsMetric> statsMetrics(const PlatformWords& words) {
    return {
        {"saved", "Accidental quits blocked"},
        {"quit", "Quits you confirmed"},
        {"protected", "Protected-app quits stopped"},
        {"unsaved", "Unsaved-work warnings"},
        {"wblocked", words.closeKey + " presses blocked"},
        {"lblocked", words.logoutKey + " presses blocked"},
        {"reopened", "Apps reopened from the list"},
        {"bulk", "Apps closed by Quit All Others"},
    };
}

StatsController::StatsController(Platform& platform, Stats& stats, WindowActivation& windows,
                                 StatsView& view, std::string appName,
                                 std::vector<StatsMetric> metrics)
    : platform_(platform), stats_(stats), windows_(windows), view_(view),
      appName_(std::move(appName)), metrics_(std::move(metrics)), life_(platform.main) {
    content_.title = appName_ + " Statistics";
    view_.autoPicked = [this](int index) { autoChanged(index); };
    view_.resetPressed = [this] { resetPeriod(); };
    view_.copyPressed = [this] { copyStats(); };
    view_.closed = [this] { windowWillClose(); };
    refresh();
}

StatsController::~StatsController() {
    life_.end();
    platform_.main.cancel(timer_);
    // The view may outlive the controller; its controls must not reach a dead one.
    view_.autoPicked = nullptr;
    view_.resetPressed = nullptr;
    view_.copyPressed = nullptr;
    view_.closed = nullptr;
}

std::string StatsController::elapsed(double seconds) {
    // Truncated to whole seconds; NaN and spans before the start read as none, and a span
    // beyond any clock is capped so the conversion stays defined.
    const std::int64_t s = seconds > 0 ? static_cast<std::int64_t>(std::min(seconds, 1e15)) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%lldd %02lldh %02lldm %02llds",
                  static_cast<long long>(s / 86400), static_cast<long long>(s % 86400 / 3600),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
    return text;
}

std::string StatsController::date(double wallSeconds) const {
    return platform_.calendar.format(wallSeconds, "d MMM yyyy, HH:mm:ss");
}

void StatsController::refresh() {
    const double now = platform_.clock.now();
    content_.rows.clear();
    for (const StatsMetric& m : metrics_)
        content_.rows.push_back({m.title, std::to_string(stats_.today(m.key)),
                                 std::to_string(stats_.thisPeriod(m.key)),
                                 std::to_string(stats_.allTime(m.key))});
    const double periodStart = stats_.since(Stats::kPeriodSince);
    const double allStart = stats_.since(Stats::kAllSince);
    content_.periodInfo =
        "This period began " + date(periodStart) + "\nRunning for " + elapsed(now - periodStart);
    content_.allInfo = "Counting all-time since " + date(allStart) + "\nThat is " +
                       elapsed(now - allStart) + " ago";
    content_.autoSelected = stats_.autoPeriod();
    view_.show(content_);
}

void StatsController::show() {
    refresh();
    platform_.main.cancel(timer_);
    timer_ = platform_.main.every(kRefreshSec, 0, life_.bind([this] { refresh(); }));
    windows_.presentWindow(view_, false);
}

void StatsController::autoChanged(int index) {
    stats_.setAutoPeriod(index);
    refresh();
}

void StatsController::resetPeriod() {
    const Alert alert{
        "Start a new period?", "\u201CAll time\u201D keeps going.", {"Start New Period", "Cancel"}};
    if (windows_.runAlert(alert) != kAlertFirstButton)
        return;
    stats_.startNewPeriod();
    refresh();
}

std::string StatsController::statsText() {
    const double periodStart = stats_.since(Stats::kPeriodSince);
    const double allStart = stats_.since(Stats::kAllSince);
    std::string text = appName_ + " statistics, copied " + date(platform_.clock.now()) + "\n";
    text += "This period since " + date(periodStart) + " \u00B7 all-time since " + date(allStart) +
            "\n";
    text += "Metric: today / this period / all time\n";
    for (const StatsMetric& m : metrics_)
        text += m.title + ": " + std::to_string(stats_.today(m.key)) + " / " +
                std::to_string(stats_.thisPeriod(m.key)) + " / " +
                std::to_string(stats_.allTime(m.key)) + "\n";
    return text;
}

void StatsController::copyStats() {
    platform_.pasteboard.setText(statsText());
}

void StatsController::windowWillClose() {
    platform_.main.cancel(timer_);
    timer_ = 0;
}

} // namespace morvane
