#pragma once

#include "ui/WindowActivation.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

namespace morvane::sim {

// Window activation that records what it was asked to do and answers alerts from a script:
//
//   SimWindowActivation windows;
//   windows.answers = {kAlertSecondButton}; // the next alert is cancelled, later ones confirmed
//
// Every call is also appended to `events`, so a test can check the order of an alert and the
// return to the accessory policy.
class SimWindowActivation : public WindowActivation {
public:
    enum class Event { bringToFront, present, alert, afterWindowClosed };

    void bringToFront() override {
        ++bringToFrontCalls;
        events.push_back(Event::bringToFront);
    }

    void presentWindow(WindowSurface& window, bool centerOnlyWhenHidden) override {
        bringToFront();
        events.push_back(Event::present);
        window.present(!centerOnlyWhenHidden || !window.isVisible());
    }

    bool ignoresReopen() const override { return ignoreReopen; }

    int runAlert(const Alert& alert) override {
        alerts.push_back(alert);
        events.push_back(Event::alert);
        // Runs while the alert is "open", for checks of what has (not) happened yet.
        if (whileOpen)
            whileOpen(alert);
        if (answers.empty())
            return kAlertFirstButton;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void afterWindowClosed() override {
        ++afterWindowClosedCalls;
        events.push_back(Event::afterWindowClosed);
    }

    // Whether every alert was followed, before any further alert, by an afterWindowClosed call.
    bool everyAlertFollowedByClose() const {
        bool open = false;
        for (Event e : events) {
            if (e == Event::alert) {
                if (open)
                    return false;
                open = true;
            } else if (e == Event::afterWindowClosed) {
                open = false;
            }
        }
        return !open;
    }

    // Button codes for the next alerts, oldest first; the first button once they run out.
    std::deque<int> answers;
    std::function<void(const Alert&)> whileOpen;

    std::vector<Alert> alerts;
    std::vector<Event> events;
    bool ignoreReopen = false;
    int bringToFrontCalls = 0;
    int afterWindowClosedCalls = 0;
};

} // namespace morvane::sim
