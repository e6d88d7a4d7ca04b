#include "qt/windows/DialogKeys.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/ConsentWindow.h"
#include "qt/UpdateProgressWindow.h"
#include "qt/windows/AboutWindow.h"
#include "qt/windows/SettingsWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace morvane;

namespace {

// A plain window with two buttons, a check box and a text area, that counts presses and
// closes and may refuse to close.
class Window : public QWidget {
public:
    explicit Window(bool returnPressesDefault = false, bool withDefault = true,
                    bool escapePressesFirst = false)
        : QWidget(nullptr, Qt::Window), first(new QPushButton("First", this)),
          second(new QPushButton("Second", this)), box(new QCheckBox("Box", this)),
          text(new QPlainTextEdit(this)) {
        second->move(0, 40);
        box->move(0, 80);
        text->setGeometry(0, 120, 100, 60);
        second->setDefault(withDefault);
        for (QPushButton* b : {first, second})
            connect(b, &QPushButton::clicked, this,
                    [this, b] { ++presses[b->text().toStdString()]; });
        useDialogKeys(*this, {.returnPressesDefault = returnPressesDefault,
                              .escapePresses = escapePressesFirst ? first : nullptr});
        show();
        activateWindow();
    }

    // Types a key where the focus is, as the keyboard would.
    void type(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
        QWidget* target = focusWidget() ? focusWidget() : this;
        QKeyEvent press(QEvent::KeyPress, key, mods, QString(), repeat);
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }

    bool refuse = false;
    int closes = 0;
    std::map<std::string, int> presses;
    QPushButton* first;
    QPushButton* second;
    QCheckBox* box;
    QPlainTextEdit* text;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closes;
        if (refuse)
            event->ignore();
        else
            event->accept();
    }
};

TEST(DialogKeysTest, ReturnPressesTheFocusedButtonElseTheDefaultOne) {
    test::qtTestApp<QApplication>();
    enum Focus { window, first, second, box, text };
    const struct {
        const char* name;
        Focus focus;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool withDefault, returnPressesDefault;
        int firstPresses, secondPresses;
    } cases[] = {
        {"focused button", first, Qt::Key_Return, Qt::NoModifier, true, false, 1, 0},
        {"keypad Enter", first, Qt::Key_Enter, Qt::KeypadModifier, true, false, 1, 0},
        {"the default button itself", second, Qt::Key_Return, Qt::NoModifier, true, false, 0, 1},
        {"check box: the default", box, Qt::Key_Return, Qt::NoModifier, true, false, 0, 1},
        {"window: the default", window, Qt::Key_Return, Qt::NoModifier, true, false, 0, 1},
        {"no default: nothing", box, Qt::Key_Return, Qt::NoModifier, false, false, 0, 0},
        {"default wherever", first, Qt::Key_Return, Qt::NoModifier, true, true, 0, 1},
        {"a text area keeps its Return", text, Qt::Key_Return, Qt::NoModifier, true, false, 0, 0},
        {"with Ctrl: nothing", first, Qt::Key_Return, Qt::ControlModifier, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        Window w(c.returnPressesDefault, c.withDefault);
        QWidget* focus[] = {&w, w.first, w.second, w.box, w.text};
        focus[c.focus]->setFocus(Qt::TabFocusReason);
        w.type(c.key, c.mods);
        EXPECT_EQ(w.presses["First"], c.firstPresses) << c.name;
        EXPECT_EQ(w.presses["Second"], c.secondPresses) << c.name;
        EXPECT_TRUE(w.isVisible()) << c.name;
        EXPECT_EQ(w.closes, 0) << c.name;
    }

    // A disabled default is not pressed, and a held Return presses once.
    Window w;
    w.box->setFocus(Qt::TabFocusReason);
    w.second->setEnabled(false);
    w.type(Qt::Key_Return);
    EXPECT_EQ(w.presses["Second"], 0);
    w.second->setEnabled(true);
    w.type(Qt::Key_Return);
    w.type(Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_EQ(w.presses["Second"], 1);
    EXPECT_EQ(w.text->toPlainText(), QString());
}

TEST(DialogKeysTest, EscapeClosesAsTheCloseButtonDoesOrPressesItsButton) {
    test::qtTestApp<QApplication>();
    {
        Window w;
        w.box->setFocus(Qt::TabFocusReason);
        w.type(Qt::Key_Escape);
        EXPECT_EQ(w.closes, 1);
        EXPECT_FALSE(w.isVisible());
    }
    {
        // The window's own close handling decides: a refused close keeps it open.
        Window w;
        w.refuse = true;
        w.type(Qt::Key_Escape);
        EXPECT_EQ(w.closes, 1);
        EXPECT_TRUE(w.isVisible());
    }
    {
        Window w(false, true, true);
        w.second->setFocus(Qt::TabFocusReason);
        w.type(Qt::Key_Escape);
        EXPECT_EQ(w.presses["First"], 1);
        EXPECT_EQ(w.presses["Second"], 0);
        EXPECT_EQ(w.closes, 0);
    }
    {
        Window w;
        w.type(Qt::Key_Escape, Qt::ShiftModifier);
        EXPECT_EQ(w.closes, 0);
    }
}

} // namespace

namespace {

void typeInto(QWidget& window, Qt::Key key) {
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

TEST(DialogKeysTest, TheProgramsWindowsTakeEscapeAndReturn) {
    test::qtTestApp<QApplication>();
    {
        SettingsWindow settings;
        settings.present(true);
        typeInto(settings, Qt::Key_Escape);
        EXPECT_FALSE(settings.isVisible());
    }
    {
        AboutWindow about;
        AboutContent content;
        content.shareEnabled = true;
        about.show(content);
        about.present(true);
        int shares = 0;
        about.sharePressed = [&] { ++shares; };
        typeInto(about, Qt::Key_Return);
        EXPECT_EQ(shares, 1) << "Copy Share Link is the default button";
        typeInto(about, Qt::Key_Escape);
        EXPECT_FALSE(about.isVisible());
    }
    {
        // Escape is the close button, which asks whether to quit.
        ConsentWindow consent;
        consent.show("Welcome", "Message", "Link");
        int asked = 0;
        consent.shouldClose = [&] {
            ++asked;
            return true;
        };
        typeInto(consent, Qt::Key_Escape);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(consent.isVisible());
    }
    {
        UpdateProgressWindow progress;
        progress.show("Updating Morvane", "Downloading", 0.5);
        int cancels = 0;
        progress.cancelTapped = [&] { ++cancels; };
        typeInto(progress, Qt::Key_Return);
        EXPECT_EQ(cancels, 0) << "no default button: Return does nothing";
        typeInto(progress, Qt::Key_Escape);
        EXPECT_EQ(cancels, 1);
    }
}

} // namespace
