#pragma once

#include "ui/Statistics.h"

#include <vector>

namespace morvane::sim {

// The Statistics window as a recording: what it was last shown, how often it was drawn and
// brought to the front, and the user's actions on it.
class SimStatsView : public StatsView {
public:
    bool isVisible() const override { return visible; }
    void present(bool center) override {
        visible = true;
        centred.push_back(center);
    }
    void show(const StatsContent& c) override {
        content = c;
        ++draws;
    }

    // The user picks an item of the automatic-period pop-up, presses a button, closes the window.
    void pick(int index) {
        if (autoPicked)
            autoPicked(index);
    }
    void pressReset() {
        if (resetPressed)
            resetPressed();
    }
    void pressCopy() {
        if (copyPressed)
            copyPressed();
    }
    void close() {
        if (closed)
            closed();
        visible = false;
    }

    bool visible = false;
    std::vector<bool> centred;
    StatsContent content;
    int draws = 0;
};

} // namespace morvane::sim
