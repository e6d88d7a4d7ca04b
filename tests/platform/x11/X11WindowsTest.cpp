#include "platform/x11/X11Windows.h"

#include "desktop/DesktopTest.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace morvane::test {
namespace {

// The test plays the application itself: its windows are made on a connection of its own and
// carry the test's pid, as a toolkit would set them.
class X11WindowsTest : public DesktopTest {
protected:
    X11WindowsTest() : DesktopTest({.trayHost = false}) {}

    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        client_ = xcb_connect(session().display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(client_));
        windows_ = X11Windows::open(session().display());
        ASSERT_TRUE(windows_);
        awaitManagerServing();
    }

    // openbox shows its check window before it serves map requests, and a window mapped in
    // between is never managed; so windows are mapped until one is, then the test starts clean.
    void awaitManagerServing() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const WindowId probe = makeWindow({.wmName = "probe"});
            const bool managed = waitUntil(
                "the probe managed", [&] { return !listed().empty(); },
                desktopPoll(std::chrono::milliseconds(500)));
            xcb_destroy_window(client_, static_cast<std::uint32_t>(probe.id));
            xcb_flush(client_);
            if (managed) {
                ASSERT_TRUE(waitUntil(
                    "the probe gone", [&] { return listed().empty(); }, desktopPoll()));
                return;
            }
        }
        FAIL() << "openbox never managed a window";
    }

    void TearDown() override {
        if (client_)
            xcb_disconnect(client_);
        DesktopTest::TearDown();
    }

    std::uint32_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            client_,
            xcb_intern_atom(client_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const std::uint32_t id = reply ? reply->atom : 0;
        std::free(reply);
        return id;
    }

    struct Spec {
        std::string wmName = {};  // Latin-1, as old clients set WM_NAME
        std::string netName = {}; // UTF-8; none when empty
        std::uint32_t transientFor = 0;
        const char* type = nullptr;
    };

    WindowId makeWindow(const Spec& spec) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client_)).data;
        const std::uint32_t id = xcb_generate_id(client_);
        xcb_create_window(client_, XCB_COPY_FROM_PARENT, id, screen->root, 10, 10, 200, 150, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const auto set = [&](std::uint32_t property, std::uint32_t type, std::uint8_t format,
                             std::uint32_t count, const void* data) {
            xcb_change_property(client_, XCB_PROP_MODE_REPLACE, id, property, type, format, count,
                                data);
        };
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        set(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(spec.wmName.size()),
            spec.wmName.data());
        if (!spec.netName.empty())
            set(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                static_cast<std::uint32_t>(spec.netName.size()), spec.netName.data());
        if (spec.transientFor)
            set(XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &spec.transientFor);
        if (spec.type) {
            const std::uint32_t type = atom(spec.type);
            set(atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
        }
        xcb_map_window(client_, id);
        xcb_flush(client_);
        return WindowId{id};
    }

    std::vector<WindowId> listed() {
        return windows_->windowsOf(getpid(), 1.0).value_or(std::vector<WindowId>{});
    }

    xcb_connection_t* client_ = nullptr;
    std::unique_ptr<X11Windows> windows_;
};

TEST_F(X11WindowsTest, ListsThePidsOwnWindowsFrontFirstWithTheirTitles) {
    const WindowId cafe = makeWindow({.wmName = "Caf\xe9"});
    const WindowId notes = makeWindow({.wmName = "fallback", .netName = "Notes \xe2\x97\x8f"});
    makeWindow({.wmName = "Save changes?", .transientFor = static_cast<std::uint32_t>(notes.id)});
    makeWindow({.wmName = "Palette", .type = "_NET_WM_WINDOW_TYPE_UTILITY"});
    makeWindow({.wmName = "Panel", .type = "_NET_WM_WINDOW_TYPE_DOCK"});
    makeWindow({.wmName = "Dialog", .type = "_NET_WM_WINDOW_TYPE_DIALOG"});
    ASSERT_TRUE(waitUntil(
        "the windows managed", [&] { return listed().size() == 3; }, desktopPoll()));

    EXPECT_EQ(windows_->title(cafe), "Caf\xc3\xa9");
    EXPECT_EQ(windows_->title(notes), "Notes \xe2\x97\x8f");
    EXPECT_EQ(windows_->document(cafe), std::nullopt);
    EXPECT_EQ(windows_->edited(cafe), std::nullopt);

    // Raising a window puts it first; the list is not the order of creation.
    for (const WindowId front : {cafe, notes, cafe}) {
        ASSERT_TRUE(windows_->setMinimized(front, false));
        EXPECT_TRUE(waitUntil(
            "the window in front",
            [&] {
                const auto all = listed();
                return !all.empty() && all.front() == front &&
                       windows_->focusedWindow(getpid(), 1.0) == front;
            },
            desktopPoll()));
    }

    const Pid stranger = getpid() + 1000000;
    EXPECT_EQ(windows_->windowsOf(stranger, 1.0), std::vector<WindowId>{});
    EXPECT_EQ(windows_->focusedWindow(stranger, 1.0), std::nullopt);
}

TEST_F(X11WindowsTest, PutsTheWholeFrameWhereAskedAndMinimisesAndRestores) {
    const WindowId window = makeWindow({.wmName = "Moved"});
    ASSERT_TRUE(waitUntil(
        "the window managed", [&] { return listed().size() == 1; }, desktopPoll()));
    const auto close = [](const std::optional<WindowFrame>& got, const WindowFrame& want) {
        return got && std::abs(got->x - want.x) <= 2 && std::abs(got->y - want.y) <= 2 &&
               std::abs(got->width - want.width) <= 2 && std::abs(got->height - want.height) <= 2;
    };
    // The decorations count: a frame read back is the frame that was set, not the client area.
    for (const WindowFrame want :
         {WindowFrame{100, 120, 400, 300}, WindowFrame{30, 40, 250, 200}}) {
        ASSERT_TRUE(windows_->setFrame(window, want));
        EXPECT_TRUE(waitUntil(
            "the frame taken", [&] { return close(windows_->frame(window), want); }, desktopPoll()))
            << "frame " << windows_->frame(window)->x << "," << windows_->frame(window)->y << " "
            << windows_->frame(window)->width << "x" << windows_->frame(window)->height;
    }

    EXPECT_EQ(windows_->minimized(window), false);
    ASSERT_TRUE(windows_->setMinimized(window, true));
    EXPECT_TRUE(waitUntil(
        "minimised", [&] { return windows_->minimized(window) == true; }, desktopPoll()));
    ASSERT_TRUE(windows_->setMinimized(window, false));
    EXPECT_TRUE(waitUntil(
        "restored", [&] { return windows_->minimized(window) == false; }, desktopPoll()));
}

TEST_F(X11WindowsTest, AWindowThatHasGoneAnswersNothing) {
    const WindowId window = makeWindow({.wmName = "Short-lived"});
    ASSERT_TRUE(waitUntil(
        "the window managed", [&] { return listed().size() == 1; }, desktopPoll()));
    xcb_destroy_window(client_, static_cast<std::uint32_t>(window.id));
    xcb_flush(client_);
    ASSERT_TRUE(waitUntil(
        "the window gone", [&] { return listed().empty(); }, desktopPoll()));

    EXPECT_EQ(windows_->title(window), std::nullopt);
    EXPECT_EQ(windows_->frame(window), std::nullopt);
    EXPECT_EQ(windows_->minimized(window), std::nullopt);
    EXPECT_FALSE(windows_->setFrame(window, {0, 0, 100, 100}));
    EXPECT_FALSE(windows_->setMinimized(window, true));
    EXPECT_FALSE(windows_->setMinimized(window, false));
    EXPECT_EQ(X11Windows::open(":9999"), nullptr);
}

// Another client holding the server (a grab) must not hold the caller past its bound, and the
// answers that come late must not leak into later calls.
TEST_F(X11WindowsTest, AServerHeldByAnotherClientCostsNoMoreThanTheBound) {
    const WindowId window = makeWindow({.wmName = "Held"});
    ASSERT_TRUE(waitUntil(
        "the window managed", [&] { return listed().size() == 1; }, desktopPoll()));
    xcb_connection_t* holder = xcb_connect(session().display().c_str(), nullptr);
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));

    std::optional<std::vector<WindowId>> during;
    const auto took = timed([&] { during = windows_->windowsOf(getpid(), 0.2); });
    EXPECT_EQ(during, std::nullopt);
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(windows_->title(window), std::nullopt);

    xcb_ungrab_server(holder);
    xcb_flush(holder);
    xcb_disconnect(holder);
    EXPECT_EQ(windows_->windowsOf(getpid(), 1.0), std::vector<WindowId>{window});
    EXPECT_EQ(windows_->title(window), "Held");
}

} // namespace
} // namespace morvane::test
