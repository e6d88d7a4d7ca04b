#pragma once

// The HUD model: what the floating indicator shows and when. The toolkit draws it through a
// HudView; this class holds every text, frame, colour and timing rule.

#include "app/Tunables.h"
#include "hud/HudView.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

#include <string>
#include <vector>

namespace morvane {

class HUD {
public:
    // The corner radius and shadow are taken from the tunables now; everything else at use.
    HUD(MainQueue& main, const Tunables& tunables, HudView& view);
    ~HUD();
    HUD(const HUD&) = delete;
    HUD& operator=(const HUD&) = delete;

    // A hold starts: text, icon, meter at 0 of `total` seconds; stays up until hide().
    void showHold(const std::string& text, const Icon& icon, double total);
    void setProgress(double elapsed, double total);
    // Reasons that lengthened the hold replace the hold text.
    void setReasons(const std::vector<std::string>& reasons);
    // A transient message that fades in, and out again after `seconds`.
    void showMessage(const std::string& text, const Icon& icon, double seconds);
    // Off the screen at once; cancels a scheduled hide.
    void hide();

    // Inspection: the panel's state (as last handed to the view, with its one-time order to come
    // to the front cleared), and whether a message's hide (its wait or its fade-out) is to come.
    const HudState& state() const { return state_; }
    bool hidePending() const { return hideWork_ != 0; }

private:
    void cancelHide();
    void updateMeter(double elapsed, double total);
    void placeAndShow();
    void fadeOut();
    void push();

    MainQueue& main_;
    const Tunables& tunables_;
    HudView& view_;
    HudState state_;
    // The scheduled hide of a message: first the wait, then the order-out after the fade.
    TimerId hideWork_ = 0;
};

} // namespace morvane
