#pragma once

#include "platform/Json.h"
#include "platform/Platform.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvane {

class Stats;

// The latest network path, as the profile reports it.
struct NetworkReading {
    std::string kind = "unknown"; // "wifi", "ethernet", "cellular", "other", "none"
    bool expensive = false;
    bool constrained = false;
};

// Keeps the latest reading of the network-path watcher, written on the "morvane.netstatus"
// serial queue and read by the profile on the main thread.
class NetworkMonitor {
public:
    NetworkMonitor(NetworkPaths& paths, BackgroundQueues& queues);
    explicit NetworkMonitor(Platform& platform)
        : NetworkMonitor(platform.network, platform.queues) {}

    // Starts watching; later calls do nothing.
    void start();
    NetworkReading latest() const;

    // The reported kind of a path: the port says "wired" where the profile says "ethernet".
    static NetworkReading readingOf(const NetworkPath& path);

private:
    struct State {
        mutable std::mutex mutex;
        NetworkReading reading;
        std::unique_ptr<WorkQueue> queue;
    };

    NetworkPaths& paths_;
    BackgroundQueues& queues_;
    // Shared with the watcher's handler, which the port may keep after this object is gone.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The calculations of the profile, apart so they can be checked one by one.
namespace profile {

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3).
std::int64_t roundHalfAway(double value);
// Bytes in units of 10^9, rounded half away from zero.
std::int64_t decimalGB(std::uint64_t bytes);
// Bytes in units of 2^30, rounded half away from zero.
std::int64_t binaryGB(std::uint64_t bytes);
// Bytes in units of 2^30 with one decimal place, rounded half away from zero.
double binaryGBOneDecimal(std::uint64_t bytes);
// part / whole * 100 rounded half away from zero; none when whole is 0.
std::optional<std::int64_t> percent(std::uint64_t part, std::uint64_t whole);
// maximum / design * 100 rounded half away from zero, at most 100; none when design < 1.
std::optional<std::int64_t> batteryHealthPercent(std::int64_t maximum, std::int64_t design);
// "nominal", "fair", "serious" or "critical"; values outside 0...3 are clamped.
std::string thermalName(int state);
// Where the running bundle lives: "applications", "user-applications", "translocated",
// "disk-image" or "other".
std::string installPlace(const std::string& bundlePath, const std::string& homeFolder);
// Names in the folder that end in ".app"; 0 when it cannot be listed.
std::int64_t countAppBundles(const std::filesystem::path& folder);

} // namespace profile

// The "device" member of telemetry snapshots, built from scratch on every call. Main thread.
class DeviceProfile {
public:
    DeviceProfile(Platform& platform, Stats& stats, const NetworkMonitor& network);

    // Never fails: every missing source falls back or leaves its optional member out.
    nlohmann::json collect() const;

    // Where installed applications are counted; "/Applications" unless a test moves it.
    std::filesystem::path applicationsFolder = "/Applications";

private:
    nlohmann::json firstGroup() const;
    nlohmann::json secondGroup() const;

    Platform& platform_;
    Stats& stats_;
    const NetworkMonitor& network_;
};

} // namespace morvane
