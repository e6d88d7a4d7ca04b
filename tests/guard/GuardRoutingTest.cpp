#include "GuardTestScene.h"

using namespace morvane;
using namespace morvane::test;
namespace Key = morvane::sim::Key;
namespace F = Mod;

namespace {

struct RouteCase {
    const char* name;
    KeyEventType type;
    std::int64_t key;
    Modifiers modifiers;
    std::int64_t userData;
    bool swallowed;
};

} // namespace

TEST(GuardRouting, EventTypesMarkerAndFlags) {
    const RouteCase cases[] = {
        {"cmd-q", KeyEventType::keyDown, Key::q, F::command, 0, true},
        {"own marker", KeyEventType::keyDown, Key::q, F::command, kOwnEventMarker, false},
        {"other user data", KeyEventType::keyDown, Key::q, F::command, 7, true},
        {"plain q", KeyEventType::keyDown, Key::q, F::none, 0, false},
        {"cmd-option-q", KeyEventType::keyDown, Key::q, F::command | F::option, 0, false},
        {"ctrl-cmd-q", KeyEventType::keyDown, Key::q, F::command | F::control, 0, false},
        {"cmd-shift-w", KeyEventType::keyDown, Key::w, F::command | F::shift, 0, false},
        {"cmd-w, close not guarded", KeyEventType::keyDown, Key::w, F::command, 0, false},
        {"cmd-shift-q, log-out guarded", KeyEventType::keyDown, Key::q, F::command | F::shift, 0,
         true},
        {"cmd-a", KeyEventType::keyDown, Key::a, F::command, 0, false},
        {"key up of cmd-q", KeyEventType::keyUp, Key::q, F::command, 0, false},
        {"flags changed", KeyEventType::flagsChanged, Key::command, F::command, 0, false},
        {"tap disabled", KeyEventType::tapDisabledByTimeout, 0, F::none, 0, false},
    };
    for (const auto& c : cases) {
        GuardScene s;
        KeyEvent e = s.sim.keyboard.keyDown(c.key, c.modifiers);
        e.type = c.type;
        e.sourceUserData = c.userData;
        EXPECT_EQ(s.sim.keyboard.send(c.type, e).swallowed(), c.swallowed) << c.name;
    }
}

TEST(GuardRouting, CloseAndLogoutAreGuardedOnlyWithAHoldLength) {
    GuardScene s;
    s.sim.prefs.set("closeHold", 1.0);
    s.sim.prefs.set("logoutHold", 0.0);
    EXPECT_TRUE(s.press(Key::w, F::command).swallowed());
    s.sim.keyboard.release(Key::w, F::command);
    EXPECT_FALSE(s.press(Key::q, F::command | F::shift).swallowed());
}

TEST(GuardRouting, AutoRepeatsOfAGuardedKeyAreSwallowedWithoutANewDecision) {
    GuardScene s;
    s.sim.prefs.set("holdSeconds", 7.0);
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
    for (int i = 0; i < 5; ++i) {
        s.sim.advance(0.05);
        EXPECT_TRUE(s.press(Key::q, F::command, true).swallowed());
    }
    EXPECT_EQ(s.all("press.quit"), 1);
    EXPECT_EQ(s.guard.state().swallowedCode, Key::q);
    // A fresh key-down (not a repeat) clears the swallowed key.
    s.press(Key::a, F::none);
    EXPECT_EQ(s.guard.state().swallowedCode, -1);
    // Repeats of a key that was never swallowed pass.
    EXPECT_FALSE(s.press(Key::a, F::none, true).swallowed());
}

TEST(GuardRouting, KeyUpAndFlagsChangedAreNeverSwallowedAndEndTheHold) {
    GuardScene s;
    s.press(Key::q, F::command);
    ASSERT_TRUE(s.guard.state().armed);
    s.sim.advance(0.3);
    EXPECT_FALSE(s.sim.keyboard.release(Key::q, F::command).swallowed());
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("saved"), 1);

    s.press(Key::q, F::command);
    ASSERT_TRUE(s.guard.state().armed);
    EXPECT_FALSE(s.sim.keyboard.flags(F::none).swallowed()); // Command let go
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("saved"), 2);
}

TEST(GuardRouting, ReleasingShiftEndsALogoutHoldButNotAQuitHold) {
    GuardScene s;
    s.press(Key::q, F::command);
    s.sim.keyboard.flags(F::command); // Shift is up, Command still down
    EXPECT_TRUE(s.guard.state().armed);
    s.guard.cancelHold();

    s.press(Key::q, F::command | F::shift);
    ASSERT_TRUE(s.guard.state().armed);
    ASSERT_EQ(s.guard.state().combo, Combo::logout);
    s.sim.keyboard.flags(F::command);
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("lblocked"), 1);
}

TEST(GuardRouting, TheTypedCharacterDecidesOnEveryLayout) {
    GuardScene s;
    s.sim.keyboard.useAzerty();
    // The Q position types "a" here: not guarded; the key that types "q" is.
    EXPECT_FALSE(s.press(Key::q, F::command).swallowed());
    EXPECT_TRUE(s.press(Key::a, F::command).swallowed());
    EXPECT_EQ(s.guard.state().combo, Combo::quit);
    EXPECT_EQ(s.guard.comboFor(s.sim.keyboard.keyDown(Key::a, F::command | F::shift)),
              Combo::logout);
    EXPECT_EQ(s.guard.comboFor(s.sim.keyboard.keyDown(Key::z, F::command)), Combo::close);

    // No usable character: the platform's standard codes stand in.
    KeyEvent bare{KeyEventType::keyDown, Key::q, 0, F::command, 0, u""};
    EXPECT_EQ(s.guard.comboFor(bare), Combo::quit);
    bare.keyCode = Key::w;
    EXPECT_EQ(s.guard.comboFor(bare), Combo::close);
    bare.modifiers.shift = true;
    EXPECT_EQ(s.guard.comboFor(bare), std::nullopt);
    bare.characters = u"\u00E5"; // not printable ASCII: still the standard codes
    bare.keyCode = Key::q;
    EXPECT_EQ(s.guard.comboFor(bare), Combo::logout);
}

TEST(GuardRouting, KeyCodeForFollowsTheLayoutAndFallsBack) {
    GuardScene s;
    EXPECT_EQ(s.guard.keyCodeFor(u't'), Key::t);
    EXPECT_EQ(s.guard.keyCodeFor(u'Q'), Key::q); // upper case wanted: same key
    s.sim.keyboard.useAzerty();
    EXPECT_EQ(s.guard.keyCodeFor(u'q'), Key::a);
    s.sim.keyboard.useLayoutWithoutData();
    s.sim.keyboard.setASCIICapableLayout(sim::SimLayout::azerty());
    EXPECT_EQ(s.guard.keyCodeFor(u'w'), Key::z);
    // No layout at all: the platform's standard key.
    s.sim.keyboard.setASCIICapableLayout(nullptr);
    EXPECT_EQ(s.guard.keyCodeFor(u'w'), Key::w);
    s.sim.keyboard.useUS();
    EXPECT_EQ(s.guard.keyCodeFor(u'\u00E9'), std::nullopt);
}

TEST(GuardRouting, StandInKeyCodesAreThePlatformsOwn) {
    // A platform that numbers its keys otherwise than the simulated default.
    GuardScene s;
    auto& kb = s.sim.keyboard;
    const std::pair<char16_t, std::int64_t> renumbered[] = {
        {u'q', 24}, {u'w', 25}, {u'z', 52}, {u't', 28}};
    for (auto [letter, code] : renumbered)
        kb.setStandardKeyCode(letter, code);

    KeyEvent bare{KeyEventType::keyDown, 24, 0, F::command, 0, u""};
    EXPECT_EQ(s.guard.comboFor(bare), Combo::quit);
    bare.keyCode = 25;
    EXPECT_EQ(s.guard.comboFor(bare), Combo::close);
    bare.keyCode = Key::q; // the default numbering means nothing here
    EXPECT_EQ(s.guard.comboFor(bare), std::nullopt);

    kb.useLayoutWithoutData();
    kb.setASCIICapableLayout(nullptr);
    EXPECT_EQ(s.guard.keyCodeFor(u't'), 28);
    kb.setStandardKeyCode(u't', std::nullopt);
    EXPECT_EQ(s.guard.keyCodeFor(u't'), std::nullopt);

    // ⌥⌘ on a key whose copy cannot be made: only the platform's Z key is the undo.
    kb.useUS();
    kb.failCopies(true);
    s.undo.canRestoreAnswer = true;
    EXPECT_FALSE(s.press(Key::z, F::command | F::option).swallowed());
    EXPECT_TRUE(kb.send(KeyEventType::keyDown,
                        KeyEvent{KeyEventType::keyDown, 52, 0, F::command | F::option, 0, u""})
                    .swallowed());
}

TEST(GuardRouting, OptionCommandZRunsUndoLaterOnlyWhenThereIsSomethingToUndo) {
    GuardScene s;
    // Nothing to undo: the normal path, which passes (not a guarded combination).
    EXPECT_FALSE(s.press(Key::z, F::command | F::option).swallowed());

    s.undo.canRestoreAnswer = true;
    EXPECT_TRUE(s.press(Key::z, F::command | F::option).swallowed());
    EXPECT_EQ(s.undo.restores, 0); // never inside the callback
    s.sim.settle();
    EXPECT_EQ(s.undo.restores, 1);
    EXPECT_TRUE(s.press(Key::z, F::command | F::option, true).swallowed()); // its repeats

    // With Shift or Control as well it is never the undo shortcut.
    EXPECT_FALSE(s.press(Key::z, F::command | F::option | F::shift).swallowed());
    EXPECT_FALSE(s.press(Key::z, F::command | F::option | F::control).swallowed());
    // On a layout where the Z position types "w", the key that types "z" is the shortcut.
    s.sim.keyboard.useAzerty();
    EXPECT_FALSE(s.press(Key::z, F::command | F::option).swallowed());
    EXPECT_TRUE(s.press(Key::w, F::command | F::option).swallowed());
    // No copy of the event: the platform's standard Z key decides.
    s.sim.keyboard.failCopies(true);
    EXPECT_TRUE(s.press(Key::z, F::command | F::option).swallowed());
    s.sim.settle();
    EXPECT_EQ(s.undo.restores, 3);
}

TEST(GuardRouting, DisabledOrPausedProtectionPassesAndEndsARunningHold) {
    GuardScene s;
    s.press(Key::q, F::command);
    ASSERT_TRUE(s.guard.state().armed);
    s.sim.prefs.set("enabled", false);
    EXPECT_FALSE(s.press(Key::q, F::command).swallowed());
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("saved"), 1);

    s.sim.prefs.set("enabled", true);
    s.sim.prefs.set("pauseUntil", s.sim.clock.now() + 60);
    EXPECT_FALSE(s.press(Key::q, F::command).swallowed());
    s.sim.clock.advance(61);
    EXPECT_TRUE(s.press(Key::q, F::command).swallowed());
}

TEST(GuardRouting, TapDisabledByTheSystemCancelsSilentlyAndReEnables) {
    GuardScene s;
    s.press(Key::q, F::command);
    EXPECT_FALSE(s.sim.keyboard.tapDisabled().swallowed());
    EXPECT_TRUE(s.sim.keyboard.tapEnabled());
    EXPECT_FALSE(s.guard.state().armed);
    EXPECT_EQ(s.all("tapDisabled"), 1);
    EXPECT_EQ(s.all("saved"), 0); // no blocked count for a silent cancel

    s.sim.keyboard.disableTapSilently();
    s.guard.ensureEnabled();
    EXPECT_TRUE(s.sim.keyboard.tapEnabled());
}

TEST(GuardTap, StartWithoutTrustOrWhenCreationFails) {
    GuardScene s;
    s.guard.stop();
    EXPECT_TRUE(s.sim.keyboard.tapInvalidated());
    EXPECT_FALSE(s.guard.seesKeys());

    s.sim.ax.setTrusted(false);
    EXPECT_FALSE(s.guard.start());
    EXPECT_FALSE(s.guard.state().tapFailed);
    EXPECT_EQ(s.sim.keyboard.tapsCreated(), 1);

    s.sim.ax.setTrusted(true);
    s.sim.keyboard.failTapCreation(true);
    s.sim.keyboard.setListenAccess(false);
    EXPECT_FALSE(s.guard.start());
    EXPECT_FALSE(s.guard.start());
    EXPECT_TRUE(s.guard.state().tapFailed);
    EXPECT_EQ(s.all("tapFail"), 1); // once per failure streak
    EXPECT_EQ(s.sim.keyboard.listenRequests(), 1);
    const auto lines = s.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "event tap creation failed (Input Monitoring may be needed)"),
              1);

    s.sim.keyboard.failTapCreation(false);
    EXPECT_TRUE(s.guard.start());
    EXPECT_FALSE(s.guard.state().tapFailed);
    s.guard.stop();
    s.sim.keyboard.failTapCreation(true);
    EXPECT_FALSE(s.guard.start());
    EXPECT_EQ(s.all("tapFail"), 2); // a new streak
    EXPECT_EQ(s.sim.keyboard.listenRequests(), 1);
}

TEST(GuardTap, PostedShortcutsCarryTheMarkerAndPassTheTap) {
    GuardScene s;
    s.guard.postShortcut(Combo::logout, Key::q);
    s.guard.postShortcut(Combo::quit, Key::q);
    const auto posted = s.sim.keyboard.posted();
    ASSERT_EQ(posted.size(), 4u);
    for (std::size_t i = 0; i < posted.size(); ++i) {
        const auto& p = posted[i];
        EXPECT_EQ(p.event.type, i % 2 == 0 ? KeyEventType::keyDown : KeyEventType::keyUp);
        EXPECT_EQ(p.event.modifiers, i < 2 ? F::command | F::shift : F::command);
        EXPECT_EQ(p.event.sourceUserData, kOwnEventMarker);
        EXPECT_EQ(p.event.keyCode, Key::q);
    }
    s.sim.settle();
    for (const auto& d : s.sim.keyboard.postDeliveries())
        EXPECT_FALSE(d.swallowed());
    EXPECT_FALSE(s.guard.state().armed);
}

TEST(GuardTap, WatchesExactlyTheGuardedCombinationsAndRenewsThemOnThePoll) {
    const KeyChord quit{u'q', F::command}, close{u'w', F::command},
        logout{u'q', F::command | F::shift}, undo{u'z', F::option | F::command};
    struct Case {
        double closeHold, logoutHold;
        bool undoQuit;
        std::vector<KeyChord> watched;
    };
    for (const Case& c : std::vector<Case>{{0, 0, false, {quit}},
                                           {1.5, 0, false, {quit, close}},
                                           {0, 2, false, {quit, logout}},
                                           {0, 0, true, {quit, undo}},
                                           {1, 1, true, {quit, close, logout, undo}}}) {
        GuardScene s;
        s.sim.prefs.set("closeHold", c.closeHold);
        s.sim.prefs.set("logoutHold", c.logoutHold);
        s.sim.prefs.set("undoQuit", c.undoQuit);
        s.guard.stop();
        ASSERT_TRUE(s.guard.start());
        EXPECT_EQ(s.sim.keyboard.watchedChords(), c.watched) << c.closeHold << c.logoutHold;
    }

    GuardScene s;
    s.sim.prefs.set("undoQuit", false);
    s.sim.prefs.set("logoutHold", 0.0);
    s.guard.ensureEnabled();
    EXPECT_EQ(s.sim.keyboard.watchedChords(), std::vector<KeyChord>{quit});
    s.sim.prefs.set("closeHold", 1.0); // turned on in Settings
    s.guard.ensureEnabled();
    EXPECT_EQ(s.sim.keyboard.watchedChords(), (std::vector<KeyChord>{quit, close}));
}

TEST(GuardTap, ACombinationAnotherProgramHoldsIsLoggedOnceAndNamed) {
    GuardScene s;
    s.sim.prefs.set("closeHold", 1.0);
    s.sim.keyboard.holdElsewhere({{u'w', F::command}});
    s.guard.ensureEnabled();
    s.guard.ensureEnabled();
    EXPECT_EQ(s.guard.refusedShortcuts(), std::vector<std::string>{"\u2318W"});
    auto lines = s.logLines();
    const std::string line = "\u2318W is held by another program, so it is not guarded";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);

    // Given back, then taken again: a new report.
    s.sim.keyboard.holdElsewhere({});
    s.guard.ensureEnabled();
    EXPECT_TRUE(s.guard.refusedShortcuts().empty());
    s.sim.keyboard.holdElsewhere({{u'w', F::command}});
    s.guard.ensureEnabled();
    lines = s.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
    s.guard.stop();
    EXPECT_TRUE(s.guard.refusedShortcuts().empty());
}
