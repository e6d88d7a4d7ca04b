#pragma once

#include "app/Tunables.h"
#include "platform/Json.h"
#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>

namespace morvane {

class DeviceProfile;
class Stats;

// Facts about this run that the lifecycle learns at launch and the settings summary reports.
struct LaunchFacts {
    bool loginLaunch = false; // started by the system as a login item
    std::string updatedFrom;  // the previous version on the first run after an update
};

// Usage events to the maker's server, one small JSON document per event. Nothing is sent
// without the user's consent, while telemetry is paused, or without a valid endpoint; a failed
// event is simply lost (no retry, no queue).
class Telemetry {
public:
    Telemetry(Platform& platform, const Tunables& tunables, Stats& stats,
              const DeviceProfile& device);

    static constexpr const char* kConsentKey = "consentVersion";
    static constexpr const char* kInstallKey = "installID";

    // Main thread. Builds the envelope, merges `payload` over it (a member of the same name
    // wins) and posts it. `onSuccess` runs on the HTTP client's thread after a 2xx answer to a
    // request that carried the event (never when the body could not be written). With
    // `wait`, blocks until the request ends, for at most telemetryWaitSec of real time.
    void send(const std::string& event, const nlohmann::json& payload, bool wait,
              std::function<void()> onSuccess = {});

    // "device", "settings", "stats" and "session" (seconds since the first snapshot of the run).
    // Main thread.
    nlohmann::json snapshot();

    // The stored installation identifier, made and stored on first use.
    std::string installID();

    // The user chose Agree in the consent window.
    bool consented() const;
    // The server's "/api/t", or empty when there is no server.
    std::string endpoint() const;

    // The six members every event starts from.
    nlohmann::json envelope(const std::string& event);
    nlohmann::json settingsSummary() const;

    LaunchFacts launch;

private:
    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    const DeviceProfile& device_;
    std::optional<double> sessionStart_;
};

} // namespace morvane
