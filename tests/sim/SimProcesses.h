#pragma once

#include "platform/ProcessInfo.h"
#include "sim/Faults.h"
#include "sim/SimClock.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::sim {

class SimProcesses;

// Scene builder for one process: `procs.process(501).name("zsh").child("make").cpuLoad(150)`.
class ProcessBuilder {
public:
    ProcessBuilder(SimProcesses& owner, Pid pid) : owner_(&owner), pid_(pid) {}
    Pid pid() const { return pid_; }
    ProcessBuilder& name(std::optional<std::string> name);
    ProcessBuilder& path(std::optional<std::string> executablePath);
    // Processor time used so far.
    ProcessBuilder& cpuTime(std::uint64_t nanoseconds);
    // From now on the process uses this share of one core (100 = one core fully), so its
    // processor time grows with virtual time: a sampler that sleeps through the clock sees it.
    ProcessBuilder& cpuLoad(double percent);
    ProcessBuilder& memory(std::uint64_t bytes);
    ProcessBuilder& memoryMB(std::uint64_t megabytes) { return memory(megabytes << 20); }
    // Every read of it answers nothing.
    ProcessBuilder& unreadable(bool on = true);
    // The process ends after this much virtual time (between two samples, say).
    ProcessBuilder& vanishesAfter(double seconds);
    // A new child process (automatic pid) with that short name.
    ProcessBuilder child(std::optional<std::string> name = std::nullopt);

private:
    SimProcesses* owner_;
    Pid pid_;
};

// A process table on the virtual clock. A process that ended (vanishesAfter, end, or the
// `ended` check SimPlatform wires to its workspace) or is unreadable answers nothing.
class SimProcesses : public ProcessInfo {
public:
    SimProcesses(SimClock& clock, Faults& faults);

    Pid ownPid() const override;
    std::vector<Pid> childPids(Pid pid) const override;
    std::optional<std::string> name(Pid pid) const override;
    std::optional<std::string> executablePath(Pid pid) const override;
    std::optional<std::uint64_t> cpuTimeNs(Pid pid) const override;
    std::optional<std::uint64_t> memoryFootprint(Pid pid) const override;
    std::unique_ptr<ActivityToken> beginActivity(std::uint64_t options,
                                                 const std::string& reason) override;

    // Scene. process() makes the process on first use (no parent, no name, no time).
    ProcessBuilder process(Pid pid);
    ProcessBuilder spawn(Pid parent, std::optional<std::string> name = std::nullopt);
    void end(Pid pid);
    void setOwnPid(Pid pid);
    bool exists(Pid pid) const;
    void setEndedCheck(std::function<bool(Pid)> ended);

    // Activity tokens.
    int activitiesBegun() const;
    int activitiesLive() const;
    std::vector<std::string> activityReasons() const;

private:
    friend class ProcessBuilder;
    struct Proc {
        Pid parent = 0;
        std::optional<std::string> name;
        std::optional<std::string> path;
        std::uint64_t cpuBase = 0; // ns at cpuSince
        double cpuSince = 0;       // uptime
        double load = 0;           // cores
        std::uint64_t memory = 0;
        bool unreadable = false;
        std::optional<double> endsAt;
    };
    struct Activities {
        std::mutex mutex;
        int begun = 0;
        int live = 0;
        std::vector<std::string> reasons;
    };
    // The readable, running process, or none.
    const Proc* readable(Pid pid) const;
    Proc& procLocked(Pid pid);
    std::uint64_t cpuAt(const Proc& p, double now) const;

    SimClock& clock_;
    Faults& faults_;
    mutable std::mutex mutex_;
    Pid own_ = 4242;
    Pid nextPid_ = 20000;
    std::map<Pid, Proc> procs_;
    std::vector<Pid> order_;
    std::function<bool(Pid)> ended_;
    std::shared_ptr<Activities> activities_ = std::make_shared<Activities>();
};

} // namespace morvane::sim
