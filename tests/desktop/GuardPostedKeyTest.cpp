// The keyboard adapter beneath the guard, on a private X server: keys the guard posts from
// inside the decision of a grabbed press.

#include "platform/x11/X11KeyboardTest.h"

#include <gtest/gtest.h>

namespace morvane::test::x11keys {
namespace {

// A handler that posts a key while it decides a press, and swallows the press: the posted key
// reaches the application, the press never. Letting the press go first for the posted key would
// hand a guarded Ctrl+Q straight on.
TEST_F(X11KeyboardTest, AKeyPostedWhileAPressIsDecidedLeavesThePressSwallowed) {
    auto t = keyboard_->createTap([this](KeyEventType type, const KeyEvent& event) {
        seen_.push_back({type, event});
        if (type != KeyEventType::keyDown)
            return std::optional<KeyEvent>(event);
        keyboard_->post(keyEvent(KeyEventType::keyDown, kQ, Mod::command));
        keyboard_->post(keyEvent(KeyEventType::keyUp, kQ, Mod::command));
        return std::optional<KeyEvent>();
    });
    ASSERT_TRUE(t);
    t->watch({kCtrlQ});
    // The race is a matter of microseconds; ten presses show it nearly every time.
    constexpr int kPresses = 10;
    for (int i = 0; i < kPresses; ++i) {
        // Held as a person holds a shortcut: until the posted key is through.
        keys_->down(kControl);
        keys_->down(kQ);
        ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) > i && client_->presses(kQ) > i; }))
            << describe();
        keys_->up(kQ);
        keys_->up(kControl);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(keyDownsSeen(kQ), kPresses);
    EXPECT_EQ(client_->presses(kQ), kPresses) << describe();
}

} // namespace
} // namespace morvane::test::x11keys
