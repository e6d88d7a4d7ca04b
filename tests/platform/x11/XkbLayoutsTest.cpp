#include "platform/x11/XkbLayouts.h"

#include "desktop/DesktopTest.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace morvane::test {
namespace {

// Layouts are set with setxkbmap on a private X server, as a user or a desktop would set them.
class XkbLayoutsTest : public DesktopTest {
protected:
    XkbLayoutsTest() : DesktopTest({.trayHost = false}) {}

    void setLayout(const std::vector<std::string>& arguments) {
        ASSERT_EQ(session().runTool("setxkbmap", arguments), 0) << "setxkbmap (x11-xkb-utils)";
    }

    std::unique_ptr<XkbLayouts> open() {
        auto layouts = XkbLayouts::open(session().display());
        EXPECT_TRUE(layouts) << "no keymap on display " << session().display();
        return layouts;
    }

    // Locks the keyboard's group as a group-switch key would.
    void lockGroup(std::uint8_t group) {
        xcb_connection_t* x = xcb_connect(session().display().c_str(), nullptr);
        auto* use = xcb_xkb_use_extension_reply(x, xcb_xkb_use_extension(x, 1, 0), nullptr);
        ASSERT_TRUE(use && use->supported);
        std::free(use);
        auto* error =
            xcb_request_check(x, xcb_xkb_latch_lock_state_checked(x, XCB_XKB_ID_USE_CORE_KBD, 0, 0,
                                                                  1, group, 0, 0, 0));
        EXPECT_EQ(error, nullptr);
        std::free(error);
        xcb_disconnect(x);
    }

    static std::u16string typed(const XkbLayouts& layouts, std::uint16_t key) {
        const auto layout = layouts.current();
        const auto units = layout ? layout->translate(key) : std::nullopt;
        return units.value_or(u"<none>");
    }
};

TEST_F(XkbLayoutsTest, FindsTheKeysOfLettersUnderTheLayoutInUse) {
    struct Case {
        std::vector<std::string> setxkbmap;
        std::string id;
        char16_t letter;
        std::int64_t key;
        std::u16string typedByKey24;
    };
    const std::vector<Case> cases = {
        {{"us"}, "us", u'q', 24, u"q"},
        {{"us"}, "us", u'w', 25, u"q"},
        // On a French keyboard the Q position types "a" and "q" sits where a US "a" is.
        {{"fr"}, "fr", u'q', 38, u"a"},
        {{"fr"}, "fr", u'a', 24, u"a"},
        {{"de"}, "de", u'z', 29, u"q"},
        {{"-layout", "us", "-variant", "dvorak"}, "us(dvorak)", u'q', 53, u"'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " '" + static_cast<char>(c.letter) + "'");
        setLayout(c.setxkbmap);
        const auto layouts = open();
        ASSERT_TRUE(layouts);
        EXPECT_EQ(layouts->currentInputSourceID(), c.id);
        EXPECT_EQ(layouts->standardKeyCode(c.letter), c.key);
        EXPECT_EQ(typed(*layouts, 24), c.typedByKey24);
        EXPECT_EQ(typed(*layouts, static_cast<std::uint16_t>(c.key)), std::u16string(1, c.letter));
        EXPECT_EQ(layouts->currentASCIICapable(), layouts->current());
    }
}

TEST_F(XkbLayoutsTest, AnswersNothingForKeysAndCharactersWithoutAMeaning) {
    setLayout({"us"});
    const auto layouts = open();
    ASSERT_TRUE(layouts);
    for (const std::uint16_t key : {0, 7, 256, 65535})
        EXPECT_EQ(layouts->current()->translate(key), std::nullopt) << key;
    // Key code 0 would be X's "any key": a letter's key is never 0, other characters have none.
    for (const char16_t c : {u'Q', u'1', u'й', u'\0'})
        EXPECT_EQ(layouts->standardKeyCode(c), std::nullopt) << static_cast<int>(c);
}

// A Cyrillic layout in front: the current layout types Cyrillic, and the Latin one behind it
// answers for the letters.
TEST_F(XkbLayoutsTest, FallsBackToTheFirstLatinGroupBehindACyrillicOne) {
    setLayout({"-layout", "ru,us"});
    const auto layouts = open();
    ASSERT_TRUE(layouts);
    EXPECT_EQ(layouts->currentInputSourceID(), "ru");
    EXPECT_EQ(typed(*layouts, 24), u"й");
    const auto latin = layouts->currentASCIICapable();
    ASSERT_TRUE(latin);
    EXPECT_NE(latin, layouts->current());
    EXPECT_EQ(latin->translate(24), u"q");
    EXPECT_EQ(layouts->standardKeyCode(u'q'), 24);
    EXPECT_EQ(layouts->standardKeyCode(u'w'), 25);
}

// With no Latin layout at all the letters keep the keys of a US keyboard.
TEST_F(XkbLayoutsTest, KeepsTheUsKeysWhenNoLayoutIsLatin) {
    setLayout({"-layout", "ru"});
    const auto layouts = open();
    ASSERT_TRUE(layouts);
    EXPECT_EQ(layouts->currentASCIICapable(), nullptr);
    EXPECT_EQ(layouts->standardKeyCode(u'q'), 24);
    EXPECT_EQ(layouts->standardKeyCode(u'z'), 52);
}

// Changes made while the object lives are seen: a new keymap, and a switch of group. A layout
// handed out earlier stays what it was.
TEST_F(XkbLayoutsTest, FollowsLayoutAndGroupChangesWhileItLives) {
    setLayout({"us"});
    const auto layouts = open();
    ASSERT_TRUE(layouts);
    const auto before = layouts->current();
    ASSERT_EQ(layouts->standardKeyCode(u'q'), 24);

    setLayout({"fr"});
    EXPECT_TRUE(waitUntil(
        "the French keymap is seen",
        [&] {
            return layouts->standardKeyCode(u'q') == 38 && layouts->currentInputSourceID() == "fr";
        },
        desktopPoll()));
    EXPECT_EQ(typed(*layouts, 24), u"a");
    EXPECT_EQ(before->translate(24), u"q");

    setLayout({"-layout", "ru,us"});
    ASSERT_TRUE(waitUntil(
        "the Russian group is current", [&] { return typed(*layouts, 24) == u"й"; },
        desktopPoll()));
    lockGroup(1);
    EXPECT_TRUE(waitUntil(
        "the US group is current",
        [&] { return typed(*layouts, 24) == u"q" && layouts->currentInputSourceID() == "us"; },
        desktopPoll()));
    EXPECT_EQ(layouts->currentASCIICapable(), layouts->current());
    lockGroup(0);
    EXPECT_TRUE(waitUntil(
        "the Russian group is current again",
        [&] { return typed(*layouts, 24) == u"й" && layouts->currentInputSourceID() == "ru"; },
        desktopPoll()));
}

// A keymap change that arrives while another client holds the server is read once the server
// answers again: until then every question is answered from the keymap it had, in bounded time,
// so the end of the program (which asks for the layout) is not held up by someone else's grab.
TEST_F(XkbLayoutsTest, AnswersInBoundedTimeWhileAnotherClientHoldsTheServer) {
    using namespace std::chrono_literals;
    setLayout({"us"});
    const auto layouts = open();
    ASSERT_TRUE(layouts);
    ASSERT_EQ(layouts->currentInputSourceID(), "us");
    // The change is announced to the layouts' connection but not yet read by it.
    setLayout({"fr"});
    xcb_connection_t* holder = xcb_connect(session().display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(holder));
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    std::atomic<bool> answered = false;
    std::string held;
    std::thread asker([&] {
        held = layouts->currentInputSourceID();
        layouts->current();
        layouts->standardKeyCode(u'q');
        answered = true;
    });
    const bool inTime = waitUntil("the layouts answered", [&] { return answered.load(); },
                                  {.bound = 5s, .each = [] { std::this_thread::sleep_for(10ms); }});
    xcb_ungrab_server(holder);
    xcb_flush(holder);
    asker.join();
    xcb_disconnect(holder);
    EXPECT_TRUE(inTime) << "still asking 5 s in, while the server was held";
    EXPECT_EQ(held, "us");
    EXPECT_TRUE(waitUntil(
        "the French keymap is seen once the server answers",
        [&] {
            return layouts->standardKeyCode(u'q') == 38 && layouts->currentInputSourceID() == "fr";
        },
        desktopPoll()));
}

TEST(XkbLayouts, IsNoneWithoutADisplay) {
    EXPECT_EQ(XkbLayouts::open(":not-a-display"), nullptr);
}

} // namespace
} // namespace morvane::test
