#include "desktop/GuardScene.h"

#include <gtest/gtest.h>
#include <thread>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

class GuardUndo : public GuardScene {
protected:
    GuardUndo() : GuardScene({.trayHost = false, .tools = {"gio"}}) {}
};

// After a hold quit an application, Ctrl+Alt+Z launches it again from its desktop entry and
// puts each of its windows back where it was: the same place and size, and minimised again.
TEST_F(GuardUndo, CtrlAltZRelaunchesTheQuitClientAndPutsItsWindowsBack) {
    const ClientCommand command = xClient({.windows = 2});
    Client x;
    ASSERT_TRUE(session().startClient(command, x));
    // Installed as a package would have it, so the program names the client by it.
    ASSERT_TRUE(session().installDesktopEntry(command, "morvane-xclient", x.events));
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(awaitGuarding(x));
    const auto windowsOf = [&](std::size_t from) {
        std::vector<DesktopSession::Window> windows;
        const auto created = eventsOfKind(x.log(), "window");
        for (std::size_t i = from; i < created.size(); ++i)
            windows.push_back(
                static_cast<DesktopSession::Window>(created[i].number("window").value_or(0)));
        return windows;
    };
    const auto describePlace = [&](DesktopSession::Window window) {
        const auto place = session().placeOf(window);
        return place ? std::to_string(place->width) + "x" + std::to_string(place->height) + "+" +
                           std::to_string(place->x) + "+" + std::to_string(place->y)
                     : std::string("nowhere");
    };
    const auto first = windowsOf(0);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(session().moveResize(first[0], 150, 120, 420, 260));
    ASSERT_TRUE(session().moveResize(first[1], 520, 300, 300, 180));
    const auto mainPlace = session().placeOf(first[0]);
    const auto otherPlace = session().placeOf(first[1]);
    ASSERT_TRUE(mainPlace && otherPlace);
    ASSERT_TRUE(session().minimise(first[1]));
    ASSERT_TRUE(waitUntil(
        "the second window is minimised", [&] { return session().isMinimised(first[1]); },
        desktopPoll()));
    ASSERT_TRUE(session().focus(first[0]));
    settle();

    ASSERT_TRUE(holdUntilQuit(x)) << "the hold did not quit the client";
    // Undo is offered once the program has seen the client end; a Ctrl+Alt+Z before that goes
    // on to whatever is in front, so it is typed again until the client is back.
    ASSERT_TRUE(waitUntil(
        "the client is launched again",
        [&] {
            if (eventsOfKind(x.log(), "ready").size() >= 2)
                return true;
            keyboard().chord({XKB_KEY_Control_L, XKB_KEY_Alt_L}, XKB_KEY_z, 20ms);
            std::this_thread::sleep_for(400ms);
            return false;
        },
        desktopPoll(20s)));
    const auto again = windowsOf(2);
    ASSERT_EQ(again.size(), 2u);
    const auto samePlace = [&](DesktopSession::Window window, const ScreenRect& want) {
        const auto place = session().placeOf(window);
        return place && place->x == want.x && place->y == want.y && place->width == want.width &&
               place->height == want.height;
    };
    EXPECT_TRUE(waitUntil(
        "the windows are back in their places",
        [&] {
            return samePlace(again[0], *mainPlace) && samePlace(again[1], *otherPlace) &&
                   session().isMinimised(again[1]) && !session().isMinimised(again[0]);
        },
        desktopPoll(15s)))
        << "the main window is at " << describePlace(again[0]) << ", the other one at "
        << describePlace(again[1]) << (session().isMinimised(again[1]) ? " minimised" : " shown")
        << "; they were at " << describePlace(first[0]) << " and " << describePlace(first[1]);
    EXPECT_TRUE(awaitCounter("undo", 1));
}

} // namespace
} // namespace morvane::test
