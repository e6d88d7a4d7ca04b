#include "sim/SimPlatform.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::sim;

namespace {

constexpr auto none = Mod::none;
constexpr auto cmd = Mod::command;
constexpr auto shift = Mod::shift;
constexpr auto opt = Mod::option;
constexpr auto ctrl = Mod::control;

// A tap that swallows ⌘ plus whatever types "q" and logs every type it sees.
struct QuitTap {
    std::vector<KeyEventType> seen;
    std::unique_ptr<EventTap> tap;
    explicit QuitTap(SimKeyboard& kb) {
        tap = kb.createTap([this](KeyEventType type, const KeyEvent& e) -> std::optional<KeyEvent> {
            seen.push_back(type);
            if (type == KeyEventType::tapDisabledByTimeout)
                tap->setEnabled(true);
            if (type == KeyEventType::keyDown && e.sourceUserData == 0 && e.modifiers.command &&
                e.characters == u"q")
                return std::nullopt;
            return e;
        });
    }
};

} // namespace

TEST(SimKeyboard, TypedCharactersFollowLayoutAndFlags) {
    struct Case {
        bool azerty;
        std::int64_t key;
        Modifiers modifiers;
        std::u16string typed;
    };
    const Case cases[] = {
        {false, Key::q, none, u"q"},
        {false, Key::q, cmd, u"q"}, // Command does not change the character
        {false, Key::q, cmd | shift, u"Q"},
        {false, Key::z, opt | cmd, u"\u03A9"}, // ⌥Z types Ω
        {false, Key::q, ctrl | cmd, u"\x11"},  // a control character
        {false, 19, shift, u"@"},
        {false, Key::f, opt | shift, u"\u0192"},
        {false, 105, none, u""}, // a key that types nothing
        {true, Key::q, cmd, u"a"},
        {true, Key::a, cmd, u"q"},
        {true, Key::w, none, u"z"},
        {true, Key::z, none, u"w"},
        {true, Key::w, opt, u"\u03A9"}, // Option follows the letter, not the position
        {true, Key::s, shift, u"S"},
    };
    for (const auto& c : cases) {
        SimPlatform sim;
        if (c.azerty)
            sim.keyboard.useAzerty();
        EXPECT_EQ(sim.keyboard.keyDown(c.key, c.modifiers).characters, c.typed)
            << "key " << c.key << " modifiers " << c.modifiers.command << c.modifiers.shift
            << c.modifiers.option << c.modifiers.control << (c.azerty ? " azerty" : " us");
    }
}

TEST(SimKeyboard, LayoutsCopiesAndInputSources) {
    SimPlatform sim;
    auto& kb = sim.keyboard;
    EXPECT_EQ(kb.currentInputSourceID(), "com.apple.keylayout.US");
    EXPECT_EQ(kb.charactersWithoutModifiers(kb.keyDown(Key::z, opt | cmd)), u"z");
    EXPECT_EQ(kb.current()->translate(Key::t), u"t");

    kb.useAzerty();
    EXPECT_EQ(kb.currentInputSourceID(), "com.apple.keylayout.French");
    EXPECT_EQ(kb.current()->translate(Key::q), u"a");
    EXPECT_EQ(kb.charactersWithoutModifiers(kb.keyDown(Key::w, opt | cmd)), u"z");

    // An input method: no layout data, typing goes through the ASCII-capable layout.
    kb.setASCIICapableLayout(SimLayout::us());
    kb.useLayoutWithoutData();
    EXPECT_EQ(kb.current(), nullptr);
    ASSERT_NE(kb.currentASCIICapable(), nullptr);
    EXPECT_EQ(kb.currentASCIICapable()->translate(Key::q), u"q");
    EXPECT_EQ(kb.keyDown(Key::q, cmd).characters, u"q");
    EXPECT_NE(kb.currentInputSourceID().find("inputmethod"), std::string::npos);

    kb.failCopies(true);
    EXPECT_FALSE(kb.charactersWithoutModifiers(kb.keyDown(Key::z, opt | cmd)));
    kb.failCopies(false);
    sim.faults.failNext("keyboard.copy");
    EXPECT_FALSE(kb.charactersWithoutModifiers(kb.keyDown(Key::z, opt | cmd)));
    sim.faults.failNext("layout.translate");
    EXPECT_FALSE(kb.currentASCIICapable()->translate(Key::q));
    EXPECT_EQ(kb.currentASCIICapable()->translate(Key::q), u"q");
}

TEST(SimKeyboard, EventsGoThroughTheInstalledTap) {
    SimPlatform sim;
    auto& kb = sim.keyboard;
    EXPECT_FALSE(kb.press(Key::q, cmd).tapped); // no tap yet: passes untouched
    QuitTap guard(kb);
    ASSERT_TRUE(guard.tap);
    EXPECT_TRUE(kb.press(Key::q, cmd).swallowed());
    auto passed = kb.press(Key::w, cmd);
    ASSERT_TRUE(passed.passed);
    EXPECT_EQ(passed.passed->keyCode, Key::w);
    EXPECT_FALSE(kb.release(Key::q, cmd).swallowed());
    EXPECT_FALSE(kb.flags(none).swallowed());

    kb.useAzerty(); // the key at the Q position types "a" now
    EXPECT_FALSE(kb.press(Key::q, cmd).swallowed());
    EXPECT_TRUE(kb.press(Key::a, cmd).swallowed());
    EXPECT_EQ(guard.seen.size(), 6u);

    // The system turns the tap off and tells it; this handler turns it back on.
    EXPECT_TRUE(kb.tapDisabled().passed);
    EXPECT_EQ(guard.seen.back(), KeyEventType::tapDisabledByTimeout);
    EXPECT_TRUE(kb.tapEnabled());
    kb.disableTapSilently();
    EXPECT_FALSE(guard.tap->isEnabled());
    EXPECT_FALSE(kb.press(Key::a, cmd).tapped);
    guard.tap->setEnabled(true);
    guard.tap->invalidate();
    EXPECT_TRUE(kb.tapInvalidated());
    EXPECT_FALSE(kb.press(Key::a, cmd).tapped);
}

TEST(SimKeyboard, TapCreationCanFail) {
    SimPlatform sim;
    sim.keyboard.failTapCreation(true);
    EXPECT_EQ(sim.keyboard.createTap([](auto, const KeyEvent& e) { return e; }), nullptr);
    sim.keyboard.failTapCreation(false);
    sim.faults.failNext("keyboard.createTap");
    EXPECT_EQ(sim.keyboard.createTap([](auto, const KeyEvent& e) { return e; }), nullptr);
    EXPECT_EQ(sim.keyboard.tapCreationFailures(), 2);
    {
        auto tap = sim.keyboard.createTap([](auto, const KeyEvent& e) { return e; });
        ASSERT_NE(tap, nullptr);
        EXPECT_TRUE(sim.keyboard.hasTap());
    }
    EXPECT_FALSE(sim.keyboard.hasTap()); // destroying the tap removes it
}

TEST(SimKeyboard, SessionPostsReachTheTapLaterAndPidPostsDoNot) {
    SimPlatform sim;
    QuitTap guard(sim.keyboard);
    KeyEvent own = sim.keyboard.keyDown(Key::q, cmd);
    own.sourceUserData = 19229;
    KeyEvent plain = sim.keyboard.keyDown(Key::q, cmd);
    EXPECT_TRUE(sim.keyboard.post(own));
    EXPECT_TRUE(sim.keyboard.post(plain));
    EXPECT_TRUE(sim.keyboard.postToPid(777, sim.keyboard.keyDown(Key::t, cmd | shift)));
    sim.faults.failNext("keyboard.post");
    EXPECT_FALSE(sim.keyboard.post(plain));
    EXPECT_TRUE(guard.seen.empty()); // not on the caller's stack
    sim.settle();
    ASSERT_EQ(sim.keyboard.postDeliveries().size(), 2u);
    EXPECT_FALSE(sim.keyboard.postDeliveries()[0].swallowed());
    EXPECT_TRUE(sim.keyboard.postDeliveries()[1].swallowed());
    const auto posted = sim.keyboard.posted();
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[2].pid, 777);
    EXPECT_EQ(posted[2].event.characters, u"T");
    EXPECT_FALSE(posted[3].ok);
    EXPECT_EQ(guard.seen.size(), 2u);
}
