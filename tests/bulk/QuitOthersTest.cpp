#include "bulk/QuitOthers.h"

#include "hud/HUD.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "sim/SimWindowActivation.h"
#include "undo/Undo.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Event = sim::SimWindowActivation::Event;

const std::string kUndoHint = ". \u2325\u2318Z to undo.";

// A machine with TextEdit in front, the Finder running and this program in the background.
struct Scene {
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    Stats stats{platform, tunables};
    sim::SimHudView hudView;
    HUD hud{sim.main, tunables, hudView};
    UndoQuit undo{platform, tunables, stats, hud};
    sim::SimWindowActivation windows;
    std::unique_ptr<QuitOthers> quit =
        std::make_unique<QuitOthers>(platform, tunables, stats, undo, windows, hud);
    sim::AppHandle front = sim.workspace.app("com.apple.TextEdit").name("TextEdit").front();
    sim::AppHandle finder = sim.workspace.app("com.apple.finder").name("Finder");

    void run() {
        quit->quitOthers();
        sim.settle();
    }

    // The HUD shows `text` with the program's icon now, and starts to fade it after `seconds`.
    void expectMessage(const std::string& text, double seconds) {
        EXPECT_EQ(hud.state().label.text, text);
        EXPECT_EQ(hud.state().icon.icon, Icon::own());
        EXPECT_EQ(hud.state().alpha, 1.0);
        sim.advance(seconds - 0.05);
        EXPECT_EQ(hud.state().alpha, 1.0) << text << " went early";
        sim.advance(0.1);
        EXPECT_EQ(hud.state().alpha, 0.0) << text << " stayed too long";
    }

    // Whether the HUD was ever told to show a text.
    bool shownAnyText() const {
        for (const HudState& state : hudView.history)
            if (!state.label.text.empty())
                return true;
        return false;
    }

    std::vector<std::string> recentIDs() {
        std::vector<std::string> ids;
        for (const auto& entry : undo.recents().list())
            ids.push_back(entry.id);
        return ids;
    }
};

struct QuitOthersTest : ::testing::Test, Scene {};

TEST_F(QuitOthersTest, OnlyTheFrontAppAndTheFinderLeaveNothingToQuit) {
    run();
    EXPECT_TRUE(windows.alerts.empty());
    EXPECT_EQ(windows.afterWindowClosedCalls, 0);
    EXPECT_TRUE(sim.workspace.terminateCalls().empty());
    EXPECT_EQ(stats.today("bulkRuns"), 0);
    expectMessage("Nothing else to quit.", 1.6);
}

TEST_F(QuitOthersTest, OneOtherAppIsConfirmedQuitAndOfferedForUndo) {
    auto notes = sim.workspace.app("com.example.Notes").name("Notes");
    sim.ax.window(notes.pid()).title("List").pos(10, 20).size(300, 200);
    sim.queues.hold();

    quit->quitOthers();
    ASSERT_EQ(windows.alerts.size(), 1u);
    EXPECT_EQ(windows.alerts[0].message, "Quit 1 other app?");
    EXPECT_EQ(windows.alerts[0].informativeText, "Notes");
    EXPECT_EQ(windows.alerts[0].buttons, (std::vector<std::string>{"Quit Them", "Cancel"}));
    // The return to the accessory policy does not wait for the snapshots and the terminations.
    EXPECT_EQ(windows.events, (std::vector<Event>{Event::alert, Event::afterWindowClosed}));
    EXPECT_TRUE(sim.workspace.terminateCalls().empty());
    EXPECT_EQ(stats.today("bulk"), 1);
    EXPECT_EQ(stats.today("bulkRuns"), 1);

    sim.queues.releaseAll();
    sim.settle();
    EXPECT_EQ(sim.workspace.terminateCalls(), std::vector<Pid>{notes.pid()});
    EXPECT_EQ(recentIDs(), std::vector<std::string>{"com.example.Notes"});
    ASSERT_EQ(undo.store().size(), 1u);
    EXPECT_EQ(undo.store()[0].windows.size(), 1u);
    EXPECT_FALSE(shownAnyText()) << "the message waits for the application to end";

    sim.advance(0.25);
    EXPECT_TRUE(undo.canRestore());
    expectMessage("Quit 1 app" + kUndoHint, 3.0);
}

// Names sorted by plain byte order (upper case first); a nameless application is quit but not
// named; terminations follow the workspace order.
TEST_F(QuitOthersTest, ListsNamesInPlainOrderAndQuitsInWorkspaceOrder) {
    auto zed = sim.workspace.app("com.example.zed").name("Zed");
    auto alpha = sim.workspace.app("com.example.alpha").name("alpha");
    auto nameless = sim.workspace.app("com.example.nameless").name(std::nullopt).path("/x.app");
    auto beta = sim.workspace.app("com.example.beta").name("Beta");

    run();
    ASSERT_EQ(windows.alerts.size(), 1u);
    EXPECT_EQ(windows.alerts[0].message, "Quit 4 other apps?");
    EXPECT_EQ(windows.alerts[0].informativeText, "Beta, Zed, alpha");
    EXPECT_EQ(sim.workspace.terminateCalls(),
              (std::vector<Pid>{zed.pid(), alpha.pid(), nameless.pid(), beta.pid()}));
    EXPECT_EQ(stats.today("bulk"), 4);
    EXPECT_EQ(stats.today("bulkRuns"), 1);

    sim.advance(0.25);
    ASSERT_TRUE(undo.slot());
    EXPECT_EQ(undo.slot()->paths,
              (std::vector<std::string>{"/Applications/Zed.app", "/Applications/alpha.app",
                                        "/x.app", "/Applications/Beta.app"}));
    expectMessage("Quit 4 apps" + kUndoHint, 3.0);
}

// One more application beside the front one and the Finder, set up in one way each.
struct CandidateCase {
    const char* what;
    std::function<void(Scene&, sim::AppHandle&)> setup;
    bool quits;
};

TEST(QuitOthersCandidates, OneMoreApplicationSetUpEachWay) {
    const CandidateCase cases[] = {
        {"a plain regular app", [](auto&, auto&) {}, true},
        {"an accessory app", [](auto&, auto& app) { app.accessory(); }, false},
        {"a background-only app",
         [](auto&, auto& app) { app.policy(ActivationPolicy::prohibited); }, false},
        {"an app with the rule never",
         [](auto& t, auto&) {
             AppRules(t.sim.prefs).setModes({{"com.example.Mail", "never"}});
         },
         false},
        {"an app with another rule",
         [](auto& t, auto&) {
             AppRules(t.sim.prefs).setModes({{"com.example.Mail", "long"}});
         },
         true},
        {"an app protected only through neverQuitExtra",
         [](auto& t, auto&) { t.tunables.neverQuitExtra = "com.example.Mail, com.other"; }, true},
        {"the front app (the only other one)",
         [](auto& t, auto& app) {
             t.front.quit();
             app.front();
         },
         false},
        {"an app without a bundle identifier",
         [](auto&, auto& app) { app.bundleID(std::nullopt).path("/Mail.app"); }, true},
        {"an app without a bundle identifier when this program has none",
         [](auto& t, auto& app) {
             t.sim.bundle.setOwnBundleID(std::nullopt);
             app.bundleID(std::nullopt).path("/Mail.app");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene t;
        auto app = t.sim.workspace.app("com.example.Mail").name("Mail");
        c.setup(t, app);
        t.run();
        if (c.quits) {
            ASSERT_EQ(t.windows.alerts.size(), 1u);
            EXPECT_EQ(t.windows.alerts[0].message, "Quit 1 other app?");
            EXPECT_EQ(t.windows.alerts[0].informativeText, "Mail");
            EXPECT_EQ(t.sim.workspace.terminateCalls(), std::vector<Pid>{app.pid()});
        } else {
            EXPECT_TRUE(t.windows.alerts.empty());
            EXPECT_TRUE(t.sim.workspace.terminateCalls().empty());
            EXPECT_EQ(t.hud.state().label.text, "Nothing else to quit.");
        }
    }
}

TEST_F(QuitOthersTest, ThisProgramIsNeverACandidateEvenWhenRegular) {
    sim.ownApp()->policy(ActivationPolicy::regular);
    run();
    EXPECT_TRUE(windows.alerts.empty());
    EXPECT_EQ(hud.state().label.text, "Nothing else to quit.");
}

TEST_F(QuitOthersTest, WithNoFrontAppTheLastFrontOneIsQuitToo) {
    sim.workspace.clearFront();
    run();
    ASSERT_EQ(windows.alerts.size(), 1u);
    EXPECT_EQ(windows.alerts[0].informativeText, "TextEdit");
}

TEST_F(QuitOthersTest, CancelQuitsAndCountsNothingButStillClosesTheAlert) {
    sim.workspace.app("com.example.Notes").name("Notes");
    windows.answers = {kAlertSecondButton};
    run();
    sim.advance(10);
    EXPECT_EQ(windows.events, (std::vector<Event>{Event::alert, Event::afterWindowClosed}));
    EXPECT_TRUE(sim.workspace.terminateCalls().empty());
    EXPECT_EQ(stats.today("bulk"), 0);
    EXPECT_EQ(stats.today("bulkRuns"), 0);
    EXPECT_TRUE(undo.store().empty());
    EXPECT_TRUE(recentIDs().empty());
    EXPECT_FALSE(undo.slot());
    EXPECT_FALSE(shownAnyText());
}

TEST_F(QuitOthersTest, AnAppThatRefusesForEightSecondsIsLeftOutOfTheUndo) {
    sim.workspace.app("com.example.a").name("A");
    sim.workspace.app("com.example.b").name("B").refusesToQuit();
    sim.workspace.app("com.example.c").name("C").quitsAfter(2.0);
    run();
    EXPECT_EQ(sim.workspace.terminateCalls().size(), 3u);
    sim.advance(7.75);
    EXPECT_FALSE(shownAnyText());
    EXPECT_FALSE(undo.slot());

    sim.advance(0.25);
    ASSERT_TRUE(undo.slot());
    EXPECT_EQ(undo.slot()->paths,
              (std::vector<std::string>{"/Applications/A.app", "/Applications/C.app"}));
    expectMessage("Quit 2 apps" + kUndoHint, 3.0);
}

TEST_F(QuitOthersTest, WithUndoQuitOffNothingIsArmedButRecentsAreKept) {
    sim.prefs.set("undoQuit", false);
    auto notes = sim.workspace.app("com.example.Notes").name("Notes");
    run();
    sim.advance(10);
    EXPECT_EQ(sim.workspace.terminateCalls(), std::vector<Pid>{notes.pid()});
    EXPECT_EQ(recentIDs(), std::vector<std::string>{"com.example.Notes"});
    EXPECT_TRUE(undo.store().empty());
    EXPECT_FALSE(undo.slot());
    EXPECT_FALSE(undo.canRestore());
    EXPECT_FALSE(shownAnyText());
    EXPECT_EQ(stats.today("bulkRuns"), 1);
}

TEST_F(QuitOthersTest, WorkQueuedBeforeItIsDestroyedDoesNothing) {
    sim.workspace.app("com.example.Notes").name("Notes");
    sim.queues.hold();
    quit->quitOthers();
    quit.reset();
    sim.queues.releaseAll();
    sim.advance(10);
    EXPECT_TRUE(sim.workspace.terminateCalls().empty());
    EXPECT_FALSE(undo.slot());
}

} // namespace
} // namespace morvane
