#include "qt/windows/SettingsWindow.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/QtAppearance.h"
#include "ui/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using namespace morvane;
using C = SettingsControl;

namespace {

ControlState state(ControlKind kind, std::string title = {}) {
    ControlState s;
    s.kind = kind;
    s.title = std::move(title);
    return s;
}
ControlState checkbox(std::string title, bool on = false) {
    ControlState s = state(ControlKind::checkbox, std::move(title));
    s.on = on;
    return s;
}
ControlState popUp(std::vector<std::string> items, int selected = 0) {
    ControlState s = state(ControlKind::popUp);
    s.items = std::move(items);
    s.selected = selected;
    return s;
}
ControlState label(std::string title) {
    return state(ControlKind::label, std::move(title));
}
ControlState button(std::string title) {
    return state(ControlKind::button, std::move(title));
}
// The hold-time slider: 0.5 to 7 seconds on 14 tick marks.
ControlState slider(double value) {
    ControlState s = state(ControlKind::slider);
    s.value = value;
    s.minimum = 0.5;
    s.maximum = 7;
    s.tickMarks = 14;
    s.width = 170;
    return s;
}

std::vector<std::string> hours() {
    std::vector<std::string> items;
    for (int h = 0; h < 24; ++h)
        items.push_back((h < 10 ? "0" : "") + std::to_string(h) + ":00");
    return items;
}

// A short first page, a tall second one with every shape of row, and a third whose title has
// an ampersand.
SettingsLayout layout() {
    return {.title = "Morvane Settings",
            .pages = {{"Short", {{"Protection:", {C::enabledBox}, {}}}},
                      {"Tall",
                       {{"Quit method:", {C::styleBox}, {}},
                        {"Hold time:", {C::slider, C::holdLabel}, {}},
                        {"", {C::soundBox}, {}},
                        {"Hours:", {C::fromBox, C::toLabel, C::toBox}, {}},
                        {"Updates:", {C::updateButton}, "Version 1.2"},
                        {"Permission:", {C::status, C::permButton}, {}}}},
                      {"Undo & RAM", {{"RAM Saver:", {C::ramBox}, {}}}}},
            .footerButtons = {C::statsButton, C::resetButton},
            .credit = "Morvane by Ostelle \u00B7 morvane.test"};
}

SettingsControls controls() {
    ControlState hold = label("2 s");
    hold.monospacedDigits = true;
    return {
        {C::banner,
         state(ControlKind::banner,
               "Morvane needs Accessibility access so macOS lets it notice when you hold "
               "\u2318Q; without it, Morvane cannot stop accidental quits.")},
        {C::enabledBox, checkbox("Protect \u2318Q", true)},
        {C::styleBox, popUp({"Hold \u2318Q", "Press \u2318Q twice"})},
        {C::slider, slider(2)},
        {C::holdLabel, hold},
        {C::soundBox, checkbox("Play a sound when an app quits")},
        {C::fromBox, popUp(hours(), 9)},
        {C::toLabel, label("to")},
        {C::toBox, popUp(hours(), 17)},
        {C::updateButton, button("Check for Updates\u2026")},
        {C::status, label("\u25CF Not granted")},
        {C::permButton, button("Grant Access\u2026")},
        {C::ramBox, popUp({"Off", "After 1 hour idle"})},
        {C::statsButton, button("Statistics\u2026")},
        {C::resetButton, button("Reset Settings\u2026")},
    };
}

// What the window told its controller.
struct Calls {
    std::vector<std::pair<C, bool>> toggled;
    std::vector<std::pair<C, int>> selected;
    std::vector<double> slid;
    std::vector<C> pressed;
    std::vector<std::string> tabs;
    bool none() const {
        return toggled.empty() && selected.empty() && slid.empty() && pressed.empty() &&
               tabs.empty();
    }
};

// The application object exists before the window.
struct App {
    App() { test::qtTestApp<QApplication>(); }
};

struct Scene : App {
    Scene() {
        window.toggled = [this](C c, bool on) { calls.toggled.emplace_back(c, on); };
        window.selected = [this](C c, int i) { calls.selected.emplace_back(c, i); };
        window.slid = [this](double v) { calls.slid.push_back(v); };
        window.pressed = [this](C c) { calls.pressed.push_back(c); };
        window.tabSelected = [this](const std::string& l) { calls.tabs.push_back(l); };
        window.build(layout(), controls());
    }
    template <class W> W* get(C c) {
        auto* w = qobject_cast<W*>(window.widget(c));
        EXPECT_NE(w, nullptr);
        return w;
    }
    void show() {
        window.present(true);
        QCoreApplication::processEvents();
    }

    SettingsWindow window;
    Calls calls;
};

} // namespace

TEST(SettingsWindowTest, BuildsOneWidgetPerControlAndUpdatesWithoutUserSignals) {
    Scene s;
    EXPECT_EQ(s.window.windowTitle(), QStringLiteral("Morvane Settings"));
    EXPECT_TRUE(s.window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(s.window.windowFlags() & Qt::WindowMinimizeButtonHint);
    const struct {
        C control;
        const char* className;
    } kinds[] = {
        {C::banner, "morvane::Banner"},   {C::enabledBox, "QCheckBox"},
        {C::styleBox, "QComboBox"},       {C::slider, "QSlider"},
        {C::holdLabel, "QLabel"},         {C::toLabel, "QLabel"},
        {C::updateButton, "QPushButton"}, {C::statsButton, "QPushButton"},
    };
    for (const auto& k : kinds) {
        ASSERT_NE(s.window.widget(k.control), nullptr) << k.className;
        EXPECT_TRUE(s.window.widget(k.control)->inherits(k.className)) << k.className;
    }
    EXPECT_EQ(s.window.widget(C::loginBox), nullptr);
    auto* banner = static_cast<Banner*>(s.window.widget(C::banner));
    EXPECT_TRUE(banner->label()->text().startsWith(QStringLiteral("\u26A0\uFE0F  Morvane needs")));
    EXPECT_EQ(s.get<QComboBox>(C::fromBox)->count(), 24);
    EXPECT_EQ(s.get<QComboBox>(C::fromBox)->currentText(), QStringLiteral("09:00"));
    EXPECT_EQ(s.get<QSlider>(C::slider)->width(), 170);
    EXPECT_TRUE(s.get<QCheckBox>(C::enabledBox)->isChecked());

    SettingsControls next = controls();
    next[C::enabledBox].on = false;
    next[C::soundBox].enabled = false;
    next[C::styleBox].selected = 1;
    next[C::ramBox].items = {"Off", "After 30 minutes idle", "After 1 hour idle"};
    next[C::ramBox].selected = 2;
    next[C::slider].value = 1.5;
    next[C::holdLabel].title = "1.5 s";
    next[C::status].title = "\u25CF Granted";
    next[C::permButton].hidden = true;
    next[C::banner].hidden = true;
    s.show();
    s.window.update(next);
    QCoreApplication::processEvents();

    EXPECT_TRUE(s.calls.none()) << "update() must not look like the user";
    EXPECT_FALSE(s.get<QCheckBox>(C::enabledBox)->isChecked());
    EXPECT_FALSE(s.get<QCheckBox>(C::soundBox)->isEnabled());
    EXPECT_EQ(s.get<QComboBox>(C::styleBox)->currentIndex(), 1);
    EXPECT_EQ(s.get<QComboBox>(C::ramBox)->count(), 3);
    EXPECT_EQ(s.get<QComboBox>(C::ramBox)->currentText(), QStringLiteral("After 1 hour idle"));
    EXPECT_EQ(s.get<QSlider>(C::slider)->value(), 2);
    EXPECT_EQ(s.get<QLabel>(C::holdLabel)->text(), QStringLiteral("1.5 s"));
    EXPECT_EQ(s.get<QLabel>(C::status)->text(), QStringLiteral("\u25CF Granted"));
    EXPECT_TRUE(s.get<QPushButton>(C::permButton)->isHidden());
    EXPECT_TRUE(banner->isHidden());
    EXPECT_FALSE(s.get<QLabel>(C::status)->isHidden());
}

TEST(SettingsWindowTest, UserActionsReachTheController) {
    Scene s;
    s.show();
    test::click(s.get<QCheckBox>(C::enabledBox));
    test::click(s.get<QPushButton>(C::permButton));
    test::click(s.get<QPushButton>(C::resetButton));
    QComboBox* style = s.get<QComboBox>(C::styleBox);
    emit style->activated(1); // what choosing an item of the open list sends
    s.get<QSlider>(C::slider)->triggerAction(QAbstractSlider::SliderSingleStepSub);

    EXPECT_EQ(s.calls.toggled, (std::vector<std::pair<C, bool>>{{C::enabledBox, false}}));
    EXPECT_EQ(s.calls.pressed, (std::vector<C>{C::permButton, C::resetButton}));
    EXPECT_EQ(s.calls.selected, (std::vector<std::pair<C, int>>{{C::styleBox, 1}}));
    EXPECT_EQ(s.calls.slid, std::vector<double>{1.5});
}

TEST(SettingsWindowTest, SliderStepsAreTheHalfSecondTicks) {
    const ControlState hold = slider(2);
    const struct {
        double value;
        int step;
    } cases[] = {{0.5, 0}, {1, 1}, {1.5, 2}, {2, 3}, {6.5, 12}, {7, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsWindow::sliderStep(hold, c.value), c.step) << c.value;
        EXPECT_EQ(SettingsWindow::sliderValue(hold, c.step), c.value) << c.step;
    }
    // Values off the scale land on its ends; between ticks, on the nearest one.
    EXPECT_EQ(SettingsWindow::sliderStep(hold, 0.1), 0);
    EXPECT_EQ(SettingsWindow::sliderStep(hold, 9), 13);
    EXPECT_EQ(SettingsWindow::sliderStep(hold, 1.3), 2);

    Scene s;
    QSlider* widget = s.get<QSlider>(C::slider);
    EXPECT_EQ(widget->minimum(), 0);
    EXPECT_EQ(widget->maximum(), 13);
    EXPECT_EQ(widget->tickInterval(), 1);
    EXPECT_EQ(widget->value(), 3);
}

TEST(SettingsWindowTest, TabsResizeTheWindowDownwardsAtTheSameWidth) {
    Scene s;
    s.show();
    const std::vector<int>& heights = s.window.pageHeights();
    ASSERT_EQ(heights.size(), 3u);
    EXPECT_GT(heights[1], heights[0] + 100);
    EXPECT_EQ(s.window.tabs()->height(), heights[0] + 76);
    EXPECT_EQ(s.window.tabs()->width(), 480);
    const QSize first = s.window.size();
    EXPECT_EQ(first.width(), 520);

    s.window.tabs()->setCurrentIndex(1);
    EXPECT_EQ(s.window.tabs()->height(), heights[1] + 76);
    EXPECT_EQ(s.window.size(), QSize(520, first.height() + heights[1] - heights[0]));
    // The page fits in the tab view: its last control is inside the view.
    QWidget* perm = s.window.widget(C::permButton);
    QCoreApplication::processEvents();
    const QPoint bottom = perm->mapTo(s.window.tabs(), QPoint(0, perm->height()));
    EXPECT_LT(bottom.y(), s.window.tabs()->height());

    s.window.tabs()->setCurrentIndex(0);
    EXPECT_EQ(s.window.size(), first);
    s.window.tabs()->setCurrentIndex(2);
    // The ampersand is shown, not taken for a keyboard mnemonic, and reported as written.
    EXPECT_EQ(s.window.tabs()->tabBar()->tabText(2), QStringLiteral("Undo && RAM"));
    EXPECT_EQ(s.calls.tabs, (std::vector<std::string>{"Tall", "Short", "Undo & RAM"}));

    // Hiding the banner lifts everything below it; the width still stays.
    SettingsControls next = controls();
    const int banner = s.window.widget(C::banner)->height();
    next[C::banner].hidden = true;
    const int before = s.window.height();
    s.window.update(next);
    EXPECT_EQ(s.window.size(), QSize(520, before - banner - 14));
}

TEST(SettingsWindowTest, FormHasARightAlignedLabelColumnAndSpacedRows) {
    Scene s;
    s.window.tabs()->setCurrentIndex(1);
    s.show();
    QGridLayout* grid = s.window.form(1);
    ASSERT_NE(grid, nullptr);
    grid->activate();
    // Grid rows: form rows at 0, 2, 4, 6, 8, the note at 10, the last row at 12.
    const auto labelAt = [&](int row) {
        return qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
    };
    for (const int row : {0, 2, 4, 6, 8, 12}) {
        QLabel* label = labelAt(row);
        ASSERT_NE(label, nullptr) << row;
        EXPECT_TRUE(label->alignment() & Qt::AlignRight) << row;
        EXPECT_EQ(grid->cellRect(row, 0).width(), 120) << row;
        EXPECT_EQ(label->geometry(), grid->cellRect(row, 0)) << row;
    }
    // The row without a label keeps an empty cell, so its checkbox lines up under the pop-up.
    EXPECT_EQ(labelAt(4)->text(), QString());
    EXPECT_EQ(s.window.widget(C::soundBox)->x(), s.window.widget(C::styleBox)->x());
    EXPECT_EQ(s.window.widget(C::styleBox)->x(), 132);

    for (const int row : {2, 4, 6, 8, 12})
        EXPECT_EQ(grid->cellRect(row, 1).top() - grid->cellRect(row - 2, 1).bottom() - 1, 14)
            << row;
    EXPECT_EQ(grid->cellRect(10, 1).top() - grid->cellRect(8, 1).bottom() - 1, 4);
    auto* note = qobject_cast<QLabel*>(grid->itemAtPosition(10, 1)->widget());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Version 1.2"));
    EXPECT_EQ(note->font().pixelSize(), 11);
    EXPECT_LE(note->maximumWidth(), 290);

    // Several controls in a row stand 8 apart.
    QWidget* from = s.window.widget(C::fromBox);
    QWidget* to = s.window.widget(C::toLabel);
    EXPECT_EQ(to->x() - from->geometry().right() - 1, 8);
    // The page starts 20 below the top of its container.
    EXPECT_EQ(grid->parentWidget()->y(), 20);
}

TEST(SettingsWindowTest, ClosingHidesAndPresentShowsTheSameWindow) {
    Scene s;
    EXPECT_FALSE(s.window.isVisible());
    s.window.present(true);
    EXPECT_TRUE(s.window.isVisible());
    QWidget* box = s.window.widget(C::enabledBox);
    EXPECT_TRUE(s.window.close());
    EXPECT_FALSE(s.window.isVisible());
    s.window.present(false);
    EXPECT_TRUE(s.window.isVisible());
    EXPECT_EQ(s.window.widget(C::enabledBox), box);
    // A second build is ignored: the widgets are made once.
    s.window.build(layout(), controls());
    EXPECT_EQ(s.window.widget(C::enabledBox), box);
}

// The program's own pages, with the Linux words: every control is there, no text is squeezed,
// the labels keep to their column, and every page fits its tab at the same width.
TEST(SettingsWindowTest, TheProgramsPagesFitTheirTabs) {
    App app;
    SettingsWindow window;
    const PlatformWords& words = PlatformWords::linuxDesktop();
    const SettingsLayout pages = SettingsController::layout(words, "1.4.2", "morvane.test");
    window.build(pages, SettingsController::initialControls(words));
    window.present(true);
    ASSERT_EQ(window.tabs()->count(), static_cast<int>(pages.pages.size()));
    for (int i = 0; i < window.tabs()->count(); ++i) {
        window.tabs()->setCurrentIndex(i);
        QCoreApplication::processEvents();
        const SettingsPage& page = pages.pages[i];
        EXPECT_EQ(window.width(), 520) << page.title;
        EXPECT_EQ(window.form(i)->cellRect(0, 0).width(), 120) << page.title;
        for (const FormRow& row : page.rows) {
            for (const SettingsControl control : row.controls) {
                QWidget* w = window.widget(control);
                ASSERT_NE(w, nullptr) << row.label;
                EXPECT_GE(w->width(), w->sizeHint().width()) << row.label;
                const QRect inTabs(w->mapTo(window.tabs(), QPoint()), w->size());
                EXPECT_TRUE(window.tabs()->rect().contains(inTabs)) << row.label;
            }
        }
    }
}
