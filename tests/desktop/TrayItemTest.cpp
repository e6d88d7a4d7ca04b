#include "qt/tray/TrayItem.h"

#include "desktop/DesktopTest.h"
#include "qt/QtLeakSuppressions.h"
#include "qt/X11Session.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace morvane::test {
namespace {

// The test process is the tray application: the tray item's view on a private desktop whose
// tray host (trayer) the test starts and ends itself.
class TrayItemOnDesktop : public DesktopTest {
protected:
    TrayItemOnDesktop() : DesktopTest({.trayHost = false}) {}

    void SetUp() override {
        if (!DesktopSession::missingTools({.trayHost = true}).empty()) {
            if (std::getenv("MORVANE_REQUIRE_DESKTOP"))
                FAIL() << "the tray test needs trayer (MORVANE_REQUIRE_DESKTOP is set)";
            GTEST_SKIP() << "needs trayer (scripts/install-deps.sh --desktop)";
        }
        DesktopTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        qputenv("DISPLAY", session().display().c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "morvane-tray-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }

    // The Qt connection goes before the X server does.
    void TearDown() override {
        tray_.reset();
        app_.reset();
        DesktopTest::TearDown();
    }

    DesktopSession::Process startTrayHost() {
        auto host = session().launch("trayer", "trayer",
                                     {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                      "--width", "200", "--height", "32"});
        EXPECT_TRUE(waitUntil(
            "trayer holds the tray selection", [] { return hostWindow() != 0; }, events()));
        return host;
    }

    static std::uint32_t hostWindow() {
        xcb_connection_t* x = x11::connection();
        return x11::selectionOwner(x, x11::atom(x, "_NET_SYSTEM_TRAY_S0", false));
    }

    static Poll events() {
        Poll poll = desktopPoll();
        poll.each = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
        return poll;
    }

    // Qt knows where its icon is only while a tray host holds it.
    bool embedded() const { return tray_->trayIcon() && tray_->trayIcon()->geometry().isValid(); }

    std::unique_ptr<QApplication> app_;
    std::unique_ptr<TrayItem> tray_;
};

// The mean lightness of the icon's ink at 22 pixels.
int inkLightness(const TrayItem& tray) {
    const QImage image = tray.icon().pixmap(22, 22).toImage();
    long sum = 0;
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                sum += qGray(qUnpremultiply(image.pixel(x, y)));
                ++n;
            }
    return n ? static_cast<int>(sum / n) : -1;
}

MenuItem item(const char* title, MenuCommand command) {
    MenuItem m;
    m.title = title;
    m.command = command;
    return m;
}

TEST_F(TrayItemOnDesktop, EmbedsOpensItsMenuTakesTheHostsColourAndSaysOnceWhenTheHostGoes) {
    tray_ = std::make_unique<TrayItem>();
    TrayItem& tray = *tray_;
    int noTray = 0;
    int opened = 0;
    tray.onNoTray = [&] { ++noTray; };
    tray.aboutToShow = [&] { ++opened; };
    MenuItem header;
    header.kind = MenuItem::Kind::header;
    tray.setMenu({header, item("Settings\u2026", MenuCommand::openSettings),
                  item("Quit Morvane", MenuCommand::quit)});
    tray.setHeaderText("Needs Accessibility permission");

    // No host yet: the item is made all the same, and the program hears it once.
    tray.setPresent(true);
    EXPECT_EQ(noTray, 1);
    auto host = startTrayHost();
    ASSERT_TRUE(waitUntil(
        "the icon is embedded", [&] { return embedded(); }, events()));
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    // A left click opens the menu.
    // The host may still be placing the icon after it took it: click where it is now, again
    // until the menu is up.
    int looks = 0;
    ASSERT_TRUE(waitUntil(
        "the menu opens on a click",
        [&] {
            if (tray.menu()->isVisible())
                return true;
            if (looks++ % 10 == 0) {
                const QPoint middle = tray.trayIcon()->geometry().center();
                session().click(middle.x(), middle.y());
            }
            return false;
        },
        events()));
    EXPECT_EQ(opened, 1);
    tray.menu()->hide();

    // The host names white for its icons (a dark panel) after the icon is shown.
    const int before = inkLightness(tray);
    EXPECT_LT(before, 128) << "the default palette's text is dark";
    {
        xcb_connection_t* x = x11::connection();
        const std::uint32_t white[12] = {65535, 65535, 65535, 65535, 0,     0,
                                         65535, 32768, 0,     0,     65535, 0};
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, hostWindow(),
                            x11::atom(x, "_NET_SYSTEM_TRAY_COLORS", false), XCB_ATOM_CARDINAL, 32,
                            12, white);
        xcb_flush(x);
    }
    EXPECT_TRUE(waitUntil(
        "the icon is drawn in the host's colour", [&] { return inkLightness(tray) > 200; },
        events()));

    // The host goes: said once; it comes back: the icon is embedded again; it goes again: said
    // again.
    session().signal(host, SIGTERM);
    EXPECT_TRUE(waitUntil(
        "the missing tray is told", [&] { return noTray == 2; }, events()));
    host = startTrayHost();
    EXPECT_TRUE(waitUntil(
        "the icon is embedded again", [&] { return embedded(); }, events()));
    EXPECT_LT(inkLightness(tray), 128) << "the new host names no colour";
    EXPECT_EQ(noTray, 2);
    session().signal(host, SIGTERM);
    EXPECT_TRUE(waitUntil(
        "the missing tray is told again", [&] { return noTray == 3; }, events()));
}

} // namespace
} // namespace morvane::test
