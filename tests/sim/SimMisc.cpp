#include "sim/SimMisc.h"

namespace morvane::sim {

ToolResult SimToolRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                              bool captureOutput) {
    std::function<ToolResult(const std::vector<std::string>&)> answer;
    double duration = 0;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{path, arguments, captureOutput, false});
        auto it = scripts_.find(path);
        if (it != scripts_.end()) {
            for (auto s = it->second.rbegin(); s != it->second.rend(); ++s) {
                if (!s->when || s->when(arguments)) {
                    answer = s->answer;
                    break;
                }
            }
        }
        if (auto d = durations_.find(path); d != durations_.end())
            duration = d->second;
    }
    if (faults_.shouldFail("tool.run") || !answer)
        return ToolResult{};
    if (duration > 0)
        clock_.sleep(duration);
    ToolResult result = answer(arguments);
    if (!captureOutput)
        result.standardOutput.clear();
    return result;
}

bool SimToolRunner::spawnDetached(const std::string& path,
                                  const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{path, arguments, false, true});
    if (faults_.shouldFail("tool.spawn"))
        return false;
    if (auto it = spawnable_.find(path); it != spawnable_.end())
        return it->second;
    return scripts_.count(path) != 0;
}

void SimToolRunner::script(const std::string& path, int exitStatus, std::string output) {
    script(path, nullptr, exitStatus, std::move(output));
}

void SimToolRunner::script(const std::string& path, ArgsTest when, int exitStatus,
                           std::string output) {
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(Script{std::move(when), [exitStatus, output](const auto&) {
                                        return ToolResult{exitStatus, output};
                                    }});
}

void SimToolRunner::scriptWith(const std::string& path,
                               std::function<ToolResult(const std::vector<std::string>&)> answer) {
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(Script{nullptr, std::move(answer)});
}

void SimToolRunner::setDuration(const std::string& path, double seconds) {
    std::lock_guard lock(mutex_);
    durations_[path] = seconds;
}

void SimToolRunner::allowSpawn(const std::string& path, bool allowed) {
    std::lock_guard lock(mutex_);
    spawnable_[path] = allowed;
}

std::vector<SimToolRunner::Call> SimToolRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<SimToolRunner::Call> SimToolRunner::callsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.path == path)
            out.push_back(c);
    return out;
}

std::optional<std::string> SimLoginItems::registerMainApp() {
    std::lock_guard lock(mutex_);
    ++registerCalls_;
    if (faults_.shouldFail("loginItems.register"))
        return "The operation could not be completed.";
    if (registerError_)
        return registerError_;
    registered_ = true;
    return std::nullopt;
}

std::optional<std::string> SimLoginItems::unregisterMainApp() {
    std::lock_guard lock(mutex_);
    ++unregisterCalls_;
    if (faults_.shouldFail("loginItems.unregister"))
        return "The operation could not be completed.";
    if (unregisterError_)
        return unregisterError_;
    registered_ = false;
    return std::nullopt;
}

bool SimLoginItems::isRegistered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

bool SimLoginItems::isLoginLaunch() const {
    std::lock_guard lock(mutex_);
    return loginLaunch_;
}

void SimLoginItems::setRegisterError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    registerError_ = std::move(error);
}

void SimLoginItems::setUnregisterError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    unregisterError_ = std::move(error);
}

void SimLoginItems::setRegistered(bool registered) {
    std::lock_guard lock(mutex_);
    registered_ = registered;
}

void SimLoginItems::setLoginLaunch(bool loginLaunch) {
    std::lock_guard lock(mutex_);
    loginLaunch_ = loginLaunch;
}

int SimLoginItems::registerCalls() const {
    std::lock_guard lock(mutex_);
    return registerCalls_;
}

int SimLoginItems::unregisterCalls() const {
    std::lock_guard lock(mutex_);
    return unregisterCalls_;
}

void SimNotifications::post(const std::string& name) {
    std::lock_guard lock(mutex_);
    posted_.push_back(name);
    for (const auto& [id, o] : observers_) {
        if (o.name != name)
            continue;
        main_.post([this, id = id] {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                auto it = observers_.find(id);
                if (it == observers_.end())
                    return;
                handler = it->second.handler;
            }
            handler();
        });
    }
}

std::uint64_t SimNotifications::observe(const std::string& name, std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    observers_[id] = Observer{name, std::move(handler)};
    return id;
}

void SimNotifications::removeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

std::vector<std::string> SimNotifications::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::size_t SimNotifications::observerCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, o] : observers_)
        n += o.name == name;
    return n;
}

void SimPasteboard::setText(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    writes_.push_back(text);
}

std::optional<std::string> SimPasteboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::vector<std::string> SimPasteboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool SimSounds::play(const std::string& name) {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (failing_ || faults_.shouldFail("sounds.play"))
        return false;
    played_.push_back(name);
    return true;
}

void SimSounds::setFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

std::vector<std::string> SimSounds::played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

int SimSounds::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

} // namespace morvane::sim
