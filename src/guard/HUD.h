#pragma once

// The HUD model: what the floating indicator shows and when. The toolkit draws it through a
// HudView; this class holds every text, frame, colour and timing rule.

#include <string>
#include <vector>

#include "app/Tunables.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

namespace morvane {

class HudView;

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
};

} // namespace morvane
