#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/ConsentWindow.h"
#include "qt/QtAppearance.h"
#include "qt/windows/AboutWindow.h"

#include <QApplication>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace morvane;

namespace {

// The flat link buttons are drawn in the link colour of the look in force, and stay readable
// when the look changes while the window exists.
TEST(LinkButtonTest, LinksTakeTheLinkColourOfEachLook) {
    test::qtTestApp<QApplication>();
    QtAppearance appearance;
    appearance.setAppearance(AppearanceChoice::light);
    AboutWindow about;
    AboutContent content;
    content.linkTitle = "www.morvane.test/morvane";
    about.show(content);
    ConsentWindow consent;
    consent.show("Welcome", "Message", "Read the Privacy Policy (www.morvane.test/privacy)");

    for (const AppearanceChoice look :
         {AppearanceChoice::light, AppearanceChoice::dark, AppearanceChoice::light}) {
        appearance.setAppearance(look);
        QCoreApplication::processEvents();
        const QColor link = QApplication::palette().color(QPalette::Active, QPalette::Link);
        for (QPushButton* button : {about.linkButton(), consent.linkButton()}) {
            EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::ButtonText), link)
                << button->text().toStdString() << " in look " << static_cast<int>(look);
        }
    }
}

} // namespace
