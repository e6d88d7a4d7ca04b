#include "qt/QtActivation.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/HudPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// What the user saw of an alert, read while it was up.
struct Seen {
    QString text;
    QString informativeText;
    std::vector<std::string> leftToRight; // button titles as laid out
    std::string defaultButton;
    bool modal = false;
};

// Plays the user on the next alert: once it is up, `act` answers it (or leaves it up and
// answers it on a later look, by returning false). An alert still up a while after `act` is done
// is closed, so that a fault fails the test instead of hanging it; the answer tells.
std::shared_ptr<bool> onNextAlert(std::function<bool(QMessageBox&)> act) {
    auto stuck = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, stuck, act = std::move(act)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !act(*box))
            return;
        timer->stop();
        timer->deleteLater();
        QTimer::singleShot(1000, [stuck, watched = QPointer<QMessageBox>(box)] {
            if (watched && watched->isVisible()) {
                *stuck = true;
                watched->hide();
            }
        });
    });
    timer->start(5);
    return stuck;
}

Seen look(QMessageBox& box) {
    Seen seen;
    seen.text = box.text();
    seen.informativeText = box.informativeText();
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* b : box.buttons())
        buttons.push_back(b);
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    for (QAbstractButton* b : buttons)
        seen.leftToRight.push_back(b->text().toStdString());
    if (box.defaultButton())
        seen.defaultButton = box.defaultButton()->text().toStdString();
    return seen;
}

QAbstractButton* buttonTitled(QMessageBox& box, const std::string& title) {
    for (QAbstractButton* b : box.buttons())
        if (b->text().toStdString() == title)
            return b;
    return nullptr;
}

void pressEscape(QMessageBox& box) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
}

struct Scene {
    Scene() { test::qtTestApp<QApplication>().setQuitOnLastWindowClosed(false); }
    QtActivation activation;
};

TEST(QtActivation, AlertsShowTheirTextsAndAnswerTheClickedButtonByItsPlace) {
    const Alert quitOthers{"Quit 2 other apps?", "Mail, Notes", {"Quit Them", "Cancel"}};
    const Alert three{"Morvane 2.0 is available", "You have 1.9.", {"One", "Two", "Three"}};
    struct Case {
        Alert alert;
        std::string click;
        int answer;
    };
    const Case cases[] = {
        {quitOthers, "Quit Them", kAlertFirstButton},
        {quitOthers, "Cancel", kAlertSecondButton},
        {three, "Two", kAlertSecondButton},
        {three, "Three", kAlertThirdButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        Scene s;
        Seen seen;
        onNextAlert([&](QMessageBox& box) {
            seen = look(box);
            seen.modal = s.activation.hasModalWindow();
            test::click(buttonTitled(box, c.click));
            return true;
        });
        EXPECT_EQ(s.activation.runModal(c.alert), c.answer);
        EXPECT_EQ(seen.text.toStdString(), c.alert.message);
        EXPECT_EQ(seen.informativeText.toStdString(), c.alert.informativeText);
        EXPECT_TRUE(seen.modal);
        // The first (default) button at the right edge, the others to its left in order.
        std::vector<std::string> expected(c.alert.buttons.rbegin(), c.alert.buttons.rend());
        EXPECT_EQ(seen.leftToRight, expected);
        EXPECT_EQ(seen.defaultButton, c.alert.buttons.front());
        EXPECT_FALSE(s.activation.hasModalWindow());
    }
}

TEST(QtActivation, EscapeAnswersTheButtonThatLeavesEverythingAsItIs) {
    struct Case {
        std::vector<std::string> buttons;
        int answer;
    };
    const Case cases[] = {
        {{"Quit Them", "Cancel"}, kAlertSecondButton},
        {{"Start New Period", "Cancel"}, kAlertSecondButton},
        {{"No", "Yes, Reset"}, kAlertFirstButton},
        {{"Install and Restart", "Later"}, kAlertSecondButton},
        {{"OK"}, kAlertFirstButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.front());
        Scene s;
        const auto stuck = onNextAlert([](QMessageBox& box) {
            pressEscape(box);
            return true;
        });
        EXPECT_EQ(s.activation.runModal({"Message", "", c.buttons}), c.answer);
        EXPECT_FALSE(*stuck) << "Escape left the alert up";
    }
}

TEST(QtActivation, AnAlertWithNoDismissiveButtonIgnoresEscapeAndClose) {
    Scene s;
    int looks = 0;
    onNextAlert([&](QMessageBox& box) {
        if (++looks == 1) {
            pressEscape(box);
            box.close();
            return false;
        }
        test::click(buttonTitled(box, "Delete"));
        return true;
    });
    EXPECT_EQ(s.activation.runModal({"Delete the file?", "", {"Delete", "Keep"}}),
              kAlertFirstButton);
    EXPECT_GE(looks, 2) << "the alert went away on Escape";
}

TEST(QtActivation, OnlyShownManagedWindowsThatTakeTheKeyboardAreMainWindows) {
    Scene s;
    EXPECT_FALSE(s.activation.hasVisibleMainWindow());
    EXPECT_FALSE(s.activation.refocusOwnWindows());

    HudPanel hud(HudPanel::Compositing::present);
    hud.show();
    QLabel bypassing(QStringLiteral("tray icon"), nullptr,
                     Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    bypassing.show();
    QWidget hidden;
    QMenu menu;
    menu.addAction(QStringLiteral("Settings…"));
    menu.popup(QPoint(10, 10));
    // Popups close when the focus moves; look before any event runs.
    ASSERT_TRUE(hud.isVisible() && menu.isVisible() && bypassing.isVisible());
    EXPECT_FALSE(s.activation.hasVisibleMainWindow())
        << "the HUD, a menu and a window the window manager never sees do not count";

    QWidget settings;
    settings.resize(200, 100);
    settings.show();
    EXPECT_TRUE(s.activation.hasVisibleMainWindow());
    EXPECT_TRUE(s.activation.refocusOwnWindows());
    EXPECT_TRUE(test::waitUntil(
        "the window has the keyboard", [&] { return settings.isActiveWindow(); },
        test::qtEvents()));
    EXPECT_TRUE(s.activation.isActive());

    settings.hide();
    menu.hide();
    EXPECT_FALSE(s.activation.hasVisibleMainWindow());
}

TEST(QtActivation, WithoutAnXServerTheWindowManagerRequestsAreSkipped) {
    Scene s;
    QWidget window;
    window.show();
    s.activation.activate();
    s.activation.forceActivate();
    s.activation.returnFocus();
    EXPECT_TRUE(test::waitUntil(
        "the window has the keyboard", [&] { return window.isActiveWindow(); }, test::qtEvents()));
}

} // namespace
