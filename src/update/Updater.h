#pragma once

#include "app/Preferences.h"
#include "app/Tunables.h"
#include "diag/Log.h"
#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/WindowActivation.h"
#include "update/UpdateProgress.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

class HUD;
class ReleaseSteps;

// The self-updater: the release feed and its checks, the reminder after blocked quits, the
// download and its verification, and the install and restart, whose system-specific steps are
// ReleaseSteps. Nothing that failed
// a check is ever installed or started. Main thread, except where a method says otherwise.
class Updater {
public:
    // One release of the feed.
    struct Release {
        std::string version;
        std::string url;
        std::string sha256; // lower case
        std::string notes;
        // A detached signature of the download, where the platform's checks use one.
        std::string signature = {};
        bool operator==(const Release&) const = default;
    };
    // A verified downloaded copy.
    struct Staged {
        Release rel;
        std::filesystem::path work;   // "morvane-update-XXXXXX", private, in the work parent
        std::filesystem::path newApp; // the staged program, inside work
        bool operator==(const Staged&) const = default;
    };

    // How this system checks, stages and installs a release, shared with the work the updater
    // hands to other threads, which may outlive it. Made only from steps, and copied rather than
    // moved, so it is never empty.
    class Steps {
    public:
        template <class S, class... Args> static Steps make(Args&&... args) {
            return Steps(std::make_shared<const S>(std::forward<Args>(args)...));
        }
        Steps(const Steps&) = default;
        Steps& operator=(const Steps&) = default;
        const ReleaseSteps& operator*() const { return *steps_; }
        const ReleaseSteps* operator->() const { return steps_.get(); }

    private:
        explicit Steps(std::shared_ptr<const ReleaseSteps> steps) : steps_(std::move(steps)) {}
        std::shared_ptr<const ReleaseSteps> steps_;
    };

    struct Hooks {
        // The program's ordinary terminate request (the installer takes over after it).
        std::function<void()> terminate;
        // A view for a new progress window; none (or a null view) shows nothing.
        std::function<std::unique_ptr<UpdateProgressView>()> makeProgressView;
    };

    // tempDir: where downloads go when the steps keep none of their own; empty: the system's
    // temporary folder, whose absence is logged, not thrown (an update then says it has nowhere
    // to go).
    Updater(Platform& platform, const Tunables& tunables, Stats& stats, Log& log,
            WindowActivation& windows, HUD& hud, std::string appVersion, const Steps& steps,
            Hooks hooks, std::filesystem::path tempDir = {});
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Release feed, checks and reminders.
    void autoUpdateCheck();
    void checkUpdates();
    // One feed request; the result reaches handleCheckResult on the main queue.
    void check(bool manual);
    void handleCheckResult(std::optional<Release> release, std::optional<std::string> error,
                           bool manual);
    // Parses a feed answer: the release, or the failure text. Any thread.
    static std::optional<Release> parseFeed(const HttpResponse& response, std::string& error);
    static bool isNewer(const std::string& a, const std::string& b);
    // After each blocked accidental quit.
    void nudge();

    // Download and verification.
    void schedulePrefetch(const Release& release);
    void prefetch(const Release& release);
    void accept(const Release& release);
    // Lower-case hex SHA-256 of a file, read in 1 MiB chunks; none when it cannot be opened.
    static std::optional<std::string> fileSHA256(const std::filesystem::path& file);

    // Install and restart.
    void install(const Staged& staged, std::shared_ptr<UpdateProgress> window,
                 std::function<void(std::string)> failure);

    // State (main thread).
    bool updateCheckInFlight = false;
    std::optional<Release> pendingRelease;
    std::optional<Staged> staged;
    bool installInProgress = false;
    bool prefetchInFlight = false;
    double lastPrefetchAttempt = -1.0e300; // wall time; the distant past
    std::shared_ptr<UpdateProgress> currentProgress;
    std::int64_t blockedSinceUpdate = 0;

    const std::filesystem::path& tempDir() const { return tempDir_; }

private:
    // Turns a downloaded file into a staged copy: a value copy of what that needs, so it runs on
    // another thread and never reaches into the Updater (UpdatePreparation.h).
    class Preparation;
    // What a preparation ended with: the staged copy, or the failure text (empty for a cancel).
    struct Prepared {
        std::optional<Staged> staged;
        std::string failure;
    };
    struct ProgressPoll;

    // Work on other threads hands its result back through this: the step runs on the main queue,
    // and only if the updater still exists there (it is destroyed on the main thread, so that
    // check cannot race); otherwise `ifGone` runs, to clean up what the step would have owned.
    struct MainHandle {
        MainQueue* main;
        Updater* updater;
        Lifeline::Watch life;
        void post(std::function<void(Updater&)> step, std::function<void()> ifGone = {}) const;
        void after(double seconds, std::function<void(Updater&)> step) const;
    };
    MainHandle handle() { return {&platform_.main, this, life_.watch()}; }
    Preparation preparation(std::filesystem::path parent, double sizeLimitBytes) const;
    // Where this update's files go: the steps' own folder, else the temporary folder; empty,
    // with the reason in `failure`, when there is neither.
    std::filesystem::path workParent(std::string& failure) const;

    // The steps of the routes, each on the main thread.
    void prefetchProbed(const Release& release, bool fits);
    void prefetchPrepared(const Prepared& outcome);
    void prefetchFailed(const std::string& text);
    void stagedChecked(const Release& release, const Staged& candidate, bool valid);
    void download(const Release& release);
    void downloadPrepared(const std::weak_ptr<UpdateProgress>& window, const Prepared& outcome);
    void installStarted(const std::shared_ptr<UpdateProgress>& window);
    void showNudge();
    void startProgress(const std::shared_ptr<UpdateProgress>& window,
                       std::shared_ptr<HttpTask> task);
    void stopProgress();
    // The handlers of a failed download (interactive route) and a failed installer start
    // (prefetched route).
    void downloadFailed(const std::string& text);
    void installerFailed(const std::string& text);
    std::string feedURL() const;
    // The product page, where a release can be downloaded by hand.
    std::string releasePageURL() const;

    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    Log& log_;
    WindowActivation& windows_;
    HUD& hud_;
    std::string appVersion_;
    Steps steps_;
    Hooks hooks_;
    std::filesystem::path tempDir_;
    Preferences prefs_;
    // Feeds the progress window's bar while an interactive download runs.
    std::shared_ptr<ProgressPoll> progress_;
    Lifeline life_;
};

} // namespace morvane
