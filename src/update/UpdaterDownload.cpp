#include "update/Updater.h"

#include <cctype>
#include <fstream>
#include <openssl/evp.h>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkPrefix = "morvane-update-";
constexpr const char* kBundleName = "Morvane.app";
// The identifier the code-signing requirement of a genuine update names.
constexpr const char* kSignedIdentifier = "com.morvane.app";
constexpr double kDownloadTimeoutSec = 60;
constexpr double kMiB = 1048576.0;
// How often the progress window reads the download's fraction completed.
constexpr double kProgressPollSec = 0.1;

constexpr const char* kSizeProbeFailed = "size unknown or larger than the allowed size";
constexpr const char* kTooLarge = "larger than the allowed size";
constexpr const char* kDownloadFailed = "The download failed.";
constexpr const char* kPrepareFailed = "Could not prepare the update.";
constexpr const char* kChecksumFailed =
    "The download did not match its checksum, so it was not installed.";
constexpr const char* kImageNotSigned =
    "The downloaded file is not signed by Ostelle, so it was not opened or installed.";
constexpr const char* kAttachFailed = "Could not open the downloaded disk image.";
constexpr const char* kAppNotSigned =
    "The downloaded update is not signed by Ostelle, so it was not installed.";
constexpr const char* kCheckingLabel = "Checking the download\u2026";
constexpr const char* kAlertMessage = "The update did not install";

std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

void removeAll(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A rename, or a copy and a removal when the two paths lie on different file systems.
bool moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return false;
    }
    fs::remove(from, ec);
    return true;
}

HttpRequest downloadRequest(const std::string& url, const fs::path& file) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutSeconds = kDownloadTimeoutSec;
    request.ignoreCache = false;
    request.downloadPath = file.string();
    return request;
}

// Feeds the progress window's bar from a running download.
struct ProgressPoll {
    std::weak_ptr<UpdateProgress> window;
    std::shared_ptr<HttpTask> task;
    TimerId timer = 0;

    void poll() {
        auto w = window.lock();
        if (!w || !task)
            return;
        const double fraction = task->fractionCompleted();
        if (fraction != w->fraction())
            w->setFraction(fraction);
    }
    void stop(MainQueue& main) {
        poll();
        main.cancel(timer);
        task.reset();
    }
};

} // namespace

void Updater::schedulePrefetch(const Release& release) {
    if (!tunables_.updatePrefetch || prefetchInFlight || installInProgress)
        return;
    if (staged && staged->rel.version == release.version)
        return;
    if (!(platform_.clock.now() - lastPrefetchAttempt > tunables_.updateRetryMinutes * 60))
        return;
    prefetchInFlight = true;
    std::weak_ptr<Updater*> weak = self_;
    platform_.main.after(tunables_.updatePrefetchDelaySec, [weak, release] {
        if (auto self = weak.lock())
            (*self)->prefetch(release);
    });
}

void Updater::prefetch(const Release& release) {
    // "Install and Restart" came first: the clean-up below would delete the file and work folder
    // that the interactive download is using.
    if (installInProgress) {
        prefetchInFlight = false;
        return;
    }

    // Listed first and deleted afterwards: removing entries while a listing runs may skip some.
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(tempDir_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (entry.filename().string().starts_with(kWorkPrefix) &&
            !(staged && entry == staged->work))
            leftovers.push_back(entry);
    }
    for (const auto& entry : leftovers)
        removeAll(entry);

    std::weak_ptr<Updater*> weak = self_;
    MainQueue& main = platform_.main;

    // Runs on the main queue.
    auto failed = [weak](const std::string& text) {
        auto self = weak.lock();
        if (!self)
            return;
        Updater& u = **self;
        u.prefetchInFlight = false;
        u.lastPrefetchAttempt = u.platform_.clock.now();
        if (text.empty())
            return;
        u.stats_.bump("update.prefetchFailed");
        u.log_.write("update prefetch failed: " + text);
    };
    auto succeeded = [weak](Staged fresh) {
        auto self = weak.lock();
        if (!self) {
            removeAll(fresh.work);
            return;
        }
        Updater& u = **self;
        u.prefetchInFlight = false;
        if (u.staged && u.staged->rel.version != fresh.rel.version)
            removeAll(u.staged->work);
        const std::string version = fresh.rel.version;
        u.staged = std::move(fresh);
        u.stats_.bump("update.prefetched");
        u.log_.write("update ready " + version);
    };
    auto download = [weak, release, failed, succeeded] {
        auto self = weak.lock();
        if (!self)
            return;
        Updater& u = **self;
        if (u.installInProgress) {
            u.prefetchInFlight = false;
            return;
        }
        u.log_.write("update prefetch " + release.version);
        const fs::path file =
            u.tempDir_ / (std::string(kWorkPrefix) + u.platform_.ids.uuid() + ".download");
        HttpRequest request = downloadRequest(release.url, file);
        request.avoidExpensiveNetworks = u.tunables_.updatePrefetchAvoidMetered;
        u.prefetchLimitBytes_ = u.tunables_.updateMaxDownloadMB * kMiB;
        u.platform_.http.send(
            std::move(request), [weak, file, release, failed, succeeded](HttpResponse response) {
                std::error_code ec;
                std::optional<fs::path> downloaded;
                if (fs::exists(file, ec))
                    downloaded = file;
                if (auto self = weak.lock())
                    (*self)->prepare(downloaded, response, nullptr, release, failed, succeeded);
                // Like the system's temporary download file, it does not outlive its completion.
                fs::remove(file, ec);
            });
    };

    HttpRequest probe;
    probe.method = "HEAD";
    probe.url = release.url;
    probe.timeoutSeconds = tunables_.networkTimeoutSec;
    probe.ignoreCache = false;
    const double limit = tunables_.updateMaxDownloadMB * kMiB;
    platform_.http.send(std::move(probe), [&main, limit, failed, download](HttpResponse response) {
        const bool fits = response.ok() && response.expectedContentLength > 0 &&
                          static_cast<double>(response.expectedContentLength) <= limit;
        main.post([fits, failed, download] {
            if (fits)
                download();
            else
                failed(kSizeProbeFailed);
        });
    });
}

void Updater::accept(const Release& release) {
    if (installInProgress)
        return;
    installInProgress = true;
    stats_.bump("update.accepted");

    std::weak_ptr<Updater*> weak = self_;
    auto downloadAgain = [weak, release] {
        auto self = weak.lock();
        if (!self)
            return;
        Updater& u = **self;
        u.log_.write("update download " + release.version);
        auto window = std::make_shared<UpdateProgress>(
            release.version, u.hooks_.makeProgressView ? u.hooks_.makeProgressView() : nullptr);
        u.currentProgress = window;
        u.windows_.bringToFront();
        window->show();

        MainQueue& main = u.platform_.main;
        std::weak_ptr<UpdateProgress> weakWindow = window;
        // The port reports no progress events, so the bar is fed by polling the transfer. Main
        // thread only; the poll ends with a last reading when the download completes.
        auto progress = std::make_shared<ProgressPoll>();
        progress->window = weakWindow;
        auto failed = [weak, weakWindow](std::string text) {
            auto self = weak.lock();
            if (!self)
                return;
            // A cancel that came after the transfer had finished is still a cancel.
            if (auto w = weakWindow.lock(); w && w->cancelled())
                text.clear();
            (*self)->downloadFailed(text);
        };
        auto succeeded = [weak, weakWindow](Staged fresh) {
            auto self = weak.lock();
            auto w = weakWindow.lock();
            if (!self || !w || w->cancelled()) {
                removeAll(fresh.work);
                if (self)
                    (*self)->downloadFailed("");
                return;
            }
            (*self)->install(fresh, w, [weak](std::string text) {
                if (auto self = weak.lock())
                    (*self)->downloadFailed(text);
            });
        };
        const fs::path file =
            u.tempDir_ / (std::string(kWorkPrefix) + u.platform_.ids.uuid() + ".download");
        auto task = u.platform_.http.send(
            downloadRequest(release.url, file), [weak, &main, file, release, window, progress,
                                                 failed, succeeded](HttpResponse response) mutable {
                main.post([&main, progress] { progress->stop(main); });
                std::error_code ec;
                std::optional<fs::path> downloaded;
                if (fs::exists(file, ec))
                    downloaded = file;
                if (auto self = weak.lock())
                    (*self)->prepare(downloaded, response, window, release, failed, succeeded);
                fs::remove(file, ec);
                // The window belongs to the main thread: its last reference must not end here.
                main.post([window = std::move(window)] {});
            });
        window->onCancel = [task] { task->cancel(); };
        progress->task = task;
        progress->timer =
            main.every(kProgressPollSec, kProgressPollSec / 2, [progress] { progress->poll(); });
    };

    if (!staged || staged->rel.version != release.version) {
        downloadAgain();
        return;
    }
    // Checking the signature runs the system's tools, which must not block the main thread.
    const Staged candidate = *staged;
    MainQueue& main = platform_.main;
    platform_.queues.global(QoS::userInitiated).async([weak, &main, candidate, downloadAgain] {
        auto self = weak.lock();
        if (!self)
            return;
        const bool valid = (*self)->verifyApp(candidate.newApp);
        main.post([weak, candidate, valid, downloadAgain] {
            auto self = weak.lock();
            if (!self)
                return;
            Updater& u = **self;
            if (!valid || !u.staged || !(*u.staged == candidate)) {
                downloadAgain();
                return;
            }
            u.log_.write("update install (prefetched) " + candidate.rel.version);
            u.install(candidate, nullptr, [weak](std::string text) {
                if (auto self = weak.lock())
                    (*self)->installerFailed(text);
            });
        });
    });
}

void Updater::prepare(std::optional<fs::path> downloaded, const HttpResponse& response,
                      std::shared_ptr<UpdateProgress> window, Release release,
                      std::function<void(std::string)> failure,
                      std::function<void(Staged)> success) {
    MainQueue& main = platform_.main;
    // A download that did not make it into a work folder is gone before the outcome is known on
    // the main thread, so nothing is left behind once the failure shows.
    auto fail = [&main, &failure, &downloaded](std::string text) {
        if (downloaded) {
            std::error_code ec;
            fs::remove(*downloaded, ec);
        }
        main.post([failure, text = std::move(text)] { failure(text); });
    };

    // Cancelling the window cancels the transfer; the window's own flag is main-thread state and
    // is looked at again when the result arrives there.
    if (window && response.cancelled)
        return fail("");
    if (response.error)
        return fail(*response.error);
    if (!downloaded)
        return fail(kDownloadFailed);
    if (response.status != 200)
        return fail(kDownloadFailed);
    if (!window) {
        std::error_code ec;
        const auto size = fs::file_size(*downloaded, ec);
        if (!ec && static_cast<double>(size) > prefetchLimitBytes_.load())
            return fail(kTooLarge);
    }
    if (window)
        main.post([window] { window->setLabel(kCheckingLabel); });

    const fs::path work = tempDir_ / (kWorkPrefix + platform_.ids.uuid());
    const fs::path mount = work / "mnt";
    const fs::path stage = work / "stage";
    const fs::path image = work / "update.dmg";
    {
        std::error_code ec;
        fs::create_directories(mount, ec);
        if (!ec)
            fs::create_directories(stage, ec);
        if (ec || !moveFile(*downloaded, image))
            return fail(kPrepareFailed);
    }

    const auto digest = fileSHA256(image);
    if (!digest || *digest != lower(release.sha256)) {
        removeAll(work);
        return fail(kChecksumFailed);
    }
    if (!verifyDiskImage(image)) {
        removeAll(work);
        return fail(kImageNotSigned);
    }
    if (runTool("/usr/bin/hdiutil", {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                                     "-mountpoint", mount.string(), image.string()}) != 0) {
        removeAll(work);
        return fail(kAttachFailed);
    }
    const fs::path newApp = stage / kBundleName;
    const int copied = runTool("/usr/bin/ditto", {(mount / kBundleName).string(), newApp.string()});
    runTool("/usr/bin/hdiutil", {"detach", mount.string(), "-force"});

    const auto& bundle = platform_.bundle;
    const auto version = bundle.infoString(newApp.string(), "CFBundleShortVersionString");
    const bool genuine =
        copied == 0 && version && *version == release.version &&
        bundle.infoString(newApp.string(), "CFBundleIdentifier") == bundle.ownBundleID() &&
        verifyApp(newApp);
    if (!genuine) {
        removeAll(work);
        return fail(kAppNotSigned);
    }

    std::error_code ignored;
    fs::remove(image, ignored);
    main.post([success, staged = Staged{std::move(release), work, newApp}] { success(staged); });
}

std::optional<std::string> Updater::fileSHA256(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> chunk(1048576);
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = in.gcount();
        if (got <= 0)
            break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(got));
        if (!in)
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

// A requirement naming an empty team would not pin the maker at all, so both checks refuse
// outright when the build has no team identifier.
bool Updater::verifyDiskImage(const fs::path& image) {
    const std::string& team = platform_.endpoints.teamID;
    if (team.empty())
        return false;
    const std::string requirement =
        "anchor apple generic and certificate leaf[subject.OU] = " + quoted(team);
    return runTool("/usr/bin/codesign", {"--verify", "-R=" + requirement, image.string()}) == 0;
}

bool Updater::verifyApp(const fs::path& bundle) {
    const std::string& team = platform_.endpoints.teamID;
    if (team.empty())
        return false;
    const std::string requirement = std::string("anchor apple generic and identifier ") +
                                    quoted(kSignedIdentifier) +
                                    " and certificate leaf[subject.OU] = " + quoted(team);
    if (runTool("/usr/bin/codesign",
                {"--verify", "--deep", "--strict", "-R=" + requirement, bundle.string()}) != 0)
        return false;
    return runTool("/usr/sbin/spctl", {"--assess", "--type", "execute", bundle.string()}) == 0;
}

int Updater::runTool(const std::string& path, const std::vector<std::string>& arguments) {
    return platform_.tools.run(path, arguments).exitStatus;
}

void Updater::downloadFailed(const std::string& text) {
    if (currentProgress)
        currentProgress->close();
    currentProgress.reset();
    installInProgress = false;
    if (text.empty())
        return;
    stats_.bump("update.failed");
    log_.write("update failed: " + text);
    windows_.runAlert({kAlertMessage, text, {"OK"}});
    windows_.afterWindowClosed();
}

void Updater::installerFailed(const std::string& text) {
    installInProgress = false;
    windows_.runAlert({kAlertMessage, text, {"OK"}});
    windows_.afterWindowClosed();
}

} // namespace morvane
