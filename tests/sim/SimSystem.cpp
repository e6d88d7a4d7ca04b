#include "sim/SimSystem.h"

namespace morvane::sim {

std::optional<std::string> SimSystemInfo::stringValue(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = v_.strings.find(name);
    if (it == v_.strings.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> SimSystemInfo::intValue(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = v_.ints.find(name);
    if (it == v_.ints.end())
        return std::nullopt;
    return it->second;
}

int SimSystemInfo::activeProcessorCount() const {
    std::lock_guard lock(mutex_);
    return v_.activeProcessors;
}

std::uint64_t SimSystemInfo::physicalMemoryBytes() const {
    std::lock_guard lock(mutex_);
    return v_.physicalMemory;
}

std::optional<std::uint64_t> SimSystemInfo::freeMemoryBytes() const {
    std::lock_guard lock(mutex_);
    return v_.freeMemory;
}

OsVersion SimSystemInfo::osVersion() const {
    std::lock_guard lock(mutex_);
    return v_.os;
}

std::string SimSystemInfo::osVersionText() const {
    std::lock_guard lock(mutex_);
    return v_.osText;
}

std::optional<VolumeInfo> SimSystemInfo::volume(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = v_.volumes.find(path);
    if (it == v_.volumes.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::vector<PowerSourceInfo>> SimSystemInfo::powerSources() const {
    std::lock_guard lock(mutex_);
    return v_.powerSources;
}

std::optional<BatteryHealthInfo> SimSystemInfo::batteryHealth() const {
    std::lock_guard lock(mutex_);
    return v_.battery;
}

bool SimSystemInfo::lowPowerMode() const {
    std::lock_guard lock(mutex_);
    return v_.lowPower;
}

int SimSystemInfo::thermalState() const {
    std::lock_guard lock(mutex_);
    return v_.thermal;
}

std::vector<std::string> SimSystemInfo::preferredLanguages() const {
    std::lock_guard lock(mutex_);
    return v_.languages;
}

std::string SimSystemInfo::regionCode() const {
    std::lock_guard lock(mutex_);
    return v_.regionCode;
}

bool SimSystemInfo::usesMetric() const {
    std::lock_guard lock(mutex_);
    return v_.usesMetric;
}

bool SimSystemInfo::uses24HourClock() const {
    std::lock_guard lock(mutex_);
    return v_.uses24Hour;
}

std::vector<ScreenInfo> SimSystemInfo::screens() const {
    std::lock_guard lock(mutex_);
    return v_.screens;
}

AccessibilityDisplay SimSystemInfo::accessibilityDisplay() const {
    std::lock_guard lock(mutex_);
    return v_.accessibility;
}

bool SimSystemInfo::darkAppearance() const {
    std::lock_guard lock(mutex_);
    return v_.dark;
}

UserAccount SimSystemInfo::currentUser() const {
    std::lock_guard lock(mutex_);
    return v_.user;
}

void SimSystemInfo::update(const std::function<void(Values&)>& change) {
    std::lock_guard lock(mutex_);
    change(v_);
}

SimSystemInfo::Values SimSystemInfo::values() const {
    std::lock_guard lock(mutex_);
    return v_;
}

NetworkPath SimNetworkPaths::current() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void SimNetworkPaths::start(std::function<void(const NetworkPath&)> handler) {
    NetworkPath now;
    {
        std::lock_guard lock(mutex_);
        handler_ = handler;
        now = path_;
    }
    if (handler)
        handler(now);
}

void SimNetworkPaths::set(NetworkPath path) {
    std::function<void(const NetworkPath&)> h;
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        h = handler_;
    }
    if (h)
        h(path);
}

bool SimNetworkPaths::started() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

std::optional<std::vector<AudioProcess>> SimAudio::processes() const {
    if (faults_.shouldFail("audio.processes"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!available_)
        return std::nullopt;
    return processes_;
}

std::optional<std::uint32_t> SimAudio::defaultInputDevice() const {
    if (faults_.shouldFail("audio.defaultInput"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    return device_;
}

std::optional<bool> SimAudio::isDeviceRunningSomewhere(std::uint32_t device) const {
    if (faults_.shouldFail("audio.deviceRunning"))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!device_ || device != *device_)
        return std::nullopt;
    return inputRunning_;
}

void SimAudio::add(AudioProcess process) {
    std::lock_guard lock(mutex_);
    processes_.push_back(std::move(process));
}

void SimAudio::add(std::string bundleID, Pid pid, bool output, bool input) {
    add(AudioProcess{std::move(bundleID), pid, output, input});
}

void SimAudio::clear() {
    std::lock_guard lock(mutex_);
    processes_.clear();
}

void SimAudio::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void SimAudio::setDefaultInput(std::optional<std::uint32_t> device) {
    std::lock_guard lock(mutex_);
    device_ = device;
}

void SimAudio::setInputRunning(bool running) {
    std::lock_guard lock(mutex_);
    inputRunning_ = running;
}

} // namespace morvane::sim
