#include "desktop/GuardScene.h"

#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

// The program ends in order however its desktop ends: what the last moment changed is written
// and the log says it terminated.
class GuardEnd : public GuardScene {
protected:
    GuardEnd() : GuardScene({.trayHost = false}) {}

    // The program guarding a plain client, and a tap of Ctrl+Q blocked a moment ago, which the
    // settings file gets only within a second.
    void tapBlocked() {
        ASSERT_TRUE(startProgram());
        ASSERT_TRUE(session().startClient(xClient({.title = "probe"}), probe_));
        ASSERT_TRUE(awaitGuarding(probe_));
        settle();
        ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 40ms));
        ASSERT_TRUE(waitUntil(
            "the tap blocked",
            [&] { return eventLog().find("accidental quit blocked total=1") != std::string::npos; },
            desktopPoll()));
    }

    void expectStateWritten() {
        EXPECT_EQ(counter("saved"), 1) << preferences().dump();
        const std::string log = eventLog();
        EXPECT_NE(log.find(" terminate\n"), std::string::npos) << log;
    }

    Client probe_;
};

// Qt's X11 layer ends the process from inside the event loop when its connection breaks.
TEST_F(GuardEnd, ALostDisplayEndsTheProgramAsSigtermDoes) {
    ASSERT_NO_FATAL_FAILURE(tapBlocked());
    session().signal(session().server(), SIGKILL);
    ASSERT_TRUE(session().waitForExit(program(), 15s)) << "still running without its display";
    expectStateWritten();
    EXPECT_NE(eventLog().find("the X display was lost"), std::string::npos) << eventLog();
}

// Another client's grab of the server stops it answering anyone else until the grab ends.
TEST_F(GuardEnd, SigtermEndsTheProgramInTimeWhileAnotherClientHoldsTheServer) {
    ASSERT_NO_FATAL_FAILURE(tapBlocked());
    xcb_connection_t* holder = xcb_connect(session().display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(holder));
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    const auto asked = std::chrono::steady_clock::now();
    session().signal(program(), SIGTERM);
    const auto status = session().waitForExit(program(), 8s);
    const auto took = std::chrono::steady_clock::now() - asked;
    xcb_ungrab_server(holder);
    xcb_flush(holder);
    xcb_disconnect(holder);
    ASSERT_TRUE(status) << "still running 8 s after SIGTERM while the server is held";
    std::cout << "SIGTERM to exit with the server held: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_EQ(*status, 0);
    expectStateWritten();
}

} // namespace
} // namespace morvane::test
