#include "GuardTestScene.h"

#include <algorithm>

using namespace morvane;
using namespace morvane::test;
namespace Key = morvane::sim::Key;
namespace F = Mod;

TEST(GuardHold, DefaultQuitCompletesAtTheFirstTickPast99Percent) {
    GuardScene s;
    s.press(Key::q, F::command);
    ASSERT_TRUE(s.guard.state().armed);
    EXPECT_EQ(s.view.last().label.text, "Hold \u2318Q to quit TextEdit");
    EXPECT_EQ(s.sim.processes.activitiesLive(), 1);
    s.sim.advance(1.975); // tick 118 at 1.9667 s: 98.3 %
    EXPECT_TRUE(s.guard.state().armed);
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
    s.sim.advance(0.01); // tick 119 at 1.9833 s
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.sim.workspace.terminateCalls(), std::vector<Pid>{s.textEdit.pid()});
    EXPECT_EQ(s.sim.processes.activitiesLive(), 0);
    EXPECT_EQ(s.all("complete.quit"), 1);
    EXPECT_EQ(s.all("completeMs"), 2000);
    EXPECT_EQ(s.all("quit"), 1);
    EXPECT_EQ(s.all("attempt.quit"), 1);
    EXPECT_EQ(s.all("saved"), 0);
    EXPECT_EQ(s.sim.sounds.played(), std::vector<std::string>{"Pop"});
    EXPECT_EQ(s.undo.recents, std::vector<std::string>{"com.apple.TextEdit"});
    ASSERT_EQ(s.undo.afterQuits.size(), 1u);
    EXPECT_EQ(s.undo.afterQuits[0].pid, s.textEdit.pid());
    const auto lines = s.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "quit confirmed"), lines.end());
}

TEST(GuardHold, UnsavedWorkFoundAQuarterInKeepsTheFractionDone) {
    GuardScene s;
    s.sim.prefs.set("unsavedWarn", true);
    s.textEdit.window().title("Draft \u2014 Edited");
    s.sim.queues.hold();
    s.press(Key::q, F::command);
    s.sim.advance(0.5);
    s.sim.queues.releaseAll();
    s.sim.settle();
    EXPECT_NEAR(s.guard.state().holdDuration, 3.0, 1e-9);
    EXPECT_NEAR((s.sim.clock.uptime() - s.guard.state().startTime) / s.guard.state().holdDuration,
                0.25, 1e-9);
    EXPECT_EQ(s.guard.state().holdReasons, std::vector<std::string>{"Unsaved work"});
    EXPECT_EQ(s.view.last().label.text, "\u26A0\uFE0F Unsaved work. Keep holding.");
    EXPECT_EQ(s.all("unsaved"), 1);
    s.sim.advance(2.2); // 0.75 + 2.2 of 3 s: still short of 99 %
    EXPECT_TRUE(s.guard.state().armed);
    s.sim.advance(0.05);
    EXPECT_FALSE(s.guard.state().armed);
}

TEST(GuardHold, FindingsMultiplyUpToTheCap) {
    GuardScene s;
    s.sim.prefs.set("unsavedWarn", true);
    s.sim.prefs.set("busyGuard", true);
    s.sim.prefs.set("workHours", true); // careful all day: 2 × 1.5 = 3 s; long rule: 6 s
    s.sim.prefs.set("workFrom", 3);
    s.sim.prefs.set("workTo", 3);
    s.sim.prefs.set("workWeekdays", false);
    s.sim.prefs.set("appModes", {{"com.apple.TextEdit", "long"}});
    s.textEdit.window().edited();
    s.textEdit.process().cpuLoad(150);
    s.sim.queues.hold();
    s.press(Key::q, F::command);
    EXPECT_DOUBLE_EQ(s.guard.state().holdDuration, 6.0);
    ASSERT_EQ(s.sim.queues.heldCount(), 3u); // unsaved, busy, snapshot
    s.sim.queues.releaseOne();               // unsaved: 6 × 1.5 = 9
    s.sim.main.runUntilIdle();
    EXPECT_NEAR(s.guard.state().holdDuration, 9.0, 1e-9);
    s.sim.queues.releaseOne(); // busy: 9 × 2 = 18, capped at 14
    s.sim.main.runUntilIdle();
    EXPECT_NEAR(s.guard.state().holdDuration, 14.0, 1e-9);
    EXPECT_EQ(s.guard.state().holdReasons,
              (std::vector<std::string>{"Unsaved work", "Working hard"}));
    EXPECT_EQ(s.all("busy"), 1);
    EXPECT_EQ(s.all("careful"), 1);
    EXPECT_EQ(s.all("rule.long"), 1);
}

TEST(GuardHold, ResultsOfAnEarlierHoldChangeNothing) {
    GuardScene s;
    s.sim.prefs.set("unsavedWarn", true);
    s.textEdit.window().edited();
    s.sim.queues.hold();
    s.press(Key::q, F::command);
    s.sim.keyboard.release(Key::q, F::command); // released early
    s.press(Key::q, F::command);                // a new hold, a new serial
    EXPECT_EQ(s.guard.state().holdSerial, 2u);
    s.sim.queues.releaseOne(); // the first hold's unsaved finding
    s.sim.queues.releaseOne(); // the first hold's snapshot
    s.sim.main.runUntilIdle();
    EXPECT_DOUBLE_EQ(s.guard.state().holdDuration, 2.0);
    EXPECT_FALSE(s.guard.state().holdSnap.has_value());
    s.sim.queues.releaseAll(); // the current hold's results apply
    s.sim.main.runUntilIdle();
    EXPECT_NEAR(s.guard.state().holdDuration, 3.0, 1e-9);
    EXPECT_TRUE(s.guard.state().holdSnap.has_value());

    // A result that arrives after the hold ended is dropped too.
    s.guard.cancelHold();
    s.press(Key::q, F::command);
    s.guard.cancelHold();
    s.sim.queues.releaseAll();
    s.sim.main.runUntilIdle();
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("unsaved"), 1);
}

TEST(GuardHold, TheHoldSnapshotIsUsedAndCaptureRunsAgainWithoutOne) {
    GuardScene s;
    s.press(Key::q, F::command);
    s.sim.main.runUntilIdle(); // the snapshot's hand-back to the main queue
    ASSERT_TRUE(s.guard.state().holdSnap.has_value());
    EXPECT_EQ(s.undo.captures, 1);
    s.sim.advance(2.0);
    EXPECT_EQ(s.undo.captures, 1);
    ASSERT_EQ(s.undo.afterQuits.size(), 1u);

    // No snapshot from the hold start (it arrives late): one is taken at completion.
    s.sim.queues.hold();
    s.sim.keyboard.release(Key::q, F::command);
    auto notes = s.sim.workspace.app("com.example.notes").name("Notes");
    notes.front();
    s.press(Key::q, F::command);
    s.sim.advance(2.0);
    EXPECT_EQ(s.undo.captures, 2);
    ASSERT_EQ(s.undo.afterQuits.size(), 2u);
    EXPECT_EQ(s.undo.afterQuits[1].pid, notes.pid());
}

TEST(GuardHold, UndoQuitOffTakesNoSnapshotButKeepsTheRecentsEntry) {
    GuardScene s;
    s.sim.prefs.set("undoQuit", false);
    s.press(Key::q, F::command);
    s.sim.advance(2.0);
    EXPECT_EQ(s.undo.captures, 0);
    EXPECT_TRUE(s.undo.afterQuits.empty());
    EXPECT_EQ(s.undo.recents, std::vector<std::string>{"com.apple.TextEdit"});
}

TEST(GuardHold, WithoutTheHudTheHoldStillCompletes) {
    GuardScene s;
    s.sim.prefs.set("showHUD", false);
    s.sim.prefs.set("playSound", false);
    s.press(Key::q, F::command);
    s.sim.advance(2.0);
    EXPECT_FALSE(s.view.onScreen());
    EXPECT_EQ(s.sim.workspace.terminateCalls().size(), 1u);
    EXPECT_TRUE(s.sim.sounds.played().empty());
}

TEST(GuardHold, CloseIsPostedOnlyWhileTheTargetIsStillInFront) {
    GuardScene s;
    s.sim.prefs.set("closeHold", 1.0);
    s.press(Key::w, F::command);
    s.sim.workspace.app("com.example.notes").front(); // the user switched away
    s.sim.advance(1.0);
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("complete.close"), 1);
    EXPECT_TRUE(s.sim.keyboard.posted().empty());

    s.textEdit.front();
    s.sim.keyboard.release(Key::w, F::command);
    s.press(Key::w, F::command);
    s.sim.advance(1.0);
    const auto posted = s.sim.keyboard.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.keyCode, Key::w);
    EXPECT_EQ(posted[0].event.modifiers, F::command);
    const auto lines = s.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "\u2318W confirmed"), lines.end());
    // The posted ⌘W passes the guard's own tap.
    s.sim.settle();
    for (const auto& d : s.sim.keyboard.postDeliveries())
        EXPECT_FALSE(d.swallowed());
}

TEST(GuardHold, LogoutIsPerformedEvenAfterSwitchingAway) {
    GuardScene s;
    s.press(Key::q, F::command | F::shift);
    s.sim.workspace.app("com.example.notes").front();
    s.sim.advance(2.0);
    EXPECT_EQ(s.sim.keyboard.posted().size(), 2u);
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
}

TEST(GuardHold, WhereAppsQuitByTheirShortcutTheConfirmedKeyGoesOnToTheAppInFront) {
    GuardScene s;
    s.sim.keyboard.setQuitsByShortcut(true);
    s.press(Key::q, F::command);
    s.sim.advance(2.0);
    EXPECT_EQ(s.all("quit"), 1);
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
    auto posted = s.sim.keyboard.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.type, KeyEventType::keyDown);
    EXPECT_EQ(posted[1].event.type, KeyEventType::keyUp);
    for (const auto& p : posted) {
        EXPECT_EQ(p.event.keyCode, Key::q);
        EXPECT_EQ(p.event.modifiers, F::command);
        EXPECT_EQ(p.event.sourceUserData, kOwnEventMarker);
    }
    // The guard's own ⌘Q is not held up again by its tap.
    s.sim.settle();
    for (const auto& d : s.sim.keyboard.postDeliveries())
        EXPECT_FALSE(d.swallowed());

    // Another application came to the front during the hold: the key would quit that one, so
    // the target is asked politely instead.
    s.sim.keyboard.release(Key::q, F::command);
    s.textEdit.front();
    s.press(Key::q, F::command);
    s.sim.workspace.app("com.example.notes").front();
    s.sim.advance(2.0);
    EXPECT_EQ(s.sim.keyboard.posted().size(), 2u);
    EXPECT_EQ(s.sim.workspace.terminateCalls(), std::vector<Pid>{s.textEdit.pid()});
}

TEST(GuardHold, TheFinderIsNeverQuit) {
    GuardScene s;
    RunningApp finder{77, "com.apple.finder", "Finder", "/System/Finder.app",
                      ActivationPolicy::regular};
    s.guard.performQuit(finder);
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
    EXPECT_EQ(s.all("quit"), 0);
}

TEST(GuardHold, AnAppWithoutBundleIdentifierIsStillQuitPolitely) {
    GuardScene s;
    auto tool = s.sim.workspace.app("com.example.tool").name("tool");
    tool.bundleID(std::nullopt).path(std::nullopt).front();
    s.press(Key::q, F::command);
    s.sim.advance(2.0);
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.sim.workspace.terminateCalls(), std::vector<Pid>{tool.pid()});
    EXPECT_TRUE(s.sim.workspace.isTerminated(tool.pid()));
    EXPECT_EQ(s.all("complete.quit"), 1);
    EXPECT_EQ(s.all("quit"), 1);
    EXPECT_EQ(s.all("cat.quit.none"), 1);
    EXPECT_EQ(s.stats.appSetCount("quit"), 0); // nothing to tag it by
    EXPECT_TRUE(s.undo.afterQuits.empty());    // nothing to bring back
}

TEST(GuardHold, StopCancelsTheHoldAndTheWaitingPress) {
    GuardScene s;
    s.press(Key::q, F::command);
    s.guard.stop();
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_FALSE(s.view.onScreen());
    EXPECT_EQ(s.all("saved"), 0);

    ASSERT_TRUE(s.guard.start());
    s.sim.prefs.set("style", 1);
    s.press(Key::q, F::command);
    s.guard.stop();
    s.sim.advance(3.0);
    EXPECT_EQ(s.all("saved"), 0); // the cleared wait never expires as blocked
}
