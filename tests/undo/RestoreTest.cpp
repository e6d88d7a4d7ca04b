// Bringing quit applications back on the simulated machine: the outcome message, documents,
// window placement, the browser and Safari nudges, and the Recently Quit items.

#include "hud/HUD.h"
#include "platform/KeyEvents.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "support/TempDir.h"
#include "undo/Undo.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace morvane;

namespace {

struct Scene {
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    Stats stats{platform, tunables};
    sim::SimHudView view;
    HUD hud{platform.main, tunables, view};
    UndoQuit undo{platform, tunables, stats, hud};

    static std::string pathOf(const std::string& name) { return "/Applications/" + name + ".app"; }
    static Undo::Snap snap(const std::string& bundleID, const std::string& name,
                           std::vector<Undo::WinSnap> windows = {}) {
        return {bundleID, pathOf(name), name, 400, std::move(windows)};
    }
    // What a finished quit leaves behind: the snapshots, and the slot naming them.
    void quit(const std::vector<Undo::Snap>& snaps) {
        std::vector<std::string> paths;
        for (const auto& s : snaps) {
            undo.remember(s);
            paths.push_back(s.path);
        }
        undo.arm(paths);
    }
    std::string restoreMessage() {
        undo.restore();
        sim.settle();
        return hud.state().label.text;
    }
    std::int64_t all(const std::string& name) const {
        return looseInteger(sim.prefs.get("all." + name));
    }
    std::vector<sim::SimAccessibility::Write> writesTo(AXElement window) const {
        std::vector<sim::SimAccessibility::Write> out;
        for (auto& w : sim.ax.writes())
            if (w.element == window)
                out.push_back(w);
        return out;
    }
};

Undo::WinSnap win(std::string title, std::optional<std::string> doc = std::nullopt,
                  AXPoint pos = {}, AXSize size = {800, 600}, bool minimized = false) {
    return {std::move(title), std::move(doc), {pos.x, pos.y, size.width, size.height}, minimized};
}

} // namespace

TEST(Restore, AnAppThatIsRunningAgainIsOnlyActivated) {
    Scene s;
    auto textEdit = s.sim.workspace.app("com.apple.TextEdit").name("TextEdit");
    s.quit({Scene::snap("com.apple.TextEdit", "TextEdit", {win("Notes", {}, {5, 5})})});

    EXPECT_EQ(s.restoreMessage(), "Brought back TextEdit.");
    EXPECT_EQ(s.hud.state().icon.icon, Icon::own());
    EXPECT_EQ(s.sim.workspace.activateCalls(), std::vector<Pid>{textEdit.pid()});
    EXPECT_TRUE(s.sim.workspace.openCalls().empty());
    EXPECT_TRUE(s.sim.ax.writes().empty()); // its windows stay as they are
    EXPECT_EQ(s.all("undo"), 1);
    // The message stays for 1.6 s, then fades.
    s.sim.advance(1.55);
    EXPECT_EQ(s.hud.state().alpha, 1);
    s.sim.advance(0.1);
    EXPECT_EQ(s.hud.state().alpha, 0);
}

TEST(Restore, TheSlotIsConsumedBeforeTheAppsComeBack) {
    Scene s;
    std::optional<bool> slotDuringLaunch;
    s.sim.workspace.launches(Scene::pathOf("Notes"))
        .bundleID("com.apple.Notes")
        .then([&](sim::AppHandle, const std::vector<std::string>&) {
            slotDuringLaunch = s.undo.slot().has_value();
        });
    s.quit({Scene::snap("com.apple.Notes", "Notes")});

    EXPECT_EQ(s.restoreMessage(), "Brought back Notes.");
    EXPECT_EQ(slotDuringLaunch, false);
    const auto shown = s.view.history.size();
    EXPECT_FALSE(s.undo.canRestore());
    s.undo.restore(); // a second ⌥⌘Z finds nothing
    s.sim.settle();
    EXPECT_EQ(s.sim.workspace.openCalls().size(), 1u);
    EXPECT_EQ(s.view.history.size(), shown);
    EXPECT_EQ(s.all("undo"), 1);
}

TEST(Restore, TheMessageCountsTheAppsThatCameBack) {
    struct Case {
        std::vector<bool> launches;
        std::string message;
    };
    const Case cases[] = {
        {{true, true, true}, "Brought back 3 apps."},
        {{true, false, true}, "Brought back 2 of 3 apps."},
        {{false, false}, "Brought back 0 of 2 apps."},
        {{true}, "Brought back App0."},
    };
    for (const auto& c : cases) {
        Scene s;
        std::vector<Undo::Snap> snaps;
        for (std::size_t i = 0; i < c.launches.size(); ++i) {
            const std::string name = "App" + std::to_string(i);
            const std::string id = "com.example.app" + std::to_string(i);
            if (c.launches[i])
                s.sim.workspace.launches(Scene::pathOf(name)).bundleID(id).windows(1, 0.5);
            else
                s.sim.workspace.launchFails(Scene::pathOf(name));
            snaps.push_back(Scene::snap(id, name, {win("Main", {}, {30, 40})}));
        }
        s.quit(snaps);
        EXPECT_EQ(s.restoreMessage(), c.message) << c.message;
        EXPECT_EQ(s.all("undo"), static_cast<std::int64_t>(c.launches.size())) << c.message;
    }
}

TEST(Restore, AnAppThatNeverLaunchesIsReportedAfterTheTimeout) {
    Scene s;
    s.tunables.undoRestoreTimeoutSec = 4;
    s.sim.workspace.launchFails(Scene::pathOf("Pages"));
    s.quit({Scene::snap("com.apple.iWork.Pages", "Pages", {win("Letter")})});
    const double t0 = s.sim.clock.uptime();

    EXPECT_EQ(s.restoreMessage(), "Couldn't bring back Pages.");
    EXPECT_GE(s.sim.clock.uptime() - t0, 4.0);
    EXPECT_LT(s.sim.clock.uptime() - t0, 4.5);
}

namespace {

// A workspace whose open requests never get their answer.
class SilentLaunches : public Workspace {
public:
    explicit SilentLaunches(Workspace& inner) : inner_(inner) {}
    std::optional<RunningApp> frontmostApplication() const override {
        return inner_.frontmostApplication();
    }
    std::vector<RunningApp> runningApplications() const override {
        return inner_.runningApplications();
    }
    std::vector<RunningApp> runningApplications(const std::string& id) const override {
        return inner_.runningApplications(id);
    }
    bool isTerminated(Pid pid) const override { return inner_.isTerminated(pid); }
    bool isActive(Pid pid) const override { return inner_.isActive(pid); }
    void terminate(Pid pid) override { inner_.terminate(pid); }
    void activate(Pid pid) override { inner_.activate(pid); }
    void openApplication(const std::string& path, const std::vector<std::string>& docs,
                         bool activates, OpenCompletion) override {
        inner_.openApplication(path, docs, activates, nullptr);
    }
    std::optional<std::string> pathForApplication(const std::string& id) const override {
        return inner_.pathForApplication(id);
    }
    bool openURL(const std::string& url) override { return inner_.openURL(url); }
    std::uint64_t observe(Observer observer) override { return inner_.observe(observer); }
    void removeObserver(std::uint64_t id) override { inner_.removeObserver(id); }

private:
    Workspace& inner_;
};

} // namespace

TEST(Restore, ALaunchWithoutAnswerIsWaitedForTenSecondsAtMost) {
    sim::SimPlatform sim;
    SilentLaunches workspace(sim.workspace);
    Platform platform = sim.platformWith({.workspace = &workspace});
    Tunables tunables;
    Stats stats(platform, tunables);
    sim::SimHudView view;
    HUD hud(sim.main, tunables, view);
    UndoQuit undo(platform, tunables, stats, hud);
    sim.workspace.launches(Scene::pathOf("Maps")).bundleID("com.apple.Maps");
    const double t0 = sim.clock.uptime();

    EXPECT_TRUE(undo.restoreApp(Scene::snap("com.apple.Maps", "Maps")));
    // Ten seconds of waiting for the answer, then two polls and the settling pause.
    EXPECT_GE(sim.clock.uptime() - t0, 10.0);
    EXPECT_LT(sim.clock.uptime() - t0, 11.5);
}

TEST(Restore, DocumentsAreOpenedOnceAndEachWindowFindsItsOwnPlace) {
    Scene s;
    test::TempDir temp;
    test::TempDir::write(temp / "my notes.txt", "x");
    const std::string url = "file://" + temp.path().string() + "/my%20notes.txt";
    const std::string gone = "file://" + temp.path().string() + "/gone.txt";
    std::vector<AXElement> live;
    std::vector<std::string> opened;
    s.sim.workspace.launches(Scene::pathOf("TextEdit"))
        .bundleID("com.apple.TextEdit")
        .then([&](sim::AppHandle app, const std::vector<std::string>& docs) {
            opened = docs;
            // The app reopens the file once, plus an untitled window and one titled like the
            // second snapshot.
            live = {app.window().title("Scratch"), app.window().title("Copy"),
                    app.window().title("my notes.txt").doc(url)};
        });
    s.quit({Scene::snap("com.apple.TextEdit", "TextEdit",
                        {win("my notes.txt", url, {10, 10}), win("Copy", url, {20, 20}),
                         win("Old", gone, {30, 30})})});

    EXPECT_EQ(s.restoreMessage(), "Brought back TextEdit.");
    EXPECT_EQ(opened, std::vector<std::string>{(temp / "my notes.txt").string()});
    ASSERT_EQ(live.size(), 3u);
    // By document, by title, by order.
    const std::pair<AXElement, AXPoint> expected[] = {
        {live[2], {10, 10}}, {live[1], {20, 20}}, {live[0], {30, 30}}};
    for (const auto& [window, pos] : expected) {
        const auto writes = s.writesTo(window);
        ASSERT_EQ(writes.size(), 4u);
        EXPECT_EQ(writes[0].value, AXValue(pos));
    }
}

TEST(Restore, DocumentsGivenAsPathsAreReopenedAsTheyAre) {
    Scene s;
    test::TempDir temp;
    test::TempDir::write(temp / "a%20b.txt", "x");
    const std::string path = (temp / "a%20b.txt").string();
    std::vector<std::string> opened;
    s.sim.workspace.launches(Scene::pathOf("TextEdit"))
        .bundleID("com.apple.TextEdit")
        .then([&](sim::AppHandle, const std::vector<std::string>& docs) { opened = docs; });
    // A path is not decoded; a relative one, a missing file and one holding a NUL are not
    // opened.
    s.quit(
        {Scene::snap("com.apple.TextEdit", "TextEdit",
                     {win("a", path), win("b", "a%20b.txt"), win("c", (temp / "gone.txt").string()),
                      win("d", path + std::string("\0x", 2))})});

    EXPECT_EQ(s.restoreMessage(), "Brought back TextEdit.");
    EXPECT_EQ(opened, std::vector<std::string>{path});
}

TEST(Restore, AMinimizedWindowIsPlacedThenMinimized) {
    Scene s;
    s.sim.workspace.launches(Scene::pathOf("Preview")).bundleID("com.apple.Preview").windows(1);
    const auto snap = Scene::snap("com.apple.Preview", "Preview",
                                  {win("Scan", {}, {100, 200}, {640, 480}, true)});

    EXPECT_TRUE(s.undo.restoreApp(snap));
    const auto windows =
        s.sim.ax.windowsOf(s.sim.workspace.runningApplications("com.apple.Preview").at(0).pid);
    ASSERT_EQ(windows.size(), 1u);
    const auto writes = s.writesTo(windows[0]);
    const std::vector<std::pair<std::string, AXValue>> expected = {
        {"AXPosition", AXPoint{100, 200}},
        {"AXSize", AXSize{640, 480}},
        {"AXPosition", AXPoint{100, 200}},
        {"AXMinimized", true}};
    ASSERT_EQ(writes.size(), expected.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].name, expected[i].first) << i;
        EXPECT_EQ(writes[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(s.sim.ax.timeoutOf(windows[0]), s.tunables.axTimeoutSec);
}

TEST(Restore, BrowsersGetOneReopenTabShortcutWhileTheirWindowsAreMissing) {
    struct Case {
        std::string bundleID;
        int windowsShown;
        std::optional<double> postedAt; // seconds into the wait; none: never
    };
    const Case cases[] = {
        {"com.google.Chrome", 1, 1.5},
        {"com.brave.Browser", 0, 3.0},
        {"org.chromium.Chromium", 3, std::nullopt},
        {"com.google.Chrome.dev", 1, std::nullopt}, // not one of the browsers
    };
    for (const auto& c : cases) {
        Scene s;
        std::vector<char16_t> asked;
        double askedAt = 0;
        s.undo.setKeyCodeFor([&](char16_t ch) -> std::optional<std::int64_t> {
            asked.push_back(ch);
            askedAt = s.sim.clock.uptime();
            return 40; // where this layout types "t"
        });
        s.sim.workspace.launches(Scene::pathOf("Browser"))
            .bundleID(c.bundleID)
            .windows(c.windowsShown);
        const auto snap =
            Scene::snap(c.bundleID, "Browser", {win("One"), win("Two"), win("Three")});
        const double t0 = s.sim.clock.uptime();

        EXPECT_TRUE(s.undo.restoreApp(snap)) << c.bundleID;
        const auto posted = s.sim.keyboard.posted();
        if (!c.postedAt) {
            EXPECT_TRUE(posted.empty()) << c.bundleID;
            continue;
        }
        EXPECT_EQ(askedAt - t0, *c.postedAt) << c.bundleID;
        EXPECT_EQ(asked, std::vector<char16_t>{u't'});
        const Pid pid = s.sim.workspace.runningApplications(c.bundleID).at(0).pid;
        ASSERT_EQ(posted.size(), 2u) << c.bundleID;
        const KeyEventType types[] = {KeyEventType::keyDown, KeyEventType::keyUp};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(posted[i].pid, pid);
            EXPECT_EQ(posted[i].event.type, types[i]);
            EXPECT_EQ(posted[i].event.keyCode, 40);
            EXPECT_EQ(posted[i].event.modifiers, Mod::command | Mod::shift);
            EXPECT_EQ(posted[i].event.sourceUserData, kOwnEventMarker);
        }
    }
}

TEST(Restore, WithoutALayoutLookupTheShortcutUsesTheUsualTKey) {
    Scene s;
    s.sim.workspace.launches(Scene::pathOf("Chrome")).bundleID("com.google.Chrome");
    EXPECT_TRUE(s.undo.restoreApp(Scene::snap("com.google.Chrome", "Chrome", {win("A")})));
    const auto posted = s.sim.keyboard.posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.keyCode, 17);
}

TEST(Restore, SafariIsAskedToReopenItsLastSession) {
    // Builds the menus and answers the item that should be pressed (none: nothing).
    using Menus = std::function<std::optional<AXElement>(sim::MenuBarBuilder)>;
    struct Case {
        std::string name;
        Menus menus;
    };
    const Case cases[] = {
        {"English",
         [](sim::MenuBarBuilder bar) -> std::optional<AXElement> {
             bar.menu("File").item("New Window").cmd("N", 0);
             auto history = bar.menu("History");
             history.item("Show All History").cmd("Y", 0);
             history.item("Reopen Last Closed Window").cmd("T", 1);
             return history.item("Reopen All Windows from Last Session").element();
         }},
        {"localized",
         [](sim::MenuBarBuilder bar) -> std::optional<AXElement> {
             // A menu with ⌘⇧T but no ⌘Y is not the history menu.
             auto file = bar.menu("Ablage");
             file.item("Neuer Tab").cmd("T", 1);
             file.item("Fenster schließen");
             auto history = bar.menu("Verlauf");
             history.item("Gesamten Verlauf einblenden").cmd("y", 0);
             history.item("Zuletzt geschlossenes Fenster erneut öffnen").cmd("T", 1);
             history.item("");
             history.item("Zuletzt geschlossenen Tab").disabled();
             return history.item("Alle Fenster der letzten Sitzung erneut öffnen").element();
         }},
        {"disabled",
         [](sim::MenuBarBuilder bar) -> std::optional<AXElement> {
             auto history = bar.menu("History");
             history.item("Show All History").cmd("Y", 0);
             history.item("Reopen Last Closed Window").cmd("T", 1);
             history.item("Reopen All Windows from Last Session").disabled();
             history.item("Clear History…");
             return std::nullopt; // the shortcut search is not tried after a disabled match
         }},
        {"localized, next item has a shortcut",
         [](sim::MenuBarBuilder bar) -> std::optional<AXElement> {
             auto history = bar.menu("Verlauf");
             history.item("Gesamten Verlauf einblenden").cmd("Y", 0);
             history.item("Zuletzt geschlossenes Fenster erneut öffnen").cmd("T", 1);
             history.item("Startseite").cmd("H", 1);
             history.item("Alle Fenster der letzten Sitzung erneut öffnen");
             return std::nullopt;
         }},
    };
    for (const auto& c : cases) {
        Scene s;
        std::optional<AXElement> expected;
        double pressedAt = 0;
        s.sim.workspace.launches(Scene::pathOf("Safari"))
            .bundleID("com.apple.Safari")
            .windows(1)
            .then([&](sim::AppHandle app, const std::vector<std::string>&) {
                expected = c.menus(s.sim.ax.menuBar(app.pid()));
                if (expected)
                    s.sim.ax.onAction(*expected, "AXPress", [&] {
                        pressedAt = s.sim.clock.uptime();
                        return true;
                    });
            });
        const double t0 = s.sim.clock.uptime();
        EXPECT_TRUE(s.undo.restoreApp(
            Scene::snap("com.apple.Safari", "Safari", {win("Apple"), win("News")})))
            << c.name;

        const auto actions = s.sim.ax.actions();
        if (!expected) {
            EXPECT_TRUE(actions.empty()) << c.name;
            continue;
        }
        // Pressed once, a second into the wait, although the windows never came.
        ASSERT_EQ(actions.size(), 1u) << c.name;
        EXPECT_EQ(actions[0].element, *expected) << c.name;
        EXPECT_EQ(actions[0].action, "AXPress");
        EXPECT_EQ(pressedAt - t0, 1.0) << c.name;
    }
}

TEST(Restore, RecentlyQuitItemsReopenWithTheSnapshotWhileUndoQuitIsOn) {
    struct Case {
        std::string name;
        bool undoQuit;
        bool remembered;
        std::string path;
        bool withDocument; // the open carried the snapshot's document
        std::int64_t undo, reopened;
    };
    const Case cases[] = {
        {"snapshot", true, true, Scene::pathOf("TextEdit"), true, 1, 1},
        {"no snapshot", true, false, Scene::pathOf("TextEdit"), false, 0, 1},
        {"undo quit off", false, true, Scene::pathOf("TextEdit"), false, 0, 1},
        {"no path", true, true, "", false, 0, 0},
    };
    for (const auto& c : cases) {
        Scene s;
        test::TempDir temp;
        test::TempDir::write(temp / "a.txt", "x");
        s.sim.prefs.set("undoQuit", c.undoQuit);
        s.sim.workspace.launches(Scene::pathOf("TextEdit")).bundleID("com.apple.TextEdit");
        if (c.remembered)
            s.undo.remember(Scene::snap("com.apple.TextEdit", "TextEdit",
                                        {win("a.txt", "file://" + (temp / "a.txt").string())}));

        const auto shown = s.view.history.size();
        s.undo.reopenRecent(c.path);
        s.sim.settle();
        const auto opens = s.sim.workspace.openCalls();
        EXPECT_EQ(s.all("undo"), c.undo) << c.name;
        EXPECT_EQ(s.all("reopened"), c.reopened) << c.name;
        EXPECT_EQ(s.view.history.size(), shown) << c.name; // no message either way
        if (c.path.empty()) {
            EXPECT_TRUE(opens.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(opens.size(), 1u) << c.name;
        EXPECT_EQ(opens[0].bundlePath, c.path) << c.name;
        EXPECT_TRUE(opens[0].activates) << c.name;
        EXPECT_EQ(opens[0].documents.size(), c.withDocument ? 1u : 0u) << c.name;
    }
}

TEST(Restore, BringBackHandsTheOutcomeToItsCompletion) {
    for (const bool launches : {true, false}) {
        Scene s;
        if (launches)
            s.sim.workspace.launches(Scene::pathOf("Maps")).bundleID("com.apple.Maps");
        else
            s.sim.workspace.launchFails(Scene::pathOf("Maps"));
        std::vector<bool> results;
        const auto shown = s.view.history.size();
        s.undo.bringBack(Scene::snap("com.apple.Maps", "Maps"),
                         [&](bool ok) { results.push_back(ok); });
        s.sim.settle();
        EXPECT_EQ(results, std::vector<bool>{launches});
        EXPECT_EQ(s.all("undo"), 1);
        EXPECT_EQ(s.view.history.size(), shown);
    }
}
