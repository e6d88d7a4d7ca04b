#include "RealPlatform.h"
#include "app/AppDelegate.h"
#include "app/BuildSettings.h"
#include "app/Preferences.h"
#include "app/Printable.h"
#include "app/RemoteConfig.h"
#include "diag/CrashCapture.h"
#include "diag/DeviceProfile.h"
#include "diag/Log.h"
#include "diag/Telemetry.h"
#include "hud/HUD.h"
#include "platform/linux/CanberraSounds.h"
#include "platform/linux/JsonFilePreferences.h"
#include "platform/linux/LinuxBundleInfo.h"
#include "platform/linux/LinuxCrashHooks.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/UserInstall.h"
#include "platform/linux/UserSetup.h"
#include "platform/linux/XdgAutostart.h"
#include "qt/AppEvents.h"
#include "qt/AppIcon.h"
#include "qt/ConsentWindow.h"
#include "qt/Display.h"
#include "qt/ExitInsideLoop.h"
#include "qt/HudPanel.h"
#include "qt/QtActivation.h"
#include "qt/QtAppearance.h"
#include "qt/QtClipboard.h"
#include "qt/QtScreens.h"
#include "qt/SingleInstance.h"
#include "qt/TerminationSignals.h"
#include "qt/ToolkitKeyboardState.h"
#include "qt/UpdateProgressWindow.h"
#include "qt/tray/MainMenuShortcuts.h"
#include "qt/tray/TrayItem.h"
#include "qt/windows/AboutWindow.h"
#include "qt/windows/AppRulesWindow.h"
#include "qt/windows/SettingsWindow.h"
#include "qt/windows/StatisticsWindow.h"
#include "stats/Stats.h"
#include "update/linux/LinuxReleaseSteps.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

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

enum class Mode { normal, version, installUser, telemetryDemo, remoteConfigDemo, hudDemo };

// How long the end waits for the X server to answer before it leaves the windows up to it.
constexpr double kDisplayAnswerSec = 1.0;

// Exact, whole arguments only.
bool hasArgument(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

// The first mode found in this fixed order wins, whatever the order of the arguments.
Mode modeFrom(int argc, char** argv) {
    auto has = [&](const char* flag) { return hasArgument(argc, argv, flag); };
    if (has("--version"))
        return Mode::version;
    if (has("--install-user"))
        return Mode::installUser;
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

// The program's own file, for the autostart entry; argv[0] may be relative or a bare name.
std::string programPath(const char* argv0) {
    if (std::string exe = LinuxBundleInfo::executablePath(); !exe.empty())
        return exe;
    std::error_code error;
    return std::filesystem::absolute(argv0, error).string();
}

// This copy's login item. Started from a per-user install (`installedVersion`), it names the
// install's launcher, which survives updates.
XdgAutostart loginItemOf(const std::string& program, const UserInstall& userInstall,
                         bool installedVersion, bool loginLaunch) {
    return XdgAutostart(installedVersion ? userInstall.launcher().string() : program, loginLaunch,
                        {MORVANE_SOURCE_DIR, MORVANE_BUILD_DIR},
                        installedVersion ? userInstall.root() : std::filesystem::path());
}

// The snapshot telemetry events carry, as JSON with sorted keys, from the user's settings and
// login item as they are (read, never written). Screens are reported when a display can be
// reached.
int telemetryDemo(int argc, char** argv) {
    std::unique_ptr<QCoreApplication> app;
    const bool display = displayReachable();
    if (display)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const std::string program = programPath(argv[0]);
    const UserInstall userInstall(UserInstall::defaultRoot());
    XdgAutostart autostart =
        loginItemOf(program, userInstall, userInstall.versionOf(program).has_value(), false);
    RealPlatform real(RealPlatform::Storage::readOnlyCopy,
                      DesktopServices{.loginItems = &autostart});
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
    chooseIconTheme();
    RealPlatform real(RealPlatform::Storage::memoryOnly);
    Platform& platform = real.platform();
    const Tunables tunables; // the demo fetches nothing, so the defaults are in force
    HudPanel panel;
    HUD hud(platform.main, tunables, panel);
    constexpr double total = 3.0;
    const double start = platform.clock.uptime();
    hud.showHold("Hold " + platform.words.quitKey + " to quit Demo", Icon::symbol("app.fill"),
                 total);
    platform.main.every(1.0 / 60, 0, [&] {
        const double elapsed = platform.clock.uptime() - start;
        hud.setProgress(elapsed, total);
        if (elapsed >= 3.2)
            QCoreApplication::exit(0);
    });
    return app.exec();
}

// `--install-user ARCHIVE`: installs a release archive for this user, without a display.
int installForUser(int argc, char** argv) {
    const char* archive = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--install-user") == 0)
            archive = argv[i + 1];
    if (!archive) {
        std::cerr << "usage: morvane --install-user ARCHIVE" << std::endl;
        return 1;
    }
    const std::filesystem::path root = UserInstall::defaultRoot();
    if (root.empty()) {
        std::cerr << "morvane: the home folder is unknown, so there is nowhere to install"
                  << std::endl;
        return 1;
    }
    UserInstall install(root);
    std::error_code error;
    const ReleaseCheck done =
        UserSetup(install, build::bundleID)
            .install(std::filesystem::absolute(archive, error),
                     [](const std::string& line) { std::cout << printable(line) << std::endl; });
    if (!done) {
        std::cerr << "morvane: " << printable(done.failure) << std::endl;
        return 1;
    }
    return 0;
}

// A copy that finds another one running hands it the show-settings request and ends. When the
// running copy does not answer it may be ending just now: then this copy tries again for a
// moment, and runs in its place once the lock is free. A copy that cannot take the lock or find
// one that holds it does not run: nothing would keep a second copy from running beside it.
enum class Handover { run, handedOver, stuck, unavailable };
Handover handOverIfRunning(std::unique_ptr<SingleInstance>& instance, const std::string& bundleID) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (true) {
        instance = std::make_unique<SingleInstance>(bundleID);
        switch (instance->acquire()) {
        case SingleInstance::Role::secondary:
            break;
        case SingleInstance::Role::unavailable:
            return Handover::unavailable;
        default:
            return Handover::run;
        }
        if (instance->send(bundleID + ".showSettings"))
            return Handover::handedOver;
        if (std::chrono::steady_clock::now() >= deadline)
            return Handover::stuck;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Updates are installed only into a per-user install, and only when signed by the build's key.
Updater::Steps releaseSteps(Platform& platform, const char* argv0) {
    return Updater::Steps::make<LinuxReleaseSteps>(
        LinuxReleaseSteps::Settings{.publicKey = build::releaseKey,
                                    .root = UserInstall::defaultRoot(),
                                    .program = programPath(argv0),
                                    .ownPid = platform.processes.ownPid()},
        platform.tools);
}

// The resident program: one copy per user, in the tray, until it is asked to quit.
int residentProgram(int argc, char** argv) {
    // The offscreen platform is a display of its own: tests and headless checks run the program
    // on it deliberately.
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen" && !displayReachable()) {
        std::cerr << "morvane: needs a desktop session (no display found)" << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    // A tray program: closing its last window (or an alert) must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    chooseIconTheme();
    loadOwnPictures();
    QApplication::setWindowIcon(applicationIcon());

    // Before any setting is touched, so two copies started together never both count a launch.
    // It outlives the platform: the lock goes only after the settings file's last write, since
    // a copy that started earlier would have its changes overwritten by this one's final write.
    const std::string bundleID = build::bundleID;
    std::unique_ptr<SingleInstance> instance;
    switch (handOverIfRunning(instance, bundleID)) {
    case Handover::handedOver:
        return 0;
    case Handover::stuck:
        std::cerr << "morvane: another copy is running but does not answer: "
                  << printable(instance->error().value_or("no answer")) << std::endl;
        return 1;
    case Handover::unavailable:
        std::cerr << "morvane: cannot make sure that only one copy runs, so this one does not "
                     "start: "
                  << printable(instance->error().value_or("no lock")) << std::endl;
        return 1;
    case Handover::run:
        break;
    }
    // The one copy, but later copies cannot reach it: they say so and end.
    if (instance->error())
        std::cerr << "morvane: later copies cannot hand over to this one: "
                  << printable(*instance->error()) << std::endl;

    // Shift and Ctrl pressed in other applications do not wake the program while it idles.
    ToolkitKeyboardState keyboardState;
    // Started from a per-user install: the login item names its launcher, which survives updates.
    const std::string program = programPath(argv[0]);
    UserInstall userInstall(UserInstall::defaultRoot());
    const std::optional<std::string> installedVersion = userInstall.versionOf(program);
    XdgAutostart autostart = loginItemOf(program, userInstall, installedVersion.has_value(),
                                         hasArgument(argc, argv, XdgAutostart::kArgument));
    CanberraSounds sounds;
    QtClipboard clipboard;
    RealPlatform real(RealPlatform::Storage::userFile,
                      DesktopServices{.loginItems = &autostart,
                                      .notifications = instance.get(),
                                      .pasteboard = &clipboard,
                                      .sounds = &sounds});
    real.systemInfo().setFrontEnd(qtScreens, qtDarkAppearance);
    Platform& platform = real.platform();
    const std::string version = appVersion(platform);
    RemoteConfig config(platform, version);
    Log log(platform, config.values());
    // Crashes from here on leave a record in the log folder; the start line is written with it.
    LinuxCrashHooks crashHooks;
    CrashCapture(platform, log, crashHooks).install();
    // Nothing else would tell: the log is where the program says what goes wrong.
    if (auto problem = log.problem())
        std::cerr << "morvane: the event log cannot be written: " << printable(*problem)
                  << std::endl;
    if (auto* file = real.preferencesFile(); file && file->loadProblem())
        log.write(*file->loadProblem());
    // A runtime folder passed over, or a failed listen (the program is still the one copy).
    if (instance->notice())
        log.write("single instance: " + *instance->notice());
    if (instance->error())
        log.write("single instance: " + *instance->error());
    if (auto problem = autostart.followInstalledProgram())
        log.write("login item: " + *problem);
    // This version has started, so the install keeps it and the one before it, and no others.
    if (installedVersion)
        if (const ReleaseCheck started = userInstall.markStarted(*installedVersion); !started)
            log.write("user install: " + started.failure);
    // Said once at start; the lifecycle keeps asking and needs no words for it.
    if (const std::string reason = real.untrustedReason(); !reason.empty())
        log.write("keys and windows cannot be watched: " + reason);

    // The views outlive the delegate, which outlives what reports to it.
    HudPanel hudPanel;
    QtActivation activation;
    QtAppearance appearance;
    TrayItem tray;
    AboutWindow aboutWindow;
    StatisticsWindow statisticsWindow;
    AppRulesWindow rulesWindow;
    tray.onNoTray = [&log] {
        if (log.once("notray"))
            log.write("no system tray is available; the menu is not shown");
    };
    MainMenuShortcuts mainMenu;
    SettingsWindow settingsWindow(BannerLook{.fillAlpha = config.values().bannerFillAlpha});
    AppDelegate delegate(platform, config, log,
                         FrontEnd{hudPanel, activation, appearance, tray, mainMenu, settingsWindow,
                                  std::make_unique<ConsentWindow>(),
                                  []() -> std::unique_ptr<UpdateProgressView> {
                                      return std::make_unique<UpdateProgressWindow>();
                                  },
                                  [] { QCoreApplication::quit(); }, releaseSteps(platform, argv[0]),
                                  &aboutWindow, &statisticsWindow, &rulesWindow},
                         version);
    AppEvents events([&delegate] { delegate.windowWillClose(); },
                     [&delegate] { delegate.didBecomeActive(); });
    // A signal or the session's end leaves the loop like "Quit Morvane" does, so the same
    // termination runs and the settings are written.
    TerminationSignals termination([&log](const std::string& cause) {
        log.write("quit requested by " + cause);
        QCoreApplication::quit();
    });
    if (termination.error())
        log.write("termination signals: " + *termination.error());
    QTimer::singleShot(0, &app, [&delegate] { delegate.didFinishLaunching(); });

    // Every way out ends the same: the lifecycle's termination, then the log and the settings
    // written out.
    const auto finish = [&] {
        delegate.willTerminate();
        log.drain();
        platform.prefs.flush();
    };
    int status = 0;
    {
        // Qt ends the process from inside the loop when the display goes away.
        ExitInsideLoop lostDisplay([&](const std::string& cause) {
            log.write("quit forced: " + cause);
            finish();
        });
        status = app.exec();
    }
    finish();
    // Qt takes its windows down with round trips, which a server held by another client's grab
    // answers only once the grab ends: with everything written, the program ends without them.
    if (real.displayUnresponsive(kDisplayAnswerSec)) {
        log.write("the X server does not answer: ending without taking the windows down");
        log.drain();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const Mode mode = modeFrom(argc, argv);
    // Needs no display: the updater asks a downloaded copy for its version before installing it.
    if (mode == Mode::version) {
        const std::string_view own = build::appVersion;
        std::cout << (own.empty() ? "0" : own) << std::endl;
        return 0;
    }
    if (mode == Mode::installUser)
        return installForUser(argc, argv);
    if (mode == Mode::telemetryDemo)
        return telemetryDemo(argc, argv);
    if (mode == Mode::hudDemo)
        return hudDemo(argc, argv);
    if (mode == Mode::remoteConfigDemo) {
        QCoreApplication app(argc, argv);
        return remoteConfigDemo(app);
    }
    return residentProgram(argc, argv);
}
