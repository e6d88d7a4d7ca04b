#include "RealPlatform.h"
#include "app/Preferences.h"
#include "app/Printable.h"
#include "app/RemoteConfig.h"
#include "diag/CrashCapture.h"
#include "diag/DeviceProfile.h"
#include "diag/Log.h"
#include "diag/Telemetry.h"
#include "guard/HUD.h"
#include "platform/linux/JsonFilePreferences.h"
#include "platform/linux/LinuxCrashHooks.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "qt/Display.h"
#include "qt/HudPanel.h"
#include "qt/QtScreens.h"
#include "stats/Stats.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

using namespace morvane;

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: libraries that Qt's GUI loads (D-Bus, fontconfig) keep allocations past exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace {

enum class Mode { normal, telemetryDemo, remoteConfigDemo, hudDemo };

// The first mode found in this fixed order wins, whatever the order of the arguments.
Mode modeFrom(int argc, char** argv) {
    auto has = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], flag) == 0)
                return true;
        return false;
    };
    if (has("--telemetry-demo"))
        return Mode::telemetryDemo;
    if (has("--remote-config-demo"))
        return Mode::remoteConfigDemo;
    if (has("--hud-demo"))
        return Mode::hudDemo;
    return Mode::normal;
}

std::string appVersion(Platform& platform) {
    return platform.bundle.ownVersion().value_or("0");
}

// The snapshot telemetry events carry, as JSON with sorted keys, from the user's settings as they
// are (read, never written). Screens are reported when a display can be reached.
int telemetryDemo(int argc, char** argv) {
    std::unique_ptr<QCoreApplication> app;
    const bool display = displayReachable();
    if (display)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    RealPlatform real(RealPlatform::Storage::readOnlyCopy);
    if (display)
        real.systemInfo().setFrontEnd(qtScreens, qtDarkAppearance);
    Platform& platform = real.platform();
    const Tunables tunables; // the demo fetches nothing, so the defaults are in force
    Stats stats(platform, tunables);
    NetworkMonitor network(platform); // not started: the reading stays "unknown", as at launch
    DeviceProfile device(platform, stats, network);
    Telemetry telemetry(platform, tunables, stats, device);
    std::string text;
    try {
        text = telemetry.snapshot().dump(2);
    } catch (const nlohmann::json::exception&) {
        std::cout << "snapshot is not valid JSON" << std::endl;
        return 1;
    }
    std::cout << text << std::endl;
    return 0;
}

int remoteConfigDemo(QCoreApplication& app) {
    RealPlatform real(RealPlatform::Storage::memoryOnly);
    RemoteConfig config(real.platform(), appVersion(real.platform()));
    config.fetch([&] {
        std::cout << RemoteConfig::demoLine(config.values()) << std::endl;
        QCoreApplication::exit(0);
    });
    return app.exec();
}

// A hold of 3 s on the HUD, the meter filling at 60 Hz, then exit.
int hudDemo(int argc, char** argv) {
    QApplication app(argc, argv);
    // An accessory: no window of its own to close, and nothing to quit on when one closes.
    QApplication::setQuitOnLastWindowClosed(false);
    RealPlatform real(RealPlatform::Storage::memoryOnly);
    Platform& platform = real.platform();
    const Tunables tunables; // the demo fetches nothing, so the defaults are in force
    HudPanel panel;
    HUD hud(platform.main, tunables, panel);
    constexpr double total = 3.0;
    const double start = platform.clock.uptime();
    hud.showHold("Hold \u2318Q to quit Demo", Icon::symbol("app.fill"), total);
    platform.main.every(1.0 / 60, 0, [&] {
        const double elapsed = platform.clock.uptime() - start;
        hud.setProgress(elapsed, total);
        if (elapsed >= 3.2)
            QCoreApplication::exit(0);
    });
    return app.exec();
}

// What a start does until the guard and the windows arrive: settle the state, count the launch,
// refresh the tunables and say where everything is.
int normalStart(QCoreApplication& app) {
    RealPlatform real(RealPlatform::Storage::userFile);
    Platform& platform = real.platform();
    const std::string version = appVersion(platform);
    RemoteConfig config(platform, version);
    Log log(platform, config.values());
    // Crashes from here on leave a record in the log folder; the start line is written with it.
    LinuxCrashHooks crashHooks;
    CrashCapture(platform, log, crashHooks).install();
    if (auto* file = real.preferencesFile(); file && file->loadProblem())
        log.write(*file->loadProblem());

    Stats stats(platform, config.values());
    stats.prepare();
    stats.bump("launches");

    config.fetch([&] {
        Preferences prefs(platform.prefs);
        // The paths and the server address come from the environment and the settings file:
        // escaped, they cannot start a line of their own or send terminal controls.
        std::cout << "Morvane " << printable(version) << "\n"
                  << "  settings:   " << printable(JsonFilePreferences::defaultPath().string())
                  << "\n"
                  << "  event log:  " << printable(log.logFile().string()) << "\n"
                  << "  server:     "
                  << (platform.endpoints.serverBase.empty()
                          ? "(none)"
                          : printable(platform.endpoints.serverBase))
                  << "\n"
                  << "  launches:   " << stats.today("launches") << " today\n"
                  << "  protection: " << (prefs.enabled() ? "on" : "off")
                  << " in settings; the keyboard guard is not part of this build yet\n"
                  << "  tunables:   " << RemoteConfig::demoLine(config.values()) << std::endl;
        QCoreApplication::exit(0);
    });
    const int status = app.exec();
    log.drain();
    platform.prefs.flush();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const Mode mode = modeFrom(argc, argv);
    if (mode == Mode::telemetryDemo)
        return telemetryDemo(argc, argv);
    if (mode == Mode::hudDemo)
        return hudDemo(argc, argv);
    QCoreApplication app(argc, argv);
    if (mode == Mode::remoteConfigDemo)
        return remoteConfigDemo(app);
    return normalStart(app);
}
