#include "sim/SimWorkspace.h"

#include <algorithm>

namespace morvane::sim {

std::string SimWorkspace::lastPart(const std::string& bundleID) {
    auto dot = bundleID.rfind('.');
    return dot == std::string::npos ? bundleID : bundleID.substr(dot + 1);
}

std::optional<std::string> SimWorkspace::defaultPath(const RunningApp& info) {
    if (info.name)
        return "/Applications/" + *info.name + ".app";
    if (info.bundleID)
        return "/Applications/" + lastPart(*info.bundleID) + ".app";
    return std::nullopt;
}

SimWorkspace::SimWorkspace(SimClock& clock, SimMainQueue& main, Faults& faults,
                           SimBundleInfo& bundle, SimAccessibility& ax, SimProcesses& processes)
    : clock_(clock), main_(main), faults_(faults), bundle_(bundle), ax_(ax), processes_(processes) {
    // Elements and processes of an application that ended answer nothing.
    ax_.setLiveness([this](Pid pid) { return !hasEnded(pid); });
    processes_.setEndedCheck([this](Pid pid) { return hasEnded(pid); });
}

SimWorkspace::Record& SimWorkspace::rec(Pid pid) {
    return apps_.at(pid);
}

bool SimWorkspace::aliveLocked(const Record& r, double now) const {
    return r.appearsAt <= now && !(r.endsAt && now >= *r.endsAt);
}

void SimWorkspace::resolveLocked() const {
    const double now = clock_.uptime();
    std::vector<Pid> due;
    for (Pid pid : order_) {
        const Record& r = apps_.at(pid);
        if (r.activateOnAppear && r.appearsAt <= now)
            due.push_back(pid);
    }
    std::stable_sort(due.begin(), due.end(),
                     [&](Pid a, Pid b) { return apps_.at(a).appearsAt < apps_.at(b).appearsAt; });
    for (Pid pid : due) {
        Record& r = apps_.at(pid);
        r.activateOnAppear = false;
        if (!aliveLocked(r, now))
            continue;
        if (front_ && *front_ != pid && aliveLocked(apps_.at(*front_), now))
            r.replacedFront = front_;
        front_ = pid;
    }
}

std::optional<Pid> SimWorkspace::frontLocked() const {
    resolveLocked();
    if (!front_)
        return std::nullopt;
    auto it = apps_.find(*front_);
    if (it == apps_.end() || !aliveLocked(it->second, clock_.uptime()))
        return std::nullopt;
    return front_;
}

Pid SimWorkspace::newPidLocked() {
    while (apps_.count(nextPid_))
        ++nextPid_;
    return nextPid_++;
}

Pid SimWorkspace::addLocked(Record record) {
    const Pid pid = record.info.pid;
    order_.push_back(pid);
    auto& r = apps_[pid] = std::move(record);
    publishLocked(r);
    return pid;
}

void SimWorkspace::publishLocked(const Record& r) {
    if (!r.info.bundlePath)
        return;
    const auto& path = *r.info.bundlePath;
    if (r.info.bundleID) {
        bundle_.setInfo(path, "CFBundleIdentifier", *r.info.bundleID);
        installed_[*r.info.bundleID] = path;
    }
    if (r.category)
        bundle_.setInfo(path, "LSApplicationCategoryType", *r.category);
}

void SimWorkspace::unpublishLocked(const Record& r) {
    if (!r.info.bundlePath)
        return;
    const auto& path = *r.info.bundlePath;
    bundle_.removeInfo(path, "CFBundleIdentifier");
    bundle_.removeInfo(path, "LSApplicationCategoryType");
    if (r.info.bundleID) {
        auto it = installed_.find(*r.info.bundleID);
        if (it != installed_.end() && it->second == path)
            installed_.erase(it);
    }
    // Another instance of the same bundle keeps it described.
    for (const auto& [pid, other] : apps_)
        if (&other != &r && other.info.bundlePath == r.info.bundlePath)
            publishLocked(other);
}

std::vector<std::uint64_t> SimWorkspace::observerIdsLocked() const {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, o] : observers_)
        ids.push_back(id);
    return ids;
}

void SimWorkspace::publish(WorkspaceEvent event, Pid pid, double delay) {
    if (delay > 0) {
        // A timed event happens at its due time and reaches whoever observes then.
        main_.after(delay, [this, event, pid] {
            std::vector<std::uint64_t> ids;
            {
                std::lock_guard lock(mutex_);
                ids = observerIdsLocked();
            }
            deliver(event, pid, ids);
        });
        return;
    }
    main_.post([this, event, pid, ids = observerIdsLocked()] { deliver(event, pid, ids); });
}

void SimWorkspace::deliver(WorkspaceEvent event, Pid pid, const std::vector<std::uint64_t>& ids) {
    RunningApp info;
    {
        std::lock_guard lock(mutex_);
        info = rec(pid).info;
    }
    for (auto id : ids) {
        Observer o;
        {
            std::lock_guard lock(mutex_);
            auto it = observers_.find(id);
            if (it == observers_.end())
                continue; // removed in the meantime
            o = it->second;
        }
        o(event, info);
    }
}

void SimWorkspace::endNowLocked(Record& r, Pid pid) {
    r.endsAt = clock_.uptime();
    publish(WorkspaceEvent::terminated, pid);
}

std::optional<RunningApp> SimWorkspace::frontmostApplication() const {
    std::lock_guard lock(mutex_);
    auto pid = frontLocked();
    if (!pid)
        return std::nullopt;
    return apps_.at(*pid).info;
}

std::vector<RunningApp> SimWorkspace::runningApplications() const {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> out;
    const double now = clock_.uptime();
    for (Pid pid : order_)
        if (aliveLocked(apps_.at(pid), now))
            out.push_back(apps_.at(pid).info);
    return out;
}

std::vector<RunningApp> SimWorkspace::runningApplications(const std::string& bundleID) const {
    std::vector<RunningApp> out;
    for (auto& app : runningApplications())
        if (app.bundleID == bundleID)
            out.push_back(std::move(app));
    return out;
}

bool SimWorkspace::isTerminated(Pid pid) const {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    if (it == apps_.end())
        return true;
    return it->second.endsAt && clock_.uptime() >= *it->second.endsAt;
}

bool SimWorkspace::hasEnded(Pid pid) const {
    std::lock_guard lock(mutex_);
    auto it = apps_.find(pid);
    return it != apps_.end() && it->second.endsAt && clock_.uptime() >= *it->second.endsAt;
}

bool SimWorkspace::isActive(Pid pid) const {
    std::lock_guard lock(mutex_);
    return frontLocked() == pid;
}

void SimWorkspace::terminate(Pid pid) {
    std::lock_guard lock(mutex_);
    terminates_.push_back(pid);
    auto it = apps_.find(pid);
    if (it == apps_.end())
        return;
    Record& r = it->second;
    const double now = clock_.uptime();
    if (!aliveLocked(r, now))
        return;
    switch (r.quit) {
    case Quit::atOnce:
        endNowLocked(r, pid);
        break;
    case Quit::after:
        if (!r.endsAt) {
            r.endsAt = now + r.quitDelay;
            publish(WorkspaceEvent::terminated, pid, r.quitDelay);
        }
        break;
    case Quit::refuses:
        break;
    }
}

void SimWorkspace::activate(Pid pid) {
    {
        std::lock_guard lock(mutex_);
        activates_.push_back(pid);
        if (!apps_.count(pid))
            return;
    }
    handle(pid).front();
}

void SimWorkspace::openApplication(const std::string& bundlePath,
                                   const std::vector<std::string>& documents, bool activates,
                                   OpenCompletion completion) {
    auto finish = [&](std::optional<RunningApp> app, std::optional<std::string> error) {
        if (completion)
            completion(std::move(app), std::move(error));
    };
    std::optional<Pid> existing;
    std::optional<std::string> failure;
    Pid pid = 0;
    Script script;
    // The completion and the setup run without the lock: they may call back into the workspace.
    {
        std::lock_guard lock(mutex_);
        opens_.push_back(OpenCall{bundlePath, documents, activates});
        if (faults_.shouldFail("workspace.openApplication"))
            failure = "The application could not be launched.";
        const double now = clock_.uptime();
        for (Pid p : order_) {
            if (failure)
                break;
            const Record& r = apps_.at(p);
            if (r.info.bundlePath == bundlePath && aliveLocked(r, now)) {
                existing = p;
                break;
            }
        }
        const Record* seen = nullptr;
        if (!existing && !failure) {
            auto s = scripts_.find(bundlePath);
            if (s != scripts_.end())
                script = s->second;
            for (auto p = order_.rbegin(); p != order_.rend() && !seen; ++p)
                if (apps_.at(*p).info.bundlePath == bundlePath)
                    seen = &apps_.at(*p);
            if (script.error || (s == scripts_.end() && !seen)) {
                failure =
                    script.error.value_or("The application at " + bundlePath + " was not found.");
            }
        }
        if (!existing && !failure) {
            Record r;
            if (seen) {
                r.info = seen->info;
                r.category = seen->category;
                r.quit = seen->quit;
                r.quitDelay = seen->quitDelay;
            }
            if (script.bundleID)
                r.info.bundleID = script.bundleID;
            if (script.name)
                r.info.name = script.name;
            if (script.category)
                r.category = script.category;
            if (script.policy)
                r.info.policy = *script.policy;
            if (!r.info.name && r.info.bundleID)
                r.info.name = lastPart(*r.info.bundleID);
            r.info.bundlePath = bundlePath;
            r.pathGiven = true;
            r.info.pid = pid = newPidLocked();
            r.appearsAt = now + script.delay;
            r.activateOnAppear = activates;
            addLocked(std::move(r));
            main_.after(script.delay, [this, pid] {
                std::optional<Pid> replaced;
                bool front = false;
                std::vector<std::uint64_t> ids;
                {
                    std::lock_guard lock(mutex_);
                    resolveLocked();
                    replaced = rec(pid).replacedFront;
                    front = front_ == pid;
                    ids = observerIdsLocked();
                }
                deliver(WorkspaceEvent::launched, pid, ids);
                if (replaced)
                    deliver(WorkspaceEvent::deactivated, *replaced, ids);
                if (front)
                    deliver(WorkspaceEvent::activated, pid, ids);
            });
        }
    }
    if (failure) {
        finish(std::nullopt, failure);
        return;
    }
    if (existing) {
        if (activates)
            handle(*existing).front();
        finish(handle(*existing).info(), std::nullopt);
        return;
    }
    for (int i = 0; i < script.windowCount; ++i)
        ax_.window(pid).appearsAfter(script.delay + script.windowsAfter);
    if (script.setup)
        script.setup(handle(pid), documents);
    finish(handle(pid).info(), std::nullopt);
}

std::optional<std::string> SimWorkspace::pathForApplication(const std::string& bundleID) const {
    std::lock_guard lock(mutex_);
    auto it = installed_.find(bundleID);
    if (it == installed_.end())
        return std::nullopt;
    return it->second;
}

bool SimWorkspace::openURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return !faults_.shouldFail("workspace.openURL");
}

std::uint64_t SimWorkspace::observe(Observer observer) {
    std::lock_guard lock(mutex_);
    const auto id = nextObserver_++;
    observers_[id] = std::move(observer);
    return id;
}

void SimWorkspace::removeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

AppHandle SimWorkspace::app(const std::string& bundleID) {
    Pid pid;
    {
        std::lock_guard lock(mutex_);
        pid = newPidLocked();
    }
    return app(bundleID, pid);
}

AppHandle SimWorkspace::app(const std::string& bundleID, Pid pid) {
    std::lock_guard lock(mutex_);
    Record r;
    r.info.pid = pid;
    r.info.bundleID = bundleID;
    r.info.name = lastPart(bundleID);
    r.info.bundlePath = defaultPath(r.info);
    r.appearsAt = clock_.uptime();
    if (apps_.count(pid)) {
        // A pid reused by a new process: the old record goes.
        unpublishLocked(apps_.at(pid));
        order_.erase(std::remove(order_.begin(), order_.end(), pid), order_.end());
    }
    addLocked(std::move(r));
    publish(WorkspaceEvent::launched, pid);
    return {*this, pid};
}

void SimWorkspace::clearFront() {
    std::lock_guard lock(mutex_);
    auto prev = frontLocked();
    front_.reset();
    if (prev)
        publish(WorkspaceEvent::deactivated, *prev);
}

LaunchBuilder SimWorkspace::launches(const std::string& bundlePath) {
    std::lock_guard lock(mutex_);
    scripts_[bundlePath].error.reset();
    return {*this, bundlePath};
}

void SimWorkspace::launchFails(const std::string& bundlePath, std::string error) {
    std::lock_guard lock(mutex_);
    scripts_[bundlePath].error = std::move(error);
}

void SimWorkspace::install(const std::string& bundleID, const std::string& bundlePath) {
    std::lock_guard lock(mutex_);
    installed_[bundleID] = bundlePath;
}

void SimWorkspace::uninstall(const std::string& bundleID) {
    std::lock_guard lock(mutex_);
    installed_.erase(bundleID);
}

std::size_t SimWorkspace::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
}

std::vector<Pid> SimWorkspace::terminateCalls() const {
    std::lock_guard lock(mutex_);
    return terminates_;
}

std::vector<Pid> SimWorkspace::activateCalls() const {
    std::lock_guard lock(mutex_);
    return activates_;
}

std::vector<SimWorkspace::OpenCall> SimWorkspace::openCalls() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

std::vector<std::string> SimWorkspace::openedURLs() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

} // namespace morvane::sim
