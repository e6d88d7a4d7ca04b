#include "desktop/GuardScene.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

class GuardKeys : public GuardScene {
protected:
    GuardKeys() : GuardScene({.trayHost = false, .tools = {"xterm"}}) {}

    // The program running and guarding, with a plain X client in front.
    void startGuarding(const nlohmann::json& settings = nlohmann::json::object()) {
        ASSERT_TRUE(startProgram(settings));
        if (probe_.process.pid < 0)
            ASSERT_TRUE(session().startClient(xClient({.title = "probe"}), probe_));
        else
            ASSERT_TRUE(session().focus(probe_.window));
        ASSERT_TRUE(awaitGuarding(probe_));
    }

    // Starts the program with `settings`, puts the terminal in front, makes the gesture `rounds`
    // times (`taps` presses, or with none a hold until the terminal gets Ctrl+Q) and expects
    // exactly one ^Q for each.
    void expectOneCtrlQInTheTerminal(const nlohmann::json& settings, int taps, int rounds = 1) {
        ASSERT_NO_FATAL_FAILURE(startGuarding(settings));
        if (xterm_.process.pid < 0)
            ASSERT_TRUE(session().startClient(xtermClient(), xterm_));
        else
            ASSERT_TRUE(session().focus(xterm_.window));
        settle();
        const std::size_t before = terminalBytes(xterm_.log()).size();
        const auto got = [&] { return terminalBytes(xterm_.log()).substr(before); };
        std::string expected;
        for (int round = 0; round < rounds; ++round) {
            const std::size_t seen = got().size();
            if (taps == 0) {
                ASSERT_TRUE(keyboard().press(XKB_KEY_Control_L));
                ASSERT_TRUE(keyboard().press(XKB_KEY_q));
                EXPECT_TRUE(waitUntil(
                    "the terminal got Ctrl+Q", [&] { return got().size() > seen; }, desktopPoll()));
                ASSERT_TRUE(keyboard().release(XKB_KEY_q));
                ASSERT_TRUE(keyboard().release(XKB_KEY_Control_L));
            }
            for (int i = 0; i < taps; ++i) {
                ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 40ms));
                std::this_thread::sleep_for(200ms);
            }
            // A last key marks the end, so nothing is left in flight when the bytes are
            // compared.
            ASSERT_TRUE(keyboard().tap(XKB_KEY_x));
            expected += "\x11x";
            ASSERT_TRUE(waitUntil(
                "the terminal got the last key",
                [&] {
                    const std::string text = got();
                    return std::count(text.begin(), text.end(), 'x') > round;
                },
                desktopPoll()));
        }
        EXPECT_EQ(got(), expected);
        EXPECT_TRUE(session().running(xterm_.process));
    }

    // The characters of the fixed random text that are typed without modifiers.
    std::string lettersAndDigits(std::size_t count) {
        std::string text;
        for (const char c : randomText(count * 4)) {
            const auto stroke = keyboard().keystrokeFor(static_cast<unsigned char>(c));
            if (stroke && stroke->modifiers.empty() && text.size() < count)
                text += c;
        }
        return text;
    }

    // Types `text` to the probe and expects the program to have woken only for its timers.
    void expectFewWakeUps(const std::string& text) {
        const auto threadsBefore = DesktopSession::threadSwitches(program().pid);
        KeyLatency latency;
        ASSERT_TRUE(session().measureTyping(keyboard(), probe_, text, latency));
        const auto threadsAfter = DesktopSession::threadSwitches(program().pid);
        const long woken = switchCount(threadsBefore, threadsAfter);
        std::cout << latency.keys
                  << " keys typed; the program's context switches meanwhile: " << woken << " ("
                  << switchesBetween(threadsBefore, threadsAfter) << ")\n";
        EXPECT_LT(woken, static_cast<long>(latency.keys / 10))
            << "threads woken: " << switchesBetween(threadsBefore, threadsAfter);
    }

    Client probe_;
    Client xterm_;
};

// A tap of Ctrl+Q never reaches the application; holding it makes the application quit by its
// own shortcut, once the hold has lasted its second, and the client sees exactly that one press.
TEST_F(GuardKeys, ATapIsSwallowedAndAHoldQuitsTheClientByItsOwnShortcut) {
    ASSERT_NO_FATAL_FAILURE(startGuarding());
    struct Case {
        ClientCommand command;
        // Qt takes a shortcut's press for the shortcut, and its event filter never sees it.
        bool logsShortcutPress;
    };
    const std::vector<Case> cases = {{xClient(), true}, {qtClient(), false}};
    std::int64_t blocked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.name);
        Client client;
        ASSERT_TRUE(session().startClient(c.command, client));
        settle();
        ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 60ms));
        ASSERT_TRUE(session().drain(keyboard(), client));
        EXPECT_EQ(pressesOf(client.log(), XKB_KEY_q, true), 0u) << "the tap reached the client";
        EXPECT_TRUE(session().running(client.process));
        EXPECT_TRUE(awaitCounter("saved", ++blocked));

        const auto took = holdUntilQuit(client);
        ASSERT_TRUE(took) << "the client did not quit while Ctrl+Q was held";
        std::cout << "a hold of 1 s quit " << c.command.name << " " << took->count()
                  << " ms after the press\n";
        EXPECT_GE(*took, 990ms) << "quit before the hold was complete";
        EXPECT_LT(*took, 3s);
        const auto quits = eventsOfKind(client.log(), "quit");
        ASSERT_EQ(quits.size(), 1u);
        EXPECT_EQ(quits[0].field("reason"), "ctrl-q");
        if (c.logsShortcutPress) {
            EXPECT_EQ(pressesOf(client.log(), XKB_KEY_q), 1u);
        }
    }
    EXPECT_TRUE(awaitCounter("quit", 2));
    EXPECT_TRUE(awaitCounter("saved", 2)) << "a hold that completed counted as blocked";
    EXPECT_EQ(counter("busy"), 0) << "an idle client's hold was lengthened";
}

// When the only application window closes, openbox leaves the active window naming it, and the
// server gives its id to the next client's window: that window is guarded like any other, the
// test's own X client's as a GTK application's.
TEST_F(GuardKeys, AWindowThatReusesAClosedOnesIdIsGuarded) {
    ASSERT_NO_FATAL_FAILURE(startGuarding());
    std::vector<ClientCommand> commands = {xClient({.title = "alone"})};
    if (gtkClientAvailable())
        commands.push_back(gtkClient("alone"));
    else if (std::getenv("MORVANE_REQUIRE_DESKTOP"))
        ADD_FAILURE() << "the GTK client needs python3-gi and gir1.2-gtk-3.0";
    else
        std::cout << "no GTK client: python3-gi and gir1.2-gtk-3.0 are not installed\n";
    Client open = probe_;
    std::int64_t blocked = 0;
    for (const ClientCommand& command : commands) {
        SCOPED_TRACE(command.name);
        Client last;
        ASSERT_TRUE(session().startClient(command, last));
        ASSERT_TRUE(session().requestClose(open.window));
        ASSERT_EQ(session().waitForExit(open.process, 10s), 0);
        bool reused = false;
        // A new client takes the lowest free client slot, and with it the ids the last one had;
        // when a lower slot was free, the round after takes that one again.
        for (int round = 1; round <= 3 && !reused; ++round) {
            ASSERT_TRUE(session().requestClose(last.window));
            ASSERT_EQ(session().waitForExit(last.process, 10s), 0);
            // The program sees the window go before the next one comes.
            settle();
            Client next;
            ASSERT_TRUE(session().startClient(command, next));
            reused = next.window == last.window;
            if (reused)
                std::cout << command.name << ": window " << next.window << " came back in round "
                          << round << "\n";
            last = next;
        }
        ASSERT_TRUE(reused) << "no new client got the closed window's id";
        settle();
        ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 60ms));
        ASSERT_TRUE(session().drain(keyboard(), last));
        EXPECT_EQ(pressesOf(last.log(), XKB_KEY_q, true), 0u) << "the tap reached the client";
        EXPECT_TRUE(session().running(last.process));
        EXPECT_TRUE(awaitCounter("saved", ++blocked));
        open = last;
    }
}

// Whenever a press is to go through, the terminal gets exactly one Ctrl+Q: replayed at once
// (protection off, an app that quits instantly) or posted at the end of a hold, never a second
// copy of the swallowed one.
TEST_F(GuardKeys, TheTerminalGetsExactlyOneCtrlQWhenAPressGoesThrough) {
    struct Case {
        const char* what;
        nlohmann::json settings;
        int taps;         // 0: held until the terminal got it
        bool quitCounted; // the program counted a confirmed quit
    };
    const std::vector<Case> cases = {
        {"protection off", {{"enabled", false}}, 1, false},
        {"only listed apps guarded", {{"onlyListedApps", true}}, 1, false},
        {"hold", {}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(expectOneCtrlQInTheTerminal(c.settings, c.taps));
        if (c.quitCounted) {
            EXPECT_TRUE(awaitCounter("quit", 1));
        }
        ASSERT_TRUE(stopProgram());
        if (!c.quitCounted) {
            EXPECT_EQ(counter("quit"), 0);
        }
    }
}

// The confirming second press is the user's own Ctrl+Q, let through as pressed: pair after pair,
// the terminal gets exactly that one (a copy posted besides would make two).
TEST_F(GuardKeys, TheSecondPressGivesTheTerminalExactlyOneCtrlQ) {
    ASSERT_NO_FATAL_FAILURE(expectOneCtrlQInTheTerminal({{"style", 1}}, 2, 4));
    EXPECT_TRUE(awaitCounter("quit", 4));
}

// In press-twice style a single press only asks; a second one within the window quits the
// application by its own shortcut, and a first press left unanswered counts as blocked.
TEST_F(GuardKeys, ASecondPressQuitsAndALonePressIsBlocked) {
    ASSERT_NO_FATAL_FAILURE(startGuarding({{"style", 1}}));
    Client x;
    ASSERT_TRUE(session().startClient(xClient(), x));
    settle();
    ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 40ms));
    // Counted once the window of 1.6 s has passed without a second press.
    EXPECT_TRUE(awaitCounter("saved", 1));
    ASSERT_TRUE(session().drain(keyboard(), x));
    EXPECT_EQ(pressesOf(x.log(), XKB_KEY_q, true), 0u);
    ASSERT_TRUE(session().running(x.process));

    ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 40ms));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(session().running(x.process)) << "the first press of the pair quit";
    ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 40ms));
    EXPECT_EQ(session().waitForExit(x.process, 10s), 0);
    const auto quits = eventsOfKind(x.log(), "quit");
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0].field("reason"), "ctrl-q");
    EXPECT_TRUE(awaitCounter("quit", 1));
    EXPECT_EQ(counter("saved"), 1);
}

// Keys that are no guarded combination reach the application as typed and in order, with the
// program running.
TEST_F(GuardKeys, UnguardedKeysReachTheClientInOrderUnchanged) {
    ASSERT_NO_FATAL_FAILURE(startGuarding());
    struct Chord {
        std::vector<KeySym> modifiers;
        KeySym key;
    };
    // Ctrl+W is not guarded while closing needs no hold; Alt or Super with Ctrl+Q make another
    // shortcut.
    const std::vector<Chord> chords = {
        {{XKB_KEY_Control_L}, XKB_KEY_c},
        {{}, XKB_KEY_q},
        {{XKB_KEY_Control_L}, XKB_KEY_w},
        {{XKB_KEY_Control_L, XKB_KEY_Alt_L}, XKB_KEY_q},
        {{XKB_KEY_Control_L, XKB_KEY_Super_L}, XKB_KEY_q},
        {{XKB_KEY_Super_L}, XKB_KEY_q},
    };
    std::vector<KeySym> sent;
    const std::size_t before = pressCount(probe_);
    for (const Chord& chord : chords) {
        ASSERT_TRUE(keyboard().chord(chord.modifiers, chord.key, 20ms));
        sent.insert(sent.end(), chord.modifiers.begin(), chord.modifiers.end());
        sent.push_back(chord.key);
    }
    ASSERT_TRUE(session().drain(keyboard(), probe_));
    sent.push_back(XKB_KEY_F12);
    std::vector<KeySym> got;
    for (const ClientEvent& press : pressesSince(probe_, before)) {
        auto sym = static_cast<KeySym>(press.number("keysym").value_or(0));
        // Shift makes the key's sym upper case; the key is the same.
        got.push_back(sym == XKB_KEY_Q ? XKB_KEY_q : sym);
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(session().running(probe_.process));

    KeyLatency latency;
    ASSERT_TRUE(session().measureTyping(keyboard(), probe_, randomText(1000), latency));
    std::cout << "key to X client with the program guarding, 1,000 characters: "
              << describe(latency) << "\n";
    EXPECT_EQ(counter("saved"), 0);
}

// Keys typed without modifiers never wake the program: its timers wake it a few times a second,
// a thread woken for the keys would add a thousand.
TEST_F(GuardKeys, KeysWithoutModifiersDoNotWakeTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startGuarding());
    expectFewWakeUps(lettersAndDigits(1000));
}

// The toolkit's own X connection would follow the keyboard state of the whole display, so that
// every Shift pressed in another application woke two of the program's threads; while no window
// of the program shows it follows only the layout group and the lock keys.
TEST_F(GuardKeys, ShiftedKeysDoNotWakeTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startGuarding());
    expectFewWakeUps(randomText(1000));
}

} // namespace
} // namespace morvane::test
