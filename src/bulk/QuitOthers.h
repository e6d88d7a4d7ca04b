#pragma once

#include "app/Preferences.h"
#include "app/Tunables.h"
#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/WindowActivation.h"

#include <memory>

namespace morvane {

class HUD;
class UndoQuit;

// "Quit All Other Apps…": after one confirmation, quits every regular application except the
// one in front, the Finder, this program and applications whose rule is "never", keeping their
// snapshots so that one Undo Quit brings them all back. Main thread.
class QuitOthers {
public:
    QuitOthers(Platform& platform, const Tunables& tunables, Stats& stats, UndoQuit& undo,
               WindowActivation& windows, HUD& hud);
    ~QuitOthers();

    void quitOthers();

private:
    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    UndoQuit& undo_;
    WindowActivation& windows_;
    HUD& hud_;
    Preferences prefs_;
    AppRules rules_;
    Lifeline life_;
};

} // namespace morvane
