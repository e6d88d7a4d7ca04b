#pragma once

#include "guard/Guard.h"
#include "sim/SimHudView.h"
#include "support/MachineScene.h"
#include "undo/Undo.h"

#include <gtest/gtest.h>

namespace morvane::test {

// The machine with a trusted guard whose tap runs and the real Undo Quit, both showing on one
// HUD, as the program wires them.
struct GuardUndoScene : MachineScene {
    sim::SimHudView view;
    HUD hud{sim.main, tunables, view};
    UndoQuit undo{platform, tunables, stats, hud};
    Guard guard{platform, tunables, stats, log, undo, hud};

    explicit GuardUndoScene(BackgroundQueues* queues = nullptr) : MachineScene(queues) {
        // The guard's own checks of a ⌘Q hold would sample the CPU and move the clock.
        sim.prefs.set("busyGuard", false);
        sim.prefs.set("unsavedWarn", false);
        EXPECT_TRUE(guard.start());
    }
};

} // namespace morvane::test
