#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct OsVersion {
    int major = 0, minor = 0, patch = 0;
};

struct PowerSourceInfo {
    std::optional<std::int64_t> currentCapacity; // percent
    std::optional<bool> charging;
    std::string powerSourceState; // "AC Power" or "Battery Power"
};

struct BatteryHealthInfo {
    std::optional<std::int64_t> cycleCount;
    std::optional<std::int64_t> maxCapacity;
    std::optional<std::int64_t> designCapacity;
};

struct VolumeInfo {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};

// One screen as the window system describes it.
struct ScreenInfo {
    bool main = false;    // the screen with the focused window
    bool builtIn = false; // a laptop's own panel
    int maxFramesPerSecond = 0;
    double maxPotentialEDR = 1.0; // above 1.0 the screen can show high dynamic range
    std::optional<std::string> colorSpaceName;
    double widthPoints = 0;
    double heightPoints = 0;
    double backingScale = 1.0;
};

// The accessibility display and assistive-technology settings of the session.
struct AccessibilityDisplay {
    bool reduceTransparency = false;
    bool increaseContrast = false;
    bool differentiateWithoutColor = false;
    bool voiceOver = false;
    bool switchControl = false;
    bool reduceMotion = false;
};

// The account the program runs as, for keeping personal names out of what leaves the machine.
struct UserAccount {
    std::string homeFolder; // absolute, no trailing slash
    std::string fullName;   // empty when the account has none
    std::string shortName;  // the login name
};

// What the device profile and the report scrubber read. Every value the system cannot give is
// absent; the profile's own fallbacks apply then.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // Named system values: "hw.model", "machdep.cpu.brand_string", "kern.osversion",
    // "kern.hostname".
    virtual std::optional<std::string> stringValue(const std::string& name) const = 0;
    // Named integer values: "hw.perflevel0.physicalcpu", "sysctl.proc_translated".
    virtual std::optional<std::int64_t> intValue(const std::string& name) const = 0;
    virtual int activeProcessorCount() const = 0;
    virtual std::uint64_t physicalMemoryBytes() const = 0;
    virtual std::optional<std::uint64_t> freeMemoryBytes() const = 0;
    virtual OsVersion osVersion() const = 0;
    virtual std::string osVersionText() const = 0;
    virtual std::optional<VolumeInfo> volume(const std::string& path) const = 0;
    // none when the power-source information is missing.
    virtual std::optional<std::vector<PowerSourceInfo>> powerSources() const = 0;
    virtual std::optional<BatteryHealthInfo> batteryHealth() const = 0;
    virtual bool lowPowerMode() const = 0;
    virtual int thermalState() const = 0; // 0 nominal ... 3 critical
    virtual std::vector<std::string> preferredLanguages() const = 0;
    virtual std::string regionCode() const = 0; // "?" when unknown
    virtual bool usesMetric() const = 0;
    virtual bool uses24HourClock() const = 0;
    // Empty when the window system cannot be asked.
    virtual std::vector<ScreenInfo> screens() const = 0;
    virtual AccessibilityDisplay accessibilityDisplay() const = 0;
    // The application's effective appearance is closer to dark than to light.
    virtual bool darkAppearance() const = 0;
    virtual UserAccount currentUser() const = 0;
};

struct NetworkPath {
    std::string kind = "none"; // "wifi", "wired", "cellular", "other", "none"
    bool expensive = false;
    bool constrained = false;
};

// Watches the network path; the handler runs on the queue the caller gives.
class NetworkPaths {
public:
    virtual ~NetworkPaths() = default;
    virtual NetworkPath current() const = 0;
    virtual void start(std::function<void(const NetworkPath&)> handler) = 0;
};

} // namespace morvane
