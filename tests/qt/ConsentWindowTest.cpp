#include "qt/ConsentWindow.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "diag/ConsentController.h"
#include "sim/SimPlatform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

using namespace morvane;
using test::click;

namespace {

constexpr const char* kPrivacyURL = "https://www.morvane.test/privacy";

// A real controller on the simulated preferences and workspace, with the window shown.
struct Scene {
    Scene() {
        test::qtTestApp<QApplication>();
        auto view = std::make_unique<ConsentWindow>();
        window = view.get();
        consent = std::make_unique<ConsentController>(
            sim.prefs, sim.workspace, kPrivacyURL, [this] { ++terminates; }, std::move(view));
        consent->onAgree = [this] {
            ++agrees;
            hiddenAtAgree = !window->isVisible();
        };
        consent->show();
        EXPECT_TRUE(test::waitUntil(
            "the window is shown and active",
            [&] { return window->isVisible() && window->isActiveWindow(); }, test::qtEvents()));
    }

    bool consentStored() const {
        const auto v = sim.prefs.get("consentVersion");
        return v && v->is_number_integer() && *v == 1;
    }

    sim::SimPlatform sim;
    int terminates = 0;
    int agrees = 0;
    bool hiddenAtAgree = false;
    ConsentWindow* window = nullptr;
    std::unique_ptr<ConsentController> consent;
};

} // namespace

TEST(ConsentWindowTest, ShowsTheTextsInTheLayoutFlippedToTopLeftOrigin) {
    Scene s;
    ConsentWindow& w = *s.window;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Welcome to Morvane"));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(w.size(), QSize(400, 250));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());

    const struct {
        const char* part;
        QWidget* widget;
        QRect frame;
    } parts[] = {
        {"icon", w.iconView(), {168, 16, 64, 64}},
        {"message", w.messageLabel(), {30, 88, 340, 78}},
        {"disagree", w.disagreeButton(), {100, 204, 90, 32}},
        {"agree", w.agreeButton(), {210, 204, 90, 32}},
    };
    for (const auto& p : parts) {
        EXPECT_EQ(p.widget->geometry(), p.frame) << p.part;
        EXPECT_TRUE(p.widget->isVisible()) << p.part;
    }

    EXPECT_FALSE(w.iconView()->pixmap().isNull());
    EXPECT_EQ(w.iconView()->pixmap().deviceIndependentSize(), QSizeF(64, 64));

    const QLabel& message = *w.messageLabel();
    EXPECT_EQ(message.text().toStdString(), ConsentController::kMessage);
    EXPECT_TRUE(message.wordWrap());
    EXPECT_TRUE(message.alignment() & Qt::AlignHCenter);
    EXPECT_EQ(message.font().pixelSize(), 13);

    const QPushButton& link = *w.linkButton();
    EXPECT_EQ(link.text(), QStringLiteral("Read the Privacy Policy (www.morvane.test/privacy)"));
    EXPECT_TRUE(link.isFlat());
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.font().pixelSize(), 12);
    EXPECT_EQ(link.palette().color(QPalette::ButtonText), link.palette().color(QPalette::Link));
    // At least its laid-out 280 × 18 at y 174, centred under the message, and wide enough for
    // the whole title.
    EXPECT_EQ(link.y(), 174);
    EXPECT_EQ(link.height(), 18);
    EXPECT_GE(link.width(), 280);
    EXPECT_GE(link.width(), link.sizeHint().width());
    EXPECT_EQ(link.x() + link.width() / 2, 200);

    EXPECT_EQ(w.disagreeButton()->text(), QStringLiteral("Disagree"));
    EXPECT_EQ(w.agreeButton()->text(), QStringLiteral("Agree"));
    EXPECT_TRUE(w.agreeButton()->isDefault());
    EXPECT_FALSE(w.disagreeButton()->isDefault());
}

TEST(ConsentWindowTest, ClicksReachTheController) {
    const struct {
        const char* name;
        QPushButton* (ConsentWindow::*button)() const;
        bool stored, visibleAfter;
        int terminates, agrees;
        std::vector<std::string> urls;
    } cases[] = {
        {"agree", &ConsentWindow::agreeButton, true, false, 0, 1, {}},
        {"disagree", &ConsentWindow::disagreeButton, false, true, 1, 0, {}},
        {"link", &ConsentWindow::linkButton, false, true, 0, 0, {kPrivacyURL}},
    };
    for (const auto& c : cases) {
        Scene s;
        click((s.window->*c.button)());
        EXPECT_EQ(s.consentStored(), c.stored) << c.name;
        EXPECT_EQ(s.window->isVisible(), c.visibleAfter) << c.name;
        EXPECT_EQ(s.terminates, c.terminates) << c.name;
        EXPECT_EQ(s.agrees, c.agrees) << c.name;
        EXPECT_EQ(s.sim.workspace.openedURLs(), c.urls) << c.name;
        EXPECT_EQ(s.consent->decided(), c.stored || c.terminates > 0) << c.name;
        if (c.agrees > 0) {
            EXPECT_TRUE(s.hiddenAtAgree) << "the launch sequence runs after the window went";
        }
    }
}

TEST(ConsentWindowTest, ReturnPressesAgreeWherever) {
    const struct {
        const char* name;
        QWidget* (*focus)(ConsentWindow&);
    } cases[] = {
        {"window", [](ConsentWindow& w) -> QWidget* { return &w; }},
        {"agree", [](ConsentWindow& w) -> QWidget* { return w.agreeButton(); }},
        {"disagree", [](ConsentWindow& w) -> QWidget* { return w.disagreeButton(); }},
        {"link", [](ConsentWindow& w) -> QWidget* { return w.linkButton(); }},
    };
    for (const auto& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            Scene s;
            QWidget* target = c.focus(*s.window);
            target->setFocus(Qt::OtherFocusReason);
            const Qt::KeyboardModifiers mods =
                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            QKeyEvent press(QEvent::KeyPress, key, mods);
            QKeyEvent release(QEvent::KeyRelease, key, mods);
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            EXPECT_EQ(s.agrees, 1) << c.name << " " << key;
            EXPECT_EQ(s.terminates, 0) << c.name << " " << key;
            EXPECT_TRUE(s.consentStored()) << c.name << " " << key;
            EXPECT_FALSE(s.window->isVisible()) << c.name << " " << key;
        }
    }
}

TEST(ConsentWindowTest, CloseBoxQuitsLikeDisagreeAndHidesOnlyWhenAllowed) {
    {
        Scene s;
        EXPECT_TRUE(s.window->close());
        EXPECT_EQ(s.terminates, 1);
        EXPECT_FALSE(s.window->isVisible());
        EXPECT_FALSE(s.consentStored());
        EXPECT_EQ(s.agrees, 0);
        // Kept in memory: it shows again with its texts.
        s.consent->show();
        EXPECT_TRUE(s.window->isVisible());
        EXPECT_EQ(s.window->messageLabel()->text().toStdString(), ConsentController::kMessage);
    }
    {
        Scene s;
        click(s.window->disagreeButton());
        EXPECT_TRUE(s.window->close()); // the decision is made: no second quit request
        EXPECT_EQ(s.terminates, 1);
        EXPECT_FALSE(s.window->isVisible());
    }

    // The view keeps the window open when the answer is no, and closes when nobody is asked.
    ConsentWindow window;
    window.show("Welcome", "Message", "Link");
    int asked = 0;
    window.shouldClose = [&] {
        ++asked;
        return false;
    };
    EXPECT_FALSE(window.close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible());
    window.shouldClose = nullptr;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

TEST(ConsentWindowTest, AnEmptyLinkTitleHidesTheLink) {
    test::qtTestApp<QApplication>();
    ConsentWindow window;
    window.show("Welcome", "Message", "");
    EXPECT_FALSE(window.linkButton()->isVisible());
    window.show("Welcome", "Message", "Read the Privacy Policy (www.morvane.test/privacy)");
    EXPECT_TRUE(window.linkButton()->isVisible());
}

TEST(ConsentWindowTest, ATitleTooLongForTheWindowLosesItsMiddle) {
    test::qtTestApp<QApplication>();
    ConsentWindow window;
    const std::string address = "www." + std::string(120, 'm') + ".test/privacy";
    window.show("Welcome", "Message", "Read the Privacy Policy (" + address + ")");
    const QPushButton& link = *window.linkButton();
    EXPECT_EQ(link.geometry(), QRect(10, 174, 380, 18));
    EXPECT_TRUE(link.text().startsWith("Read the"));
    EXPECT_TRUE(link.text().contains(QChar(0x2026)));
    EXPECT_TRUE(link.text().endsWith("privacy)"));
    EXPECT_LE(link.sizeHint().width(), 380);
}
