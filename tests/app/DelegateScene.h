#pragma once

#include "app/AppDelegate.h"
#include "sim/SimAppListView.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "sim/SimReleaseSteps.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace morvane::test {

inline const std::string kConfigURL = "https://api.morvane.test/api/morvane-config";
inline const std::string kEventsURL = "https://api.morvane.test/api/t";
inline const std::string kShowSettings = "com.morvane.app.showSettings";

// One simulated machine and the program's front end as recording fakes. launch() is one start
// of the program; end() lets it go, so the next launch() is the next start on the same machine.
struct Scene {
    Scene() : platform(sim.platform()) {
        sim.prefs.set("consentVersion", 1);
        // The guard's background checks would move the virtual clock during a hold.
        sim.prefs.set("busyGuard", false);
        sim.prefs.set("unsavedWarn", false);
    }

    sim::SimPlatform sim;
    Platform platform;
    test::TempDir temp;
    RemoteConfig config{platform, "2.0"};
    Log log{platform, config.values(), temp.path()};
    sim::SimHudView hud;
    sim::SimActivationPort activation;
    sim::SimAppearance appearance;
    sim::SimStatusItemView statusItem;
    sim::SimMainMenuView mainMenu;
    sim::SimSettingsView settingsView;
    sim::SimAppListView rulesView;
    sim::SimConsentView* consent = nullptr; // owned by the running delegate
    // Given before launch(), the Statistics window; none: its command only counts.
    StatsView* statsView = nullptr;
    int terminations = 0;
    std::unique_ptr<AppDelegate> app;

    AppDelegate& launch(const std::string& version = "2.0") {
        auto view = std::make_unique<sim::SimConsentView>();
        consent = view.get();
        FrontEnd front{hud,
                       activation,
                       appearance,
                       statusItem,
                       mainMenu,
                       settingsView,
                       std::move(view),
                       {},
                       [this] { ++terminations; },
                       Updater::Steps::make<sim::MacReleaseSteps>(platform)};
        front.stats = statsView;
        front.rules = &rulesView;
        app = std::make_unique<AppDelegate>(platform, config, log, std::move(front), version);
        app->didFinishLaunching();
        sim.settle();
        return *app;
    }
    void end() {
        app.reset();
        consent = nullptr;
        settingsView.visible = false;
        rulesView.visible = false;
        statusItem.present = false;
    }

    std::int64_t all(const std::string& name) const {
        return looseInteger(sim.prefs.get("all." + name));
    }
    std::vector<std::string> logLines() {
        log.drain();
        if (!std::filesystem::exists(log.logFile()))
            return {};
        return test::messagesOf(test::TempDir::read(log.logFile()));
    }
    // The telemetry events posted so far, by name, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& request : sim.http.requestsTo(kEventsURL))
            names.push_back(nlohmann::json::parse(request.body).value("event", ""));
        return names;
    }
    std::size_t count(const std::vector<std::string>& list, const std::string& item) const {
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
    }
    // Whether the HUD came up with the text since the history was last cleared (a message
    // still fading out from before does not count).
    bool hudShowed(const std::string& text) const {
        return std::any_of(hud.history.begin(), hud.history.end(), [&](const HudState& s) {
            return s.bringToFront && s.label.text == text;
        });
    }
    void serveConfig(const std::string& document) {
        sim.http.respond("GET", kConfigURL, 200, document);
    }
};

} // namespace morvane::test
