#pragma once

#include "guard/Guard.h"
#include "sim/SimHudView.h"
#include "support/MachineScene.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace morvane::test {

// Records what the guard asks of Undo Quit; answers as scripted.
class RecordingUndo : public UndoService {
public:
    bool canRestoreAnswer = false;
    int restores = 0;
    int captures = 0;
    std::vector<std::string> recents;
    std::vector<Undo::Snap> afterQuits;

    bool canRestore() override { return canRestoreAnswer; }
    void restore() override { ++restores; }
    SnapTaker snapTaker() override {
        return [this](const RunningApp& app, double) -> std::optional<Undo::Snap> {
            ++captures;
            if (!app.bundleID || !app.bundlePath)
                return std::nullopt;
            return Undo::Snap{
                *app.bundleID, *app.bundlePath, app.name.value_or(*app.bundleID), app.pid, {}};
        };
    }
    void afterQuit(const RunningApp&, Undo::Snap snap) override {
        afterQuits.push_back(std::move(snap));
    }
    void addRecent(const RunningApp& app) override { recents.push_back(app.bundleID.value_or("")); }
};

// One simulated machine with a trusted guard whose tap is running, and TextEdit in front.
struct GuardScene : MachineScene {
    RecordingUndo undo;
    sim::SimHudView view;
    HUD hud{sim.main, tunables, view};
    Guard guard{platform, tunables, stats, log, undo, hud};
    sim::AppHandle textEdit = sim.workspace.app("com.apple.TextEdit").name("TextEdit").front();

    GuardScene() {
        // Background checks would run inline and their CPU sample would move the clock during
        // beginHold; tests that want them turn them back on.
        sim.prefs.set("busyGuard", false);
        sim.prefs.set("unsavedWarn", false);
        EXPECT_TRUE(guard.start());
    }

    // Presses and holds ⌘Q (or another key) in the front application.
    sim::SimKeyboard::Outcome press(std::int64_t key, Modifiers modifiers, bool repeat = false) {
        return sim.keyboard.press(key, modifiers, repeat);
    }
};

} // namespace morvane::test
