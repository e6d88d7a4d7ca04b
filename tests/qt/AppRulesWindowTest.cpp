#include "qt/windows/AppRulesWindow.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/QtAppearance.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace morvane;

namespace {

using test::inWindow;

// Every test of this binary runs at twice the scale.
QApplication& app() {
    return test::qtTestAppAtDoubleScale();
}

const std::vector<std::string> kRules{"Normal protection", "Shorter hold", "Longer hold",
                                      "Quit instantly", "Never quit"};
const std::vector<std::string> kIdle{"Default", "Never close", "30 min", "1 h",
                                     "2 h",     "4 h",         "8 h"};

AppListContent content(bool extras) {
    AppListContent c;
    c.title = "Morvane App Rules";
    c.subtitle = "Choose how Ctrl+Q works for each app.";
    c.ruleTitles = kRules;
    c.rows = {
        {"org.example.Mail", "Mail", Icon::symbol("mail-send"), 4, std::nullopt},
        {"org.example.Long", "A name far too long for its column to show it whole at all",
         Icon::none(), 0, std::nullopt},
    };
    if (extras) {
        c.protectShown = true;
        c.protectIndex = 1;
        c.idleTitles = kIdle;
        c.rows[0].idle = 2;
        c.rows[1].idle = 0;
        c.nameWidth = 160;
        c.ruleWidth = 175;
    }
    return c;
}

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(box->itemText(i));
    return out;
}

QStringList qt(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& s : list)
        out.push_back(QString::fromStdString(s));
    return out;
}

TEST(AppRulesWindowTest, TheRowsAndTheirColumnsWithAndWithoutExtras) {
    app();
    AppRulesWindow window;
    for (const bool extras : {false, true}) {
        SCOPED_TRACE(extras ? "with extras" : "without");
        window.show(content(extras));
        window.present(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();

        EXPECT_EQ(window.size(), QSize(600, 470));
        EXPECT_EQ(window.windowTitle(), "Morvane App Rules");
        EXPECT_EQ(window.subtitleLabel()->text(), "Choose how Ctrl+Q works for each app.");
        EXPECT_TRUE(window.subtitleLabel()->wordWrap());
        EXPECT_EQ(inWindow(window.subtitleLabel()).topLeft(), QPoint(20, 16));
        EXPECT_EQ(window.subtitleLabel()->width(), 560);

        // The list fills the space between the subtitle (or the protect row) and the button.
        const QRect scroll = inWindow(window.scrollArea());
        const QRect button = inWindow(window.addButton());
        EXPECT_EQ(window.protectRow()->isVisible(), extras);
        const QRect protect = inWindow(window.protectRow());
        const int above =
            extras ? protect.bottom() + 1 + 10 : inWindow(window.subtitleLabel()).bottom() + 1 + 12;
        if (extras) {
            EXPECT_EQ(protect.left(), 20);
            EXPECT_EQ(protect.top(), inWindow(window.subtitleLabel()).bottom() + 1 + 10);
            EXPECT_EQ(window.protectBox()->currentIndex(), 1);
            EXPECT_EQ(items(window.protectBox()),
                      (QStringList{"All apps", "Only apps in this list"}));
        }
        EXPECT_EQ(scroll.top(), above);
        EXPECT_EQ(scroll.left(), 20);
        EXPECT_EQ(scroll.width(), 560);
        EXPECT_EQ(button.top() - scroll.bottom() - 1, 12);
        EXPECT_EQ(button.left(), 20);
        EXPECT_EQ(470 - button.bottom() - 1, 16);
        EXPECT_EQ(window.addButton()->text(), "Add App\u2026");
        EXPECT_GE(button.width(), window.addButton()->sizeHint().width());

        ASSERT_EQ(window.rows().size(), 2u);
        const auto& mail = window.rows()[0];
        const auto& longName = window.rows()[1];
        // From the top of the list, 10 in, one under the other.
        EXPECT_EQ(mail.row->mapTo(window.list(), QPoint(0, 0)), QPoint(10, 10));
        EXPECT_EQ(longName.row->y() - mail.row->y() - mail.row->height(), 8);
        EXPECT_EQ(mail.icon->size(), QSize(24, 24));
        EXPECT_FALSE(mail.icon->pixmap().isNull());
        EXPECT_EQ(mail.icon->accessibleName(), "Mail");
        EXPECT_EQ(mail.name->text(), "Mail");
        EXPECT_EQ(mail.name->width(), extras ? 160 : 200);
        EXPECT_EQ(mail.rule->width(), extras ? 175 : 150);
        EXPECT_EQ(items(mail.rule), qt(kRules));
        EXPECT_EQ(mail.rule->currentIndex(), 4);
        EXPECT_EQ(mail.rule->accessibleName(), "Rule for Mail");
        EXPECT_EQ(mail.rule->x() - mail.name->x() - mail.name->width(), 8);
        // A long name is cut at its end and still read and shown whole.
        EXPECT_TRUE(longName.name->text().endsWith(QChar(0x2026)));
        EXPECT_EQ(longName.name->accessibleName().toStdString(), content(extras).rows[1].name);
        EXPECT_EQ(longName.name->toolTip(), longName.name->accessibleName());
        if (extras) {
            ASSERT_NE(mail.idle, nullptr);
            EXPECT_EQ(mail.idle->width(), 110);
            EXPECT_EQ(items(mail.idle), qt(kIdle));
            EXPECT_EQ(mail.idle->currentIndex(), 2);
            EXPECT_EQ(mail.idle->accessibleName(), "Close after idle for Mail");
        } else {
            EXPECT_EQ(mail.idle, nullptr);
        }
        // Every control is wide enough for its longest entry at this scale, and in the list.
        for (QComboBox* box : {mail.rule, mail.idle}) {
            if (!box)
                continue;
            EXPECT_GE(box->width(), box->minimumSizeHint().width())
                << box->accessibleName().toStdString();
            EXPECT_LE(inWindow(box).right(), inWindow(window.scrollArea()->viewport()).right());
        }
    }
}

TEST(AppRulesWindowTest, TheUsersPicksReachTheControllerAndTabGoesInReadingOrder) {
    app();
    AppRulesWindow window;
    std::vector<std::pair<std::string, int>> rules, idle;
    std::vector<int> protect;
    int adds = 0;
    window.picked = [&](const std::string& id, int index) { rules.emplace_back(id, index); };
    window.pickedIdle = [&](const std::string& id, int index) { idle.emplace_back(id, index); };
    window.protectPicked = [&](int index) { protect.push_back(index); };
    window.addPressed = [&] { ++adds; };
    // The selections the window is shown with are not picks of the user's.
    window.show(content(true));
    window.show(content(true));
    EXPECT_TRUE(rules.empty() && idle.empty() && protect.empty());

    window.present(true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto& mail = window.rows()[0];
    mail.rule->setFocus();
    QTest::keyClick(mail.rule, Qt::Key_Up);
    QTest::keyClick(window.rows()[1].idle, Qt::Key_Down);
    QTest::keyClick(window.protectBox(), Qt::Key_Up);
    window.addButton()->click();
    EXPECT_EQ(rules, (std::vector<std::pair<std::string, int>>{{"org.example.Mail", 3}}));
    EXPECT_EQ(idle, (std::vector<std::pair<std::string, int>>{{"org.example.Long", 1}}));
    EXPECT_EQ(protect, std::vector<int>{0});
    EXPECT_EQ(adds, 1);

    // Rows made again (the list re-sorted) keep the reading order.
    window.show(content(true));
    QCoreApplication::processEvents();
    window.protectBox()->setFocus();
    std::vector<QWidget*> order;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    const auto& rows = window.rows();
    EXPECT_EQ(order, (std::vector<QWidget*>{rows[0].rule, rows[0].idle, rows[1].rule, rows[1].idle,
                                            window.addButton(), window.protectBox()}));
    EXPECT_EQ(window.protectBox()->accessibleName(), "Protect");
    EXPECT_FALSE(window.list()->accessibleName().isEmpty());

    // Escape closes the window, which is only hidden and shows again as it was.
    QTest::keyClick(rows[1].rule, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    window.present(true);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.rows().size(), 2u);
}

TEST(AppRulesWindowTest, TheSubtitleStaysSecondaryInTheLightAndTheDarkLook) {
    app();
    const test::KeptLook kept;
    {
        QtAppearance appearance(QDBusConnection(QStringLiteral("no-bus")));
        AppRulesWindow window;
        window.show(content(true));
        window.present(true);
        QColor subtitle[2];
        for (const bool dark : {false, true}) {
            appearance.setAppearance(dark ? AppearanceChoice::dark : AppearanceChoice::light);
            QCoreApplication::processEvents();
            const QColor background = window.palette().color(QPalette::Active, QPalette::Window);
            EXPECT_EQ(background.lightness() < 128, dark);
            subtitle[dark] =
                window.subtitleLabel()->palette().color(QPalette::Active, QPalette::WindowText);
            const QColor name =
                window.rows()[0].name->palette().color(QPalette::Active, QPalette::WindowText);
            EXPECT_GE(test::contrast(subtitle[dark], background), 4.5) << dark;
            EXPECT_GT(test::contrast(name, background), test::contrast(subtitle[dark], background))
                << dark;
        }
        EXPECT_NE(subtitle[0], subtitle[1]);
    }
}

TEST(AppRulesWindowTest, ChoosingAnApplicationAsksForOneDesktopEntryFromTheFolderGiven) {
    app();
    test::TempDir dir;
    const std::string entry = (dir.path() / "org.example.Notes.desktop").string();
    test::TempDir::write(entry, "[Desktop Entry]\nType=Application\nName=Notes\nExec=true\n");
    AppRulesWindow window;
    window.present(true);
    for (const bool accept : {true, false}) {
        QStringList labels, filters, places;
        QString folder;
        bool single = false;
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            labels = {dialog->labelText(QFileDialog::Accept)};
            filters = dialog->nameFilters();
            folder = dialog->directory().absolutePath();
            single = dialog->fileMode() == QFileDialog::ExistingFile;
            for (const QUrl& url : dialog->sidebarUrls())
                places.push_back(url.toLocalFile());
            if (accept) {
                dialog->selectFile(QString::fromStdString(entry));
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
        const auto chosen = window.chooseApplication(dir.path().string());
        EXPECT_EQ(chosen, accept ? std::optional(entry) : std::nullopt);
        EXPECT_EQ(labels, QStringList{"Add"});
        EXPECT_EQ(filters, QStringList{"Applications (*.desktop)"});
        EXPECT_EQ(folder.toStdString(), dir.path().string());
        EXPECT_TRUE(single);
        EXPECT_EQ(
            places,
            (QStringList{QString::fromStdString(dir.path().string()),
                         QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)}));
    }
}

} // namespace
