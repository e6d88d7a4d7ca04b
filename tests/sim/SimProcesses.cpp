#include "sim/SimProcesses.h"

#include <algorithm>

namespace morvane::sim {

ProcessBuilder& ProcessBuilder::name(std::optional<std::string> name) {
    std::lock_guard lock(owner_->mutex_);
    owner_->procLocked(pid_).name = std::move(name);
    return *this;
}

ProcessBuilder& ProcessBuilder::path(std::optional<std::string> executablePath) {
    std::lock_guard lock(owner_->mutex_);
    owner_->procLocked(pid_).path = std::move(executablePath);
    return *this;
}

ProcessBuilder& ProcessBuilder::cpuTime(std::uint64_t nanoseconds) {
    std::lock_guard lock(owner_->mutex_);
    auto& p = owner_->procLocked(pid_);
    p.cpuBase = nanoseconds;
    p.cpuSince = owner_->clock_.uptime();
    return *this;
}

ProcessBuilder& ProcessBuilder::cpuLoad(double percent) {
    std::lock_guard lock(owner_->mutex_);
    auto& p = owner_->procLocked(pid_);
    const double now = owner_->clock_.uptime();
    p.cpuBase = owner_->cpuAt(p, now);
    p.cpuSince = now;
    p.load = std::max(percent, 0.0) / 100.0;
    return *this;
}

ProcessBuilder& ProcessBuilder::memory(std::uint64_t bytes) {
    std::lock_guard lock(owner_->mutex_);
    owner_->procLocked(pid_).memory = bytes;
    return *this;
}

ProcessBuilder& ProcessBuilder::unreadable(bool on) {
    std::lock_guard lock(owner_->mutex_);
    owner_->procLocked(pid_).unreadable = on;
    return *this;
}

ProcessBuilder& ProcessBuilder::vanishesAfter(double seconds) {
    std::lock_guard lock(owner_->mutex_);
    owner_->procLocked(pid_).endsAt = owner_->clock_.uptime() + seconds;
    return *this;
}

ProcessBuilder ProcessBuilder::child(std::optional<std::string> name) {
    return owner_->spawn(pid_, std::move(name));
}

SimProcesses::SimProcesses(SimClock& clock, Faults& faults) : clock_(clock), faults_(faults) {}

SimProcesses::Proc& SimProcesses::procLocked(Pid pid) {
    auto it = procs_.find(pid);
    if (it != procs_.end())
        return it->second;
    order_.push_back(pid);
    Proc& p = procs_[pid];
    p.cpuSince = clock_.uptime();
    return p;
}

std::uint64_t SimProcesses::cpuAt(const Proc& p, double now) const {
    const double end = p.endsAt ? std::min(now, *p.endsAt) : now;
    const double grown = p.load * std::max(end - p.cpuSince, 0.0) * 1e9;
    return p.cpuBase + static_cast<std::uint64_t>(grown);
}

const SimProcesses::Proc* SimProcesses::readable(Pid pid) const {
    auto it = procs_.find(pid);
    if (it == procs_.end() || it->second.unreadable)
        return nullptr;
    if (it->second.endsAt && clock_.uptime() >= *it->second.endsAt)
        return nullptr;
    // The check must not call back into this object (SimWorkspace never does).
    if (ended_ && ended_(pid))
        return nullptr;
    return &it->second;
}

Pid SimProcesses::ownPid() const {
    std::lock_guard lock(mutex_);
    return own_;
}

std::vector<Pid> SimProcesses::childPids(Pid pid) const {
    if (faults_.shouldFail("process.children"))
        return {};
    std::lock_guard lock(mutex_);
    std::vector<Pid> out;
    if (!readable(pid))
        return out;
    for (Pid child : order_)
        if (procs_.at(child).parent == pid && child != pid && readable(child))
            out.push_back(child);
    return out;
}

std::optional<std::string> SimProcesses::name(Pid pid) const {
    if (faults_.shouldFail("process.name"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const Proc* p = readable(pid);
    return p ? p->name : std::nullopt;
}

std::optional<std::string> SimProcesses::executablePath(Pid pid) const {
    if (faults_.shouldFail("process.path"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const Proc* p = readable(pid);
    return p ? p->path : std::nullopt;
}

std::optional<std::uint64_t> SimProcesses::cpuTimeNs(Pid pid) const {
    if (faults_.shouldFail("process.cpu"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const Proc* p = readable(pid);
    if (!p)
        return std::nullopt;
    return cpuAt(*p, clock_.uptime());
}

std::optional<std::uint64_t> SimProcesses::memoryFootprint(Pid pid) const {
    if (faults_.shouldFail("process.memory"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    const Proc* p = readable(pid);
    if (!p)
        return std::nullopt;
    return p->memory;
}

namespace {

class SimActivityToken : public ActivityToken {
public:
    explicit SimActivityToken(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
    ~SimActivityToken() override { onEnd_(); }

private:
    std::function<void()> onEnd_;
};

} // namespace

std::unique_ptr<ActivityToken> SimProcesses::beginActivity(std::uint64_t,
                                                           const std::string& reason) {
    auto a = activities_;
    {
        std::lock_guard lock(a->mutex);
        ++a->begun;
        ++a->live;
        a->reasons.push_back(reason);
    }
    // The counters are shared so a token may outlive the table.
    return std::make_unique<SimActivityToken>([a] {
        std::lock_guard lock(a->mutex);
        --a->live;
    });
}

ProcessBuilder SimProcesses::process(Pid pid) {
    std::lock_guard lock(mutex_);
    procLocked(pid);
    return {*this, pid};
}

ProcessBuilder SimProcesses::spawn(Pid parent, std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    Pid pid = nextPid_++;
    while (procs_.count(pid))
        pid = nextPid_++;
    Proc& p = procLocked(pid);
    p.parent = parent;
    p.name = std::move(name);
    return {*this, pid};
}

void SimProcesses::end(Pid pid) {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(pid);
    if (it != procs_.end())
        it->second.endsAt = clock_.uptime();
}

void SimProcesses::setOwnPid(Pid pid) {
    std::lock_guard lock(mutex_);
    own_ = pid;
}

bool SimProcesses::exists(Pid pid) const {
    std::lock_guard lock(mutex_);
    return procs_.count(pid) != 0;
}

void SimProcesses::setEndedCheck(std::function<bool(Pid)> ended) {
    std::lock_guard lock(mutex_);
    ended_ = std::move(ended);
}

int SimProcesses::activitiesBegun() const {
    std::lock_guard lock(activities_->mutex);
    return activities_->begun;
}

int SimProcesses::activitiesLive() const {
    std::lock_guard lock(activities_->mutex);
    return activities_->live;
}

std::vector<std::string> SimProcesses::activityReasons() const {
    std::lock_guard lock(activities_->mutex);
    return activities_->reasons;
}

} // namespace morvane::sim
