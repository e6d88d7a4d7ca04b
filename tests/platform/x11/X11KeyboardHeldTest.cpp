// Keys held after a swallowed press: what the tap hears of them, and the keys posted meanwhile.

#include "platform/x11/X11KeyboardTest.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb.h>

namespace morvane::test::x11keys {
namespace {

// The confirmed shortcut goes to the application while the user still holds the key: one press
// and one release, with Control even when the user has let go of it, inside the root property
// that marks the program's own keys.
TEST_F(X11KeyboardTest, APostedChordArrivesOnceWhileTheUserHoldsTheKey) {
    auto t = tap({kCtrlQ});
    client_->watchRoot("_MORVANE_INJECTING");
    for (const bool letGoOfControl : {false, true}) {
        SCOPED_TRACE(letGoOfControl ? "Control let go" : "Control held");
        seen_.clear();
        client_->keys.clear();
        client_->marks.clear();
        keys_->down(kControl);
        keys_->down(kQ);
        ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 1; }));
        if (letGoOfControl) {
            keys_->up(kControl);
            ASSERT_TRUE(pump([&] { return seen_.size() == 2; })) << describe();
            EXPECT_EQ(seen_.back().type, KeyEventType::flagsChanged);
        }
        KeyEvent event = keyEvent(KeyEventType::keyDown, kQ, Mod::command);
        event.sourceUserData = 19229;
        ASSERT_TRUE(keyboard_->post(event));
        event.type = KeyEventType::keyUp;
        ASSERT_TRUE(keyboard_->post(event));
        ASSERT_TRUE(pump([&] { return client_->marks.size() == 2; })) << describe();
        keys_->up(kQ);
        if (!letGoOfControl)
            keys_->up(kControl);
        settle();
        EXPECT_EQ(client_->presses(kQ), 1) << describe();
        EXPECT_EQ(client_->releases(kQ), 1);
        const auto press = std::find_if(client_->keys.begin(), client_->keys.end(),
                                        [](const auto& k) { return k.press && k.code == kQ; });
        ASSERT_NE(press, client_->keys.end());
        EXPECT_TRUE(press->state & XCB_MOD_MASK_CONTROL);
        // Set, then deleted, with the injected press and release (and nothing else) between.
        const auto at = static_cast<std::size_t>(press - client_->keys.begin());
        EXPECT_EQ(client_->marks,
                  (std::vector<std::pair<bool, std::size_t>>{{true, at}, {false, at + 2}}));
        EXPECT_EQ(keyDownsSeen(kQ), 1) << "the injected press passed through the grab";
    }
    // The grabs are back: the next Ctrl+Q is caught again.
    keys_->chord({kControl, kQ});
    EXPECT_TRUE(pump([&] { return keyDownsSeen(kQ) == 2; })) << describe();
    settle();
    EXPECT_EQ(client_->presses(kQ), 1);
}

// Without a grabbed press to say which keyboard is in use, the core test device types it, with
// Control latched as the user no longer holds it.
TEST_F(X11KeyboardTest, APostWithNoKeyboardKnownStillArrivesWithItsModifiers) {
    frontmost_ = getpid();
    KeyEvent event = keyEvent(KeyEventType::keyDown, kQ, Mod::command);
    EXPECT_FALSE(keyboard_->postToPid(getpid() + 1, event)) << "not the frontmost process";
    ASSERT_TRUE(keyboard_->postToPid(getpid(), event));
    event.type = KeyEventType::keyUp;
    ASSERT_TRUE(keyboard_->postToPid(getpid(), event));
    ASSERT_TRUE(pump([&] { return client_->releases(kQ) == 1; }));
    EXPECT_EQ(client_->presses(kQ), 1);
    EXPECT_TRUE(client_->keys.front().state & XCB_MOD_MASK_CONTROL);
    EXPECT_FALSE(keyboard_->post(keyEvent(KeyEventType::keyDown, 0)));
}

TEST_F(X11KeyboardTest, RepeatsOfASwallowedKeyAreReportedAsRepeatsAndSwallowed) {
    auto t = tap({kCtrlQ});
    keys_->down(kControl);
    keys_->down(kQ);
    // A press of a key that is down already is what the server makes of auto-repeat.
    keys_->down(kQ);
    keys_->down(kQ);
    ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 3; }));
    keys_->up(kControl);
    keys_->up(kQ);
    ASSERT_TRUE(pump([&] {
        return std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
            return s.type == KeyEventType::keyUp && s.event.keyCode == kQ;
        });
    }));
    settle();
    std::vector<std::int64_t> repeats;
    for (const Seen& s : seen_)
        if (s.type == KeyEventType::keyDown)
            repeats.push_back(s.event.autorepeat);
    EXPECT_EQ(repeats, (std::vector<std::int64_t>{0, 1, 1}));
    EXPECT_EQ(client_->presses(kQ), 0);
    EXPECT_TRUE(std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
        return s.type == KeyEventType::flagsChanged && s.event.modifiers == Mod::none;
    })) << "letting go of Control while Q is held is a modifier change";
}

// A tap that ends while the user holds a swallowed key lets go of the keyboard at once: what the
// user types next is not caught by the grab that key began.
TEST_F(X11KeyboardTest, EndingTheTapWhileASwallowedKeyIsHeldLetsTheKeyboardGo) {
    for (const bool disable : {true, false}) {
        SCOPED_TRACE(disable ? "disabled" : "destroyed");
        auto t = tap({kCtrlQ});
        client_->keys.clear();
        keys_->down(kControl);
        keys_->down(kQ);
        ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) >= 1; }));
        if (disable)
            t->setEnabled(false);
        else
            t.reset();
        keys_->tap(kC);
        EXPECT_TRUE(pump([&] { return client_->presses(kC) == 1; })) << describe();
        keys_->up(kQ);
        keys_->up(kControl);
        settle();
        seen_.clear();
    }
}

} // namespace
} // namespace morvane::test::x11keys
