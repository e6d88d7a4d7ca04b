#pragma once

#include "platform/Platform.h"
#include "platform/linux/PosixPrivateFiles.h"
#include "sim/Faults.h"
#include "sim/FaultyPreferences.h"
#include "sim/MemoryPreferences.h"
#include "sim/SimAccessibility.h"
#include "sim/SimBundleInfo.h"
#include "sim/SimCalendar.h"
#include "sim/SimClock.h"
#include "sim/SimHttp.h"
#include "sim/SimKeyboard.h"
#include "sim/SimKnownApps.h"
#include "sim/SimMisc.h"
#include "sim/SimProcesses.h"
#include "sim/SimScheduler.h"
#include "sim/SimSystem.h"
#include "sim/SimWindows.h"
#include "sim/SimWorkspace.h"

#include <string>

namespace morvane::sim {

struct SimOptions {
    std::string timeZone = "Europe/Berlin";
    std::string locale = "en_US";
    double uptime = 1000.0;
    double wall = 1741176000.0; // 2025-03-05T12:00:00Z, a Wednesday
    Endpoints endpoints{"https://api.morvane.test", "https://www.morvane.test", "morvane",
                        "MRVN7TEAM1"};
    // This program shows up among the running applications, as it does on a real system.
    bool ownAppRunning = true;
};

// One simulated machine: every port, wired together, on one virtual clock.
//
//   SimPlatform sim;
//   auto safari = sim.workspace.app("com.apple.Safari").front();
//   sim.ax.window(safari.pid()).title("Start Page").pos(10, 20).size(800, 600);
//   Guard guard(sim.platform());
//   EXPECT_TRUE(sim.keyboard.press(Key::q, Mod::command).swallowed());
//   sim.advance(2.0);
//
// Background queues run jobs inline; HTTP completions wait for settle() or http.deliverAll().
class SimPlatform {
public:
    explicit SimPlatform(SimOptions options = {});
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    // The bundle of port references handed to the objects under test.
    Platform platform();
    // The same with another preferences store (a FaultyPreferences over `prefs`, say).
    Platform platform(PreferencesStore& store);
    // The same with some ports replaced by real or special ones:
    // `sim.platformWith({.http = &curl, .processes = &procFs})`.
    struct Overrides {
        Clock* clock = nullptr;
        PreferencesStore* prefs = nullptr;
        HttpClient* http = nullptr;
        Workspace* workspace = nullptr;
        ProcessInfo* processes = nullptr;
        Windows* windows = nullptr;
        ToolRunner* tools = nullptr;
        BackgroundQueues* queues = nullptr;
        std::optional<Endpoints> endpoints = std::nullopt;
        const PlatformWords* words = nullptr; // the Mac words unless given
        MainQueue* main = nullptr;
    };
    Platform platformWith(const Overrides& o);

    // Runs due main-queue tasks and delivers HTTP completions, alternately, until neither has
    // anything left. Answers how many tasks and completions ran.
    int settle();
    // Moves virtual time on, running timers at their due times, then settles.
    int advance(double seconds);

    // This program as a running application (when ownAppRunning).
    std::optional<AppHandle> ownApp();

    Faults faults;
    SimClock clock;
    SimCalendar calendar;
    SimMainQueue main;
    SimQueues queues;
    MemoryPreferences prefs;
    SimBundleInfo bundle;
    SimIds ids;
    // Real files: the tests give every log a temporary folder of its own.
    PosixPrivateFiles files;
    SimAccessibility ax;
    // Windows as the accessibility tree above shows them.
    SimWindows windows;
    SimProcesses processes;
    SimWorkspace workspace;
    SimKeyboard keyboard;
    SimAudio audio;
    SimHttp http;
    SimToolRunner tools;
    SimLoginItems loginItems;
    SimNotifications notifications;
    SimPasteboard pasteboard;
    SimSounds sounds;
    SimSystemInfo system;
    SimNetworkPaths network;
    Endpoints endpoints;
    KnownApps knownApps = macKnownApps();

private:
    std::optional<Pid> ownAppPid_;
};

} // namespace morvane::sim
