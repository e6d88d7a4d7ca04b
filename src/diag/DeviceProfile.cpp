#include "diag/DeviceProfile.h"

#include "stats/Stats.h"

#include <cmath>
#include <cstdlib>
#include <system_error>

namespace morvane {

NetworkMonitor::NetworkMonitor(NetworkPaths& paths, BackgroundQueues& queues)
    : paths_(paths), queues_(queues) {}

void NetworkMonitor::start() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->queue)
            return;
        state_->queue = queues_.serial("morvane.netstatus", QoS::utility);
    }
    std::weak_ptr<State> weak = state_;
    paths_.start([weak](const NetworkPath& path) {
        auto state = weak.lock();
        if (!state)
            return;
        WorkQueue* queue = nullptr;
        {
            std::lock_guard lock(state->mutex);
            queue = state->queue.get();
        }
        queue->async([weak, reading = readingOf(path)] {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->mutex);
                s->reading = reading;
            }
        });
    });
}

NetworkReading NetworkMonitor::latest() const {
    std::lock_guard lock(state_->mutex);
    return state_->reading;
}

NetworkReading NetworkMonitor::readingOf(const NetworkPath& path) {
    NetworkReading r;
    r.kind = path.kind == "wired" ? "ethernet" : path.kind;
    if (r.kind != "wifi" && r.kind != "ethernet" && r.kind != "cellular" && r.kind != "other")
        r.kind = "none";
    r.expensive = path.expensive;
    r.constrained = path.constrained;
    return r;
}

namespace profile {

std::int64_t roundHalfAway(double value) {
    // std::llround rounds halfway cases away from zero whatever the rounding mode.
    return static_cast<std::int64_t>(std::llround(value));
}

std::int64_t decimalGB(std::uint64_t bytes) {
    return roundHalfAway(static_cast<double>(bytes) / 1e9);
}

std::int64_t binaryGB(std::uint64_t bytes) {
    return roundHalfAway(static_cast<double>(bytes) / 1073741824.0);
}

double binaryGBOneDecimal(std::uint64_t bytes) {
    return static_cast<double>(roundHalfAway(static_cast<double>(bytes) / 1073741824.0 * 10)) /
           10.0;
}

std::optional<std::int64_t> percent(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0)
        return std::nullopt;
    return roundHalfAway(static_cast<double>(part) / static_cast<double>(whole) * 100);
}

std::optional<std::int64_t> batteryHealthPercent(std::int64_t maximum, std::int64_t design) {
    if (design < 1)
        return std::nullopt;
    const std::int64_t health =
        roundHalfAway(static_cast<double>(maximum) / static_cast<double>(design) * 100);
    return health > 100 ? 100 : health;
}

std::string thermalName(int state) {
    if (state <= 0)
        return "nominal";
    if (state == 1)
        return "fair";
    if (state == 2)
        return "serious";
    return "critical";
}

static bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string installPlace(const std::string& bundlePath, const std::string& homeFolder) {
    if (startsWith(bundlePath, "/Applications/"))
        return "applications";
    if (!homeFolder.empty() && startsWith(bundlePath, homeFolder + "/Applications/"))
        return "user-applications";
    if (bundlePath.find("/AppTranslocation/") != std::string::npos)
        return "translocated";
    if (startsWith(bundlePath, "/Volumes/"))
        return "disk-image";
    return "other";
}

std::int64_t countAppBundles(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return 0;
    std::int64_t count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
            ++count;
    }
    return count;
}

} // namespace profile

DeviceProfile::DeviceProfile(Platform& platform, Stats& stats, const NetworkMonitor& network)
    : platform_(platform), stats_(stats), network_(network) {}

nlohmann::json DeviceProfile::collect() const {
    nlohmann::json out = firstGroup();
    // The second group wins where both name the same member.
    const nlohmann::json second = secondGroup();
    for (const auto& [name, value] : second.items())
        out[name] = value;
    return out;
}

static const ScreenInfo* mainScreen(const std::vector<ScreenInfo>& screens) {
    for (const auto& s : screens)
        if (s.main)
            return &s;
    return nullptr;
}

nlohmann::json DeviceProfile::firstGroup() const {
    const SystemInfo& sys = platform_.system;
    nlohmann::json j = nlohmann::json::object();
    j["lowPower"] = sys.lowPowerMode();
    j["thermal"] = profile::thermalName(sys.thermalState());

    const auto sources = sys.powerSources();
    if (!sources || sources->empty()) {
        j["battery"] = "none";
    } else {
        const PowerSourceInfo& first = sources->front();
        j["battery"] = {{"percent", first.currentCapacity.value_or(-1)},
                        {"charging", first.charging.value_or(false)},
                        {"onAC", first.powerSourceState == "AC Power"}};
    }

    if (const auto volume = sys.volume("/")) {
        j["diskGB"] = profile::decimalGB(volume->totalBytes);
        j["diskFreeGB"] = profile::decimalGB(volume->availableBytes);
    }

    const auto screens = sys.screens();
    if (const ScreenInfo* screen = mainScreen(screens)) {
        j["refreshHz"] = screen->maxFramesPerSecond;
        j["hdr"] = screen->maxPotentialEDR > 1.0;
        j["colorSpace"] = screen->colorSpaceName.value_or("?");
    }

    const AccessibilityDisplay a11y = sys.accessibilityDisplay();
    j["a11y"] = {{"reduceTransparency", a11y.reduceTransparency},
                 {"increaseContrast", a11y.increaseContrast},
                 {"differentiateWithoutColor", a11y.differentiateWithoutColor},
                 {"voiceOver", a11y.voiceOver},
                 {"switchControl", a11y.switchControl}};

    const std::string region = sys.regionCode();
    j["region"] = region.empty() ? "?" : region;
    j["metric"] = sys.usesMetric();
    j["clock24h"] = sys.uses24HourClock();
    j["languagesCount"] = static_cast<std::int64_t>(sys.preferredLanguages().size());
    j["appsInstalled"] = profile::countAppBundles(applicationsFolder);

    const ToolResult gatekeeper = platform_.tools.run("/usr/sbin/spctl", {"--status"}, true);
    j["gatekeeperOn"] = gatekeeper.exitStatus != -1 &&
                        gatekeeper.standardOutput.find("enabled") != std::string::npos;

    std::int64_t external = 0;
    for (const auto& s : screens)
        if (!s.builtIn)
            ++external;
    j["externalDisplays"] = external;

    std::int64_t background = 0;
    for (const auto& app : platform_.workspace.runningApplications())
        if (app.policy != ActivationPolicy::regular)
            ++background;
    j["backgroundApps"] = background;

    const NetworkReading net = network_.latest();
    j["network"] = {
        {"kind", net.kind}, {"expensive", net.expensive}, {"constrained", net.constrained}};

    // Both battery-health members or neither.
    if (const auto battery = sys.batteryHealth();
        battery && battery->cycleCount && battery->maxCapacity && battery->designCapacity) {
        if (const auto health =
                profile::batteryHealthPercent(*battery->maxCapacity, *battery->designCapacity)) {
            j["batteryCycles"] = *battery->cycleCount;
            j["batteryHealthPercent"] = *health;
        }
    }

    if (const auto freeBytes = sys.freeMemoryBytes()) {
        j["memFreeGB"] = profile::binaryGBOneDecimal(*freeBytes);
        if (const auto pct = profile::percent(*freeBytes, sys.physicalMemoryBytes()))
            j["memFreePercent"] = *pct;
    }

    if (const auto perf = sys.intValue("hw.perflevel0.physicalcpu"))
        j["perfCores"] = static_cast<std::int32_t>(*perf);
    if (const auto efficiency = sys.intValue("hw.perflevel1.physicalcpu"))
        j["efficiencyCores"] = static_cast<std::int32_t>(*efficiency);
    return j;
}

static std::string orUnknown(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : "?";
}

nlohmann::json DeviceProfile::secondGroup() const {
    const SystemInfo& sys = platform_.system;
    nlohmann::json j = nlohmann::json::object();
    const std::optional<std::string> model = sys.stringValue("hw.model");
    j["model"] = orUnknown(model);
    j["chip"] = orUnknown(sys.stringValue("machdep.cpu.brand_string"));
#if defined(__aarch64__) || defined(__arm64__)
    j["arch"] = "arm64";
#elif defined(__x86_64__)
    j["arch"] = "x86_64";
#else
    j["arch"] = "?";
#endif
    j["rosetta"] = sys.intValue("sysctl.proc_translated") == std::optional<std::int64_t>(1);
    j["cores"] = sys.activeProcessorCount();
    j["ramGB"] = profile::binaryGB(sys.physicalMemoryBytes());
    const OsVersion os = sys.osVersion();
    j["macos"] =
        std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.patch);
    j["locale"] = platform_.calendar.localeID();
    const auto languages = sys.preferredLanguages();
    j["language"] = languages.empty() || languages.front().empty() ? "?" : languages.front();
    j["timezone"] = platform_.calendar.timeZoneID();
    const auto screens = sys.screens();
    j["screens"] = static_cast<std::int64_t>(screens.size());
    j["build"] = orUnknown(sys.stringValue("kern.osversion"));
    j["laptop"] = model && model->compare(0, 7, "MacBook") == 0;
    j["keyboard"] = orUnknown(platform_.layouts.currentInputSourceID());

    j["installPlace"] =
        profile::installPlace(platform_.bundle.ownBundlePath(), sys.currentUser().homeFolder);
    j["systemDark"] = sys.darkAppearance();
    j["reduceMotion"] = sys.accessibilityDisplay().reduceMotion;
    j["uptimeHours"] = static_cast<std::int64_t>(std::floor(platform_.clock.uptime() / 3600));

    std::int64_t regular = 0;
    for (const auto& app : platform_.workspace.runningApplications())
        if (app.policy == ActivationPolicy::regular)
            ++regular;
    j["regularAppsOpen"] = regular;

    const double since = stats_.since(Stats::kAllSince);
    const double days = (platform_.clock.now() - since) / 86400;
    j["installedDays"] = static_cast<std::int64_t>(days);

    if (const ScreenInfo* screen = mainScreen(screens)) {
        const auto w = static_cast<std::int64_t>(screen->widthPoints * screen->backingScale);
        const auto h = static_cast<std::int64_t>(screen->heightPoints * screen->backingScale);
        j["screenPx"] = std::to_string(w) + "x" + std::to_string(h);
    } else {
        j["screenPx"] = "?";
    }
    return j;
}

} // namespace morvane
