// The delegate's construction, the consent gate and the one-time launch sequence.

#include "app/AppDelegate.h"

namespace morvane {

namespace {

constexpr const char* kLastActiveDay = "lastActiveDay";
constexpr const char* kLoginDefaultDone = "loginDefaultDone";
constexpr const char* kLastVersion = "lastVersion";

// "com.morvane.app.showSettings"; a bare executable without an identifier says "app".
std::string showSettingsName(const BundleInfo& bundle) {
    return bundle.ownBundleID().value_or("app") + ".showSettings";
}

} // namespace

AppDelegate::AppDelegate(Platform& platform, RemoteConfig& config, Log& log, FrontEnd frontEnd,
                         std::string appVersion)
    : platform_(platform), config_(config), tunables_(config.values()), log_(log),
      front_(std::move(frontEnd)), appVersion_(std::move(appVersion)), prefs_(platform.prefs),
      stats_(platform, tunables_), network_(platform), device_(platform, stats_, network_),
      telemetry_(platform, tunables_, stats_, device_),
      reports_(platform, tunables_, log, telemetry_), hud_(platform.main, tunables_, front_.hud),
      activation_(front_.activation, platform.main, platform.clock, tunables_),
      undo_(platform, tunables_, stats_, hud_),
      guardian_(platform, tunables_, stats_, log, undo_, hud_),
      ramSaver_(platform, tunables_, stats_, undo_, guardian_, hud_),
      quitOthers_(platform, tunables_, stats_, undo_, activation_, hud_),
      updater_(platform, tunables_, stats_, log, activation_, hud_, appVersion_,
               front_.releaseSteps,
               Updater::Hooks{[this] { quit(); },
                              [this]() -> std::unique_ptr<UpdateProgressView> {
                                  if (!front_.makeProgressView)
                                      return nullptr;
                                  return front_.makeProgressView();
                              }}),
      consent_(
          platform.prefs, platform.workspace,
          ConsentController::privacyPage(platform.endpoints.webBase), [this] { quit(); },
          std::move(front_.consent)),
      statusMenu_(platform, stats_, undo_, guardian_, front_.statusItem,
                  StatusMenu::Hooks{
                      .refreshSettings =
                          [this] {
                              if (settings_)
                                  settings_->refresh();
                          },
                      .openSettings = [this] { openSettings(); },
                      .openStats = [this] { openStats(); },
                      .openRules = [this] { openRules(); },
                      .openAbout =
                          [this] {
                              if (about_)
                                  about_->open();
                              else
                                  stats_.bump("open.about");
                          },
                      .quitOthers = [this] { quitOthers_.quitOthers(); },
                      .checkUpdates = [this] { updater_.checkUpdates(); },
                      .quit = [this] { quit(); },
                  }),
      appRules_(platform.prefs), lastRunBump_(platform.clock.uptime()), life_(platform.main) {
    appRules_.onRamSaverAppsChanged = [this] { ramSaver_.reschedule(); };
    if (front_.about)
        about_.emplace(platform, tunables_, stats_, activation_, *front_.about);
    // Undo Quit types ⌘⇧T with the key the guard finds for "t" in the current layout.
    undo_.setKeyCodeFor([this](char16_t c) { return guardian_.keyCodeFor(c); });
    // A new tunables document may change how often RAM Saver looks.
    config_.onApplied = life_.bind([this] { ramSaver_.reschedule(); });
}

AppDelegate::~AppDelegate() {
    life_.end();
    config_.onApplied = nullptr;
    front_.mainMenu.chosen = nullptr;
    if (showSettingsObserver_ != 0)
        platform_.notifications.removeObserver(showSettingsObserver_);
    platform_.main.cancel(poll_);
    platform_.main.cancel(pingTimer_);
    platform_.main.cancel(firstCheck_);
}

void AppDelegate::didFinishLaunching() {
    loginLaunch_ = platform_.loginItems.isLoginLaunch();
    telemetry_.launch.loginLaunch = loginLaunch_;
    if (!telemetry_.consented()) {
        consent_.onAgree = life_.bind([this] { launchSequence(); });
        // A second copy started while the question is open brings the question back to the front.
        observeShowSettings();
        showConsent();
        return;
    }
    launchSequence();
}

void AppDelegate::showConsent() {
    activation_.bringToFront();
    consent_.show();
}

void AppDelegate::observeShowSettings() {
    if (showSettingsObserver_ != 0)
        return;
    showSettingsObserver_ = platform_.notifications.observe(
        showSettingsName(platform_.bundle), life_.bind([this] { showSettingsRequested(); }));
}

void AppDelegate::launchSequence() {
    if (settings_)
        return;
    stats_.prepare();
    network_.start();
    stats_.bump("launches");
    countActiveDay();
    telemetry_.send("launch", telemetry_.snapshot(), false);
    reports_.send(false);
    // Whatever the fetch ends with, the ping chain is armed with the pingMinutes then in force.
    config_.fetch(life_.bind([this] { armPingTimer(); }));
    firstCheck_ = platform_.main.after(tunables_.firstCheckDelaySec, life_.bind([this] {
        firstCheck_ = 0;
        updater_.autoUpdateCheck();
    }));
    registerLoginItemOnce();
    applyAppearance(platform_.prefs, front_.appearance);
    front_.mainMenu.chosen = [this](const MenuItem& item) { statusMenu_.perform(item); };
    front_.mainMenu.install(StatusMenu::mainMenu(platform_.bundle.processName(), platform_.words));
    settings_.emplace(platform_, stats_, log_, activation_, front_.appearance, front_.settings,
                      appVersion_);
    observeShowSettings();
    wireSettings();
    lastTrusted_ = platform_.ax.isTrusted();
    ramSaver_.start();
    guardian_.setOnQuitBlocked(life_.bind([this] {
        statusMenu_.refreshCounterTitle();
        updater_.nudge();
    }));
    statusMenu_.refreshStatusItem();
    noteVersionChange();

    const bool trusted = platform_.ax.isTrusted();
    if (trusted) {
        // The status above was drawn before the tap existed; the polls that follow see no
        // change, so without this the header would keep saying the permission is missing.
        if (guardian_.start())
            statusMenu_.refreshStatusItem();
    } else {
        platform_.ax.requestTrust();
    }
    // A login launch that can already protect starts quietly, with no window.
    if (!(trusted && loginLaunch_))
        openSettings();
    schedulePoll();
}

void AppDelegate::countActiveDay() {
    const std::string today = platform_.calendar.format(platform_.clock.now(), "yyyyMMdd");
    const auto stored = platform_.prefs.get(kLastActiveDay);
    if (stored && stored->is_string() && stored->get<std::string>() == today)
        return;
    platform_.prefs.set(kLastActiveDay, today);
    stats_.bump("activeDays");
}

void AppDelegate::registerLoginItemOnce() {
    if (prefs_.boolOrFalse(kLoginDefaultDone))
        return;
    // A failure leaves the flag unset, so the next launch tries again.
    if (!platform_.loginItems.registerMainApp())
        prefs_.setBool(kLoginDefaultDone, true);
}

void AppDelegate::wireSettings() {
    SettingsController& s = *settings_;
    s.onChange = [this] { statusMenu_.refreshStatusItem(); };
    s.tapActive = [this] { return guardian_.seesKeys(); };
    s.refusedShortcuts = [this] { return guardian_.refusedShortcuts(); };
    s.onRules = [this] { openRules(); };
    s.onStats = [this] { openStats(); };
    s.onCheckUpdates = [this] { updater_.checkUpdates(); };
    s.onRamSaverChanged = [this] { ramSaver_.reschedule(); };
}

void AppDelegate::noteVersionChange() {
    const auto previous = platform_.prefs.get(kLastVersion);
    platform_.prefs.set(kLastVersion, appVersion_);
    // A first launch has nothing stored and announces nothing.
    if (!previous || !previous->is_string())
        return;
    const std::string before = previous->get<std::string>();
    if (before == appVersion_)
        return;
    telemetry_.launch.updatedFrom = before;
    stats_.bump("updated");
    if (!tunables_.updatedBannerPaused)
        hud_.showMessage("Morvane updated to " + appVersion_, Icon::own(),
                         tunables_.updatedBannerSec);
}

void AppDelegate::openSettings() {
    if (!settings_)
        return;
    stats_.bump("open.settings");
    settings_->refresh();
    activation_.presentWindow(settings_->window(), true);
}

void AppDelegate::openStats() {
    stats_.bump("open.stats");
    if (!front_.stats)
        return;
    if (!statsWindow_)
        statsWindow_.emplace(platform_, stats_, activation_, *front_.stats, "Morvane",
                             statsMetrics(platform_.words));
    statsWindow_->show();
}

void AppDelegate::openRules() {
    stats_.bump("open.rules");
    if (!front_.rules)
        return;
    if (!rules_)
        rules_.emplace(platform_, activation_, *front_.rules,
                       quitRulesSetup(appRules_, platform_.words));
    rules_->extras = quitRulesExtras(appRules_);
    rules_->showRules();
}

void AppDelegate::quit() {
    if (front_.terminate)
        front_.terminate();
}

} // namespace morvane
