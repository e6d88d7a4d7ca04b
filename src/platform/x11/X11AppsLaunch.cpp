#include "platform/linux/DesktopEntries.h"
#include "platform/x11/X11AppsServer.h"
#include "platform/x11/X11Workspace.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

// Launching: desktop entries through GIO, other programs started directly, each awaited until
// its process shows a window.
namespace morvane {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

} // namespace

void X11Workspace::openApplication(const std::string& bundlePath,
                                   const std::vector<std::string>& documents, bool activates,
                                   OpenCompletion completion) {
    post([this, bundlePath, documents, activates, completion = std::move(completion)]() mutable {
        startLaunch(bundlePath, documents, activates, std::move(completion));
    });
}

void X11Workspace::startLaunch(const std::string& bundlePath,
                               const std::vector<std::string>& documents, bool activates,
                               OpenCompletion completion) {
    const auto fail = [&](std::string why) {
        if (completion)
            completion(std::nullopt, std::move(why));
    };
    Launch launch;
    launch.activates = activates;
    launch.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options_.launchWaitSec));
    for (const auto& [pid, known] : memory_.known)
        launch.before.insert(pid);
    if (bundlePath.ends_with(".desktop")) {
        const auto entry = entries_.byPath(bundlePath);
        if (!entry)
            return fail("no application entry at " + bundlePath);
        const DesktopLaunch started = entries_.launch(entry->id, documents);
        if (!started.started)
            return fail(started.error);
        launch.pid = started.pid;
        launch.known = RunningApp{started.pid.value_or(0), entry->id, entry->name, entry->path,
                                  ActivationPolicy::regular};
    } else {
        struct stat info {};
        if (::stat(bundlePath.c_str(), &info) != 0)
            return fail(bundlePath + ": " + errnoText(errno));
        if (!S_ISREG(info.st_mode) || ::access(bundlePath.c_str(), X_OK) != 0)
            return fail(bundlePath + ": not a program that can be started");
        std::vector<std::string> argvText = {bundlePath};
        argvText.insert(argvText.end(), documents.begin(), documents.end());
        std::vector<char*> argv;
        for (std::string& a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A session of its own, with the signals a fresh program expects: it must not end
        // with this program or inherit what its threads block.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int error =
            ::posix_spawn(&pid, bundlePath.c_str(), nullptr, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (error != 0)
            return fail(bundlePath + ": " + errnoText(error));
        if (const int fd = openPidfd(pid); fd >= 0)
            children_.push_back(fd);
        launch.pid = pid;
        const auto slash = bundlePath.rfind('/');
        launch.known = RunningApp{pid, std::nullopt, bundlePath.substr(slash + 1), bundlePath,
                                  ActivationPolicy::regular};
    }
    launch.completion = std::move(completion);
    launches_.push_back(std::move(launch));
}

bool X11Workspace::settleLaunches() {
    bool settled = false;
    const auto now = Clock::now();
    const auto instanceOf = [&](const Launch& launch, bool newOnly) -> std::optional<Pid> {
        if (!launch.known.bundleID)
            return std::nullopt;
        for (const auto& [pid, windows] : windowsOf_)
            if (memory_.known.at(pid).app.bundleID == launch.known.bundleID &&
                (!newOnly || !launch.before.count(pid)))
                return pid;
        return std::nullopt;
    };
    for (auto it = launches_.begin(); it != launches_.end();) {
        Launch& launch = *it;
        std::optional<Pid> shown;
        std::optional<std::string> error;
        if (launch.pid && windowsOf_.count(*launch.pid)) {
            shown = launch.pid;
        } else if (!launch.pid) {
            // Started through D-Bus: the new process is the one that shows up.
            shown = instanceOf(launch, true);
        } else if (isTerminated(*launch.pid)) {
            // A single-instance application hands the documents to the copy that runs.
            shown = instanceOf(launch, false);
            if (!shown)
                error = launch.known.name.value_or("the application") +
                        " ended before it showed a window";
        }
        const bool late = now >= launch.deadline;
        if (!shown && !error && !late) {
            ++it;
            continue;
        }
        OpenCompletion completion = std::move(launch.completion);
        std::optional<RunningApp> app;
        if (shown) {
            app = memory_.known.at(*shown).app;
            if (launch.activates)
                server_->activate(windowsOf_.at(*shown).front(), managed_);
        } else if (!error && launch.pid) {
            const auto known = memory_.known.find(*launch.pid);
            app = known != memory_.known.end() ? known->second.app : launch.known;
        } else if (!error) {
            error =
                launch.known.name.value_or("the application") + " was started but showed no window";
        }
        it = launches_.erase(it);
        settled = true;
        if (completion)
            completion(app, error);
    }
    return settled;
}

} // namespace morvane
