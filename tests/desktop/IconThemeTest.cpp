#include "desktop/DesktopTest.h"
#include "desktop/QtOnDesktop.h"
#include "qt/AppIcon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <vector>

namespace morvane::test {
namespace {

// On a bare X session (no desktop, so the toolkit names no icon theme) the program's pictures
// still come from an installed icon theme, not from the style's few stand-ins.
class IconThemeTest : public DesktopTest {
protected:
    IconThemeTest() : DesktopTest({.trayHost = false}) {}

    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        app_ = qtApplicationOn(session());
    }

    void TearDown() override {
        app_.reset();
        DesktopTest::TearDown();
    }

    static QImage image(const QIcon& icon) {
        return iconPixmap(icon, 32, 1).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    std::unique_ptr<QApplication> app_;
};

TEST_F(IconThemeTest, SymbolsAndApplicationsComeFromTheInstalledTheme) {
    const struct {
        const char* name;
        Icon icon;
        QStyle::StandardPixmap standIn;
    } cases[] = {
        {"undo", Icon::symbol("arrow.uturn.backward"), QStyle::SP_ArrowBack},
        {"warning", Icon::symbol("exclamationmark.triangle"), QStyle::SP_MessageBoxWarning},
        {"memory", Icon::symbol("memorychip"), QStyle::SP_DriveHDIcon},
        {"xterm", Icon::ofApplication("/usr/share/applications/debian-xterm.desktop"),
         QStyle::SP_ComputerIcon},
        {"an entry without a picture of its own", Icon::ofApplication("/nonexistent.desktop"),
         QStyle::SP_ComputerIcon},
    };
    // The style's stand-ins as they look without a theme (with one, the style takes the
    // theme's pictures too).
    std::vector<QImage> standIns;
    for (const auto& c : cases)
        standIns.push_back(image(QApplication::style()->standardIcon(c.standIn)));

    chooseIconTheme();
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("Adwaita"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QImage shown = image(iconFor(cases[i].icon));
        ASSERT_FALSE(shown.isNull()) << cases[i].name;
        EXPECT_NE(shown, standIns[i]) << cases[i].name;
    }
}

} // namespace
} // namespace morvane::test
