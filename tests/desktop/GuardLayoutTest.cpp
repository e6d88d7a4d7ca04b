#include "desktop/GuardScene.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

class GuardLayout : public GuardScene {
protected:
    GuardLayout() : GuardScene({.trayHost = false, .tools = {"setxkbmap"}}) {}
};

// The guarded key is the one that types q in the layout in use, found again at every change of
// the keymap or of the active layout while the program runs: Ctrl with that key is swallowed,
// and Ctrl with the key that typed q before (now another letter) reaches the application.
TEST_F(GuardLayout, TheKeyThatTypesQIsGuardedUnderEveryLayoutSwitchedToWhileRunning) {
    Client x;
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(session().startClient(xClient(), x));
    ASSERT_TRUE(awaitGuarding(x));
    struct Case {
        std::string layouts;
        std::uint8_t group;
        KeyCode keyOfQ;
    };
    // Consecutive rows put Z on another key, so the probe sees the grabs made anew. Under the
    // Cyrillic layout the shortcut's key is the Latin layout's, as applications read it.
    const std::vector<Case> cases = {
        {"fr", 0, 38}, {"us,ru", 1, 24}, {"de", 0, 24}, {"us,fr", 1, 38}, {"us", 0, 24},
    };
    std::int64_t blocked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layouts + " group " + std::to_string(c.group));
        ASSERT_TRUE(session().setLayout(c.layouts, c.group));
        ASSERT_TRUE(awaitGuarding(x));
        const auto keyOfQ = keyboard().keyCodeOf(XKB_KEY_q);
        const auto keyOfA = keyboard().keyCodeOf(XKB_KEY_a);
        ASSERT_EQ(keyOfQ, c.keyOfQ);
        ASSERT_TRUE(keyOfA);
        const std::size_t before = pressCount(x);
        ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 40ms));
        ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_a, 40ms));
        ASSERT_TRUE(session().drain(keyboard(), x));
        std::vector<int> codes;
        for (const ClientEvent& press : pressesSince(x, before))
            if (press.number("keysym") != XKB_KEY_Control_L)
                codes.push_back(static_cast<int>(press.number("keycode").value_or(0)));
        EXPECT_EQ(codes, (std::vector<int>{*keyOfA, keyboard().keyCodeOf(XKB_KEY_F12).value()}))
            << "Ctrl+Q must be withheld and Ctrl+A let through";
        EXPECT_TRUE(awaitCounter("saved", ++blocked));
        ASSERT_TRUE(session().running(x.process)) << "Ctrl+Q reached the client";
    }
}

} // namespace
} // namespace morvane::test
