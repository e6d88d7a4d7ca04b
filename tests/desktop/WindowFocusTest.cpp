// The program's windows, opened from the tray menu while another application is in front, come
// to the front with the keyboard, and give the focus back to an application when they close.
#include "desktop/PhysicalKeyboard.h"
#include "desktop/ResidentProgram.h"

#include <QImage>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

class WindowFocus : public ResidentProgram {
protected:
    // The picture of a window as the screen shows it now; null when it cannot be taken.
    QImage pictureOf(DesktopSession::Window window) {
        const auto place = session().placeOf(window);
        const auto file = session().folder() / "focus-shot.png";
        if (!place || !session().screenshot(file))
            return {};
        return QImage(QString::fromStdString(file.string()))
            .copy(place->x, place->y, place->width, place->height);
    }
};

TEST_F(WindowFocus, MenuWindowsComeToTheFrontWithTheKeyboardAndGiveItBack) {
    consentGiven();
    const Process program = start({"--autostart"});
    ASSERT_TRUE(awaitTrayIcon(program));
    auto keyboard = PhysicalKeyboard::open(session().display());
    ASSERT_TRUE(keyboard);
    session().launch("xmessage", "xmessage", {"-title", "other", "another application"});
    ASSERT_TRUE(awaitActive("other"));

    // The items counted up from the menu's last one, Quit Morvane. About has no control to
    // move between in a build without a product page and share link.
    const struct {
        const char* title;
        int upFromLast;
        bool tabMoves;
    } windows[] = {
        {"About Morvane", 3, false},
        {"Morvane Settings", 4, true},
        {"Morvane App Rules", 6, true},
        {"Morvane Statistics", 7, true},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.title);
        ASSERT_TRUE(awaitActive("other"));
        ASSERT_TRUE(openStatusMenu(program));
        for (int i = 0; i < w.upFromLast; ++i)
            keyboard->tap(XKB_KEY_Up);
        keyboard->tap(XKB_KEY_Return);
        DesktopSession::Window window = 0;
        ASSERT_TRUE(awaitWindow(program, w.title, window));
        EXPECT_TRUE(awaitActive(w.title));

        // Tab moves the focus ring from one control to the next: the window's picture changes.
        if (w.tabMoves) {
            const QImage before = pictureOf(window);
            ASSERT_FALSE(before.isNull());
            keyboard->tap(XKB_KEY_Tab);
            EXPECT_TRUE(waitUntil(
                "Tab moves the focus", [&] { return pictureOf(window) != before; }, desktopPoll()));
        }

        keyboard->tap(XKB_KEY_Escape);
        EXPECT_TRUE(waitUntil(
            "Escape closes the window",
            [&] {
                const auto shown = session().shownWindowsOf(program.pid);
                return std::find(shown.begin(), shown.end(), window) == shown.end();
            },
            desktopPoll()));
        EXPECT_TRUE(awaitActive("other")) << "the focus goes back to the application";
    }
    EXPECT_TRUE(session().running(program));
}

} // namespace
} // namespace morvane::test
