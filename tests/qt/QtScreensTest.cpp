#include "qt/QtScreens.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <cmath>
#include <gtest/gtest.h>

using namespace morvane;

TEST(QtScreensTest, DescribesEveryScreenWithThePrimaryAsMain) {
    test::qtTestApp<QGuiApplication>();
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    const std::vector<ScreenInfo> infos = qtScreens();
    ASSERT_EQ(infos.size(), static_cast<std::size_t>(screens.size()));

    int mains = 0;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QScreen& screen = *screens[i];
        const ScreenInfo& info = infos[i];
        const std::string name = screen.name().toStdString();
        mains += info.main;
        EXPECT_EQ(info.main, &screen == QGuiApplication::primaryScreen()) << name;
        EXPECT_EQ(info.builtIn, isBuiltInPanel(screen.name())) << name;
        EXPECT_EQ(info.widthPoints, screen.geometry().width()) << name;
        EXPECT_EQ(info.heightPoints, screen.geometry().height()) << name;
        EXPECT_GT(info.widthPoints, 0) << name;
        EXPECT_EQ(info.backingScale, screen.devicePixelRatio()) << name;
        EXPECT_EQ(info.maxFramesPerSecond, std::lround(screen.refreshRate())) << name;
        EXPECT_EQ(info.maxPotentialEDR, 1.0) << name;
        EXPECT_FALSE(info.colorSpaceName) << name;
    }
    EXPECT_EQ(mains, 1);
}

TEST(QtScreensTest, BuiltInPanelsByConnectorName) {
    const struct {
        const char* name;
        bool builtIn;
    } cases[] = {
        {"eDP-1", true},    {"eDP1", true},       {"LVDS-1", true},  {"LVDS1", true},
        {"DSI-1", true},    {"DP-1", false},      {"HDMI-1", false}, {"VGA-1", false},
        {"DVI-D-1", false}, {"offscreen", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isBuiltInPanel(QString::fromLatin1(c.name)), c.builtIn) << c.name;
}

TEST(QtScreensTest, DarkAppearanceFollowsThePaletteWindowColour) {
    test::qtTestApp<QGuiApplication>();
    const QPalette original = QGuiApplication::palette();
    const struct {
        QColor window;
        bool dark;
    } cases[] = {
        {QColor(0x1e, 0x1e, 0x1e), true},
        {QColor(0xef, 0xef, 0xef), false},
        {QColor(127, 127, 127), true},
        {QColor(128, 128, 128), false},
    };
    for (const auto& c : cases) {
        QPalette palette = original;
        palette.setColor(QPalette::Window, c.window);
        QGuiApplication::setPalette(palette);
        EXPECT_EQ(qtDarkAppearance(), c.dark) << c.window.name().toStdString();
    }
    QGuiApplication::setPalette(original);
}
