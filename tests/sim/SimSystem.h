#pragma once

#include "platform/Audio.h"
#include "platform/SystemInfo.h"
#include "sim/Faults.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::sim {

// System information with the values of an ordinary laptop until a test changes them:
// `sim.system.update([](auto& v) { v.regionCode = "DE"; v.usesMetric = true; });`.
class SimSystemInfo : public SystemInfo {
public:
    struct Values {
        std::map<std::string, std::string> strings{{"hw.model", "Mac14,2"},
                                                   {"machdep.cpu.brand_string", "Apple M2"},
                                                   {"kern.osversion", "22G120"},
                                                   {"kern.hostname", "Alices-MacBook-Pro"}};
        std::map<std::string, std::int64_t> ints{{"hw.perflevel0.physicalcpu", 4},
                                                 {"hw.perflevel1.physicalcpu", 4},
                                                 {"sysctl.proc_translated", 0}};
        int activeProcessors = 8;
        std::uint64_t physicalMemory = 16ull << 30;
        std::optional<std::uint64_t> freeMemory = 4ull << 30;
        OsVersion os{13, 6, 0};
        std::string osText = "Version 13.6 (Build 22G120)";
        std::map<std::string, VolumeInfo> volumes{{"/", {494384795648ull, 201863462912ull}}};
        std::optional<std::vector<PowerSourceInfo>> powerSources =
            std::vector<PowerSourceInfo>{{80, false, "AC Power"}};
        std::optional<BatteryHealthInfo> battery = BatteryHealthInfo{112, 4310, 4563};
        bool lowPower = false;
        int thermal = 0;
        std::vector<std::string> languages{"en-US"};
        std::string regionCode = "US";
        bool usesMetric = false;
        bool uses24Hour = false;
        std::vector<ScreenInfo> screens{{true, true, 120, 16.0, "Color LCD", 1512, 982, 2.0}};
        AccessibilityDisplay accessibility;
        bool dark = false;
        UserAccount user{"/Users/alice", "Alice Martin", "alice"};
    };

    std::optional<std::string> stringValue(const std::string& name) const override;
    std::optional<std::int64_t> intValue(const std::string& name) const override;
    int activeProcessorCount() const override;
    std::uint64_t physicalMemoryBytes() const override;
    std::optional<std::uint64_t> freeMemoryBytes() const override;
    OsVersion osVersion() const override;
    std::string osVersionText() const override;
    std::optional<VolumeInfo> volume(const std::string& path) const override;
    std::optional<std::vector<PowerSourceInfo>> powerSources() const override;
    std::optional<BatteryHealthInfo> batteryHealth() const override;
    bool lowPowerMode() const override;
    int thermalState() const override;
    std::vector<std::string> preferredLanguages() const override;
    std::string regionCode() const override;
    bool usesMetric() const override;
    bool uses24HourClock() const override;
    std::vector<ScreenInfo> screens() const override;
    AccessibilityDisplay accessibilityDisplay() const override;
    bool darkAppearance() const override;
    UserAccount currentUser() const override;

    void update(const std::function<void(Values&)>& change);
    Values values() const;

private:
    mutable std::mutex mutex_;
    Values v_;
};

// The network path: set() changes it and tells the started handler at once; start() tells the
// handler the current path right away, as the system's monitor does.
class SimNetworkPaths : public NetworkPaths {
public:
    NetworkPath current() const override;
    void start(std::function<void(const NetworkPath&)> handler) override;

    void set(NetworkPath path);
    bool started() const;

private:
    mutable std::mutex mutex_;
    NetworkPath path_{"wifi", false, false};
    std::function<void(const NetworkPath&)> handler_;
};

// Audio activity: the audio processes and the default input device (device 73, not running,
// until changed). unavailable() makes the process list unreadable.
class SimAudio : public Audio {
public:
    explicit SimAudio(Faults& faults) : faults_(faults) {}
    std::optional<std::vector<AudioProcess>> processes() const override;
    std::optional<std::uint32_t> defaultInputDevice() const override;
    std::optional<bool> isDeviceRunningSomewhere(std::uint32_t device) const override;

    void add(AudioProcess process);
    void add(std::string bundleID, Pid pid, bool output, bool input = false);
    void clear();
    void setAvailable(bool available);
    // None: the system has no default input device (reads fail).
    void setDefaultInput(std::optional<std::uint32_t> device);
    void setInputRunning(bool running);

private:
    Faults& faults_;
    mutable std::mutex mutex_;
    std::vector<AudioProcess> processes_;
    bool available_ = true;
    std::optional<std::uint32_t> device_ = 73;
    bool inputRunning_ = false;
};

} // namespace morvane::sim
