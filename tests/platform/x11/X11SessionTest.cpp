#include "platform/x11/X11Session.h"

#include "desktop/DesktopTest.h"
#include "platform/x11/Xcb.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace morvane::test {
namespace {

// A plain X11 session: neither Wayland variable is set, whatever the machine running the tests.
const SessionEnvironment kX11 = {.waylandDisplay = "", .sessionType = "x11"};

class X11SessionTest : public DesktopTest {
protected:
    explicit X11SessionTest(DesktopOptions options = {.trayHost = false}) : DesktopTest(options) {}

    std::unique_ptr<X11Session> open(const SessionEnvironment& environment = kX11) {
        return X11Session::open(session().display(), environment);
    }
};

TEST_F(X11SessionTest, AnEwmhWindowManagerOnAFullServerIsTrusted) {
    const auto x11 = open();
    const SessionCheck check = x11->check();
    EXPECT_TRUE(check.trusted) << check.reason;
    EXPECT_EQ(check.reason, "");
    EXPECT_TRUE(x11->isTrusted());

    // The lifecycle asks twice a second; a call must stay far below that.
    constexpr int kCalls = 200;
    bool allTrusted = true;
    const auto each = timed([&] {
                          for (int i = 0; i < kCalls; ++i)
                              allTrusted = x11->isTrusted() && allTrusted;
                      }) /
                      kCalls;
    EXPECT_TRUE(allTrusted);
    EXPECT_LT(each, std::chrono::milliseconds(20));
    std::cout << "one trust check: "
              << std::chrono::duration_cast<std::chrono::microseconds>(each).count() << " us\n";
}

// The lifecycle asks on the main thread: a server held by another client's grab must not stall
// it, at once while nothing about the window manager has changed, and for at most the check's
// bound when something has (the last answer then stands, and the server is asked again later).
// The program's end asks whether the server answers at all.
TEST_F(X11SessionTest, AServerHeldByAnotherClientDoesNotStallTheCheck) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the manager's properties changed" : "nothing changed");
        const auto x11 = open();
        ASSERT_TRUE(x11->isTrusted());
        EXPECT_FALSE(x11->unresponsive(1.0));
        xcb_connection_t* holder = xcb_connect(session().display().c_str(), nullptr);
        if (changed) {
            const char name[] = "_NET_SUPPORTED";
            xcb::Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
                holder, xcb_intern_atom(holder, 1, sizeof name - 1, name), nullptr));
            ASSERT_TRUE(atom);
            // A write of nothing is a change the watchers hear of.
            xcb_change_property(holder, XCB_PROP_MODE_APPEND,
                                xcb_setup_roots_iterator(xcb_get_setup(holder)).data->root,
                                atom->atom, XCB_ATOM_ATOM, 32, 0, nullptr);
        }
        xcb_grab_server(holder);
        std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
        std::future<bool> during = std::async(std::launch::async, [&] { return x11->isTrusted(); });
        const bool answered = during.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        const bool unresponsive = x11->unresponsive(0.2);
        xcb_ungrab_server(holder);
        xcb_flush(holder);
        xcb_disconnect(holder);
        ASSERT_TRUE(answered) << "the check waited for the held server";
        EXPECT_TRUE(during.get());
        EXPECT_TRUE(unresponsive);
        EXPECT_TRUE(x11->isTrusted());
        EXPECT_FALSE(x11->unresponsive(1.0));
    }
}

TEST_F(X11SessionTest, AWaylandSessionIsNeverTrustedEvenWithAWorkingXServer) {
    const std::string reason = "a Wayland session: keys of other applications cannot be watched";
    for (const SessionEnvironment& wayland :
         {SessionEnvironment{.waylandDisplay = "wayland-0", .sessionType = "x11"},
          SessionEnvironment{.waylandDisplay = "", .sessionType = "wayland"}}) {
        const auto x11 = open(wayland);
        EXPECT_FALSE(x11->isTrusted()) << wayland.waylandDisplay << "/" << wayland.sessionType;
        EXPECT_EQ(x11->check().reason, reason);
    }
}

TEST_F(X11SessionTest, WhatTheOtherAccessibilityCallsAnswerIsNothing) {
    const auto x11 = open();
    x11->requestTrust();
    EXPECT_FALSE(x11->applicationElement(Pid{1}));
    EXPECT_EQ(x11->attribute(AXElement{1}, "AXWindows"), std::nullopt);
    EXPECT_FALSE(x11->setAttribute(AXElement{1}, "AXMinimized", true));
    EXPECT_FALSE(x11->performAction(AXElement{1}, "AXPress"));
}

class X11SessionWithoutWindowManagerTest : public X11SessionTest {
protected:
    X11SessionWithoutWindowManagerTest()
        : X11SessionTest({.trayHost = false, .windowManager = false}) {}
};

// The check is made again on each call, so a window manager that comes later (or goes) counts.
TEST_F(X11SessionWithoutWindowManagerTest, IsTrustedOnceAWindowManagerRunsAndNotAfterItEnds) {
    const auto x11 = open();
    EXPECT_FALSE(x11->isTrusted());
    EXPECT_EQ(x11->check().reason, "no window manager that names the active window");

    const auto openbox = session().launch("openbox", "openbox", {});
    EXPECT_TRUE(waitUntil(
        "trusted once openbox runs", [&] { return x11->isTrusted(); }, desktopPoll()));

    // The root keeps naming the dead manager's check window; that must not count as one.
    session().signal(openbox, SIGKILL);
    ASSERT_TRUE(session().waitForExit(openbox, std::chrono::seconds(10)));
    EXPECT_TRUE(waitUntil(
        "not trusted once openbox is gone", [&] { return !x11->isTrusted(); }, desktopPoll()));
    EXPECT_EQ(x11->check().reason, "no window manager that names the active window");
}

class X11SessionWithoutXTestTest : public X11SessionTest {
protected:
    X11SessionWithoutXTestTest()
        : X11SessionTest({.trayHost = false, .serverArguments = {"-extension", "XTEST"}}) {}
};

TEST_F(X11SessionWithoutXTestTest, AServerWithoutXTestIsNotTrustedThoughTheManagerRuns) {
    const auto x11 = open();
    EXPECT_FALSE(x11->isTrusted());
    EXPECT_EQ(x11->check().reason, "the X server lacks XTEST");
}

// Needs no desktop: nothing listens on this display.
TEST(X11SessionUnreachableTest, AnUnreachableDisplayIsNotTrusted) {
    for (const std::string display : {":9987", "nohost.invalid:0", "not a display"}) {
        const auto x11 = X11Session::open(display, kX11);
        ASSERT_TRUE(x11);
        EXPECT_FALSE(x11->isTrusted()) << display;
        EXPECT_EQ(x11->check().reason, "no X display can be reached") << display;
    }
}

} // namespace
} // namespace morvane::test
