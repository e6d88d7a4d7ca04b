#include "qt/HudPanel.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/MeterBar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>

using namespace morvane;

namespace {

QApplication& app() {
    return test::qtTestApp<QApplication>();
}

using test::qtEvents;
using test::waitUntil;

// A hold as the HUD model lays it out (frames with the origin at the lower left).
HudState holdState(double value, HudColor tint) {
    HudState s;
    s.icon = {Icon::symbol("app.fill"), {18, 28, 44, 44}};
    s.label = {
        "Hold \u2318Q to quit Demo", {14, HudFontWeight::semibold, false}, {76, 62, 238, 20}};
    s.bar = {{76, 44, 238, 10}, false, value, tint, 0.14};
    s.timeLabel = {"1.0 s of 2.0 s", {12, HudFontWeight::regular, true}, {76, 20, 160, 16}};
    s.timeLabel.color = HudColor::secondaryLabel;
    s.pctLabel = {"50%", {17, HudFontWeight::bold, true}, {234, 16, 80, 22}};
    s.pctLabel.align = HudAlign::right;
    s.pctLabel.color = tint;
    s.alpha = 1;
    s.onScreen = true;
    s.bringToFront = true;
    return s;
}

// The columns of a row of the meter's image painted mostly in `tint`.
std::vector<int> tintedColumns(const QImage& image, int row, const QColor& tint) {
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, row);
        if (c.alpha() > 200 && std::abs(c.red() - tint.red()) < 40 &&
            std::abs(c.green() - tint.green()) < 40 && std::abs(c.blue() - tint.blue()) < 40)
            columns.push_back(x);
    }
    return columns;
}

// The meter alone on a transparent image, without the window background a grab fills in.
QImage meterImage(const HudPanel& panel) {
    QImage image(panel.bar()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    panel.bar()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class HudPanelTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

} // namespace

TEST_F(HudPanelTest, FloatsWithoutFocusOrClicks) {
    HudPanel panel(HudPanel::Compositing::present);
    const Qt::WindowFlags flags = panel.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    for (Qt::WindowType f :
         {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
          Qt::WindowTransparentForInput, Qt::X11BypassWindowManagerHint})
        EXPECT_TRUE(flags.testFlag(f)) << std::hex << f;
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(panel.size(), QSize(330, 96));
    EXPECT_EQ(panel.minimumSize(), panel.maximumSize());
}

TEST_F(HudPanelTest, SubviewsSitWhereTheLayoutSaysInTopLeftCoordinates) {
    HudPanel panel(HudPanel::Compositing::present);
    HudState s = holdState(0.5, HudColor::yellow);
    panel.apply(s);
    EXPECT_EQ(panel.iconView()->geometry(), QRect(18, 24, 44, 44));
    EXPECT_EQ(panel.label()->geometry(), QRect(76, 14, 238, 20));
    EXPECT_EQ(panel.bar()->geometry(), QRect(76, 42, 238, 10));
    EXPECT_EQ(panel.timeLabel()->geometry(), QRect(76, 60, 160, 16));
    EXPECT_EQ(panel.pctLabel()->geometry(), QRect(234, 58, 80, 22));
    EXPECT_TRUE(panel.pctLabel()->alignment().testFlag(Qt::AlignRight));
    EXPECT_EQ(panel.label()->font().pixelSize(), 14);
    EXPECT_EQ(panel.pctLabel()->font().weight(), QFont::Bold);
    EXPECT_FALSE(panel.iconView()->pixmap().isNull());
    const QObjectList order = panel.children();
    const std::vector<QObject*> views = {panel.iconView(), panel.label(), panel.bar(),
                                         panel.timeLabel(), panel.pctLabel()};
    std::vector<QObject*> stacked;
    for (QObject* o : order)
        if (std::find(views.begin(), views.end(), o) != views.end())
            stacked.push_back(o);
    EXPECT_EQ(stacked, views) << "back to front: icon, label, bar, time, percentage";

    // The reasons and message frames, and a message's hidden meter; long text wraps to two.
    s.label = {"\u26A0\uFE0F Unsaved changes \u00B7 Playing sound \u00B7 Working hard. Keep "
               "holding. And some more words so that the text cannot fit on two lines at all.",
               {12, HudFontWeight::semibold, false},
               {76, 56, 238, 34},
               2,
               HudLineBreak::wordWrap};
    panel.apply(s);
    EXPECT_EQ(panel.label()->geometry(), QRect(76, 6, 238, 34));
    EXPECT_EQ(panel.label()->text().count('\n'), 1);
    EXPECT_TRUE(panel.label()->text().endsWith(QChar(0x2026)));
    s.label.frame = {76, 24, 238, 48};
    s.bar.hidden = s.timeLabel.hidden = s.pctLabel.hidden = true;
    panel.apply(s);
    EXPECT_EQ(panel.label()->geometry(), QRect(76, 24, 238, 48));
    EXPECT_FALSE(panel.bar()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.pctLabel()->isVisibleTo(&panel));
}

TEST_F(HudPanelTest, MeterDrawsAFullCapAndTheNamedTints) {
    HudPanel panel(HudPanel::Compositing::present);
    const QColor green = panel.color(HudColor::green);
    panel.apply(holdState(0.01, HudColor::green));
    const QImage image = meterImage(panel);
    ASSERT_EQ(image.size(), QSize(238, 10));
    std::vector<int> expected(10);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(tintedColumns(image, 5, green), expected) << "0.01 of 238 px is 2 px, but the cap";

    panel.apply(holdState(0, HudColor::green));
    EXPECT_TRUE(tintedColumns(meterImage(panel), 5, green).empty());
    const QColor track = meterImage(panel).pixelColor(100, 5);
    EXPECT_NEAR(track.alphaF(), 0.14, 0.01) << "the track is the label colour at 0.14";
    EXPECT_EQ(track.rgb(), panel.color(HudColor::label).rgb());

    struct Tint {
        HudColor name;
        int hueLow, hueHigh;
    } tints[] = {{HudColor::green, 125, 145}, {HudColor::yellow, 44, 54}, {HudColor::red, 0, 8}};
    for (const auto& t : tints) {
        panel.apply(holdState(0.6, t.name));
        const QColor drawn = meterImage(panel).pixelColor(60, 5);
        EXPECT_GE(drawn.hue(), t.hueLow) << static_cast<int>(t.name);
        EXPECT_LE(drawn.hue(), t.hueHigh) << static_cast<int>(t.name);
        EXPECT_EQ(panel.pctLabel()->palette().color(QPalette::WindowText), drawn)
            << "the percentage is in the meter's colour";
    }
}

TEST_F(HudPanelTest, WithoutACompositorTheCornersAreMaskedOff) {
    HudPanel plain(HudPanel::Compositing::absent);
    plain.apply(holdState(0.5, HudColor::yellow));
    EXPECT_FALSE(plain.composited());
    const QRegion mask = plain.mask();
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
    EXPECT_FALSE(mask.contains(QPoint(328, 94)));
    EXPECT_TRUE(mask.contains(QPoint(165, 48)));
    EXPECT_TRUE(mask.contains(QPoint(165, 0)));

    HudPanel blended(HudPanel::Compositing::present);
    blended.apply(holdState(0.5, HudColor::yellow));
    EXPECT_TRUE(blended.mask().isEmpty());
    EXPECT_EQ(blended.grab().toImage().pixelColor(1, 1).alpha(), 0) << "a transparent corner";
}

TEST_F(HudPanelTest, PlacesAndFadesAsTold) {
    HudPanel panel(HudPanel::Compositing::present);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const std::vector<HudRect> screens = panel.screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens.front(), (HudRect{0, 0, static_cast<double>(screen.width()),
                                        static_cast<double>(screen.height())}));

    HudState s = holdState(0, HudColor::green);
    s.origin = HudPoint{10, 20};
    s.alpha = 0;
    panel.apply(s);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.pos(), QPoint(10, screen.height() - 20 - 96));
    EXPECT_DOUBLE_EQ(panel.windowOpacity(), 0);

    s.alpha = 1;
    s.fadeSeconds = 0.2;
    s.bringToFront = false;
    panel.apply(s);
    EXPECT_LT(panel.windowOpacity(), 1);
    EXPECT_TRUE(waitUntil(
        "the fade in began", [&] { return panel.windowOpacity() > 0.05; }, qtEvents()));
    const double partway = panel.windowOpacity();
    s.bar.value = 0.5; // a progress update during the fade lets it run on
    panel.apply(s);
    EXPECT_GE(panel.windowOpacity(), partway);
    EXPECT_TRUE(waitUntil(
        "the fade in ended", [&] { return panel.windowOpacity() == 1; }, qtEvents()));

    s.onScreen = false;
    panel.apply(s);
    EXPECT_FALSE(panel.isVisible());
}

namespace {

// The program makes the panel at start and applies the stored appearance after: the panel must
// take the look chosen then (and any later change), not the one it was made under.
TEST_F(HudPanelTest, FollowsTheAppearanceChosenAfterItWasMade) {
    app();
    const QPalette before = QApplication::palette();
    HudPanel panel(HudPanel::Compositing::present);
    panel.apply(holdState(0.5, HudColor::green));
    const QColor lightLabel = panel.color(HudColor::label);

    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.color(HudColor::label), QColor(255, 255, 255, 217));
    panel.apply(holdState(0.5, HudColor::green));
    EXPECT_EQ(panel.label()->palette().color(QPalette::WindowText), QColor(255, 255, 255, 217));

    QApplication::setPalette(before);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.color(HudColor::label), lightLabel);
}

} // namespace
