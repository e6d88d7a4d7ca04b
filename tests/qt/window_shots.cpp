// Saves a picture of every window of the program, as the screen shows it with the window
// manager's frame, in the light and the dark look, with fixed content: window_shots <folder>.
// Run it on a desktop (scripts/shots.sh starts a private one, at scale 1 and 2).
#include "LinuxSettingsScene.h"
#include "QtLeakSuppressions.h"
#include "app/Preferences.h"
#include "app/Tunables.h"
#include "diag/ConsentController.h"
#include "diag/Log.h"
#include "hud/HUD.h"
#include "qt/AppIcon.h"
#include "qt/ConsentWindow.h"
#include "qt/HudPanel.h"
#include "qt/QtAppearance.h"
#include "qt/QtMainQueue.h"
#include "qt/UpdateProgressWindow.h"
#include "qt/tray/TrayItem.h"
#include "qt/windows/AboutWindow.h"
#include "qt/windows/AppRulesWindow.h"
#include "qt/windows/SettingsWindow.h"
#include "qt/windows/StatisticsWindow.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "sim/SimWindowActivation.h"
#include "stats/Stats.h"
#include "ui/About.h"
#include "ui/AppRules.h"
#include "ui/Settings.h"
#include "ui/Statistics.h"
#include "ui/StatusMenu.h"
#include "undo/Undo.h"
#include "update/UpdateProgress.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// Lets the window manager map, frame and place the window and the window repaint.
void settle() {
    for (int round = 0; round < 30; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

// The window as the screen shows it, its frame included.
bool save(QWidget& window, const QString& file) {
    settle();
    const QRect frame = window.frameGeometry();
    QScreen* screen = window.screen();
    const QPixmap picture =
        screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (picture.isNull() || !picture.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

struct FixedGuard : GuardStatus {
    bool seesKeys() const override { return true; }
    bool holding() const override { return false; }
    bool isNeverQuit(const std::string&) const override { return false; }
};

// Every window with its content, on the simulated machine with the Linux words.
struct Scene {
    Scene() {
        sim.ax.setTrusted(false);
        const std::vector<StatsMetric> metrics = statsMetrics(platform.words);
        for (std::size_t i = 0; i < metrics.size(); ++i)
            stats.bump(metrics[i].key, static_cast<std::int64_t>(3 + 7 * i));
        sim.workspace.app("debian-xterm")
            .name("XTerm")
            .path("/usr/share/applications/debian-xterm.desktop");
        sim.workspace.app("org.example.Notes")
            .name("Notes")
            .path("/usr/share/applications/org.example.Notes.desktop");
        appRules.setModes({{"org.example.Notes", "never"}});
        appRules.setRamSaverApps({{"debian-xterm", 2.0}});
        rules.extras = quitRulesExtras(appRules);
        auto consentView = std::make_unique<ConsentWindow>();
        consentWindow = consentView.get();
        consent = std::make_unique<ConsentController>(
            sim.prefs, sim.workspace, "https://www.morvane.test/privacy", [] {},
            std::move(consentView));
        auto progressView = std::make_unique<UpdateProgressWindow>();
        progressWindow = progressView.get();
        progress = std::make_unique<UpdateProgress>("1.5.0", std::move(progressView));
        // Two recently quit applications, one whose entry has no picture of its own.
        undo.addRecent({.pid = 41,
                        .bundleID = "org.example.Notes",
                        .name = "Notes",
                        .bundlePath = "/usr/share/applications/org.example.Notes.desktop"});
        undo.addRecent({.pid = 42,
                        .bundleID = "debian-xterm",
                        .name = "XTerm",
                        .bundlePath = "/usr/share/applications/debian-xterm.desktop"});
    }

    test::LinuxSettingsScene settingsScene;
    sim::SimPlatform& sim = settingsScene.sim;
    Platform& platform = settingsScene.platform;
    Tunables& tunables = settingsScene.tunables;
    Stats& stats = settingsScene.stats;
    sim::SimWindowActivation& activation = settingsScene.activation;
    SettingsWindow& settingsWindow = settingsScene.window;
    SettingsController& settings = settingsScene.settings;
    AboutWindow aboutWindow;
    AboutController about{platform, tunables, stats, activation, aboutWindow};
    AppRules appRules{sim.prefs};
    AppRulesWindow rulesWindow;
    AppListController rules{platform, activation, rulesWindow,
                            quitRulesSetup(appRules, platform.words)};
    StatisticsWindow statisticsWindow;
    StatsController statistics{platform,         stats,     activation,
                               statisticsWindow, "Morvane", statsMetrics(platform.words)};
    ConsentWindow* consentWindow = nullptr;
    std::unique_ptr<ConsentController> consent;
    UpdateProgressWindow* progressWindow = nullptr;
    std::unique_ptr<UpdateProgress> progress;

    QtMainQueue hudQueue;
    HudPanel hudPanel;
    HUD hud{hudQueue, tunables, hudPanel};

    // Undo Quit reports in a HUD of its own that nobody sees here.
    sim::SimHudView undoHudView;
    HUD simHud{sim.main, tunables, undoHudView};
    UndoQuit undo{platform, tunables, stats, simHud};
    FixedGuard guard;
    TrayItem tray;
    StatusMenu statusMenu{platform, stats, undo, guard, tray, {}};
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    chooseIconTheme();
    loadOwnPictures();
    QApplication::setWindowIcon(applicationIcon());
    const QString folder = QString::fromLocal8Bit(argv[1]);
    Scene w;

    for (const AppearanceChoice choice : {AppearanceChoice::light, AppearanceChoice::dark}) {
        // Chosen in Settings, as a user does, so its pop-up says the look in force.
        w.settingsWindow.selected(SettingsControl::themeBox,
                                  choice == AppearanceChoice::dark ? 1 : 0);
        const QString look = choice == AppearanceChoice::dark ? "dark" : "light";
        const auto file = [&](const QString& name) {
            return QStringLiteral("%1/%2-%3.png").arg(folder, name, look);
        };
        bool ok = true;

        w.sim.ax.setTrusted(false);
        w.settings.refresh();
        w.settingsWindow.present(true);
        QTabWidget& tabs = *w.settingsWindow.tabs();
        for (int i = 0; i < tabs.count(); ++i) {
            tabs.setCurrentIndex(i);
            ok &= save(w.settingsWindow, file("settings-" + tabs.tabText(i).toLower()));
        }
        // Granted, with two guarded shortcuts another program holds.
        w.sim.ax.setTrusted(true);
        w.settings.refusedShortcuts = [] {
            return std::vector<std::string>{"Ctrl+W", "Ctrl+Shift+Q"};
        };
        w.settings.refresh();
        tabs.setCurrentIndex(tabs.count() - 2);
        ok &= save(w.settingsWindow, file("settings-general-taken"));
        w.settings.refusedShortcuts = nullptr;
        w.settingsWindow.close();

        w.about.open();
        ok &= save(w.aboutWindow, file("about"));
        w.aboutWindow.close();

        w.rules.showRules();
        ok &= save(w.rulesWindow, file("app-rules"));
        w.rulesWindow.close();

        w.statistics.show();
        ok &= save(w.statisticsWindow, file("statistics"));
        w.statisticsWindow.close();

        w.consent->show();
        ok &= save(*w.consentWindow, file("consent"));
        w.consentWindow->hide();

        w.progress->show();
        w.progressWindow->setFraction(0.4);
        ok &= save(*w.progressWindow, file("update-progress"));
        w.progressWindow->hide();

        w.hud.showHold("Hold " + w.platform.words.quitKey + " to quit XTerm",
                       Icon::ofApplication("/usr/share/applications/debian-xterm.desktop"), 2.0);
        w.hud.setProgress(1.2, 2.0);
        ok &= save(w.hudPanel, file("hud"));
        w.hud.hide();

        w.statusMenu.refreshStatusItem();
        w.tray.setMenu(w.statusMenu.menu());
        QMenu& menu = *w.tray.menu();
        menu.popup(QPoint(40, 40));
        ok &= save(menu, file("tray-menu"));
        for (QAction* action : menu.actions())
            if (action->menu() && action->text() == QStringLiteral("Recently Quit")) {
                menu.setActiveAction(action);
                action->menu()->popup(menu.geometry().topRight() +
                                      QPoint(0, menu.actionGeometry(action).y()));
                ok &= save(*action->menu(), file("tray-recently-quit"));
                action->menu()->hide();
            }
        menu.hide();
        if (!ok)
            return 1;
    }
    return 0;
}
