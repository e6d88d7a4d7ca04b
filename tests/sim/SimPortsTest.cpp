#include "sim/SimPlatform.h"

#include <gtest/gtest.h>
#include <regex>

using namespace morvane;
using namespace morvane::sim;

TEST(Faults, CountedAlwaysAndSpecificBeforeGeneral) {
    Faults f;
    f.fail("process.name", 2);
    EXPECT_TRUE(f.shouldFail("process.name"));
    EXPECT_TRUE(f.shouldFail("process.name"));
    EXPECT_FALSE(f.shouldFail("process.name"));
    f.failAlways("sounds.play");
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(f.shouldFail("sounds.play"));
    f.clear("sounds.play");
    EXPECT_FALSE(f.shouldFail("sounds.play"));
    f.failNext("ax.attribute.AXTitle");
    EXPECT_FALSE(f.shouldFail("ax.attribute", "AXSize"));
    EXPECT_TRUE(f.shouldFail("ax.attribute", "AXTitle"));
    EXPECT_EQ(f.injected("process.name"), 2);
    EXPECT_EQ(f.injected("sounds.play"), 5);
}

TEST(FaultyPreferences, DroppedWritesNeverReachTheStoreAndFailedReadsAnswerNothing) {
    SimPlatform sim;
    FaultyPreferences faulty(sim.prefs, sim.faults);
    Platform p = sim.platform(faulty);
    p.prefs.set("kept", 1);
    faulty.dropWrites(true);
    p.prefs.set("lost", 2);
    p.prefs.remove("kept");
    p.prefs.removePrefix("k");
    faulty.dropWrites(false);
    EXPECT_EQ(faulty.droppedWrites(), 3);
    EXPECT_EQ(sim.prefs.keys(), std::vector<std::string>{"kept"});

    sim.faults.failNext("prefs.get");
    EXPECT_FALSE(p.prefs.get("kept"));
    EXPECT_EQ(p.prefs.get("kept"), PrefValue(1));
    faulty.failReads(true);
    EXPECT_TRUE(p.prefs.keys().empty());
    faulty.failReads(false);

    sim.faults.failNext("prefs.flush");
    p.prefs.flush();
    p.prefs.flush();
    EXPECT_EQ(faulty.droppedFlushes(), 1);
    EXPECT_EQ(sim.prefs.flushCount(), 1);
}

TEST(SimProcesses, CpuTimeGrowsWithVirtualTimeSoASamplerMeasuresIt) {
    SimPlatform sim;
    auto term = sim.workspace.app("com.apple.Terminal");
    auto shell = term.process().child("login").child("zsh");
    auto make = shell.child("make").cpuLoad(150);
    auto cc = make.child("cc").cpuTime(5'000'000).cpuLoad(70);
    auto quitter = make.child("ld").cpuLoad(100).vanishesAfter(0.1);

    // A sampler on a background queue: read, sleep through the clock, read again.
    const std::vector<Pid> pids{term.pid(), shell.pid(), make.pid(), cc.pid(), quitter.pid()};
    double percent = 0;
    sim.queues.global(QoS::userInitiated).async([&] {
        std::map<Pid, std::uint64_t> before;
        for (Pid pid : pids)
            if (auto t = sim.processes.cpuTimeNs(pid))
                before[pid] = *t;
        const double start = sim.clock.uptime();
        sim.clock.sleep(0.3);
        std::uint64_t used = 0;
        for (auto [pid, t] : before)
            if (auto now = sim.processes.cpuTimeNs(pid))
                used += *now - t;
        percent = used / ((sim.clock.uptime() - start) * 1e9) * 100;
    });
    EXPECT_NEAR(percent, 220, 1e-6); // the vanished process contributes nothing

    EXPECT_EQ(sim.processes.childPids(make.pid()), std::vector<Pid>{cc.pid()});
    EXPECT_EQ(sim.processes.name(term.pid()), "Terminal");
    EXPECT_EQ(sim.processes.executablePath(term.pid()),
              "/Applications/Terminal.app/Contents/MacOS/Terminal");
    cc.unreadable();
    EXPECT_FALSE(sim.processes.name(cc.pid()));
    EXPECT_TRUE(sim.processes.childPids(make.pid()).empty());
    sim.faults.failNext("process.name");
    EXPECT_FALSE(sim.processes.name(make.pid()));
    EXPECT_EQ(sim.processes.name(make.pid()), "make");
}

TEST(SimProcesses, ActivityTokensAreCounted) {
    SimPlatform sim;
    auto a = sim.processes.beginActivity(0x00FFFFFF, "hold");
    {
        auto b = sim.processes.beginActivity(0x00FFFFFF, "restore");
        EXPECT_EQ(sim.processes.activitiesLive(), 2);
    }
    EXPECT_EQ(sim.processes.activitiesLive(), 1);
    a.reset();
    EXPECT_EQ(sim.processes.activitiesLive(), 0);
    EXPECT_EQ(sim.processes.activitiesBegun(), 2);
    EXPECT_EQ(sim.processes.activityReasons(), (std::vector<std::string>{"hold", "restore"}));
}

TEST(SimToolRunner, ScriptsByPathAndArguments) {
    SimPlatform sim;
    const std::string spctl = "/usr/sbin/spctl";
    sim.tools.script(spctl, 0, "assessments enabled\n");
    sim.tools.script(
        spctl, [](const auto& args) { return !args.empty() && args[0] == "--assess"; }, 3,
        "rejected\n");
    sim.tools.setDuration("/usr/bin/hdiutil", 4.0);
    sim.tools.script("/usr/bin/hdiutil", 0);

    EXPECT_EQ(sim.tools.run(spctl, {"--status"}, true).standardOutput, "assessments enabled\n");
    EXPECT_EQ(sim.tools.run(spctl, {"--status"}).standardOutput, ""); // not captured
    EXPECT_EQ(sim.tools.run(spctl, {"--assess", "/tmp/x.app"}, true).exitStatus, 3);
    EXPECT_EQ(sim.tools.run("/usr/bin/unknown", {}).exitStatus, -1);
    const double before = sim.clock.uptime();
    EXPECT_EQ(sim.tools.run("/usr/bin/hdiutil", {"attach"}).exitStatus, 0);
    EXPECT_EQ(sim.clock.uptime() - before, 4.0);
    EXPECT_TRUE(sim.tools.spawnDetached(spctl, {}));
    EXPECT_FALSE(sim.tools.spawnDetached("/bin/sh", {"/tmp/install.sh"}));
    sim.tools.allowSpawn("/bin/sh");
    EXPECT_TRUE(sim.tools.spawnDetached("/bin/sh", {"/tmp/install.sh"}));
    ASSERT_EQ(sim.tools.callsTo("/bin/sh").size(), 2u);
    EXPECT_TRUE(sim.tools.callsTo("/bin/sh")[0].detached);
    EXPECT_EQ(sim.tools.callsTo(spctl)[2].arguments,
              (std::vector<std::string>{"--assess", "/tmp/x.app"}));
}

TEST(SimNotifications, PostsReachObserversOfThatNameThroughTheMainQueue) {
    SimPlatform sim;
    int shown = 0, other = 0;
    sim.notifications.observe("com.morvane.app.showSettings", [&] { ++shown; });
    const auto removed =
        sim.notifications.observe("com.morvane.app.showSettings", [&] { ++shown; });
    sim.notifications.observe("elsewhere", [&] { ++other; });
    sim.notifications.post("com.morvane.app.showSettings");
    EXPECT_EQ(shown, 0);
    sim.notifications.removeObserver(removed);
    sim.settle();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(other, 0);
}

TEST(SimPlatform, CalendarIdsAndSmallPorts) {
    SimPlatform sim;
    // 2025-03-05T12:00:00Z is 13:00 on a Wednesday in Berlin.
    const LocalTime t = sim.calendar.localTime(sim.clock.now());
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.weekday, 4);
    EXPECT_EQ(sim.calendar.timeZoneID(), "Europe/Berlin");
    SimPlatform tokyo(SimOptions{.timeZone = "Asia/Tokyo"});
    EXPECT_EQ(tokyo.calendar.localTime(tokyo.clock.now()).hour, 21);

    const std::string a = sim.ids.uuid(), b = sim.ids.uuid();
    EXPECT_TRUE(
        std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                       "[0-9A-F]{12}")))
        << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(b, "00000002-0000-4000-8000-000000000002");

    sim.sounds.setFailing(true);
    EXPECT_FALSE(sim.sounds.play("Pop"));
    sim.sounds.setFailing(false);
    EXPECT_TRUE(sim.sounds.play("Pop"));
    EXPECT_EQ(sim.sounds.played(), std::vector<std::string>{"Pop"});

    sim.loginItems.setRegisterError("Operation not permitted");
    EXPECT_EQ(sim.loginItems.registerMainApp(), "Operation not permitted");
    EXPECT_FALSE(sim.loginItems.isRegistered());
    sim.loginItems.setRegisterError(std::nullopt);
    EXPECT_FALSE(sim.loginItems.registerMainApp());
    EXPECT_TRUE(sim.loginItems.isRegistered());

    std::vector<std::string> kinds;
    sim.network.start([&](const NetworkPath& p) { kinds.push_back(p.kind); });
    sim.network.set({"wired", false, false});
    EXPECT_EQ(kinds, (std::vector<std::string>{"wifi", "wired"}));

    sim.audio.add("com.apple.Music", 600, true);
    EXPECT_EQ(sim.audio.processes()->size(), 1u);
    sim.audio.setAvailable(false);
    EXPECT_FALSE(sim.audio.processes());
    const auto mic = sim.audio.defaultInputDevice();
    ASSERT_TRUE(mic);
    sim.audio.setInputRunning(true);
    EXPECT_EQ(sim.audio.isDeviceRunningSomewhere(*mic), true);
    EXPECT_FALSE(sim.audio.isDeviceRunningSomewhere(*mic + 1));
    sim.faults.failNext("audio.deviceRunning");
    EXPECT_FALSE(sim.audio.isDeviceRunningSomewhere(*mic));
}
