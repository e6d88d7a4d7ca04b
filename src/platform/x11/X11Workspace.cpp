#include "platform/x11/X11Workspace.h"

#include "platform/linux/DesktopEntries.h"
#include "platform/x11/X11AppsServer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvane {

namespace {

using x11apps::XWindow;

// A server that did not answer in time is asked again after this, not in a tight loop.
constexpr auto kRetryAfter = std::chrono::milliseconds(100);
// A polite quit asked for while the server is held is tried again for this long.
constexpr auto kCloseRetryFor = std::chrono::seconds(10);
// A process without a pidfd (an old kernel) is looked at in /proc this often.
constexpr int kProcPollMs = 1000;

std::optional<std::string> executableOf(Pid pid) {
    std::array<char, 4096> target{};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (n <= 0)
        return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(n));
}

std::optional<std::string> commandOf(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty())
        return std::nullopt;
    return name;
}

} // namespace

// Debian 12's <sys/pidfd.h> declares the call without C linkage, so C++ cannot link to it.
int X11Workspace::openPidfd(Pid pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::unique_ptr<X11Workspace> X11Workspace::open(MainQueue& main, DesktopEntries& entries,
                                                 OpenURL openURL, X11WorkspaceOptions options) {
    auto server = x11apps::Server::open(options.display, options.roundTripSec);
    if (!server)
        return nullptr;
    std::unique_ptr<X11Workspace> workspace(
        new X11Workspace(main, entries, std::move(openURL), std::move(options)));
    workspace->server_ = std::move(server);
    workspace->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (workspace->wake_ < 0)
        return nullptr;
    // What runs already is the starting point, not news.
    workspace->server_->takeEvents();
    workspace->refresh(false);
    workspace->thread_ = std::thread([w = workspace.get()] { w->run(); });
    return workspace;
}

X11Workspace::X11Workspace(MainQueue& main, DesktopEntries& entries, OpenURL openURL,
                           X11WorkspaceOptions options)
    : main_(main), entries_(entries), openURL_(std::move(openURL)), options_(std::move(options)),
      life_(main), watch_(life_.watch()) {
    options_.self.pid = static_cast<Pid>(::getpid());
    memory_.known[options_.self.pid] = x11apps::KnownApp{options_.self, true};
    naming_.entry =
        [&entries = entries_](const std::string& instance,
                              const std::string& windowClass) -> std::optional<x11apps::EntryName> {
        const auto entry = entries.forWindowClass(instance, windowClass);
        if (!entry)
            return std::nullopt;
        return x11apps::EntryName{entry->id, entry->name, entry->path};
    };
    naming_.command = commandOf;
    naming_.executable = executableOf;
    apps_ = {options_.self};
}

X11Workspace::~X11Workspace() {
    life_.end();
    stop_ = true;
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    for (Launch& launch : launches_)
        if (launch.completion)
            launch.completion(std::nullopt, "the launch was abandoned: the program is ending");
    for (const auto& [pid, fd] : pidfds_)
        if (fd >= 0)
            ::close(fd);
    for (const int fd : children_)
        ::close(fd);
    if (wake_ >= 0)
        ::close(wake_);
}

void X11Workspace::run() {
    pthread_setname_np(pthread_self(), "morvane.apps");
    while (!stop_) {
        // Events read while waiting for replies sit in the connection's queue, where poll()
        // cannot see them: they are taken before every sleep.
        bool worked = true;
        while (worked) {
            dirty_ = server_->takeEvents() || dirty_;
            while (dirty_ && Clock::now() >= retryAt_) {
                refresh(true);
                dirty_ = server_->takeEvents() || dirty_;
            }
            worked = runRequests();
            if (!closes_.empty() && Clock::now() >= closeRetryAt_) {
                sendCloses();
                worked = true;
            }
            worked = settleLaunches() || worked;
        }

        std::vector<pollfd> fds;
        fds.push_back({wake_, POLLIN, 0});
        fds.push_back({server_->broken() ? -1 : server_->fileDescriptor(), POLLIN, 0});
        std::vector<Pid> watched;
        for (const auto& [pid, fd] : pidfds_)
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                watched.push_back(pid);
            }
        const std::size_t childrenAt = fds.size();
        for (const int fd : children_)
            fds.push_back({fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), pollTimeoutMs());
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
        }
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR))
                processExited(watched[i]);
        for (std::size_t i = childrenAt; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                // A program started here is reaped here, or it would stay a zombie.
                siginfo_t info{};
                ::waitid(P_PIDFD, static_cast<id_t>(fds[i].fd), &info, WEXITED | WNOHANG);
                ::close(fds[i].fd);
                children_.erase(std::find(children_.begin(), children_.end(), fds[i].fd));
            }
        for (const auto& [pid, fd] : pidfds_)
            if (fd < 0 && isTerminated(pid)) {
                processExited(pid);
                break; // the map changed; the rest are looked at next round
            }
    }
}

int X11Workspace::pollTimeoutMs() const {
    auto soonest = Clock::time_point::max();
    if (dirty_)
        soonest = retryAt_;
    if (!closes_.empty())
        soonest = std::min(soonest, closeRetryAt_);
    for (const Launch& launch : launches_)
        soonest = std::min(soonest, launch.deadline);
    int timeout = -1;
    if (soonest != Clock::time_point::max())
        timeout = static_cast<int>(std::max<std::int64_t>(
            0,
            std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count() +
                1));
    for (const auto& [pid, fd] : pidfds_)
        if (fd < 0)
            timeout = timeout < 0 ? kProcPollMs : std::min(timeout, kProcPollMs);
    return timeout;
}

void X11Workspace::post(std::function<void()> request) {
    {
        std::lock_guard guard(requestLock_);
        requests_.push_back(std::move(request));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

bool X11Workspace::runRequests() {
    std::deque<std::function<void()>> requests;
    {
        std::lock_guard guard(requestLock_);
        requests.swap(requests_);
    }
    for (auto& request : requests)
        request();
    return !requests.empty();
}

void X11Workspace::refresh(bool announce) {
    const auto started = Clock::now();
    const auto listing = server_->list();
    if (!listing) {
        // A display that has gone keeps the last snapshot; asking it again would never end.
        dirty_ = !server_->broken();
        retryAt_ = Clock::now() + kRetryAfter;
        return;
    }
    dirty_ = false;
    managed_ = listing->managed;
    std::vector<XWindow> asked = listing->windows;
    if (listing->active && std::find(asked.begin(), asked.end(), *listing->active) == asked.end())
        asked.push_back(*listing->active);
    const auto& facts = server_->facts(asked);

    auto grouping = x11apps::group(*listing, facts, memory_, options_.self.pid, naming_);
    if (const std::set<Pid> gone = watchExits(grouping.launched); !gone.empty()) {
        // Gone before they could be watched: grouped again as exited, their windows are the
        // server's to clear.
        memory_.exited.insert(gone.begin(), gone.end());
        grouping = x11apps::group(*listing, facts, memory_, options_.self.pid, naming_);
    }
    memory_ = std::move(grouping.memory);
    windowsOf_ = std::move(grouping.windowsOf);

    std::vector<Event> events;
    for (const Pid pid : grouping.launched)
        events.push_back({WorkspaceEvent::launched, memory_.known.at(pid).app});
    const std::optional<Pid> front = grouping.front;
    if (front != lastFront_) {
        if (lastFront_)
            if (const auto old = memory_.known.find(*lastFront_); old != memory_.known.end())
                events.push_back({WorkspaceEvent::deactivated, old->second.app});
        if (front)
            events.push_back({WorkspaceEvent::activated, memory_.known.at(*front).app});
        lastFront_ = front;
    }

    std::lock_guard guard(snapshotLock_);
    apps_ = std::move(grouping.apps);
    front_ = front;
    refreshTime_ = Clock::now() - started;
    if (announce)
        publish(std::move(events));
}

std::set<Pid> X11Workspace::watchExits(const std::vector<Pid>& pids) {
    std::set<Pid> gone;
    for (const Pid pid : pids) {
        const int fd = openPidfd(pid);
        if (fd < 0 && errno == ESRCH)
            gone.insert(pid);
        else
            pidfds_[pid] = fd; // without one (an old kernel) it is looked at in /proc
    }
    return gone;
}

void X11Workspace::processExited(Pid pid) {
    const auto found = memory_.known.find(pid);
    if (found == memory_.known.end())
        return;
    if (const auto fd = pidfds_.find(pid); fd != pidfds_.end()) {
        if (fd->second >= 0)
            ::close(fd->second);
        pidfds_.erase(fd);
    }
    const RunningApp app = found->second.app;
    memory_.known.erase(found);
    windowsOf_.erase(pid);
    memory_.exited.insert(pid);
    if (lastFront_ == pid)
        lastFront_.reset();
    // Who is in front now is read again.
    dirty_ = true;
    std::lock_guard guard(snapshotLock_);
    std::erase_if(apps_, [&](const RunningApp& a) { return a.pid == pid; });
    if (front_ == pid)
        front_.reset();
    publish({{WorkspaceEvent::terminated, app}});
}

// Called with the snapshot locked: whoever sees the new snapshot finds its notifications
// already on the main queue.
void X11Workspace::publish(std::vector<Event> events) {
    if (events.empty())
        return;
    main_.post(watch_.bind([this, events = std::move(events)] {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, observer] : observers_)
            ids.push_back(id);
        // An observer may remove itself or another one on the way.
        for (const Event& event : events)
            for (const std::uint64_t id : ids)
                if (const auto found = observers_.find(id); found != observers_.end())
                    found->second(event.kind, event.app);
    }));
}

std::optional<RunningApp> X11Workspace::frontmostApplication() const {
    std::lock_guard guard(snapshotLock_);
    if (!front_)
        return std::nullopt;
    for (const RunningApp& app : apps_)
        if (app.pid == *front_)
            return app;
    return std::nullopt;
}

std::vector<RunningApp> X11Workspace::runningApplications() const {
    std::lock_guard guard(snapshotLock_);
    return apps_;
}

std::vector<RunningApp> X11Workspace::runningApplications(const std::string& bundleID) const {
    std::lock_guard guard(snapshotLock_);
    std::vector<RunningApp> found;
    for (const RunningApp& app : apps_)
        if (app.bundleID == bundleID)
            found.push_back(app);
    return found;
}

bool X11Workspace::isTerminated(Pid pid) const {
    if (pid <= 0)
        return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    // The state follows the command name, which is in parentheses and may hold any character.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return true;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

bool X11Workspace::isActive(Pid pid) const {
    std::lock_guard guard(snapshotLock_);
    return front_ == pid;
}

void X11Workspace::terminate(Pid pid) {
    const auto until = Clock::now() + kCloseRetryFor;
    post([this, pid, until] {
        closes_.push_back({pid, until});
        sendCloses();
    });
}

void X11Workspace::sendCloses() {
    std::vector<PendingClose> waiting;
    for (const PendingClose& close : closes_) {
        const auto found = windowsOf_.find(close.pid);
        if (found == windowsOf_.end() || server_->closeWindows(found->second))
            continue;
        if (Clock::now() < close.until)
            waiting.push_back(close);
    }
    closes_ = std::move(waiting);
    closeRetryAt_ = Clock::now() + kRetryAfter;
}

void X11Workspace::activate(Pid pid) {
    post([this, pid] {
        const auto found = windowsOf_.find(pid);
        if (found != windowsOf_.end() && !found->second.empty())
            server_->activate(found->second.front(), managed_);
    });
}

std::optional<std::string> X11Workspace::pathForApplication(const std::string& bundleID) const {
    const auto entry = entries_.byId(bundleID);
    if (!entry)
        return std::nullopt;
    return entry->path;
}

bool X11Workspace::openURL(const std::string& url) {
    return openURL_ && openURL_(url);
}

std::uint64_t X11Workspace::observe(Observer observer) {
    const std::uint64_t id = nextObserver_++;
    observers_[id] = std::move(observer);
    return id;
}

void X11Workspace::removeObserver(std::uint64_t id) {
    observers_.erase(id);
}

std::chrono::steady_clock::duration X11Workspace::lastRefreshTime() const {
    std::lock_guard guard(snapshotLock_);
    return refreshTime_;
}

} // namespace morvane
