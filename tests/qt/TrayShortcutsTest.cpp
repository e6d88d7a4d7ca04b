#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/tray/MainMenuShortcuts.h"
#include "qt/tray/TrayItem.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace morvane;

namespace {

MenuItem keyed(const char* title, MenuCommand command, const char* key,
               Modifiers mods = Mod::command) {
    MenuItem m;
    m.title = title;
    m.command = command;
    m.keyEquivalent = key;
    m.keyModifiers = mods;
    return m;
}

// The application menu and Edit as the controller gives them.
std::vector<MenuItem> mainMenus() {
    MenuItem app;
    app.title = "Morvane";
    MenuItem about;
    about.title = "About Morvane";
    about.command = MenuCommand::openAbout;
    app.submenu = {about,
                   MenuItem::separator(),
                   keyed("Settings\u2026", MenuCommand::openSettings, ","),
                   MenuItem::separator(),
                   keyed("Close Window", MenuCommand::closeWindow, "w"),
                   keyed("Quit Morvane", MenuCommand::quit, "q")};
    MenuItem edit;
    edit.title = "Edit";
    edit.submenu = {keyed("Cut", MenuCommand::cut, "x"), keyed("Copy", MenuCommand::copy, "c"),
                    keyed("Paste", MenuCommand::paste, "v"),
                    keyed("Select All", MenuCommand::selectAll, "a")};
    return {app, edit};
}

// One of the program's windows, with a text field and a button.
struct Window {
    Window() {
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(field);
        layout->addWidget(button);
        widget.resize(300, 120);
    }
    void showActive() {
        widget.show();
        widget.activateWindow();
        EXPECT_TRUE(test::waitUntil(
            "the window is active", [&] { return widget.isActiveWindow(); }, test::qtEvents()));
    }
    QWidget widget;
    QLineEdit* field = new QLineEdit;
    QPushButton* button = new QPushButton(QStringLiteral("OK"));
};

struct Scene {
    Scene() {
        shortcuts.chosen = [this](const MenuItem& m) { chosen.push_back(m.command); };
        shortcuts.install(mainMenus());
    }
    QApplication& app = test::qtTestApp<QApplication>();
    MainMenuShortcuts shortcuts;
    std::vector<MenuCommand> chosen;
};

} // namespace

TEST(MainMenuShortcutsTest, TheProgramsCommandsWorkInAnyOfItsWindowsAndOnlyThere) {
    Scene s;
    Window first;
    Window second;
    first.showActive();
    QTest::keyClick(first.button, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(first.field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(s.chosen, (std::vector{MenuCommand::openSettings, MenuCommand::quit}));

    s.chosen.clear();
    second.showActive();
    QTest::keyClick(second.field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(s.chosen, std::vector{MenuCommand::openSettings});

    // Installing again replaces the shortcuts: still one command per press.
    s.chosen.clear();
    s.shortcuts.install(mainMenus());
    QTest::keyClick(second.field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(s.chosen, std::vector{MenuCommand::openSettings});

    // With no window of the program active, the keys belong to someone else.
    s.chosen.clear();
    first.widget.hide();
    second.widget.hide();
    ASSERT_TRUE(test::waitUntil(
        "no window is active", [] { return QApplication::activeWindow() == nullptr; },
        test::qtEvents()));
    QTest::keyClick(second.field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(s.chosen.empty());
}

TEST(MainMenuShortcutsTest, CloseWindowClosesTheActiveWindowOnly) {
    Scene s;
    Window first;
    Window second;
    first.showActive();
    second.showActive();
    QTest::keyClick(second.button, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(second.widget.isVisible());
    EXPECT_TRUE(first.widget.isVisible());
    EXPECT_TRUE(s.chosen.empty());
}

// Text controls take their editing keys themselves; the shortcuts must not do it a second time.
TEST(MainMenuShortcutsTest, EditingKeysActOnceOnTheFocusedControl) {
    Scene s;
    Window window;
    auto* notes = new QPlainTextEdit;
    window.widget.layout()->addWidget(notes);
    window.showActive();
    QApplication::clipboard()->setText(QStringLiteral("pasted"));

    window.field->setFocus();
    QTest::keyClick(window.field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.field->text(), QStringLiteral("pasted"));
    QTest::keyClick(window.field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window.field->selectedText(), QStringLiteral("pasted"));
    QTest::keyClick(window.field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(window.field->text(), QString());

    notes->setFocus();
    QTest::keyClick(notes, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("pasted"));
    EXPECT_TRUE(s.chosen.empty());
}

// The tray menu shows the same key as the main menu; with it open, the key still acts, once.
TEST(MainMenuShortcutsTest, TheOpenTrayMenuAndTheShortcutsDoNotCancelEachOther) {
    Scene s;
    TrayItem tray;
    std::vector<MenuCommand> fromTray;
    tray.chosen = [&](const MenuItem& m) { fromTray.push_back(m.command); };
    tray.setMenu({keyed("Settings\u2026", MenuCommand::openSettings, ","),
                  keyed("Undo Quit", MenuCommand::undoQuit, "z", Mod::option | Mod::command)});
    QMenu& menu = *tray.menu();
    menu.popup(QPoint(50, 50));
    ASSERT_TRUE(test::waitUntil(
        "the menu is open", [&] { return menu.isVisible(); }, test::qtEvents()));
    QTest::keyClick(&menu, Qt::Key_Comma, Qt::ControlModifier);
    test::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(fromTray, std::vector{MenuCommand::openSettings});
    EXPECT_TRUE(s.chosen.empty());
    EXPECT_FALSE(menu.isVisible());

    if (!menu.isVisible()) {
        menu.popup(QPoint(50, 50));
        ASSERT_TRUE(test::waitUntil(
            "the menu is open again", [&] { return menu.isVisible(); }, test::qtEvents()));
    }
    fromTray.clear();
    QTest::keyClick(&menu, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    test::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(fromTray, std::vector{MenuCommand::undoQuit});
    menu.hide();
}
