// Quit All Other Apps, RAM Saver and the guard's hold take their snapshots on a background queue.
// The program may end while one runs: the main thread then destroys the object that started it
// and Undo Quit. The job holds
// value copies only, so what it does after that touches nothing destroyed (AddressSanitizer says
// so when it does), and it quits nothing.

#include "bulk/QuitOthers.h"
#include "bulk/RamSaver.h"
#include "diag/Log.h"
#include "guard/Guard.h"
#include "hud/HUD.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "sim/SimWindowActivation.h"
#include "support/TempDir.h"
#include "undo/Undo.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace morvane {
namespace {

// The window port of the machine, with work run inside the first window listing: there a
// snapshot job is under way on its queue.
class WindowsWithAHook : public Windows {
public:
    explicit WindowsWithAHook(Windows& inner) : inner_(inner) {}
    std::function<void()> duringFirstListing;
    int listings = 0;

    std::optional<std::vector<WindowId>> windowsOf(Pid pid, double timeoutSec) override {
        ++listings;
        if (auto hook = std::exchange(duringFirstListing, nullptr))
            hook();
        return inner_.windowsOf(pid, timeoutSec);
    }
    std::optional<WindowId> focusedWindow(Pid pid, double timeoutSec) override {
        return inner_.focusedWindow(pid, timeoutSec);
    }
    std::optional<std::string> title(WindowId w) override { return inner_.title(w); }
    std::optional<std::string> document(WindowId w) override { return inner_.document(w); }
    std::optional<WindowFrame> frame(WindowId w) override { return inner_.frame(w); }
    std::optional<bool> minimized(WindowId w) override { return inner_.minimized(w); }
    std::optional<bool> edited(WindowId w) override { return inner_.edited(w); }
    bool setFrame(WindowId w, const WindowFrame& f) override { return inner_.setFrame(w, f); }
    bool setMinimized(WindowId w, bool m) override { return inner_.setMinimized(w, m); }

private:
    Windows& inner_;
};

// The guard as RAM Saver sees it: watching, not holding.
struct Watching : GuardStatus {
    bool seesKeys() const override { return true; }
    bool holding() const override { return false; }
    bool isNeverQuit(const std::string&) const override { return false; }
};

// A machine with TextEdit in front and two other applications with a window each; Undo Quit and
// the bulk objects live on the heap, so that a use after their end is seen.
struct Scene {
    sim::SimPlatform sim;
    WindowsWithAHook windows{sim.windows};
    Platform platform = sim.platformWith({.windows = &windows});
    Tunables tunables;
    Stats stats{platform, tunables};
    sim::SimHudView hudView;
    HUD hud{sim.main, tunables, hudView};
    std::unique_ptr<UndoQuit> undo = std::make_unique<UndoQuit>(platform, tunables, stats, hud);
    sim::AppHandle front = sim.workspace.app("com.apple.TextEdit").name("TextEdit").front();
    sim::AppHandle notes = sim.workspace.app("com.example.Notes").name("Notes");
    sim::AppHandle mail = sim.workspace.app("com.example.Mail").name("Mail");

    Scene() {
        sim.ax.window(notes.pid()).title("List").pos(10, 20).size(300, 200);
        sim.ax.window(mail.pid()).title("Inbox").pos(40, 50).size(600, 400);
        sim.settle();
    }
};

TEST(BackgroundSnapshot, QuitAllOtherAppsEndingDuringItsSnapshotsTouchesNothingDestroyed) {
    Scene s;
    sim::SimWindowActivation activation;
    auto quit =
        std::make_unique<QuitOthers>(s.platform, s.tunables, s.stats, *s.undo, activation, s.hud);
    s.sim.queues.hold();
    quit->quitOthers();
    ASSERT_EQ(s.sim.queues.heldCount(), 1u);
    // The program ends while the first application's snapshot is taken.
    s.windows.duringFirstListing = [&] {
        quit.reset();
        s.undo.reset();
    };
    s.sim.queues.releaseAll();
    s.sim.advance(10);
    EXPECT_EQ(s.windows.listings, 2); // both snapshots were taken, by the job's own capturer
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
}

TEST(BackgroundSnapshot, RamSaverEndingDuringItsPreparationTouchesNothingDestroyed) {
    Scene s;
    Watching guard;
    auto saver = std::make_unique<RamSaver>(s.platform, s.tunables, s.stats, *s.undo, guard, s.hud);
    s.sim.prefs.set("ramSaverHours", 1.0);
    s.sim.prefs.set("busyGuard", false);
    saver->start();
    s.sim.clock.advance(2 * 3600.0);
    s.sim.queues.hold();
    saver->check();
    ASSERT_EQ(s.sim.queues.heldCount(), 1u);
    // The program ends while the first application is looked at for unsaved work, just before
    // its snapshot.
    s.windows.duringFirstListing = [&] {
        saver.reset();
        s.undo.reset();
    };
    s.sim.queues.releaseAll();
    s.sim.advance(10);
    EXPECT_GE(s.windows.listings, 2); // the unsaved-work look, then the snapshot
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
}

TEST(BackgroundSnapshot, TheGuardEndingDuringItsHoldSnapshotTouchesNothingDestroyed) {
    Scene s;
    test::TempDir temp;
    Log log{s.platform, s.tunables, temp.path()};
    s.sim.prefs.set("busyGuard", false);
    s.sim.prefs.set("unsavedWarn", false);
    auto guard = std::make_unique<Guard>(s.platform, s.tunables, s.stats, log, *s.undo, s.hud);
    ASSERT_TRUE(guard->start());
    s.sim.queues.hold();
    s.sim.keyboard.press(sim::Key::q, Mod::command);
    ASSERT_EQ(s.sim.queues.heldCount(), 1u); // the hold's snapshot of TextEdit
    // The program ends before the job has started.
    guard.reset();
    s.undo.reset();
    s.sim.queues.releaseAll();
    s.sim.advance(10);
    EXPECT_EQ(s.windows.listings, 1);
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
}

} // namespace
} // namespace morvane
