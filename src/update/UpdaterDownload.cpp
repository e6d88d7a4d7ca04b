#include "update/ReleaseSteps.h"
#include "update/UpdatePreparation.h"

#include <cstdint>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr double kDownloadTimeoutSec = 60;
constexpr double kMiB = 1048576.0;
// How often the progress window reads the download's fraction completed.
constexpr double kProgressPollSec = 0.1;

constexpr const char* kSizeProbeFailed = "size unknown or larger than the allowed size";
constexpr const char* kCheckingLabel = "Checking the download\u2026";
constexpr const char* kAlertMessage = "The update did not install";

HttpRequest downloadRequest(const std::string& url, const fs::path& file) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutSeconds = kDownloadTimeoutSec;
    request.ignoreCache = false;
    request.downloadPath = file.string();
    return request;
}

// The file a transfer wrote, if it wrote one.
std::optional<fs::path> writtenFile(const fs::path& file) {
    std::error_code ec;
    if (fs::exists(file, ec))
        return file;
    return std::nullopt;
}

} // namespace

// Feeds the progress window's bar from a running download. Main thread only.
struct Updater::ProgressPoll {
    std::weak_ptr<UpdateProgress> window;
    std::shared_ptr<HttpTask> task;
    TimerId timer = 0;

    void poll() const {
        const auto w = window.lock();
        if (!w || !task)
            return;
        const double fraction = task->fractionCompleted();
        if (fraction != w->fraction())
            w->setFraction(fraction);
    }
};

void Updater::MainHandle::post(std::function<void(Updater&)> step,
                               std::function<void()> ifGone) const {
    main->post(life.bind([u = updater, step = std::move(step)] { step(*u); },
                         [ifGone = std::move(ifGone)] {
                             if (ifGone)
                                 ifGone();
                         }));
}

void Updater::MainHandle::after(double seconds, std::function<void(Updater&)> step) const {
    main->after(seconds, life.bind([u = updater, step = std::move(step)] { step(*u); }));
}

void Updater::schedulePrefetch(const Release& release) {
    if (!tunables_.updatePrefetch || prefetchInFlight || installInProgress)
        return;
    if (staged && staged->rel.version == release.version)
        return;
    if (!(platform_.clock.now() - lastPrefetchAttempt > tunables_.updateRetryMinutes * 60))
        return;
    prefetchInFlight = true;
    handle().after(tunables_.updatePrefetchDelaySec,
                   [release](Updater& u) { u.prefetch(release); });
}

void Updater::prefetch(const Release& release) {
    // "Install and Restart" came first: the clean-up below would delete the file and work folder
    // that the interactive download is using.
    if (installInProgress) {
        prefetchInFlight = false;
        return;
    }

    // Listed first and deleted afterwards: removing entries while a listing runs may skip some.
    std::string noFolder;
    const fs::path parent = workParent(noFolder);
    if (parent.empty()) {
        prefetchFailed(noFolder);
        return;
    }
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (entry.filename().string().starts_with(kUpdateWorkPrefix) &&
            !(staged && entry == staged->work))
            leftovers.push_back(entry);
    }
    for (const auto& entry : leftovers)
        removeUpdateFiles(entry);

    HttpRequest probe;
    probe.method = "HEAD";
    probe.url = release.url;
    probe.timeoutSeconds = tunables_.networkTimeoutSec;
    probe.ignoreCache = false;
    const double limit = tunables_.updateMaxDownloadMB * kMiB;
    platform_.http.send(std::move(probe), [back = handle(), limit, release](HttpResponse response) {
        const bool fits = response.ok() && response.expectedContentLength > 0 &&
                          static_cast<double>(response.expectedContentLength) <= limit;
        back.post([release, fits](Updater& u) { u.prefetchProbed(release, fits); });
    });
}

void Updater::prefetchProbed(const Release& release, bool fits) {
    if (!fits) {
        prefetchFailed(kSizeProbeFailed);
        return;
    }
    if (installInProgress) {
        prefetchInFlight = false;
        return;
    }
    std::string noFolder;
    const fs::path parent = workParent(noFolder);
    if (parent.empty()) {
        prefetchFailed(noFolder);
        return;
    }
    log_.write("update prefetch " + release.version);
    const fs::path file =
        parent / (std::string(kUpdateWorkPrefix) + platform_.ids.uuid() + ".download");
    const double limit = tunables_.updateMaxDownloadMB * kMiB;
    HttpRequest request = downloadRequest(release.url, file);
    request.avoidExpensiveNetworks = tunables_.updatePrefetchAvoidMetered;
    // Enforced while the body arrives: a server that lied in its size answer gets no further.
    request.maxBodyBytes = static_cast<std::uint64_t>(limit);
    platform_.http.send(std::move(request), [back = handle(),
                                             preparation = preparation(parent, limit), file,
                                             release](HttpResponse response) {
        const Prepared outcome = preparation.run(writtenFile(file), response, release, {});
        // Like the system's temporary download file, it does not outlive its completion.
        removeUpdateFiles(file);
        back.post([outcome](Updater& u) { u.prefetchPrepared(outcome); },
                  [outcome] {
                      if (outcome.staged)
                          removeUpdateFiles(outcome.staged->work);
                  });
    });
}

void Updater::prefetchPrepared(const Prepared& outcome) {
    if (!outcome.staged) {
        prefetchFailed(outcome.failure);
        return;
    }
    prefetchInFlight = false;
    if (staged && staged->rel.version != outcome.staged->rel.version)
        removeUpdateFiles(staged->work);
    staged = outcome.staged;
    stats_.bump("update.prefetched");
    log_.write("update ready " + staged->rel.version);
}

void Updater::prefetchFailed(const std::string& text) {
    prefetchInFlight = false;
    lastPrefetchAttempt = platform_.clock.now();
    if (text.empty())
        return;
    stats_.bump("update.prefetchFailed");
    log_.write("update prefetch failed: " + text);
}

void Updater::accept(const Release& release) {
    if (installInProgress)
        return;
    installInProgress = true;
    stats_.bump("update.accepted");

    if (!staged || staged->rel.version != release.version) {
        download(release);
        return;
    }
    // Checking the signature again may run the system's tools or read the whole download, which
    // must not block the main thread.
    platform_.queues.global(QoS::userInitiated)
        .async([back = handle(), preparation = preparation(tempDir_, 0), release,
                candidate = *staged] {
            const bool valid = preparation.steps().stillGenuine(candidate);
            back.post([release, candidate, valid](Updater& u) {
                u.stagedChecked(release, candidate, valid);
            });
        });
}

void Updater::stagedChecked(const Release& release, const Staged& candidate, bool valid) {
    if (!valid || !staged || !(*staged == candidate)) {
        // A copy that no longer passes its checks is never offered again.
        if (!valid && staged && *staged == candidate) {
            removeUpdateFiles(staged->work);
            staged.reset();
        }
        download(release);
        return;
    }
    log_.write("update install (prefetched) " + candidate.rel.version);
    install(candidate, nullptr, [this](const std::string& text) { installerFailed(text); });
}

void Updater::download(const Release& release) {
    std::string noFolder;
    const fs::path parent = workParent(noFolder);
    if (parent.empty()) {
        downloadFailed(noFolder);
        return;
    }
    log_.write("update download " + release.version);
    auto window = std::make_shared<UpdateProgress>(
        release.version, hooks_.makeProgressView ? hooks_.makeProgressView() : nullptr);
    currentProgress = window;
    windows_.bringToFront();
    window->show();

    const fs::path file =
        parent / (std::string(kUpdateWorkPrefix) + platform_.ids.uuid() + ".download");
    // The transfer's thread holds the window only weakly: it belongs to the main thread, which
    // keeps it in currentProgress.
    std::weak_ptr<UpdateProgress> weakWindow = window;
    auto task = platform_.http.send(
        downloadRequest(release.url, file), [back = handle(), preparation = preparation(parent, 0),
                                             file, release, weakWindow](HttpResponse response) {
            back.post([](Updater& u) { u.stopProgress(); });
            MainQueue& main = *back.main;
            const auto checking = [&main, weakWindow] {
                main.post([weakWindow] {
                    if (const auto w = weakWindow.lock())
                        w->setLabel(kCheckingLabel);
                });
            };
            const Prepared outcome =
                preparation.run(writtenFile(file), response, release, checking);
            removeUpdateFiles(file);
            back.post(
                [weakWindow, outcome](Updater& u) { u.downloadPrepared(weakWindow, outcome); },
                [outcome] {
                    if (outcome.staged)
                        removeUpdateFiles(outcome.staged->work);
                });
        });
    window->onCancel = [task] { task->cancel(); };
    startProgress(window, std::move(task));
}

void Updater::downloadPrepared(const std::weak_ptr<UpdateProgress>& window,
                               const Prepared& outcome) {
    const auto w = window.lock();
    // A cancel that came after the transfer had finished is still a cancel.
    const bool cancelled = !w || w->cancelled();
    if (!outcome.staged) {
        downloadFailed(cancelled ? std::string() : outcome.failure);
        return;
    }
    if (cancelled) {
        removeUpdateFiles(outcome.staged->work);
        downloadFailed("");
        return;
    }
    install(*outcome.staged, w, [this](const std::string& text) { downloadFailed(text); });
}

// The port reports no progress events, so the bar is fed by polling the transfer; the poll ends
// with a last reading when the download completes.
void Updater::startProgress(const std::shared_ptr<UpdateProgress>& window,
                            std::shared_ptr<HttpTask> task) {
    stopProgress();
    progress_ = std::make_shared<ProgressPoll>();
    progress_->window = window;
    progress_->task = std::move(task);
    progress_->timer = platform_.main.every(kProgressPollSec, kProgressPollSec / 2,
                                            [poll = progress_] { poll->poll(); });
}

void Updater::stopProgress() {
    if (!progress_)
        return;
    progress_->poll();
    platform_.main.cancel(progress_->timer);
    progress_.reset();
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
