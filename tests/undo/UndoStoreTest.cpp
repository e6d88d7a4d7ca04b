#include "hud/HUD.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "undo/Undo.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::sim;

namespace {

using Entry = Recents::Entry;

class UndoStoreTest : public ::testing::Test {
protected:
    SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    Stats stats{platform, tunables};
    SimHudView view;
    HUD hud{sim.main, tunables, view};
    std::unique_ptr<UndoQuit> undo = std::make_unique<UndoQuit>(platform, tunables, stats, hud);
    AppHandle textEdit = sim.workspace.app("com.apple.TextEdit").name("TextEdit");

    static Undo::Snap snapOf(const std::string& name) {
        return {"com.test." + name, "/Applications/" + name + ".app", name, 0, {}};
    }
    // What the guard does on a completed quit: snapshot, recents, terminate, wait.
    void quit(const AppHandle& app) {
        auto snap = undo->capture(app, tunables.axTimeoutSec);
        undo->recents().add(app);
        sim.workspace.terminate(app.pid());
        if (snap)
            undo->afterQuit(app, *snap);
    }
    std::vector<std::string> storePaths() const {
        std::vector<std::string> out;
        for (const auto& s : undo->store())
            out.push_back(s.path);
        return out;
    }
};

TEST_F(UndoStoreTest, QuittingTheSameAppTwiceKeepsTheNewerSnapshotAndOneRecentsEntry) {
    auto safari = sim.workspace.app("com.apple.Safari").name("Safari");
    textEdit.window().title("Old");
    quit(textEdit);
    quit(safari);
    textEdit = sim.workspace.app("com.apple.TextEdit").name("TextEdit");
    textEdit.window().title("New");
    quit(textEdit);

    EXPECT_EQ(storePaths(),
              (std::vector<std::string>{"/Applications/TextEdit.app", "/Applications/Safari.app"}));
    ASSERT_EQ(undo->store().front().windows.size(), 1u);
    EXPECT_EQ(undo->store().front().windows[0].title, "New");
    EXPECT_EQ(undo->store().front().pid, textEdit.pid());
    EXPECT_EQ(undo->recents().list(),
              (std::vector<Entry>{{"com.apple.TextEdit", "TextEdit", "/Applications/TextEdit.app"},
                                  {"com.apple.Safari", "Safari", "/Applications/Safari.app"}}));
}

TEST_F(UndoStoreTest, CaptureKeepsWindowsWithAFrameInOrder) {
    auto full = textEdit.window()
                    .title("Notes.txt")
                    .doc("file:///Users/me/Notes.txt")
                    .pos(10, 20)
                    .size(640, 480)
                    .minimized();
    auto unplaced = textEdit.window().title("No position").without("AXPosition");
    auto untitled = textEdit.window().pos(5, 6).size(300, 200);
    auto badSize = textEdit.window().title("Bad size").attr("AXSize", AXPoint{1, 2});

    auto snap = undo->capture(textEdit, tunables.axTimeoutSec);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->bundleID, "com.apple.TextEdit");
    EXPECT_EQ(snap->name, "TextEdit");
    EXPECT_EQ(snap->pid, textEdit.pid());
    EXPECT_EQ(snap->windows,
              (std::vector<Undo::WinSnap>{
                  {"Notes.txt", "file:///Users/me/Notes.txt", {10, 20, 640, 480}, true},
                  {"", std::nullopt, {5, 6, 300, 200}, false}}));
    // Every element read gets the messaging timeout, so a hung application cannot stall us.
    for (AXElement e : {sim.ax.app(textEdit.pid()), AXElement(full), AXElement(unplaced),
                        AXElement(untitled), AXElement(badSize)})
        EXPECT_EQ(sim.ax.timeoutOf(e), tunables.axTimeoutSec);
}

TEST_F(UndoStoreTest, CaptureWithoutWindowAccessStillGivesASnapshot) {
    textEdit.window().title("Hidden");
    textEdit.name(std::nullopt);
    sim.ax.setTrusted(false);
    auto snap = undo->capture(textEdit, tunables.axTimeoutSec);
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->windows.empty());
    EXPECT_EQ(snap->name, "com.apple.TextEdit");
}

TEST_F(UndoStoreTest, AppsWithoutBundleInfoAndThisProgramStayOutOfRecents) {
    struct Case {
        const char* what;
        RunningApp app;
        bool snapshot;
    };
    RunningApp noID = textEdit;
    noID.bundleID.reset();
    RunningApp noPath = textEdit;
    noPath.bundlePath.reset();
    ASSERT_TRUE(sim.ownApp());
    const Case cases[] = {
        {"no bundle id", noID, false},
        {"no bundle path", noPath, false},
        {"this program", sim.ownApp()->info(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(undo->capture(c.app, tunables.axTimeoutSec).has_value(), c.snapshot);
        undo->recents().add(c.app);
        EXPECT_EQ(sim.prefs.get("recents"), std::nullopt);
    }
}

TEST_F(UndoStoreTest, TheSixtyFifthSnapshotEvictsTheOldest) {
    for (int i = 0; i <= 64; ++i)
        undo->remember(snapOf("App" + std::to_string(i)));
    EXPECT_EQ(undo->store().size(), UndoQuit::kStoreLimit);
    EXPECT_EQ(undo->store().front().name, "App64");
    EXPECT_FALSE(undo->snapshotForPath("/Applications/App0.app"));
    EXPECT_TRUE(undo->snapshotForPath("/Applications/App1.app"));
}

TEST_F(UndoStoreTest, TheNinthRecentsEntryEvictsTheOldest) {
    // The list is kept whether or not Undo Quit is on.
    sim.prefs.set("undoQuit", false);
    for (int i = 1; i <= 9; ++i)
        undo->recents().add(sim.workspace.app("com.test.app" + std::to_string(i)));
    auto list = undo->recents().list();
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list.front().id, "com.test.app9");
    EXPECT_EQ(list.back().id, "com.test.app2");
}

TEST_F(UndoStoreTest, AMalformedStoredListIsReplacedByANewOne) {
    const PrefValue good = {{"id", "com.apple.Safari"}, {"name", "Safari"}, {"path", "/S.app"}};
    const PrefValue stored[] = {
        PrefValue::array({good, 5}),
        PrefValue::array({good, {{"id", "com.apple.Mail"}, {"pinned", true}}}),
        PrefValue::array({good, PrefValue::array({"a", "b"})}),
        PrefValue("not a list"),
    };
    const std::vector<Entry> onlyNew{
        {"com.apple.TextEdit", "TextEdit", "/Applications/TextEdit.app"}};
    for (const auto& value : stored) {
        SCOPED_TRACE(value.dump());
        sim.prefs.set("recents", value);
        EXPECT_TRUE(undo->recents().list().empty());
        undo->recents().add(textEdit);
        EXPECT_EQ(undo->recents().list(), onlyNew);
    }
}

TEST_F(UndoStoreTest, EntriesWithoutAnIdStayAndClearEmptiesTheList) {
    sim.prefs.set("recents", PrefValue::array({{{"name", "Loose"}},
                                               {{"id", "com.apple.TextEdit"}, {"name", "Old"}}}));
    undo->recents().add(textEdit);
    EXPECT_EQ(undo->recents().list(),
              (std::vector<Entry>{{"com.apple.TextEdit", "TextEdit", "/Applications/TextEdit.app"},
                                  {"", "Loose", ""}}));

    undo->remember(snapOf("TextEdit"));
    undo->arm({"/Applications/TextEdit.app"});
    undo->recents().clear();
    EXPECT_EQ(sim.prefs.get("recents"), PrefValue::array());
    EXPECT_TRUE(undo->recents().list().empty());
    EXPECT_TRUE(undo->canRestore());
}

TEST_F(UndoStoreTest, MenuTitleAndCanRestoreFollowTheSlot) {
    struct Case {
        const char* what;
        bool undoQuitOn;
        std::vector<std::string> remembered, slot; // names; an empty slot is never armed
        double after;
        bool evict; // 64 other snapshots arrive after the slot
        std::optional<std::string> title;
        double wallJump = 0; // the user sets the date right after the quit
    };
    const Case cases[] = {
        {"single", true, {"TextEdit"}, {"TextEdit"}, 0, false, "Undo Quit TextEdit"},
        {"group", true, {"A", "B", "C"}, {"A", "B", "C"}, 0, false, "Undo Quit 3 Apps"},
        {"group, one never remembered",
         true,
         {"A", "B"},
         {"A", "B", "C"},
         0,
         false,
         "Undo Quit 2 Apps"},
        {"undoQuit off", false, {"TextEdit"}, {"TextEdit"}, 0, false, std::nullopt},
        {"no slot", true, {"TextEdit"}, {}, 0, false, std::nullopt},
        {"29 s later", true, {"TextEdit"}, {"TextEdit"}, 29, false, "Undo Quit TextEdit"},
        {"31 s later", true, {"TextEdit"}, {"TextEdit"}, 31, false, std::nullopt},
        {"group lost its snapshots", true, {"A", "B"}, {"A", "B"}, 0, true, std::nullopt},
        {"clock set back an hour, 31 s later",
         true,
         {"TextEdit"},
         {"TextEdit"},
         31,
         false,
         std::nullopt,
         -3600},
        {"clock set on an hour, 29 s later",
         true,
         {"TextEdit"},
         {"TextEdit"},
         29,
         false,
         "Undo Quit TextEdit",
         3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        undo = std::make_unique<UndoQuit>(platform, tunables, stats, hud);
        sim.prefs.set("undoQuit", c.undoQuitOn);
        for (const auto& name : c.remembered)
            undo->remember(snapOf(name));
        std::vector<std::string> paths;
        for (const auto& name : c.slot)
            paths.push_back(snapOf(name).path);
        if (!paths.empty())
            undo->arm(paths);
        if (c.evict)
            for (int i = 0; i < 64; ++i)
                undo->remember(snapOf("Other" + std::to_string(i)));
        sim.clock.setWall(sim.clock.now() + c.wallJump);
        sim.advance(c.after);
        EXPECT_EQ(undo->menuTitle(), c.title);
        EXPECT_EQ(undo->canRestore(), c.title.has_value());
    }
}

TEST_F(UndoStoreTest, AfterQuitArmsAndAnnouncesOnceTheAppHasEnded) {
    struct Case {
        const char* what;
        std::optional<double> endsAfter; // none: refuses
        double armedAt;                  // the first check at or after its end
    };
    const Case cases[] = {
        {"ends after 1 s", 1.0, 1.0},
        {"ends after 0.3 s", 0.3, 0.5},
        {"ends just before the wait is over", 7.9, 8.0},
        {"ends after the wait", 8.1, 0},
        {"refuses", std::nullopt, 0},
    };
    const std::string message = "Quit TextEdit. \u2325\u2318Z to undo.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        undo = std::make_unique<UndoQuit>(platform, tunables, stats, hud);
        view.history.clear();
        auto app = sim.workspace.app("com.apple.TextEdit").name("TextEdit");
        if (c.endsAfter)
            app.quitsAfter(*c.endsAfter);
        else
            app.refusesToQuit();
        quit(app);
        ASSERT_TRUE(undo->snapshotForPath("/Applications/TextEdit.app"));

        if (c.armedAt > 0) {
            sim.advance(c.armedAt - 0.25);
            EXPECT_FALSE(undo->slot());
            EXPECT_TRUE(view.history.empty());
            const double armedAt = sim.clock.uptime() + 0.25;
            sim.advance(0.25);
            ASSERT_TRUE(undo->slot());
            EXPECT_EQ(undo->slot()->paths, std::vector<std::string>{"/Applications/TextEdit.app"});
            EXPECT_EQ(undo->slot()->armedAt, armedAt);
            EXPECT_EQ(view.last().label.text, message);
            EXPECT_EQ(view.last().icon.icon, Icon::ofApplication("/Applications/TextEdit.app"));
            EXPECT_EQ(undo->menuTitle(), "Undo Quit TextEdit");
        } else {
            sim.advance(8.0);
            EXPECT_FALSE(undo->slot());
            EXPECT_TRUE(view.history.empty());
            sim.advance(1.0); // a late end changes nothing
            EXPECT_FALSE(undo->slot());
            EXPECT_TRUE(view.history.empty());
            EXPECT_EQ(sim.main.pendingCount(), 0u);
        }
        sim.advance(10);
        hud.hide();
    }
}

TEST_F(UndoStoreTest, AwaitGroupQuitArmsTheAppsThatEnded) {
    enum Quit { atOnce, refuses };
    struct Case {
        const char* what;
        std::vector<Quit> quits;
        std::vector<bool> remembered;
        double doneAt;
        int count;
        std::vector<std::string> armed;
    };
    const Case cases[] = {
        {"all end at once", {atOnce, atOnce, atOnce}, {true, true, true}, 0.25, 3, {"A", "B", "C"}},
        {"one ignores terminate",
         {atOnce, refuses, atOnce},
         {true, true, true},
         8.0,
         2,
         {"A", "C"}},
        {"the one that ended has no snapshot",
         {atOnce, refuses, refuses},
         {false, true, true},
         8.0,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        undo = std::make_unique<UndoQuit>(platform, tunables, stats, hud);
        std::vector<std::pair<RunningApp, std::string>> entries;
        const char* names[] = {"A", "B", "C"};
        for (std::size_t i = 0; i < c.quits.size(); ++i) {
            auto app = sim.workspace.app(std::string("com.test.") + names[i]).name(names[i]);
            if (c.quits[i] == refuses)
                app.refusesToQuit();
            const auto snap = snapOf(names[i]);
            app.path(snap.path);
            if (c.remembered[i])
                undo->remember(snap);
            sim.workspace.terminate(app.pid());
            entries.emplace_back(app.info(), snap.path);
        }
        std::vector<int> calls;
        undo->awaitGroupQuit(entries, [&](int n) { calls.push_back(n); });
        sim.advance(c.doneAt - 0.25);
        EXPECT_TRUE(calls.empty());
        sim.advance(0.25);
        EXPECT_EQ(calls, std::vector<int>{c.count});
        std::vector<std::string> paths;
        for (const auto& name : c.armed)
            paths.push_back(snapOf(name).path);
        if (paths.empty())
            EXPECT_FALSE(undo->slot());
        else
            EXPECT_EQ(undo->slot() ? undo->slot()->paths : std::vector<std::string>{}, paths);
        sim.advance(10);
        EXPECT_EQ(calls.size(), 1u);
    }
}

TEST_F(UndoStoreTest, DestroyingTheServiceCancelsItsWaits) {
    textEdit.refusesToQuit();
    quit(textEdit);
    bool completed = false;
    undo->awaitGroupQuit({{textEdit.info(), "/Applications/TextEdit.app"}},
                         [&](int) { completed = true; });
    sim.advance(1.0);
    EXPECT_EQ(sim.main.pendingCount(), 2u);
    undo.reset();
    EXPECT_EQ(sim.main.pendingCount(), 0u);
    sim.advance(10);
    EXPECT_FALSE(completed);
}

} // namespace
