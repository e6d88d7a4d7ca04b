#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/QtAppearance.h"

#include <QAction>
#include <QDBusConnection>
#include <QImage>
#include <QMenu>
#include <gtest/gtest.h>

namespace morvane {
namespace {

// The style draws a greyed menu item's text a second time, a pixel lower and to the right, in
// the palette's greyed light colour. In the dark look that copy stood out as a blurred shadow
// under the counts line of the tray menu; in either look it must vanish into the menu.
TEST(MenuLookTest, GreyedItemsHaveNoShadowInEitherLook) {
    test::qtTestApp<QApplication>();
    test::KeptLook kept;
    QtAppearance appearance(QDBusConnection(QStringLiteral("no-bus")));
    for (const AppearanceChoice choice : {AppearanceChoice::light, AppearanceChoice::dark}) {
        appearance.setAppearance(choice);
        QMenu menu;
        menu.addAction(QStringLiteral("3 accidental quits blocked"))->setEnabled(false);
        menu.adjustSize();
        const QImage image = menu.grab().toImage();
        const QColor background = image.pixelColor(image.width() - 3, image.height() / 2);
        const QColor shadow = QApplication::palette().color(QPalette::Disabled, QPalette::Light);
        EXPECT_LT(test::contrast(shadow, background), 1.05)
            << (choice == AppearanceChoice::dark ? "dark" : "light") << ": shadow "
            << shadow.name().toStdString() << " on " << background.name().toStdString();
    }
}

} // namespace
} // namespace morvane
