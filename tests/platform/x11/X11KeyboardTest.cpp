#include "platform/x11/X11KeyboardTest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <xcb/xcb.h>

namespace morvane::test::x11keys {
namespace {

TEST_F(X11KeyboardTest, ASwallowedPressReachesNoOneAndAPassedOneArrivesAsTheRealPress) {
    auto t = tap({kCtrlQ, kCtrlShiftQ});
    ASSERT_TRUE(t && t->isEnabled());
    EXPECT_TRUE(t->refusedChords().empty());

    keys_->chord({kControl, kQ});
    // While it is held its release is reported to the tap too, and goes to no one.
    ASSERT_TRUE(pump([&] {
        return std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
            return s.type == KeyEventType::keyUp && s.event.keyCode == kQ;
        });
    }));
    settle();
    EXPECT_EQ(keyDownsSeen(kQ), 1);
    EXPECT_EQ(client_->presses(kQ), 0);
    EXPECT_EQ(client_->presses(kControl), 1) << "the Control key itself is not grabbed";
    const KeyEvent& swallowed = seen_.front().event;
    EXPECT_EQ(swallowed.keyCode, kQ);
    EXPECT_EQ(swallowed.autorepeat, 0);
    EXPECT_EQ(swallowed.modifiers, Mod::command);
    EXPECT_EQ(swallowed.characters, u"q");
    EXPECT_EQ(client_->releases(kQ), 0);

    seen_.clear();
    pass_ = true;
    keys_->chord({kControl, kShift, kQ});
    ASSERT_TRUE(pump([&] { return client_->presses(kQ) == 1; }));
    ASSERT_EQ(keyDownsSeen(kQ), 1);
    EXPECT_EQ(seen_.front().event.modifiers, Mod::command | Mod::shift);
    EXPECT_EQ(seen_.front().event.characters, u"Q");
    const auto press = std::find_if(client_->keys.begin(), client_->keys.end(),
                                    [](const auto& k) { return k.press && k.code == kQ; });
    EXPECT_EQ(press->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT),
              XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    EXPECT_TRUE(pump([&] { return client_->releases(kQ) == 1; }));
}

// The lock keys change the X state, which a grab must match exactly; other combinations with
// the same letter, and other letters, must never be caught.
TEST_F(X11KeyboardTest, CatchesTheChordUnderEveryLockKeyAndNothingElse) {
    auto t = tap({kCtrlQ});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> locks; // tapped before and after, to turn them on and off
        std::vector<std::uint8_t> chord;
        bool caught;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Q", {}, {kControl, kQ}, true},
        {"NumLock on, Ctrl+Q", {kNumLock}, {kControl, kQ}, true},
        {"CapsLock on, Ctrl+Q", {kCapsLock}, {kControl, kQ}, true},
        {"both on, Ctrl+Q", {kNumLock, kCapsLock}, {kControl, kQ}, true},
        {"Ctrl+Alt+Q", {}, {kControl, kAlt, kQ}, false},
        {"Ctrl+Shift+Q unwatched", {}, {kControl, kShift, kQ}, false},
        {"plain q", {}, {kQ}, false},
        {"Ctrl+C", {}, {kControl, kC}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen_.clear();
        client_->keys.clear();
        for (const auto lock : c.locks)
            keys_->tap(lock);
        keys_->chord(c.chord);
        for (const auto lock : c.locks)
            keys_->tap(lock);
        settle();
        const std::uint8_t letter = c.chord.back();
        EXPECT_EQ(keyDownsSeen(letter), c.caught ? 1 : 0);
        EXPECT_EQ(client_->presses(letter), c.caught ? 0 : 1);
    }
}

TEST_F(X11KeyboardTest, UnguardedKeysNeverWakeTheThread) {
    auto t = tap({kCtrlQ, kCtrlW});
    // The first key of a keyboard makes the server announce it, and the thread reads its
    // keymap: the count starts once the thread has gone quiet.
    settle();
    auto before = DesktopSession::threadSwitches(getpid(), "morvane.keys");
    ASSERT_TRUE(before) << "no thread named morvane.keys";
    for (auto last = std::optional<long>(); last != before;) {
        last = before;
        std::this_thread::sleep_for(100ms);
        before = DesktopSession::threadSwitches(getpid(), "morvane.keys");
    }
    const int kKeys = std::getenv("KEYS") ? std::atoi(std::getenv("KEYS")) : 200;
    // Plain letters, the guarded letters without Control, and Control with other letters.
    const std::vector<std::vector<std::uint8_t>> typed = {
        {kA}, {kQ}, {kW}, {kC}, {kControl, kA}, {kControl, kC}, {kShift, kQ}, {kAlt, kW}};
    for (int i = 0; i < kKeys; ++i)
        keys_->chord(typed[static_cast<std::size_t>(i) % typed.size()]);
    settle();
    const auto after = DesktopSession::threadSwitches(getpid(), "morvane.keys");
    ASSERT_TRUE(after);
    std::cout << "context switches of morvane.keys over " << kKeys
              << " unguarded keys: " << (*after - *before) << "\n";
    EXPECT_LE(*after - *before, 2);
    EXPECT_TRUE(seen_.empty());
}

// The layout decides which key types q: the grab follows it, also when it changes while the
// tap runs, and a Cyrillic group in front still has the Latin group's key grabbed.
TEST_F(X11KeyboardTest, GrabsTheKeyThatTypesTheLetterUnderTheLayoutInUse) {
    auto t = tap({kCtrlQ});
    auto caught = [&](std::uint8_t key) {
        seen_.clear();
        client_->keys.clear();
        keys_->chord({kControl, key});
        settle();
        const bool tapped = keyDownsSeen(key) == 1;
        EXPECT_EQ(client_->presses(key), tapped ? 0 : 1) << "key " << int(key);
        return tapped;
    };
    setLayout({"fr"});
    // The layout is read by the thread when the server announces it.
    ASSERT_TRUE(pump([&] { return plain(kA) == u"q"; }));
    EXPECT_TRUE(caught(kA)) << "the key that types q in fr";
    EXPECT_FALSE(caught(kQ)) << "Ctrl+A in fr";

    setLayout({"us"});
    ASSERT_TRUE(pump([&] { return plain(kQ) == u"q"; }));
    EXPECT_TRUE(caught(kQ)) << "Ctrl+Q leaked after switching back to us";
    EXPECT_FALSE(caught(kA));

    setLayout({"-layout", "us,ru"});
    xcb_connection_t* x = client_->connection();
    std::free(xcb_xkb_use_extension_reply(x, xcb_xkb_use_extension(x, 1, 0), nullptr));
    xcb_xkb_latch_lock_state(x, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0);
    xcb_flush(x);
    ASSERT_TRUE(pump([&] { return plain(kQ) == u"й"; }));
    EXPECT_TRUE(caught(kQ)) << "Ctrl+Q with the Russian group in front";
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.front().event.characters, u"й");
}

TEST_F(X11KeyboardTest, NamesTheChordsAnotherProgramHolds) {
    xcb_connection_t* other = xcb_connect(session().display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    auto* error =
        xcb_request_check(other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL, kW,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    auto t = tap({kCtrlQ, kCtrlW});
    EXPECT_EQ(t->refusedChords(), std::vector<KeyChord>{kCtrlW});
    // The other program keeps its key; the rest is guarded as before.
    keys_->chord({kControl, kW});
    keys_->chord({kControl, kQ});
    ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 1; }));
    EXPECT_EQ(keyDownsSeen(kW), 0);
    // Once it lets go the combination is grabbed at the next change of what is watched. The
    // grab is given up by a request and a round trip: a disconnect alone reaches the server in
    // its own time, maybe after the watch below.
    xcb_ungrab_key(other, kW, root, XCB_MOD_MASK_CONTROL);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    xcb_disconnect(other);
    t->watch({kCtrlW});
    EXPECT_TRUE(t->refusedChords().empty());
}

// A main thread that never answers must not keep the user's key: it is replayed.
TEST_F(X11KeyboardTest, APressTheMainThreadDoesNotDecideIsReplayedAfterASecond) {
    auto t = tap({kCtrlQ});
    const auto start = Clock::now();
    keys_->chord({kControl, kQ});
    // Only the client is read: the queue, and with it the handler, does not run.
    const auto end = start + 10s;
    while (client_->presses(kQ) == 0 && Clock::now() < end) {
        pollfd fd{client_->fd(), POLLIN, 0};
        poll(&fd, 1, 20);
        client_->read();
    }
    const auto waited = Clock::now() - start;
    EXPECT_EQ(client_->presses(kQ), 1);
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
    std::cout << "undecided press replayed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
    // The late answer (swallow) changes nothing; the tap then hears that it was overruled, as
    // a tap the system turned off for being slow does, so that a hold begun for the press ends.
    settle();
    EXPECT_EQ(keyDownsSeen(kQ), 1);
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.front().type, KeyEventType::keyDown);
    EXPECT_TRUE(std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
        return s.type == KeyEventType::tapDisabledByTimeout;
    })) << describe();
    EXPECT_TRUE(t->isEnabled());
    keys_->chord({kControl, kQ});
    ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 2; }));
    settle();
    EXPECT_EQ(client_->presses(kQ), 1);

    // An adapter that ends while a press waits lets it go on at once, not after the timeout.
    keys_->chord({kControl, kQ});
    const auto ending = Clock::now();
    std::this_thread::sleep_for(50ms); // the press reaches the adapter and freezes the keyboard
    t.reset();
    keyboard_.reset();
    EXPECT_TRUE(pump([&] { return client_->presses(kQ) == 2; }));
    EXPECT_LT(Clock::now() - ending, 700ms);
}

TEST_F(X11KeyboardTest, KeysFlowOnceTheTapIsOffEndedOrGone) {
    const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<EventTap>&)>>>
        ways = {
            {"disabled", [](auto& t) { t->setEnabled(false); }},
            {"invalidated", [](auto& t) { t->invalidate(); }},
            {"destroyed", [](auto& t) { t.reset(); }},
            {"replaced", [&](auto&) { replacement_ = keyboard_->createTap({}); }},
            {"keyboard destroyed", [&](auto&) { keyboard_.reset(); }},
        };
    for (const auto& [name, end] : ways) {
        SCOPED_TRACE(name);
        if (!keyboard_)
            keyboard_ = openKeyboard();
        auto t = tap({kCtrlQ});
        client_->keys.clear();
        end(t);
        keys_->chord({kControl, kQ});
        EXPECT_TRUE(pump([&] { return client_->presses(kQ) == 1; }));
        if (t && std::string(name) != "keyboard destroyed") {
            EXPECT_FALSE(t->isEnabled());
            EXPECT_TRUE(t->refusedChords().empty());
        }
        t.reset();
        replacement_.reset();
    }
    // A disabled tap that is enabled again catches again.
    keyboard_ = openKeyboard();
    auto t = tap({kCtrlQ});
    t->setEnabled(false);
    t->setEnabled(true);
    seen_.clear();
    keys_->chord({kControl, kQ});
    EXPECT_TRUE(pump([&] { return keyDownsSeen(kQ) == 1; }));
}

// A server held by another client's grab answers nobody else until the grab ends: ending the
// tap and the adapter still takes no longer than their bounds, and no grab of theirs is left.
TEST_F(X11KeyboardTest, EndingWhileAnotherClientHoldsTheServerKeepsToItsBounds) {
    auto t = tap({kCtrlQ});
    ASSERT_TRUE(t);
    xcb_connection_t* holder = xcb_connect(session().display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(holder));
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    std::atomic<bool> ended = false;
    const auto started = Clock::now();
    std::thread ender([&] {
        t.reset();
        keyboard_.reset();
        ended = true;
    });
    const bool inTime = waitUntil("the tap and the adapter ended", [&] { return ended.load(); },
                                  {.bound = 8s, .each = [] { std::this_thread::sleep_for(10ms); }});
    const auto took = Clock::now() - started;
    xcb_ungrab_server(holder);
    xcb_flush(holder);
    ender.join();
    xcb_disconnect(holder);
    EXPECT_TRUE(inTime) << "still ending 8 s in, while the server was held";
    std::cout << "ending with the server held took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    keys_->chord({kControl, kQ});
    EXPECT_TRUE(pump([&] { return client_->presses(kQ) == 1; })) << describe();
}

// What a replayed press costs: a round trip through this thread and the main queue before the
// application gets it, set against the same presses with nothing grabbed.
TEST_F(X11KeyboardTest, AReplayedPressArrivesAboutAsSoonAsAnUngrabbedOne) {
    constexpr int kPresses = 200;
    auto measure = [&](const std::vector<KeyChord>& chords) {
        auto t = tap(chords, true);
        client_->keys.clear();
        std::vector<double> ms;
        keys_->down(kControl);
        for (int i = 0; i < kPresses; ++i) {
            const auto sent = Clock::now();
            keys_->down(kQ);
            if (!pump([&] { return client_->presses(kQ) == i + 1; }))
                break;
            const auto got = std::find_if(client_->keys.rbegin(), client_->keys.rend(),
                                          [](const auto& k) { return k.press && k.code == kQ; });
            ms.push_back(std::chrono::duration<double, std::milli>(got->at - sent).count());
            keys_->up(kQ);
            if (!pump([&] { return client_->releases(kQ) == i + 1; }))
                break;
        }
        keys_->up(kControl);
        std::sort(ms.begin(), ms.end());
        return ms;
    };
    const auto plain = measure({});
    seen_.clear();
    const auto replayed = measure({kCtrlQ});
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(kPresses));
    ASSERT_EQ(replayed.size(), static_cast<std::size_t>(kPresses));
    EXPECT_EQ(keyDownsSeen(kQ), kPresses) << "every press went through the tap";
    auto at = [](const std::vector<double>& v, double q) {
        return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    std::cout << "press to client over " << kPresses << " presses, median / p95: without tap "
              << at(plain, 0.5) << " / " << at(plain, 0.95) << " ms, replayed " << at(replayed, 0.5)
              << " / " << at(replayed, 0.95) << " ms\n";
    // The goal is well under a millisecond added; the bound only catches a press that waits
    // for something (a timer, the decision timeout) on a loaded machine.
    EXPECT_LT(at(replayed, 0.5) - at(plain, 0.5), 20.0);
}

class X11KeyboardWithoutXTestTest : public DesktopTest {
protected:
    X11KeyboardWithoutXTestTest()
        : DesktopTest({.trayHost = false,
                       .windowManager = false,
                       .serverArguments = {"-extension", "XTEST"}}) {}
};

// Keys it could grab but never post would leave a hold without its quit: no adapter at all.
TEST_F(X11KeyboardWithoutXTestTest, IsNoneWithoutXTest) {
    PumpedQueue queue;
    EXPECT_EQ(X11Keyboard::open(queue, {}, session().display()), nullptr);
}

TEST(X11KeyboardUnreachableTest, IsNoneWithoutADisplay) {
    PumpedQueue queue;
    EXPECT_EQ(X11Keyboard::open(queue, {}, ":9987"), nullptr);
}

} // namespace
} // namespace morvane::test::x11keys
