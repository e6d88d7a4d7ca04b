// Saves a picture of every Settings tab in the light and the dark look, as the Linux program
// shows them at a first start: settings_window_shots <folder> [granted | taken]. "taken" is
// granted with two guarded shortcuts held by another program.
#include "app/Tunables.h"
#include "diag/Log.h"
#include "qt/QtAppearance.h"
#include "qt/windows/SettingsWindow.h"
#include "sim/SimPlatform.h"
#include "sim/SimWindowActivation.h"
#include "stats/Stats.h"
#include "ui/Settings.h"

#include <QApplication>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

using namespace morvane;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [granted]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool taken = argc > 2 && std::strcmp(argv[2], "taken") == 0;
    const bool granted = taken || (argc > 2 && std::strcmp(argv[2], "granted") == 0);

    sim::SimPlatform sim;
    sim.ax.setTrusted(granted);
    Platform platform = sim.platformWith({.words = &PlatformWords::linuxDesktop()});
    Tunables tunables;
    QTemporaryDir logs;
    Log log(platform, tunables, logs.path().toStdString());
    Stats stats(platform, tunables);
    sim::SimWindowActivation windows;
    QtAppearance appearance;
    SettingsWindow window;
    SettingsController settings(platform, stats, log, windows, appearance, window, "1.4.2");
    if (taken)
        settings.refusedShortcuts = [] {
            return std::vector<std::string>{"Ctrl+W", "Ctrl+Shift+Q"};
        };
    settings.refresh();
    window.present(true);

    for (const AppearanceChoice choice : {AppearanceChoice::light, AppearanceChoice::dark}) {
        appearance.setAppearance(choice);
        for (int i = 0; i < window.tabs()->count(); ++i) {
            window.tabs()->setCurrentIndex(i);
            // Lets the window manager take the new size and the window repaint.
            for (int round = 0; round < 20; ++round)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const QString name = QStringLiteral("%1/settings-%2%3-%4.png")
                                     .arg(folder, window.tabs()->tabText(i).toLower(),
                                          taken     ? QStringLiteral("-taken")
                                          : granted ? QStringLiteral("-granted")
                                                    : QString(),
                                          choice == AppearanceChoice::dark ? "dark" : "light");
            if (!window.grab().save(name)) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                return 1;
            }
            std::printf("%s\n", qPrintable(name));
        }
    }
    return 0;
}
