#include "desktop/GuardScene.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

class GuardQuitOthers : public GuardScene {
protected:
    GuardQuitOthers() : GuardScene({.trayHost = true}) {}
};

// Quit All Other Apps asks once, then closes every application but the one in front through
// its windows' close request, once: an application with unsaved work keeps its question open
// and runs on.
TEST_F(GuardQuitOthers, ClosesTheOtherClientsPolitelyAndLeavesTheFrontOne) {
    ASSERT_TRUE(startProgram());
    Client plain;
    Client unsaved;
    Client qt;
    Client front;
    ASSERT_TRUE(session().startClient(xClient({.title = "plain"}), plain));
    ASSERT_TRUE(session().startClient(xClient({.unsaved = true, .title = "unsaved"}), unsaved));
    ASSERT_TRUE(session().startClient(qtClient(), qt));
    ASSERT_TRUE(session().startClient(xClient({.title = "front"}), front));
    ASSERT_TRUE(waitUntil(
        "the icon is in the tray", [&] { return session().trayIconOf(program().pid).has_value(); },
        desktopPoll()));
    settle();

    ASSERT_TRUE(openStatusMenu());
    // From the bottom: Quit Morvane, Check for Updates, About, Settings, Quit All Other Apps.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(keyboard().tap(XKB_KEY_Up));
    ASSERT_TRUE(keyboard().tap(XKB_KEY_Return));
    ASSERT_TRUE(waitUntil(
        "the program asks in front", [&] { return programInFront(); }, desktopPoll()));
    ASSERT_TRUE(keyboard().tap(XKB_KEY_Return)) << "Quit Them is the default answer";

    for (Client* other : {&plain, &qt}) {
        SCOPED_TRACE(other->process.name);
        EXPECT_EQ(session().waitForExit(other->process, 10s), 0);
        const auto quits = eventsOfKind(other->log(), "quit");
        ASSERT_EQ(quits.size(), 1u);
        EXPECT_EQ(quits[0].field("reason"), "delete-window");
    }
    ASSERT_TRUE(session().awaitEvents(unsaved, "dialog"));
    EXPECT_TRUE(awaitCounter("bulk", 3));
    // A second close request would answer the question; give one a moment to come.
    EXPECT_TRUE(session().drain(keyboard(), front));
    EXPECT_TRUE(session().running(unsaved.process));
    EXPECT_EQ(eventsOfKind(unsaved.log(), "delete-window").size(), 1u);
    EXPECT_TRUE(eventsOfKind(unsaved.log(), "dialog-answer").empty());
    EXPECT_TRUE(session().running(front.process));
    EXPECT_TRUE(eventsOfKind(front.log(), "delete-window").empty());
}

} // namespace
} // namespace morvane::test
