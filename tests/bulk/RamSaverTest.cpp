// RAM Saver on the simulated machine, with a real guard and a real Undo Quit: when an idle
// application is quit, which ones never are, what a run reports, and what stops a run.

#include "bulk/RamSaver.h"

#include "support/GuardUndoScene.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace morvane {
namespace {

using sim::AppHandle;
namespace Key = sim::Key;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr double kCheck = 300; // the default check interval
constexpr double kHour = 3600;

// One machine with a trusted guard whose tap runs, Undo Quit wired to the guard's HUD, and
// TextEdit in front. RAM Saver is started by the test, after it set up the applications.
struct Scene : test::GuardUndoScene {
    // The guard as RAM Saver sees it; a test may make it protect every application.
    struct Status : GuardStatus {
        const Guard& guard;
        bool protectsAll = false;
        explicit Status(const Guard& g) : guard(g) {}
        bool seesKeys() const override { return guard.seesKeys(); }
        bool holding() const override { return guard.holding(); }
        bool isNeverQuit(const std::string& id) const override {
            return protectsAll || guard.isNeverQuit(id);
        }
    } status{guard};
    RamSaver saver{platform, tunables, stats, undo, status, hud};
    AppHandle textEdit = sim.workspace.app("com.apple.TextEdit").name("TextEdit").front();
    double started = 0;

    Scene() { sim.settle(); }

    void start(double globalHours) {
        sim.prefs.set("ramSaverHours", globalHours);
        saver.start();
        started = sim.clock.uptime();
        sim.settle();
    }
    // Runs the machine until `seconds` after start().
    void runUntil(double seconds) { sim.advance(started + seconds - sim.clock.uptime()); }
    // The application was in front a moment ago: its idle time counts from now.
    void usedNow(AppHandle app) {
        auto front = sim.workspace.frontmostApplication();
        app.front();
        if (front && front->pid != app.pid())
            sim.workspace.handle(front->pid).front();
        else
            textEdit.front();
        sim.settle();
    }
    AppHandle app(const std::string& bundleID, std::uint64_t megabytes = 0) {
        auto handle = sim.workspace.app(bundleID);
        if (megabytes > 0)
            handle.process().memoryMB(megabytes);
        return handle;
    }
    void setPerApp(const std::map<std::string, double>& hours) {
        AppRules(sim.prefs).setRamSaverApps(hours);
    }
    std::vector<Pid> terminated() const { return sim.workspace.terminateCalls(); }
    // Every message the HUD showed, in order, each once.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& state : view.history)
            if (state.onScreen && state.bar.hidden &&
                (out.empty() || out.back() != state.label.text))
                out.push_back(state.label.text);
        return out;
    }
    void pressQuit() {
        ASSERT_FALSE(sim.keyboard.press(Key::q, Mod::command).passed);
        ASSERT_TRUE(guard.state().armed);
    }
    void releaseQuit() {
        sim.keyboard.release(Key::q, Mod::command);
        ASSERT_FALSE(guard.state().armed);
    }
};

// The check every five minutes quits an application once its idle time reaches the threshold:
// with 2 hours, the 25th check (7500 s after start) sees the application idle 119 or 121 minutes.
TEST(RamSaverTest, IdleTimeMustReachTheThreshold) {
    for (const double idleMinutes : {119.0, 121.0}) {
        SCOPED_TRACE(idleMinutes);
        Scene s;
        auto notes = s.app("com.example.Notes");
        s.start(2);
        s.runUntil(25 * kCheck - idleMinutes * 60);
        s.usedNow(notes);
        s.runUntil(25 * kCheck - 1);
        EXPECT_FALSE(notes.isTerminated());

        s.runUntil(25 * kCheck);
        EXPECT_EQ(notes.isTerminated(), idleMinutes >= 120);
        // Below the threshold it is only kept until a later check finds it idle long enough.
        s.runUntil(26 * kCheck);
        EXPECT_TRUE(notes.isTerminated());
        EXPECT_THAT(s.terminated(), ElementsAre(notes.pid()));
    }
}

TEST(RamSaverTest, PerApplicationHoursOverrideTheGlobalValue) {
    struct Case {
        double global;
        std::map<std::string, double> perApp;
        double afterHours;
        std::set<std::string> quit;
    };
    const Case cases[] = {
        {8, {{"com.example.Short", 0.5}, {"com.example.Never", -1}}, 1, {"com.example.Short"}},
        {8,
         {{"com.example.Short", 0.5}, {"com.example.Never", -1}},
         9,
         {"com.example.Short", "com.example.Plain"}},
        // Without a global value only applications with their own hours are quit.
        {0, {{"com.example.Short", 1}}, 9, {"com.example.Short"}},
        {2, {{"com.example.Never", -1}}, 9, {"com.example.Short", "com.example.Plain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "global " << c.global << ", after " << c.afterHours);
        Scene s;
        std::map<Pid, std::string> ids;
        for (const char* id : {"com.example.Short", "com.example.Never", "com.example.Plain"})
            ids[s.app(id).pid()] = id;
        s.setPerApp(c.perApp);
        s.start(c.global);
        s.runUntil(c.afterHours * kHour);
        std::set<std::string> quit;
        for (const Pid pid : s.terminated())
            quit.insert(ids.count(pid) ? ids[pid] : "pid " + std::to_string(pid));
        EXPECT_EQ(quit, c.quit);
    }
}

TEST(RamSaverTest, CheckTimerExistsExactlyWhileActive) {
    struct Case {
        const char* name;
        double global;
        std::map<std::string, double> perApp;
        std::int64_t checkMinutes;
        double interval; // 0: no timer
    };
    const Case cases[] = {
        {"off", 0, {}, 5, 0},
        {"only never rules", 0, {{"com.example.A", -1}}, 5, 0},
        {"global", 2, {}, 5, 300},
        {"per-application only", 0, {{"com.example.A", 0.5}}, 5, 300},
        {"ten minutes", 1, {}, 10, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.tunables.ramSaverCheckMin = static_cast<double>(c.checkMinutes);
        s.sim.prefs.set("ramSaverHours", c.global);
        s.setPerApp(c.perApp);
        s.saver.reschedule();
        EXPECT_EQ(s.saver.timer(), 0u) << "no timer before start";

        s.saver.start();
        if (c.interval == 0) {
            EXPECT_EQ(s.saver.timer(), 0u);
            continue;
        }
        const TimerId first = s.saver.timer();
        ASSERT_NE(first, 0u);
        EXPECT_DOUBLE_EQ(s.sim.main.intervalOf(first), c.interval);
        EXPECT_DOUBLE_EQ(s.sim.main.toleranceOf(first), c.interval * 0.2);

        // Rescheduling replaces the timer; switching everything off leaves none behind.
        s.saver.reschedule();
        EXPECT_FALSE(s.sim.main.isPending(first));
        const TimerId second = s.saver.timer();
        EXPECT_TRUE(s.sim.main.isPending(second));
        s.sim.prefs.set("ramSaverHours", 0.0);
        s.setPerApp({});
        s.saver.reschedule();
        EXPECT_EQ(s.saver.timer(), 0u);
        EXPECT_FALSE(s.sim.main.isPending(second));
    }
}

TEST(RamSaverTest, LongestIdleGoFirstAndAtMostThreePerRun) {
    Scene s;
    // The workspace lists them in the opposite order of their idle time.
    auto d = s.app("com.example.D");
    auto c = s.app("com.example.C");
    auto b = s.app("com.example.B");
    auto a = s.app("com.example.A");
    s.start(1);
    for (auto app : {a, b, c, d}) {
        s.sim.advance(10);
        s.usedNow(app);
    }
    // At 3600 s nobody is idle an hour yet; at 3900 s all four are.
    s.runUntil(12 * kCheck);
    EXPECT_THAT(s.terminated(), IsEmpty());
    s.runUntil(13 * kCheck);
    EXPECT_THAT(s.terminated(), ElementsAre(a.pid(), b.pid(), c.pid()));
    s.runUntil(14 * kCheck);
    EXPECT_THAT(s.terminated(), ElementsAre(a.pid(), b.pid(), c.pid(), d.pid()));
}

TEST(RamSaverTest, ReportNamesCountAndMemoryFreed) {
    struct Case {
        std::vector<std::uint64_t> megabytes;
        bool undoQuit;
        bool bannerPaused;
        std::string message; // empty: none
    };
    const Case cases[] = {
        {{600, 700}, true, false, "RAM Saver closed 2 idle apps · 1.3 GB freed. ⌥⌘Z to undo."},
        {{600, 700}, false, false, "RAM Saver closed 2 idle apps · 1.3 GB freed."},
        {{512}, false, false, "RAM Saver closed 1 idle app · 512 MB freed."},
        {{512}, true, false, "RAM Saver closed 1 idle app · 512 MB freed. ⌥⌘Z to undo."},
        {{1000, 23}, false, false, "RAM Saver closed 2 idle apps · 1023 MB freed."},
        {{1000, 24}, false, false, "RAM Saver closed 2 idle apps · 1.0 GB freed."},
        {{600, 700}, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.megabytes.size() << " apps, undo " << c.undoQuit);
        Scene s;
        s.sim.prefs.set("undoQuit", c.undoQuit);
        s.tunables.ramSaverBannerPaused = c.bannerPaused;
        std::vector<std::string> paths;
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < c.megabytes.size(); ++i) {
            auto app = s.sim.workspace.app("com.example.App" + std::to_string(i));
            // A tenth of its memory is in a helper process of its own.
            const std::uint64_t helper = c.megabytes[i] / 10;
            app.process().memoryMB(c.megabytes[i] - helper).child("Helper").memoryMB(helper);
            paths.push_back(*app.info().bundlePath);
            sum += static_cast<std::int64_t>(c.megabytes[i]);
        }
        s.start(1);
        s.runUntil(kHour + 1);
        ASSERT_EQ(s.terminated().size(), c.megabytes.size());
        // Nothing is said or counted until the report, five seconds after the quit.
        EXPECT_THAT(s.messages(), IsEmpty());
        EXPECT_EQ(s.all("ramSaver.quits"), 0);

        s.runUntil(kHour + 10);
        EXPECT_EQ(s.all("ramSaver.quits"), static_cast<std::int64_t>(c.megabytes.size()));
        EXPECT_EQ(s.all("ramSaver.mb"), sum);
        ASSERT_TRUE(s.undo.slot());
        EXPECT_EQ(s.undo.slot()->paths, paths);
        EXPECT_EQ(s.undo.slotSnapshots().size(), paths.size());
        if (c.message.empty()) {
            EXPECT_THAT(s.messages(), IsEmpty());
        } else {
            EXPECT_THAT(s.messages(), ElementsAre(c.message));
            const auto shown = std::find_if(s.view.history.begin(), s.view.history.end(),
                                            [](const HudState& st) { return st.onScreen; });
            ASSERT_NE(shown, s.view.history.end());
            EXPECT_EQ(shown->icon.icon, Icon::own());
        }
        // The quit applications are in the Recently Quit list.
        EXPECT_EQ(s.undo.recents().list().size(), c.megabytes.size());
    }
}

// However long they were idle, these are left alone; the plain applications beside them are
// quit, so the runs did happen.
TEST(RamSaverTest, ProtectedApplicationsAreNeverQuit) {
    Scene s;
    s.tunables.ramSaverSkipExtra = " ,com.example.Extra ,\t com.example.Tabbed\t,,";
    s.tunables.neverQuitExtra = "com.example.NeverQuit";
    s.sim.prefs.set("appModes",
                    PrefValue({{"com.example.Rule", "never"}, {"com.example.Long", "long"}}));

    std::vector<Pid> kept;
    for (const char* id :
         {"com.tinyspeck.slackmacgap", "com.bitwarden.desktop", "com.apple.finder",
          "com.example.NeverQuit", "com.example.Rule", "com.example.Extra", "com.example.Tabbed"})
        kept.push_back(s.app(id).pid());
    kept.push_back(s.app("com.example.Menu").accessory().pid());
    kept.push_back(s.app("com.example.Nameless").bundleID(std::nullopt).pid());
    kept.push_back(s.app("com.example.Blank").bundleID("").pid());
    // This program, shown as a regular application here so that only its identity protects it.
    kept.push_back(s.sim.ownApp()->policy(ActivationPolicy::regular).pid());
    auto edited = s.app("com.example.Edited");
    edited.window().title("Notes").edited();
    kept.push_back(edited.pid());
    auto titled = s.app("com.example.Titled");
    titled.window().title("Report \u2014 Edited");
    kept.push_back(titled.pid());
    auto busy = s.app("com.example.Busy");
    busy.process().cpuLoad(100);
    kept.push_back(busy.pid());
    auto front = s.app("com.example.Front").front();
    kept.push_back(front.pid());

    std::vector<Pid> quit{s.textEdit.pid()};
    // Exact comparison: neither case nor a longer identifier matches a listed one.
    for (const char* id : {"com.example.extra", "com.example.ExtraMore", "com.example.Long",
                           "com.Tinyspeck.slackmacgap"})
        quit.push_back(s.app(id).pid());

    s.start(1);
    s.runUntil(4 * kHour);
    EXPECT_THAT(s.terminated(), UnorderedElementsAreArray(quit));
    for (const Pid pid : kept)
        EXPECT_FALSE(s.sim.workspace.isTerminated(pid)) << pid;
}

// ⌘Q held while a run is under way abandons the whole run: when the hold began before the
// preparation asked, or before the quit step ran. The next check quits as usual.
TEST(RamSaverTest, HoldInProgressAbandonsTheRun) {
    for (const bool duringPreparation : {true, false}) {
        SCOPED_TRACE(duringPreparation ? "during the preparation" : "before the quit step");
        Scene s;
        auto idle = s.app("com.example.Idle");
        auto other = s.app("com.example.Other");
        s.start(1);
        s.sim.queues.hold();
        s.runUntil(12 * kCheck);
        ASSERT_EQ(s.sim.queues.heldCount(), 1u);

        if (duringPreparation) {
            s.pressQuit();
            s.sim.queues.releaseAll();
            // Let go before the main queue runs again: only the preparation saw the hold.
            s.releaseQuit();
            s.sim.settle();
        } else {
            // The quit step now waits on the main queue.
            ASSERT_TRUE(s.sim.queues.releaseOne());
            s.pressQuit();
            s.sim.settle();
            s.releaseQuit();
        }
        EXPECT_THAT(s.terminated(), IsEmpty());

        s.sim.queues.runInline();
        s.sim.queues.releaseAll();
        s.runUntil(13 * kCheck + 10);
        EXPECT_THAT(s.terminated(), ElementsAre(idle.pid(), other.pid()));
        EXPECT_EQ(s.all("ramSaver.quits"), 2);
    }
}

TEST(RamSaverTest, ChecksStopWhileOffPausedOrUnguarded) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> setUp;
        bool quits;
    };
    const Case cases[] = {
        {"running", [](Scene&) {}, true},
        {"protection off", [](Scene& s) { s.sim.prefs.set("enabled", false); }, false},
        {"paused", [](Scene& s) { s.sim.prefs.set("pauseUntil", s.sim.clock.now() + 2 * kHour); },
         false},
        {"pause over", [](Scene& s) { s.sim.prefs.set("pauseUntil", s.sim.clock.now() - 1); },
         true},
        {"guard protects every app", [](Scene& s) { s.status.protectsAll = true; }, false},
        {"no event tap", [](Scene& s) { s.guard.stop(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        auto idle = s.app("com.example.Idle");
        s.start(1);
        s.runUntil(12 * kCheck - 1);
        c.setUp(s);
        s.runUntil(12 * kCheck + 10);
        EXPECT_EQ(idle.isTerminated(), c.quits);
    }

    // A hold in progress at the check.
    Scene s;
    auto idle = s.app("com.example.Idle");
    s.start(1);
    s.runUntil(12 * kCheck - 0.1);
    s.pressQuit();
    s.runUntil(12 * kCheck + 0.1);
    s.releaseQuit();
    EXPECT_FALSE(idle.isTerminated());
    s.runUntil(13 * kCheck);
    EXPECT_TRUE(idle.isTerminated());
}

// Only the applications that have ended by the report are counted, armed and mentioned; one
// that refused is asked again at the next check.
TEST(RamSaverTest, ApplicationThatStaysIsNotCounted) {
    struct Case {
        const char* name;
        std::function<void(AppHandle)> behaviour;
        bool counted;
    };
    const Case cases[] = {
        {"refuses", [](AppHandle a) { a.refusesToQuit(); }, false},
        {"ends after 3 s", [](AppHandle a) { a.quitsAfter(3); }, true},
        {"ends after 8 s", [](AppHandle a) { a.quitsAfter(8); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        auto quick = s.app("com.example.Quick", 600);
        auto slow = s.app("com.example.Slow", 700);
        c.behaviour(slow);
        s.start(1);
        s.runUntil(12 * kCheck + 10);
        ASSERT_THAT(s.terminated(), ElementsAre(quick.pid(), slow.pid()));

        EXPECT_EQ(s.all("ramSaver.quits"), c.counted ? 2 : 1);
        EXPECT_EQ(s.all("ramSaver.mb"), c.counted ? 1300 : 600);
        ASSERT_TRUE(s.undo.slot());
        std::vector<std::string> armed{*quick.info().bundlePath};
        if (c.counted)
            armed.push_back(*slow.info().bundlePath);
        EXPECT_EQ(s.undo.slot()->paths, armed);
        EXPECT_THAT(s.messages(),
                    ElementsAre(c.counted
                                    ? "RAM Saver closed 2 idle apps · 1.3 GB freed. ⌥⌘Z to undo."
                                    : "RAM Saver closed 1 idle app · 600 MB freed. ⌥⌘Z to undo."));
    }

    // Nobody ended: nothing is counted, armed or said; the next check asks again.
    Scene s;
    auto stubborn = s.app("com.example.Stubborn", 700).refusesToQuit();
    s.start(1);
    s.runUntil(12 * kCheck + 10);
    EXPECT_EQ(s.all("ramSaver.quits"), 0);
    EXPECT_FALSE(s.undo.slot());
    EXPECT_THAT(s.messages(), IsEmpty());
    s.runUntil(13 * kCheck + 10);
    EXPECT_THAT(s.terminated(), ElementsAre(stubborn.pid(), stubborn.pid()));
}

TEST(RamSaverTest, WorkspaceNotificationsKeepTheActivityTable) {
    Scene s;
    auto editor = s.app("com.example.Editor");
    auto menu = s.app("com.example.Menu").accessory();
    s.sim.settle();
    EXPECT_THAT(s.saver.activity(), IsEmpty());

    s.start(0);
    const double t0 = s.started;
    // This program runs as an accessory, like the menu application.
    const std::map<Pid, double> atStart{{s.textEdit.pid(), t0}, {editor.pid(), t0}};
    EXPECT_EQ(s.saver.activity(), atStart);

    // Activation and deactivation of any application, a launch, and an end.
    s.sim.advance(10);
    menu.front();
    s.sim.settle();
    s.sim.advance(10);
    auto launched = s.app("com.example.New");
    s.sim.settle();
    s.sim.advance(10);
    editor.quit();
    s.sim.settle();
    const std::map<Pid, double> after{
        {s.textEdit.pid(), t0 + 10}, {menu.pid(), t0 + 10}, {launched.pid(), t0 + 20}};
    EXPECT_EQ(s.saver.activity(), after);

    // A second start changes nothing.
    const auto observers = s.sim.workspace.observerCount();
    s.saver.start();
    EXPECT_EQ(s.sim.workspace.observerCount(), observers);
    EXPECT_EQ(s.saver.activity(), after);
}

TEST(RamSaverTest, DestroyedSaverLeavesNoTimerObserverOrRun) {
    Scene s;
    auto idle = s.app("com.example.Idle");
    s.sim.prefs.set("ramSaverHours", 1.0);
    const auto observers = s.sim.workspace.observerCount();
    auto saver =
        std::make_unique<RamSaver>(s.platform, s.tunables, s.stats, s.undo, s.guard, s.hud);
    saver->start();
    const TimerId timer = saver->timer();
    EXPECT_EQ(s.sim.workspace.observerCount(), observers + 1);

    // A run whose preparation waits while the saver goes away.
    s.sim.queues.hold();
    s.sim.advance(12 * kCheck);
    ASSERT_EQ(s.sim.queues.heldCount(), 1u);
    saver.reset();
    EXPECT_FALSE(s.sim.main.isPending(timer));
    EXPECT_EQ(s.sim.workspace.observerCount(), observers);
    s.sim.queues.releaseAll();
    s.sim.advance(kHour);
    EXPECT_FALSE(idle.isTerminated());
}

} // namespace
} // namespace morvane
