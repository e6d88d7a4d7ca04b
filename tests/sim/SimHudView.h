#pragma once

#include "hud/HudView.h"

#include <vector>

namespace morvane::sim {

// A HUD front end that records what it was told to show. Screens and pointer are set by the test
// (one 1440 × 900 screen, pointer in its middle, unless told otherwise).
class SimHudView : public HudView {
public:
    void apply(const HudState& state) override { history.push_back(state); }
    std::vector<HudRect> screens() const override { return screenFrames; }
    HudPoint pointer() const override { return pointerAt; }

    // The state last applied; a default state before the first.
    const HudState& last() const {
        static const HudState none;
        return history.empty() ? none : history.back();
    }
    bool onScreen() const { return last().onScreen; }

    std::vector<HudState> history;
    std::vector<HudRect> screenFrames{{0, 0, 1440, 900}};
    HudPoint pointerAt{720, 450};
};

} // namespace morvane::sim
