#include "sim/SimWorkspace.h"

namespace morvane::sim {

RunningApp AppHandle::info() const {
    std::lock_guard lock(ws_->mutex_);
    return ws_->rec(pid_).info;
}

AppHandle& AppHandle::name(std::optional<std::string> name) {
    std::lock_guard lock(ws_->mutex_);
    auto& r = ws_->rec(pid_);
    ws_->unpublishLocked(r);
    r.info.name = std::move(name);
    if (!r.pathGiven)
        r.info.bundlePath = SimWorkspace::defaultPath(r.info);
    ws_->publishLocked(r);
    return *this;
}

AppHandle& AppHandle::path(std::optional<std::string> bundlePath) {
    std::lock_guard lock(ws_->mutex_);
    auto& r = ws_->rec(pid_);
    ws_->unpublishLocked(r);
    r.info.bundlePath = std::move(bundlePath);
    r.pathGiven = true;
    ws_->publishLocked(r);
    return *this;
}

AppHandle& AppHandle::bundleID(std::optional<std::string> id) {
    std::lock_guard lock(ws_->mutex_);
    auto& r = ws_->rec(pid_);
    ws_->unpublishLocked(r);
    r.info.bundleID = std::move(id);
    ws_->publishLocked(r);
    return *this;
}

AppHandle& AppHandle::category(std::string category) {
    std::lock_guard lock(ws_->mutex_);
    auto& r = ws_->rec(pid_);
    r.category = std::move(category);
    ws_->publishLocked(r);
    return *this;
}

AppHandle& AppHandle::policy(ActivationPolicy policy) {
    std::lock_guard lock(ws_->mutex_);
    ws_->rec(pid_).info.policy = policy;
    return *this;
}

AppHandle& AppHandle::front() {
    std::lock_guard lock(ws_->mutex_);
    const double now = ws_->clock_.uptime();
    if (!ws_->aliveLocked(ws_->rec(pid_), now))
        return *this;
    auto prev = ws_->frontLocked();
    if (prev == pid_)
        return *this;
    ws_->front_ = pid_;
    if (prev)
        ws_->publish(WorkspaceEvent::deactivated, *prev);
    ws_->publish(WorkspaceEvent::activated, pid_);
    return *this;
}

AppHandle& AppHandle::quitsAtOnce() {
    std::lock_guard lock(ws_->mutex_);
    ws_->rec(pid_).quit = SimWorkspace::Quit::atOnce;
    return *this;
}

AppHandle& AppHandle::quitsAfter(double seconds) {
    std::lock_guard lock(ws_->mutex_);
    auto& r = ws_->rec(pid_);
    r.quit = SimWorkspace::Quit::after;
    r.quitDelay = seconds;
    return *this;
}

AppHandle& AppHandle::refusesToQuit() {
    std::lock_guard lock(ws_->mutex_);
    ws_->rec(pid_).quit = SimWorkspace::Quit::refuses;
    return *this;
}

AppHandle& AppHandle::quit() {
    std::lock_guard lock(ws_->mutex_);
    auto& r = ws_->rec(pid_);
    if (ws_->aliveLocked(r, ws_->clock_.uptime()))
        ws_->endNowLocked(r, pid_);
    return *this;
}

bool AppHandle::isTerminated() const {
    return ws_->isTerminated(pid_);
}

WindowBuilder AppHandle::window() {
    return ws_->ax_.window(pid_);
}

ProcessBuilder AppHandle::process() {
    const RunningApp app = info();
    const bool known = ws_->processes_.exists(pid_);
    ProcessBuilder p = ws_->processes_.process(pid_);
    if (!known && app.name) {
        p.name(*app.name);
        if (app.bundlePath)
            p.path(*app.bundlePath + "/Contents/MacOS/" + *app.name);
    }
    return p;
}

LaunchBuilder& LaunchBuilder::bundleID(std::string id) {
    std::lock_guard lock(ws_->mutex_);
    ws_->scripts_[path_].bundleID = std::move(id);
    return *this;
}

LaunchBuilder& LaunchBuilder::name(std::string name) {
    std::lock_guard lock(ws_->mutex_);
    ws_->scripts_[path_].name = std::move(name);
    return *this;
}

LaunchBuilder& LaunchBuilder::category(std::string category) {
    std::lock_guard lock(ws_->mutex_);
    ws_->scripts_[path_].category = std::move(category);
    return *this;
}

LaunchBuilder& LaunchBuilder::policy(ActivationPolicy policy) {
    std::lock_guard lock(ws_->mutex_);
    ws_->scripts_[path_].policy = policy;
    return *this;
}

LaunchBuilder& LaunchBuilder::after(double seconds) {
    std::lock_guard lock(ws_->mutex_);
    ws_->scripts_[path_].delay = seconds;
    return *this;
}

LaunchBuilder& LaunchBuilder::windows(int count, double afterAppearing) {
    std::lock_guard lock(ws_->mutex_);
    auto& s = ws_->scripts_[path_];
    s.windowCount = count;
    s.windowsAfter = afterAppearing;
    return *this;
}

LaunchBuilder&
LaunchBuilder::then(std::function<void(AppHandle, const std::vector<std::string>&)> setup) {
    std::lock_guard lock(ws_->mutex_);
    ws_->scripts_[path_].setup = std::move(setup);
    return *this;
}

} // namespace morvane::sim
