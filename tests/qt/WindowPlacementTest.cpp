#include "qt/WindowPlacement.h"

#include "QtTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>

namespace morvane {
namespace {

struct Placement {
    const char* name;
    QSize size;
};

// A window is centred where it fits; where it is larger than the screen (a large scale on a small
// screen) its top left stays on the screen, so the title bar can still be taken to move it.
TEST(WindowPlacementTest, CentresAndKeepsTheTitleBarOnTheScreen) {
    test::qtTestApp<QApplication>();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const Placement cases[] = {
        {"fits", {area.width() / 2, area.height() / 2}},
        {"too tall", {area.width() / 2, area.height() + 300}},
        {"too wide and tall", {area.width() + 200, area.height() + 300}},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setFixedSize(c.size);
        showCentred(window);
        const QPoint at = window.pos();
        EXPECT_GE(at.x(), area.left());
        EXPECT_GE(at.y(), area.top());
        // Centred where it fits: as much room on one side as on the other, to a pixel.
        if (c.size.width() <= area.width()) {
            EXPECT_LE(
                std::abs((at.x() - area.left()) - (area.right() - (at.x() + c.size.width() - 1))),
                1);
        }
        if (c.size.height() <= area.height()) {
            EXPECT_LE(
                std::abs((at.y() - area.top()) - (area.bottom() - (at.y() + c.size.height() - 1))),
                1);
        }
    }
}

} // namespace
} // namespace morvane
