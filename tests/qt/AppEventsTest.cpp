#include "qt/AppEvents.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>
#include <QtGui/qevent.h>
#include <gtest/gtest.h>

using namespace morvane;

namespace {

struct Counts {
    int closed = 0;
    int active = 0;
};

// Each kind of top-level widget, shown and then put away as the user or the program does.
struct HideCase {
    const char* name;
    Qt::WindowType type;
    bool byClose; // close() (the close box, Ctrl+W) rather than hide()
    int reports;
};

void PrintTo(const HideCase& c, std::ostream* os) {
    *os << c.name;
}

class AppEventsHideTest : public ::testing::TestWithParam<HideCase> {};

TEST_P(AppEventsHideTest, OnlyTheProgramsWindowsReportTheirClose) {
    test::qtTestApp<QApplication>();
    const HideCase& c = GetParam();
    Counts counts;
    AppEvents events([&] { ++counts.closed; }, [&] { ++counts.active; });
    QWidget window(nullptr, c.type);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(test::waitUntil(
        "the window is shown", [&] { return window.isVisible(); }, test::qtEvents()));
    QWidget child(&window);
    child.show();
    child.hide(); // a control inside a window is not a window
    EXPECT_EQ(counts.closed, 0);

    if (c.byClose)
        window.close();
    else
        window.hide();
    test::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(counts.closed, c.reports);
    // Closing what is already closed reports nothing more.
    window.close();
    EXPECT_EQ(counts.closed, c.reports);
}

INSTANTIATE_TEST_SUITE_P(Windows, AppEventsHideTest,
                         ::testing::Values(HideCase{"window_closed", Qt::Window, true, 1},
                                           HideCase{"window_hidden", Qt::Window, false, 1},
                                           HideCase{"dialog_closed", Qt::Dialog, true, 1},
                                           HideCase{"tool_panel", Qt::Tool, false, 0},
                                           HideCase{"popup", Qt::Popup, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppEventsTest, AMenuIsNotAWindowAndARefusedCloseReportsNothing) {
    test::qtTestApp<QApplication>();
    Counts counts;
    AppEvents events([&] { ++counts.closed; }, [&] { ++counts.active; });
    QMenu menu;
    menu.addAction("Item");
    menu.popup(QPoint(10, 10));
    test::runEventsFor(std::chrono::milliseconds(20));
    menu.hide();

    // A window whose close box is refused stays on screen.
    struct Stubborn : QWidget {
        void closeEvent(QCloseEvent* e) override { e->ignore(); }
    } stubborn;
    stubborn.show();
    test::runEventsFor(std::chrono::milliseconds(20));
    stubborn.close();
    EXPECT_TRUE(stubborn.isVisible());
    EXPECT_EQ(counts.closed, 0);
}

TEST(AppEventsTest, BecomingTheActiveApplicationIsReported) {
    QApplication& app = test::qtTestApp<QApplication>();
    Counts counts;
    AppEvents events([&] { ++counts.closed; }, [&] { ++counts.active; });
    // Offscreen the program never leaves the active state, so the changes are sent as the
    // toolkit sends them when the window manager moves the focus away and back.
    for (Qt::ApplicationState state : {Qt::ApplicationInactive, Qt::ApplicationActive,
                                       Qt::ApplicationHidden, Qt::ApplicationActive}) {
        QApplicationStateChangeEvent change(state);
        QCoreApplication::sendEvent(&app, &change);
    }
    EXPECT_EQ(counts.active, 2);
    EXPECT_EQ(counts.closed, 0);
}

} // namespace
