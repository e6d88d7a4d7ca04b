#pragma once

#include "app/Tunables.h"
#include "diag/Log.h"
#include "qt/QtAppearance.h"
#include "qt/windows/SettingsWindow.h"
#include "sim/SimPlatform.h"
#include "sim/SimWindowActivation.h"
#include "stats/Stats.h"
#include "ui/Settings.h"

#include <QTemporaryDir>

namespace morvane::test {

// The Settings window with its real controller on the simulated machine, in the Linux words,
// before the first refresh. Make the application object first.
struct LinuxSettingsScene {
    sim::SimPlatform sim;
    Platform platform = sim.platformWith({.words = &PlatformWords::linuxDesktop()});
    Tunables tunables;
    QTemporaryDir logs;
    Log log{platform, tunables, logs.path().toStdString()};
    Stats stats{platform, tunables};
    sim::SimWindowActivation activation;
    QtAppearance appearance;
    SettingsWindow window;
    SettingsController settings{platform, stats, log, activation, appearance, window, "1.4.2"};
};

} // namespace morvane::test
