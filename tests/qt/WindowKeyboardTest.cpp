// Every window of the program can be used from the keyboard and read by a screen reader: Tab
// reaches each enabled control once in reading order, and each one has a name.
#include "LinuxSettingsScene.h"
#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "app/Preferences.h"
#include "qt/ConsentWindow.h"
#include "qt/UpdateProgressWindow.h"
#include "qt/windows/AboutWindow.h"
#include "qt/windows/AppRulesWindow.h"
#include "qt/windows/SettingsWindow.h"
#include "qt/windows/StatisticsWindow.h"
#include "ui/AppRules.h"
#include "ui/Statistics.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace morvane;
using C = SettingsControl;

namespace {

// What a screen reader calls a control. A pop-up's own name is its value here, so it is named
// by the label that labels it.
QString spokenName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    if (face == nullptr)
        return {};
    if (face->role() != QAccessible::ComboBox)
        return face->text(QAccessible::Name);
    for (const auto& [label, relation] : face->relations(QAccessible::Label))
        if (!label->text(QAccessible::Name).isEmpty())
            return label->text(QAccessible::Name);
    return {};
}

QString describe(QWidget* w) {
    return QStringLiteral("%1 '%2'").arg(w->metaObject()->className(), spokenName(w));
}

QString spokenDescription(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
}

// The controls Tab should stop at: enabled, shown and taking the focus from Tab.
std::vector<QWidget*> tabStops(QWidget& window) {
    std::vector<QWidget*> stops;
    for (QWidget* w : window.findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->focusProxy() == nullptr && w->window() == &window)
            stops.push_back(w);
    return stops;
}

// Types Tab from the first stop until the focus comes back to it.
std::vector<QWidget*> tabChain(QWidget& window, QWidget* first) {
    first->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> chain{first};
    for (int i = 0; i < 60; ++i) {
        QWidget* at = window.focusWidget();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(at, &press);
        QWidget* next = window.focusWidget();
        if (next == first || next == at)
            break;
        chain.push_back(next);
    }
    return chain;
}

// b comes after a when read left to right, top to bottom: below it, or beside it on its right.
bool readsAfter(const QWidget& window, const QWidget* a, const QWidget* b) {
    const QRect ra(a->mapTo(&window, QPoint()), a->size());
    const QRect rb(b->mapTo(&window, QPoint()), b->size());
    const bool beside = rb.top() < ra.bottom() && ra.top() < rb.bottom();
    return beside ? rb.left() > ra.left() : rb.top() > ra.top();
}

// Checks the window's keyboard and names; returns the chain for more checks.
std::vector<QWidget*> checkKeyboard(QWidget& window, const std::string& name) {
    std::vector<QWidget*> stops = tabStops(window);
    EXPECT_FALSE(stops.empty()) << name;
    if (stops.empty())
        return {};
    std::sort(stops.begin(), stops.end(),
              [&](QWidget* a, QWidget* b) { return readsAfter(window, a, b); });
    const std::vector<QWidget*> chain = tabChain(window, stops.front());
    EXPECT_EQ(chain.size(), stops.size()) << name;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(std::count(chain.begin(), chain.end(), chain[i]), 1)
            << name << ": reached twice " << describe(chain[i]).toStdString();
        if (i > 0) {
            EXPECT_TRUE(readsAfter(window, chain[i - 1], chain[i]))
                << name << ": " << describe(chain[i]).toStdString() << " after "
                << describe(chain[i - 1]).toStdString();
        }
    }
    for (QWidget* stop : stops) {
        EXPECT_NE(std::find(chain.begin(), chain.end(), stop), chain.end())
            << name << ": Tab never reaches " << describe(stop).toStdString();
        EXPECT_FALSE(spokenName(stop).isEmpty())
            << name << ": no name for " << describe(stop).toStdString();
    }
    return chain;
}

// The Settings window as the Linux program shows it at a first start.
struct SettingsScene : test::LinuxSettingsScene {
    SettingsScene() {
        sim.ax.setTrusted(false);
        settings.refresh();
        window.present(true);
        EXPECT_TRUE(test::waitUntil(
            "Settings is active", [&] { return window.isActiveWindow(); }, test::qtEvents()));
    }
};

TEST(WindowKeyboardTest, EverySettingsTabIsWalkedByTabInReadingOrderAndNamed) {
    test::qtTestApp<QApplication>();
    SettingsScene s;
    QTabWidget& tabs = *s.window.tabs();
    for (int page = 0; page < tabs.count(); ++page) {
        tabs.setCurrentIndex(page);
        QCoreApplication::processEvents();
        const std::vector<QWidget*> chain =
            checkKeyboard(s.window, "Settings " + tabs.tabText(page).toStdString());
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), tabs.tabBar()) << "the tabs come first";
    }

    const struct {
        C control;
        const char* name;
    } names[] = {
        {C::styleBox, "Quit method"},
        {C::slider, "Hold time"},
        {C::themeBox, "Appearance"},
        {C::fromBox, "Careful hours from"},
        {C::toBox, "Careful hours to"},
        {C::closeBox, "Also protect Ctrl+W"},
        {C::logoutBox, "Also protect Ctrl+Shift+Q"},
        {C::ramBox, "RAM Saver"},
        {C::permButton, "Grant Access\u2026"},
    };
    for (const auto& n : names)
        EXPECT_EQ(spokenName(s.window.widget(n.control)).toStdString(), n.name) << n.name;

    // Grant Access says what the status beside it says, and follows it.
    auto* status = qobject_cast<QLabel*>(s.window.widget(C::status));
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->text().isEmpty());
    EXPECT_EQ(spokenDescription(s.window.widget(C::permButton)), status->text());
    s.sim.ax.setTrusted(true);
    s.settings.refresh();
    EXPECT_EQ(spokenDescription(s.window.widget(C::permButton)), status->text());
    EXPECT_FALSE(spokenName(s.window.widget(C::banner)).isEmpty());
}

TEST(WindowKeyboardTest, TheSmallWindowsAreWalkedByTabAndNamed) {
    test::qtTestApp<QApplication>();
    {
        AboutWindow about;
        AboutContent content;
        content.linkTitle = "www.morvane.test";
        content.shareEnabled = true;
        about.show(content);
        about.present(true);
        const auto chain = checkKeyboard(about, "About");
        EXPECT_EQ(chain.size(), 2u);
        EXPECT_EQ(spokenName(about.findChild<QLabel*>()), QStringLiteral("Morvane"));
    }
    {
        ConsentWindow consent;
        consent.show("Welcome to Morvane", "Message", "Read the Privacy Policy");
        const auto chain = checkKeyboard(consent, "consent");
        EXPECT_EQ(chain.size(), 3u);
        EXPECT_EQ(spokenName(consent.iconView()), QStringLiteral("Morvane"));
    }
    {
        UpdateProgressWindow progress;
        progress.show("Updating Morvane", "Downloading Morvane 1.5.0\u2026", 0.25);
        const auto chain = checkKeyboard(progress, "update progress");
        EXPECT_EQ(chain.size(), 1u);
        EXPECT_EQ(spokenName(progress.bar()), QStringLiteral("Downloading Morvane 1.5.0\u2026"));
        progress.setLabel("Installing\u2026");
        EXPECT_EQ(spokenName(progress.bar()), QStringLiteral("Installing\u2026"));
    }
}

TEST(WindowKeyboardTest, TheStatisticsAndAppRulesWindowsAreWalkedByTabAndNamed) {
    test::qtTestApp<QApplication>();
    test::LinuxSettingsScene s;
    s.sim.workspace.app("debian-xterm")
        .name("XTerm")
        .path("/usr/share/applications/debian-xterm.desktop");
    {
        StatisticsWindow window;
        StatsController statistics{s.platform, s.stats,   s.activation,
                                   window,     "Morvane", statsMetrics(s.platform.words)};
        statistics.show();
        window.present(true);
        EXPECT_GE(checkKeyboard(window, "Statistics").size(), 3u);
    }
    {
        AppRules rules{s.sim.prefs};
        AppRulesWindow window;
        AppListController list{s.platform, s.activation, window,
                               quitRulesSetup(rules, s.platform.words)};
        list.extras = quitRulesExtras(rules);
        list.showRules();
        window.present(true);
        EXPECT_GE(checkKeyboard(window, "App Rules").size(), 4u);
    }
}

} // namespace
