#include "qt/windows/StatisticsWindow.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/QtAppearance.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace morvane;

namespace {

using test::inWindow;

// Every test of this binary runs at twice the scale.
QApplication& app() {
    return test::qtTestAppAtDoubleScale();
}

StatsContent sample(const std::string& number = "0") {
    StatsContent c;
    c.title = "Morvane Statistics";
    for (const StatsMetric& m : statsMetrics(PlatformWords::mac()))
        c.rows.push_back({m.title, number, number, number});
    c.rows[0] = {"Accidental quits blocked", "3", "12", "140"};
    c.periodInfo = "This period began 5 Mar 2025, 13:00:00\nRunning for 0d 00h 00m 05s";
    c.allInfo = "Counting all-time since 5 Mar 2025, 13:00:00\nThat is 0d 00h 00m 05s ago";
    c.autoSelected = 2;
    return c;
}

// Whether the label has room for its text on one line.
bool fits(const QLabel* label) {
    return label->width() >= label->sizeHint().width() &&
           label->height() >= QFontMetrics(label->font()).height();
}

TEST(StatisticsWindowTest, PutsTheFiguresInAGridWithTheTextsOfTheContent) {
    app();
    StatisticsWindow window;
    window.show(sample());
    window.present(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_DOUBLE_EQ(window.devicePixelRatio(), 2.0);

    EXPECT_EQ(window.windowTitle(), "Morvane Statistics");
    EXPECT_EQ(window.width(), 540);
    EXPECT_EQ(window.header(1)->text(), "Today");
    EXPECT_EQ(window.header(2)->text(), "This period");
    EXPECT_EQ(window.header(3)->text(), "All time");
    for (int column = 0; column <= 3; ++column)
        EXPECT_EQ(window.grid()->itemAtPosition(0, column)->widget(), window.header(column));
    ASSERT_EQ(window.grid()->rowCount(), 9);
    EXPECT_EQ(window.cell(0, 0)->text(), "Accidental quits blocked");
    EXPECT_EQ(window.cell(0, 1)->text(), "3");
    EXPECT_EQ(window.cell(0, 2)->text(), "12");
    EXPECT_EQ(window.cell(0, 3)->text(), "140");
    EXPECT_EQ(window.cell(5, 0)->text(), "\u2318\u21E7Q presses blocked");
    EXPECT_EQ(window.grid()->itemAtPosition(8, 3)->widget(), window.cell(7, 3));

    // Numbers stand right-aligned under their header, in figures of one width.
    for (int column = 1; column <= 3; ++column) {
        const int right = inWindow(window.header(column)).right();
        for (int row = 0; row < 8; ++row) {
            QLabel* n = window.cell(row, column);
            EXPECT_TRUE(n->alignment() & Qt::AlignRight);
            EXPECT_EQ(inWindow(n).right(), right) << row << "," << column;
        }
    }
    const QFontMetrics digits(window.cell(0, 1)->font());
    EXPECT_EQ(digits.horizontalAdvance(QLatin1Char('1')),
              digits.horizontalAdvance(QLatin1Char('8')));
    EXPECT_EQ(inWindow(window.cell(0, 2)).left() - inWindow(window.cell(0, 1)).right() - 1, 26);

    EXPECT_EQ(window.periodInfoLabel()->text().toStdString(), sample().periodInfo);
    EXPECT_EQ(window.allInfoLabel()->text().toStdString(), sample().allInfo);
    EXPECT_EQ(window.periodInfoLabel()->width(), 490);
    EXPECT_EQ(window.autoLabel()->text(), "Start a new period automatically:");
    ASSERT_EQ(window.autoBox()->count(), 4);
    EXPECT_EQ(window.autoBox()->itemText(3), "Every month");
    EXPECT_EQ(window.autoBox()->currentIndex(), 2);
    EXPECT_EQ(window.resetButton()->text(), "Start New Period\u2026");
    EXPECT_EQ(window.copyButton()->text(), "Copy Stats");

    // Insets 24 at the sides and 20 above and below; the stack top to bottom in order.
    EXPECT_EQ(inWindow(window.header(0)).topLeft(), QPoint(24, 20));
    EXPECT_EQ(inWindow(window.periodInfoLabel()).left(), 24);
    EXPECT_EQ(window.height() - inWindow(window.copyButton()).bottom() - 1, 20);
    EXPECT_LT(inWindow(window.cell(7, 0)).bottom(), inWindow(window.periodInfoLabel()).top());
    EXPECT_LT(inWindow(window.allInfoLabel()).bottom(), inWindow(window.autoBox()).top());
    EXPECT_LT(inWindow(window.autoBox()).bottom(), inWindow(window.resetButton()).top());

    // A screen reader hears what each number is.
    EXPECT_EQ(window.cell(0, 1)->accessibleName(), "Accidental quits blocked, today: 3");
    EXPECT_EQ(window.cell(0, 3)->accessibleName(), "Accidental quits blocked, all time: 140");
    EXPECT_EQ(window.autoBox()->accessibleName(), "Start a new period automatically");
}

TEST(StatisticsWindowTest, WideNumbersAndTheTextsAreNeverCutOff) {
    app();
    StatisticsWindow window;
    window.show(sample());
    const int narrowHeight = window.height();
    window.show(sample("123456789012"));
    window.present(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_GE(window.width(), 540);
    EXPECT_EQ(window.height(), narrowHeight);
    const QRect inside = window.rect().adjusted(24, 20, -24, -20);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column <= 3; ++column) {
            QLabel* label = window.cell(row, column);
            EXPECT_TRUE(fits(label)) << row << "," << column;
            EXPECT_TRUE(inside.contains(inWindow(label))) << row << "," << column;
        }
    for (QLabel* info : {window.periodInfoLabel(), window.allInfoLabel()})
        EXPECT_GE(info->height(), info->heightForWidth(info->width()));
    for (QWidget* w : std::initializer_list<QWidget*>{window.autoBox(), window.resetButton(),
                                                      window.copyButton()}) {
        EXPECT_GE(w->width(), w->sizeHint().width());
        EXPECT_TRUE(inside.contains(inWindow(w)));
    }
}

TEST(StatisticsWindowTest, ControlsReachTheControllerAndClosingOnlyHides) {
    app();
    StatisticsWindow window;
    int resets = 0, copies = 0, closes = 0;
    std::vector<int> picks;
    window.autoPicked = [&](int index) { picks.push_back(index); };
    window.resetPressed = [&] { ++resets; };
    window.copyPressed = [&] { ++copies; };
    window.closed = [&] { ++closes; };

    // The selection the controller shows is not a pick of the user's.
    StatsContent c = sample();
    window.show(c);
    c.autoSelected = 3;
    window.show(c);
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(window.autoBox()->currentIndex(), 3);

    window.present(true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.autoBox()->setFocus();
    QTest::keyClick(window.autoBox(), Qt::Key_Up);
    EXPECT_EQ(picks, std::vector<int>{2});

    // Tab goes from the pop-up to both buttons and around again.
    std::vector<QWidget*> order;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order,
              (std::vector<QWidget*>{window.resetButton(), window.copyButton(), window.autoBox()}));

    window.resetButton()->click();
    window.copyButton()->click();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(copies, 1);

    EXPECT_TRUE(window.close());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(window.isVisible());
    // Shown again, it is the same window with its figures.
    window.present(true);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.cell(0, 1)->text(), "3");

    // Escape closes it as the close button does, wherever the focus is.
    for (QWidget* focus : std::initializer_list<QWidget*>{window.copyButton(), window.autoBox()}) {
        window.present(true);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        focus->setFocus();
        const int before = closes;
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_EQ(closes, before + 1) << focus->metaObject()->className();
        EXPECT_FALSE(window.isVisible());
    }
}

TEST(StatisticsWindowTest, AnOpenWindowFollowsTheLightAndTheDarkLook) {
    app();
    const test::KeptLook kept;
    {
        QtAppearance appearance(QDBusConnection(QStringLiteral("no-bus")));
        StatisticsWindow window;
        window.show(sample());
        window.present(true);
        QColor header[2];
        for (const bool dark : {false, true}) {
            appearance.setAppearance(dark ? AppearanceChoice::dark : AppearanceChoice::light);
            QCoreApplication::processEvents();
            const QColor background = window.palette().color(QPalette::Active, QPalette::Window);
            EXPECT_EQ(background.lightness() < 128, dark);
            header[dark] =
                window.header(1)->palette().color(QPalette::Active, QPalette::WindowText);
            const QColor text =
                window.cell(0, 1)->palette().color(QPalette::Active, QPalette::WindowText);
            // The headers are dimmer than the figures and still easy to read.
            EXPECT_GE(test::contrast(header[dark], background), 4.5) << dark;
            EXPECT_GT(test::contrast(text, background), test::contrast(header[dark], background))
                << dark;
        }
        EXPECT_NE(header[0], header[1]);
    }
}

} // namespace
