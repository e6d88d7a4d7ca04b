#pragma once

#include "hud/HUD.h"
#include "sim/SimHudView.h"
#include "sim/SimReleaseSteps.h"
#include "sim/SimWindowActivation.h"
#include "support/MachineScene.h"
#include "support/TempDir.h"
#include "update/Updater.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::installtest {

namespace fs = std::filesystem;
using test::TempDir;

inline const std::string kRestarting = "Restarting Morvane\u2026";

// The updater on the simulated machine, running from `temp`/<kApps>/Morvane.app with pid
// 4242, and a staged copy of 2.0.0 in a work folder beside it.
struct Scene : test::MachineScene {
    sim::SimWindowActivation windows;
    sim::SimHudView hudView;
    HUD hud{sim.main, tunables, hudView};
    int terminations = 0;
    std::vector<std::string> failures;
    std::unique_ptr<Updater> updater;

    Scene() {
        fs::create_directories(temp / kApps);
        sim.bundle.setOwnBundlePath(running().string());
        sim.processes.setOwnPid(4242);
        sim.tools.allowSpawn("/bin/sh");
        updater = std::make_unique<Updater>(platform, tunables, stats, log, windows, hud, "1.0.0",
                                            Updater::Steps::make<sim::MacReleaseSteps>(platform),
                                            Updater::Hooks{[this] { ++terminations; }, nullptr},
                                            temp.path());
        updater->installInProgress = true; // as "Install and Restart" left it
    }

    // A folder name a shell would split, expand and run, were the paths ever put in a command line.
    static constexpr const char* kApps = "My Apps; $(touch injected) 'q' \"dq\"";
    fs::path running() const { return temp / kApps / "Morvane.app"; }

    Updater::Staged stage() {
        const fs::path work = temp / "morvane-update-0000000A-0000-4000-8000-00000000000A";
        const fs::path app = work / "stage" / "Morvane.app";
        fs::create_directories(app / "Contents");
        TempDir::write(app / "Contents" / "version", "new");
        return Updater::Staged{
            {"2.0.0", "https://dl.morvane.test/Morvane-2.0.0.dmg", "ab", ""}, work, app};
    }

    std::function<void(std::string)> failure() {
        return [this](std::string text) { failures.push_back(std::move(text)); };
    }
};

} // namespace morvane::installtest
