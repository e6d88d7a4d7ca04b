#include "GuardTestScene.h"
#include "platform/linux/LinuxKnownApps.h"

#include <limits>
#include <tuple>

using namespace morvane;
using namespace morvane::test;
namespace Key = morvane::sim::Key;
namespace F = Mod;

namespace {

const std::string& hudText(const GuardScene& s) {
    return s.view.last().label.text;
}

} // namespace

TEST(GuardDecision, DockSwallowsQuitSilentlyButCloseGoesThroughTheDecision) {
    GuardScene s;
    s.sim.workspace.app("com.apple.dock").name("Dock").front();
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("press.quit"), 0);
    EXPECT_FALSE(s.view.onScreen());

    s.sim.prefs.set("closeHold", 1.0);
    EXPECT_TRUE(s.press(Key::w, F::command).swallowed());
    EXPECT_TRUE(s.guard.state().armed);
    EXPECT_EQ(s.all("press.close"), 1);
}

TEST(GuardDecision, FinderAndNeverRulesAreProtected) {
    GuardScene s;
    s.sim.workspace.app("com.apple.finder").name("Finder").front();
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_EQ(hudText(s), "\U0001F512 Finder is protected");
    EXPECT_TRUE(s.press(Key::q, F::command, true).swallowed()); // repeats: silently
    EXPECT_EQ(s.all("protected"), 1);
    EXPECT_FALSE(s.guard.state().armed);

    s.tunables.protectedBannerPaused = true;
    s.hud.hide();
    s.sim.keyboard.release(Key::q, F::command);
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_FALSE(s.view.onScreen());
    EXPECT_EQ(s.all("protected"), 2);

    s.sim.workspace.app("com.example.notes").name("Notes").front();
    s.sim.prefs.set("appModes", {{"com.example.notes", "never"}});
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_EQ(s.all("protected"), 3);
    s.tunables.neverQuitExtra = " com.example.a ,\tcom.example.mail,,";
    EXPECT_TRUE(s.guard.isNeverQuit("com.example.mail"));
    EXPECT_FALSE(s.guard.isNeverQuit("com.example"));
    EXPECT_FALSE(s.guard.isNeverQuit(""));
}

TEST(GuardDecision, ProtectedAppsAreThePlatformsOwn) {
    GuardScene s;
    s.sim.knownApps = linuxKnownApps(); // no dock there, and another file manager
    s.sim.workspace.app("org.gnome.Nautilus").name("Files").front();
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_EQ(hudText(s), "\U0001F512 Files is protected");
    EXPECT_FALSE(s.guard.state().armed);
    s.sim.keyboard.release(Key::q, F::command);

    // Another platform's file manager is an ordinary app, and an empty dock identifier names
    // no app: one without a bundle identifier is held like any other.
    s.sim.workspace.app("com.apple.finder").name("Finder").front();
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_TRUE(s.guard.state().armed);
    s.guard.cancelHold();
    s.sim.keyboard.release(Key::q, F::command);
    s.sim.workspace.app("com.example.tool").name("tool").bundleID(std::nullopt).front();
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_TRUE(s.guard.state().armed);
    EXPECT_EQ(s.all("protected"), 1);
}

TEST(GuardDecision, OnlyListedModeLetsUnlistedAppsQuitAtOnce) {
    GuardScene s;
    s.sim.prefs.set("onlyListedApps", true);
    EXPECT_FALSE(s.press(Key::q, F::command).swallowed());
    EXPECT_EQ(s.all("instant"), 1);
    EXPECT_EQ(s.all("press.quit"), 0);

    s.sim.prefs.set("closeHold", 1.0);
    EXPECT_TRUE(s.press(Key::w, F::command).swallowed()); // ⌘W is unaffected
    s.guard.cancelHold();

    s.sim.workspace.app("com.apple.finder").name("Finder").front();
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_EQ(s.all("protected"), 1);

    // A listed application keeps its rule.
    s.sim.workspace.app("com.example.editor").front();
    s.sim.prefs.set("appModes", {{"com.example.editor", "hold"}});
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
}

TEST(GuardDecision, HoldDurations) {
    struct Case {
        const char* name;
        double holdSeconds, closeHold;
        const char* rule;
        bool careful;
        Combo combo;
        double expected;
    };
    const Case cases[] = {
        {"default", 2, 0, nullptr, false, Combo::quit, 2},
        {"short", 2, 0, "short", false, Combo::quit, 1},
        {"long, careful", 2, 0, "long", true, Combo::quit, 6},
        {"capped", 7, 0, "long", true, Combo::quit, 14},
        {"tiny close hold raised", 2, 0.1, nullptr, false, Combo::close, 0.5},
        {"no multiplier for close", 2, 1.5, "long", false, Combo::close, 1.5},
        {"instant does not apply to close", 2, 1, "instant", false, Combo::close, 1},
    };
    for (const auto& c : cases) {
        GuardScene s;
        s.sim.prefs.set("holdSeconds", c.holdSeconds);
        s.sim.prefs.set("closeHold", c.closeHold);
        if (c.rule)
            s.sim.prefs.set("appModes", {{"com.apple.TextEdit", c.rule}});
        if (c.careful) {
            s.sim.prefs.set("workHours", true);
            s.sim.prefs.set("workFrom", 0);
            s.sim.prefs.set("workTo", 0);
            s.sim.prefs.set("workWeekdays", false);
        }
        s.press(c.combo == Combo::close ? Key::w : Key::q, F::command);
        ASSERT_TRUE(s.guard.state().armed) << c.name;
        EXPECT_DOUBLE_EQ(s.guard.state().holdDuration, c.expected) << c.name;
        EXPECT_EQ(s.guard.state().lastCareful, c.careful) << c.name;
        EXPECT_EQ(s.guard.state().lastMode, c.rule ? c.rule : "") << c.name;
        EXPECT_EQ(s.all("careful"), c.careful ? 1 : 0) << c.name;
    }
}

TEST(GuardDecision, HoldOfNoKnownLengthIsTheLongest) {
    GuardScene s;
    s.tunables.shortHoldMultiplier = std::numeric_limits<double>::quiet_NaN();
    s.sim.prefs.set("appModes", {{"com.apple.TextEdit", "short"}});
    s.press(Key::q, F::command);
    ASSERT_TRUE(s.guard.state().armed);
    EXPECT_EQ(s.guard.state().holdDuration, s.tunables.maxHoldSec);
}

TEST(GuardDecision, OwnApplicationClosesFreelyButQuitIsHeld) {
    GuardScene s;
    s.sim.prefs.set("closeHold", 1.0);
    s.sim.workspace.app(*s.sim.bundle.ownBundleID()).front();
    EXPECT_FALSE(s.press(Key::w, F::command).swallowed());
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_TRUE(s.guard.state().armed);
}

TEST(GuardDecision, NoFrontmostApplicationPasses) {
    GuardScene s;
    s.sim.workspace.clearFront();
    EXPECT_FALSE(s.press(Key::q, F::command).swallowed());
}

TEST(GuardPressTwice, SecondPressWithinTheWindowConfirms) {
    GuardScene s;
    s.sim.prefs.set("style", 1);
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_EQ(hudText(s), "Press \u2318Q again to quit TextEdit");
    EXPECT_FALSE(s.guard.state().armed);
    s.sim.keyboard.release(Key::q, F::command);
    s.sim.advance(1.0);
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    EXPECT_EQ(s.sim.workspace.terminateCalls(), std::vector<Pid>{s.textEdit.pid()});
    EXPECT_EQ(s.all("twice.first"), 1);
    EXPECT_EQ(s.all("twice.confirmed"), 1);
    EXPECT_EQ(s.all("complete.quit"), 1);
    EXPECT_EQ(s.all("attempt.quit"), 1);
    EXPECT_EQ(s.all("saved"), 0);
    s.sim.advance(5);
    EXPECT_EQ(s.all("saved"), 0); // the expiry was cancelled
}

// Where apps quit by their own shortcut, the confirming press is that shortcut: it goes through
// as it was pressed, and nothing is posted or asked of the workspace besides.
TEST(GuardPressTwice, WhereAppsQuitByTheirShortcutTheSecondPressItselfGoesThrough) {
    for (const auto& [combo, key, modifiers] :
         {std::tuple{"quit", Key::q, F::command}, std::tuple{"close", Key::w, F::command},
          std::tuple{"logout", Key::q, F::command | F::shift}}) {
        SCOPED_TRACE(combo);
        GuardScene s;
        s.sim.keyboard.setQuitsByShortcut(true);
        s.sim.prefs.set("style", 1);
        s.sim.prefs.set("closeHold", 1.0);
        s.sim.prefs.set("logoutHold", 1.0);
        EXPECT_TRUE(s.press(key, modifiers).swallowed());
        s.sim.keyboard.release(key, modifiers);
        s.sim.advance(0.5);
        EXPECT_FALSE(s.press(key, modifiers).swallowed());
        s.sim.settle();
        EXPECT_TRUE(s.sim.keyboard.posted().empty());
        EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
        EXPECT_EQ(s.all("twice.confirmed"), 1);
        EXPECT_EQ(s.all(std::string("complete.") + combo), 1);
        EXPECT_EQ(s.guard.state().pendingPID, 0);
        if (std::string(combo) == "quit") {
            EXPECT_EQ(s.all("quit"), 1);
            EXPECT_EQ(s.undo.recents, std::vector<std::string>{"com.apple.TextEdit"});
            EXPECT_EQ(s.undo.afterQuits.size(), 1u);
        }
    }
}

TEST(GuardPressTwice, LateSecondPressCountsTheFirstAsBlockedAndWaitsAgain) {
    GuardScene s;
    s.sim.prefs.set("style", 1);
    s.press(Key::q, F::command);
    s.sim.advance(1.7);
    EXPECT_EQ(s.all("saved"), 1); // the window expired
    EXPECT_EQ(s.guard.state().pendingPID, 0);
    s.press(Key::q, F::command);
    EXPECT_EQ(s.guard.state().pendingPID, s.textEdit.pid());
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());

    // A first press on A, then on B: A's press counts as blocked at once.
    auto notes = s.sim.workspace.app("com.example.notes").name("Notes");
    notes.front();
    s.press(Key::q, F::command);
    EXPECT_EQ(s.all("saved"), 2);
    EXPECT_EQ(s.guard.state().pendingPID, notes.pid());
    EXPECT_TRUE(s.sim.workspace.terminateCalls().empty());
}

TEST(GuardPressTwice, CloseAndLogoutTexts) {
    GuardScene s;
    s.sim.prefs.set("style", 1);
    s.sim.prefs.set("closeHold", 1.0);
    s.press(Key::w, F::command);
    EXPECT_EQ(hudText(s), "Press \u2318W again to close this window");
    s.press(Key::q, F::command | F::shift);
    EXPECT_EQ(hudText(s), "Press \u2318\u21E7Q again to log out");
    EXPECT_EQ(s.all("wblocked"), 1);
}

TEST(GuardRelease, CancelBuckets) {
    const std::pair<double, const char*> cases[] = {
        {0.24, "cancel.lt250ms"}, {0.25, "cancel.lt500ms"}, {0.75, "cancel.lt1s"},
        {1.5, "cancel.lt2s"},     {2.0, "cancel.ge2s"},
    };
    for (const auto& [held, bucket] : cases) {
        GuardScene s;
        s.sim.prefs.set("holdSeconds", 4.0);
        s.press(Key::q, F::command);
        s.sim.advance(held);
        s.sim.keyboard.release(Key::q, F::command);
        EXPECT_EQ(s.all(bucket), 1) << held;
        EXPECT_EQ(s.all("cancelMs"), static_cast<std::int64_t>(held * 1000 + 1e-6)) << held;
        EXPECT_EQ(s.all("saved"), 1);
        EXPECT_FALSE(s.view.onScreen());
    }
}

TEST(GuardRelease, MilestoneBanners) {
    const std::pair<std::int64_t, bool> cases[] = {{9, false},  {10, true},   {50, true},
                                                   {100, true}, {150, false}, {200, true},
                                                   {300, true}, {301, false}};
    for (const auto& [total, banner] : cases) {
        GuardScene s;
        int blocked = 0;
        s.guard.setOnQuitBlocked([&] { ++blocked; });
        s.sim.prefs.set("all.saved", total - 1);
        s.guard.countBlocked(Combo::quit);
        EXPECT_EQ(blocked, 1);
        const std::string text =
            "\U0001F6E1 " + std::to_string(total) + " accidental quits blocked";
        EXPECT_EQ(s.view.onScreen() && hudText(s) == text, banner) << total;
        const auto lines = s.logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "accidental quit blocked total=" + std::to_string(total));
    }
}

TEST(GuardDecision, CountersOfAFirstPress) {
    GuardScene s;
    s.sim.bundle.setInfo(*s.textEdit.info().bundlePath, "LSApplicationCategoryType",
                         "public.app-category.Productivity");
    s.press(Key::q, F::command);
    EXPECT_EQ(s.all("press.quit"), 1);
    EXPECT_EQ(s.all("cat.attempt.productivity"), 1);
    EXPECT_EQ(s.stats.appSetCount("attempted"), 1);
}

TEST(GuardDecision, AppCategory) {
    const std::pair<const char*, const char*> cases[] = {
        {"public.app-category.developer-tools", "developer-tools"},
        {"public.app-category.Games", "games"},
        {"Custom.Thing2", "custom.thing2"},
        {"public.app-category.a b", "other"},
        {"public.app-category.abcdefghijklmnopqrstuvwxyz01234", "other"}, // 31 characters
        {"public.app-category.abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0123"},
    };
    for (const auto& [stored, expected] : cases) {
        GuardScene s;
        s.sim.bundle.setInfo(*s.textEdit.info().bundlePath, "LSApplicationCategoryType", stored);
        EXPECT_EQ(s.guard.appCategory(s.textEdit.info()), expected) << stored;
    }
    GuardScene s;
    EXPECT_EQ(s.guard.appCategory(s.textEdit.info()), "none");
    RunningApp bare;
    EXPECT_EQ(s.guard.appCategory(bare), "none");
}
