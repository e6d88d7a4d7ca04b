#include "diag/Telemetry.h"

#include "app/Preferences.h"
#include "app/Url.h"
#include "diag/DeviceProfile.h"
#include "stats/Stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <semaphore>

namespace morvane {

Telemetry::Telemetry(Platform& platform, const Tunables& tunables, Stats& stats,
                     const DeviceProfile& device)
    : platform_(platform), tunables_(tunables), stats_(stats), device_(device) {}

bool Telemetry::consented() const {
    return looseInteger(platform_.prefs.get(kConsentKey)) >= 1;
}

std::string Telemetry::endpoint() const {
    return url::join(platform_.endpoints.serverBase, "/api/t");
}

std::string Telemetry::installID() {
    if (auto stored = platform_.prefs.get(kInstallKey); stored && stored->is_string())
        return stored->get<std::string>();
    std::string id = platform_.ids.uuid();
    platform_.prefs.set(kInstallKey, id);
    return id;
}

nlohmann::json Telemetry::envelope(const std::string& event) {
    const double now = platform_.clock.now();
    return {{"app", platform_.bundle.processName()},
            {"event", event},
            {"install", installID()},
            {"version", platform_.bundle.ownVersion().value_or("?")},
            {"os", platform_.system.osVersionText()},
            {"ts", static_cast<std::int64_t>(std::trunc(now))}};
}

void Telemetry::send(const std::string& event, const nlohmann::json& payload, bool wait,
                     std::function<void()> onSuccess) {
    if (!consented() || tunables_.telemetryPaused)
        return;
    const std::string url = endpoint();
    if (url.empty() || !url::isWebURL(url))
        return;

    nlohmann::json body = envelope(event);
    if (payload.is_object())
        for (const auto& [name, value] : payload.items())
            body[name] = value;

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutSeconds = tunables_.networkTimeoutSec;
    request.ignoreCache = false;
    request.headers = {{"Content-Type", "application/json"}};
    try {
        request.body = body.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON: the request goes without a body, and
        // since nothing of the event was delivered, nobody may count it as delivered.
        onSuccess = nullptr;
    }

    // Shared with the completion, which may run after a bounded wait has given up.
    auto done = std::make_shared<std::binary_semaphore>(0);
    platform_.http.send(
        std::move(request), [done, onSuccess = std::move(onSuccess)](HttpResponse response) {
            if (response.ok() && response.status >= 200 && response.status <= 299 && onSuccess)
                onSuccess();
            done->release();
        });
    if (wait) {
        const auto bound = std::chrono::duration<double>(tunables_.telemetryWaitSec);
        (void)done->try_acquire_for(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound));
    }
}

nlohmann::json Telemetry::settingsSummary() const {
    const Preferences prefs(platform_.prefs);
    nlohmann::json out = prefs.summary();
    // What the settings table does not report as stored.
    out["appearance"] = std::clamp<std::int64_t>(prefs.appearance(), 0, 2);
    out["appRules"] = static_cast<std::int64_t>(AppRules(platform_.prefs).modes().size());
    out["launchAtLogin"] = platform_.loginItems.isRegistered();
    out["accessibility"] = platform_.ax.isTrusted();
    out["loginLaunch"] = launch.loginLaunch;
    out["updatedFrom"] = launch.updatedFrom;
    return out;
}

nlohmann::json Telemetry::snapshot() {
    const double now = platform_.clock.uptime();
    if (!sessionStart_)
        sessionStart_ = now;
    return {{"device", device_.collect()},
            {"settings", settingsSummary()},
            {"stats", stats_.usageSnapshot()},
            {"session", static_cast<std::int64_t>(now - *sessionStart_)}};
}

} // namespace morvane
