#pragma once

#include "platform/Desktop.h"
#include "platform/ToolRunner.h"
#include "sim/Faults.h"
#include "sim/SimClock.h"
#include "sim/SimScheduler.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::sim {

// Scripted system tools. The newest script of a path whose argument test accepts the call
// answers it; an unknown tool cannot be started (exit status -1). Output is only returned when
// asked for. A tool given a duration advances the virtual clock by it on every run.
class SimToolRunner : public ToolRunner {
public:
    using ArgsTest = std::function<bool(const std::vector<std::string>&)>;
    SimToolRunner(SimClock& clock, Faults& faults) : clock_(clock), faults_(faults) {}

    ToolResult run(const std::string& path, const std::vector<std::string>& arguments,
                   bool captureOutput = false) override;
    // Starts when the path is scripted or allowed by allowSpawn.
    bool spawnDetached(const std::string& path, const std::vector<std::string>& arguments) override;

    void script(const std::string& path, int exitStatus, std::string output = {});
    void script(const std::string& path, ArgsTest when, int exitStatus, std::string output = {});
    void scriptWith(const std::string& path,
                    std::function<ToolResult(const std::vector<std::string>&)> answer);
    void setDuration(const std::string& path, double seconds);
    void allowSpawn(const std::string& path, bool allowed = true);

    struct Call {
        std::string path;
        std::vector<std::string> arguments;
        bool captureOutput = false;
        bool detached = false;
    };
    std::vector<Call> calls() const;
    std::vector<Call> callsTo(const std::string& path) const;

private:
    struct Script {
        ArgsTest when;
        std::function<ToolResult(const std::vector<std::string>&)> answer;
    };
    SimClock& clock_;
    Faults& faults_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Script>> scripts_;
    std::map<std::string, double> durations_;
    std::map<std::string, bool> spawnable_;
    std::vector<Call> calls_;
};

// The login item: registering succeeds unless an error is scripted.
class SimLoginItems : public LoginItems {
public:
    explicit SimLoginItems(Faults& faults) : faults_(faults) {}
    std::optional<std::string> registerMainApp() override;
    std::optional<std::string> unregisterMainApp() override;
    bool isRegistered() const override;
    bool isLoginLaunch() const override;

    void setRegisterError(std::optional<std::string> error);
    void setUnregisterError(std::optional<std::string> error);
    void setRegistered(bool registered);
    void setLoginLaunch(bool loginLaunch);
    int registerCalls() const;
    int unregisterCalls() const;

private:
    Faults& faults_;
    mutable std::mutex mutex_;
    std::optional<std::string> registerError_, unregisterError_;
    bool registered_ = false;
    bool loginLaunch_ = false;
    int registerCalls_ = 0, unregisterCalls_ = 0;
};

// Distributed notifications within the simulated session: a post reaches the observers of that
// name as main-queue tasks (an observer removed before its task runs is not called).
class SimNotifications : public DistributedNotifications {
public:
    explicit SimNotifications(SimMainQueue& main) : main_(main) {}
    void post(const std::string& name) override;
    std::uint64_t observe(const std::string& name, std::function<void()> handler) override;
    void removeObserver(std::uint64_t id) override;

    std::vector<std::string> posted() const;
    std::size_t observerCount(const std::string& name) const;

private:
    struct Observer {
        std::string name;
        std::function<void()> handler;
    };
    SimMainQueue& main_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextId_ = 1;
    std::vector<std::string> posted_;
};

class SimPasteboard : public Pasteboard {
public:
    void setText(const std::string& text) override;
    std::optional<std::string> text() const override;
    // Every text written, in order.
    std::vector<std::string> writes() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::vector<std::string> writes_;
};

class SimSounds : public Sounds {
public:
    explicit SimSounds(Faults& faults) : faults_(faults) {}
    bool play(const std::string& name) override;
    // No sound can be played (no output device).
    void setFailing(bool failing);
    // Names of the sounds that started, in order.
    std::vector<std::string> played() const;
    int attempts() const;

private:
    Faults& faults_;
    mutable std::mutex mutex_;
    bool failing_ = false;
    int attempts_ = 0;
    std::vector<std::string> played_;
};

} // namespace morvane::sim
