#pragma once

#include "app/Preferences.h"
#include "app/Tunables.h"
#include "diag/Log.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/WindowActivation.h"
#include "update/UpdateProgress.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class HUD;

// The self-updater: the release feed and its checks, the reminder after blocked quits, the
// download and its verification, and the hand-over to the installer script. Nothing that failed
// a check is ever installed or started. Main thread, except where a method says otherwise.
class Updater {
public:
    // One release of the feed.
    struct Release {
        std::string version;
        std::string url;
        std::string sha256; // lower case
        std::string notes;
        bool operator==(const Release&) const = default;
    };
    // A verified downloaded copy.
    struct Staged {
        Release rel;
        std::filesystem::path work;   // "morvane-update-<UUID>" in the temporary folder
        std::filesystem::path newApp; // work / "stage" / "Morvane.app"
        bool operator==(const Staged&) const = default;
    };

    struct Hooks {
        // The program's ordinary terminate request (the installer takes over after it).
        std::function<void()> terminate;
        // A view for a new progress window; none (or a null view) shows nothing.
        std::function<std::unique_ptr<UpdateProgressView>()> makeProgressView;
    };

    Updater(Platform& platform, const Tunables& tunables, Stats& stats, Log& log,
            WindowActivation& windows, HUD& hud, std::string appVersion, Hooks hooks,
            std::filesystem::path tempDir = std::filesystem::temp_directory_path());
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
    // Runs on the HTTP client's thread. `downloaded` is the file the download wrote (none when
    // it wrote nothing). Exactly one of the callbacks runs, on the main queue.
    void prepare(std::optional<std::filesystem::path> downloaded, const HttpResponse& response,
                 std::shared_ptr<UpdateProgress> window, Release release,
                 std::function<void(std::string)> failure, std::function<void(Staged)> success);
    // Lower-case hex SHA-256 of a file, read in 1 MiB chunks; none when it cannot be opened.
    static std::optional<std::string> fileSHA256(const std::filesystem::path& file);
    bool verifyDiskImage(const std::filesystem::path& image);
    bool verifyApp(const std::filesystem::path& bundle);
    int runTool(const std::string& path, const std::vector<std::string>& arguments);

    // Install and restart.
    void install(const Staged& staged, std::shared_ptr<UpdateProgress> window,
                 std::function<void(std::string)> failure);
    std::string installDestination() const;
    // The installer script, byte for byte.
    static const std::string& installScript();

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
    // The handlers of a failed download (interactive route) and a failed installer start
    // (prefetched route).
    void downloadFailed(const std::string& text);
    void installerFailed(const std::string& text);
    std::string feedURL() const;

    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    Log& log_;
    WindowActivation& windows_;
    HUD& hud_;
    std::string appVersion_;
    Hooks hooks_;
    std::filesystem::path tempDir_;
    Preferences prefs_;
    // The size limit of the background download in force, set on the main thread when the
    // download starts, so the preparation on the HTTP thread never reads the tunables.
    std::atomic<double> prefetchLimitBytes_{0};
    std::shared_ptr<Updater*> self_;
};

} // namespace morvane
