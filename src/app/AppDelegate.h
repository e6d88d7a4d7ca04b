#pragma once

#include "app/Preferences.h"
#include "app/RemoteConfig.h"
#include "bulk/QuitOthers.h"
#include "bulk/RamSaver.h"
#include "diag/ConsentController.h"
#include "diag/DeviceProfile.h"
#include "diag/Log.h"
#include "diag/ReportUpload.h"
#include "diag/Telemetry.h"
#include "guard/Guard.h"
#include "hud/HUD.h"
#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/About.h"
#include "ui/Activation.h"
#include "ui/AppRules.h"
#include "ui/Appearance.h"
#include "ui/Menu.h"
#include "ui/Settings.h"
#include "ui/Statistics.h"
#include "ui/StatusMenu.h"
#include "undo/Undo.h"
#include "update/Updater.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// What the toolkit gives the program: the views of its windows and panels, and the end of the
// event loop. Every reference outlives the delegate.
struct FrontEnd {
    HudView& hud;
    ActivationPort& activation;
    AppearancePort& appearance;
    StatusItemView& statusItem;
    MainMenuView& mainMenu;
    SettingsView& settings;
    std::unique_ptr<ConsentView> consent; // may be null: nothing is shown
    std::function<std::unique_ptr<UpdateProgressView>()> makeProgressView;
    // Asks the event loop to end; willTerminate() runs once it has.
    std::function<void()> terminate;
    // How this system checks and installs an update.
    Updater::Steps releaseSteps;
    // The About window; null: the command only counts.
    AboutView* about = nullptr;
    // The Statistics window; null: the command only counts.
    StatsView* stats = nullptr;
    // The App Rules window; null: the command only counts.
    AppListView* rules = nullptr;
};

// The one long-lived object of a run: the consent gate at first start, the launch sequence that
// starts every service, the poll that keeps the event tap and the status current, the ping chain,
// the version banner and announcements, reopen requests and termination. Main thread.
class AppDelegate {
public:
    AppDelegate(Platform& platform, RemoteConfig& config, Log& log, FrontEnd frontEnd,
                std::string appVersion);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Launching has finished: the consent gate, then the launch sequence.
    void didFinishLaunching();
    // The one-time start of every service; does nothing when it has run.
    void launchSequence();
    void schedulePoll();
    void pollTick();
    void armPingTimer();
    void pingTick();
    void showAnnouncement();
    // The program was started again by the user.
    void handleReopen();
    // A second copy asked for the Settings window.
    void showSettingsRequested();
    // The event loop has ended: "terminate" in the log, the last telemetry and report upload,
    // each waited for within its bound.
    void willTerminate();

    // What the front end reports.
    void windowWillClose();
    void didBecomeActive();

    // The menu commands carried out here.
    void openSettings();
    // "Statistics…" from the menu or the Settings window: counted once, then the window.
    void openStats();
    // The App Rules window, made on first use, with the rules as stored now.
    void openRules();
    void quit();

    // Inspection.
    Stats& stats() { return stats_; }
    HUD& hud() { return hud_; }
    Guard& guardian() { return guardian_; }
    UndoQuit& undo() { return undo_; }
    Updater& updater() { return updater_; }
    Telemetry& telemetry() { return telemetry_; }
    ConsentController& consent() { return consent_; }
    StatusMenu& statusMenu() { return statusMenu_; }
    Activation& activation() { return activation_; }
    SettingsController* settings() { return settings_ ? &*settings_ : nullptr; }
    AppListController* rules() { return rules_ ? &*rules_ : nullptr; }
    RamSaver& ramSaver() { return ramSaver_; }
    bool loginLaunch() const { return loginLaunch_; }
    bool lastTrusted() const { return lastTrusted_; }
    TimerId pollTimer() const { return poll_; }
    double pollInterval() const { return pollInterval_; }
    TimerId pingTimer() const { return pingTimer_; }

private:
    bool steady() const;
    // The consent window, in front: at the gate, and again on a reopen while it is pending.
    void showConsent();
    void observeShowSettings();
    void countActiveDay();
    void noteVersionChange();
    void registerLoginItemOnce();
    void wireSettings();
    // The Settings window and the status menu show a changed trust or tap.
    void trustOrTapChanged(bool trusted);

    Platform& platform_;
    RemoteConfig& config_;
    const Tunables& tunables_;
    Log& log_;
    FrontEnd front_;
    std::string appVersion_;
    Preferences prefs_;
    Stats stats_;
    NetworkMonitor network_;
    DeviceProfile device_;
    Telemetry telemetry_;
    ReportUpload reports_;
    HUD hud_;
    Activation activation_;
    UndoQuit undo_;
    Guard guardian_;
    RamSaver ramSaver_;
    QuitOthers quitOthers_;
    Updater updater_;
    ConsentController consent_;
    StatusMenu statusMenu_;
    std::optional<SettingsController> settings_;
    std::optional<AboutController> about_;
    std::optional<StatsController> statsWindow_; // made on first use
    // What the App Rules window edits; a new idle-hours table makes RAM Saver reschedule.
    AppRules appRules_;
    std::optional<AppListController> rules_;
    TimerId poll_ = 0;
    double pollInterval_ = 0;
    TimerId pingTimer_ = 0;
    TimerId firstCheck_ = 0;
    bool lastTrusted_ = false;
    bool loginLaunch_ = false;
    double lastRunBump_ = 0;
    std::uint64_t showSettingsObserver_ = 0;
    bool terminated_ = false;
    Lifeline life_;
};

} // namespace morvane
