#include "sim/SimPlatform.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::sim;

namespace {

// Observed workspace events as "kind:pid" texts, in delivery order.
struct EventLog {
    std::vector<std::string> seen;
    std::uint64_t id = 0;
    explicit EventLog(SimWorkspace& ws) {
        id = ws.observe([this](WorkspaceEvent e, const RunningApp& app) {
            static const char* names[] = {"activated", "deactivated", "launched", "terminated"};
            seen.push_back(std::string(names[static_cast<int>(e)]) + ":" + std::to_string(app.pid));
        });
    }
};

std::string ev(const char* kind, Pid pid) {
    return std::string(kind) + ":" + std::to_string(pid);
}

} // namespace

TEST(SimWorkspace, SceneDefaultsAndOwnApp) {
    SimPlatform sim;
    auto safari =
        sim.workspace.app("com.apple.Safari").category("public.app-category.productivity").front();
    const RunningApp info = safari;
    EXPECT_EQ(info.name, "Safari");
    EXPECT_EQ(info.bundlePath, "/Applications/Safari.app");
    EXPECT_EQ(sim.bundle.infoString("/Applications/Safari.app", "LSApplicationCategoryType"),
              "public.app-category.productivity");
    EXPECT_EQ(sim.workspace.pathForApplication("com.apple.Safari"), "/Applications/Safari.app");
    ASSERT_TRUE(sim.workspace.frontmostApplication());
    EXPECT_EQ(sim.workspace.frontmostApplication()->pid, safari.pid());
    EXPECT_TRUE(sim.workspace.isActive(safari.pid()));

    // The program itself runs as an accessory application, with its own pid.
    auto apps = sim.workspace.runningApplications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].bundleID, "com.morvane.app");
    EXPECT_EQ(apps[0].pid, sim.processes.ownPid());
    EXPECT_EQ(apps[0].policy, ActivationPolicy::accessory);

    // Renaming moves the default path (and its bundle information) along.
    safari.name("Safari Technology Preview");
    EXPECT_EQ(safari.info().bundlePath, "/Applications/Safari Technology Preview.app");
    EXPECT_EQ(sim.bundle.infoString("/Applications/Safari Technology Preview.app",
                                    "LSApplicationCategoryType"),
              "public.app-category.productivity");
    EXPECT_FALSE(sim.bundle.infoString("/Applications/Safari.app", "LSApplicationCategoryType"));
}

TEST(SimWorkspace, TerminationIsLazyOnTheClockSoABackgroundSleeperSeesIt) {
    SimPlatform sim;
    auto pages = sim.workspace.app("com.apple.iWork.Pages").quitsAfter(2.0);
    sim.ax.window(pages.pid()).title("Report");
    sim.processes.process(pages.pid()).name("Pages").memoryMB(300);
    EventLog log(sim.workspace);

    sim.workspace.terminate(pages.pid());
    EXPECT_FALSE(sim.workspace.isTerminated(pages.pid()));

    // A worker polls by sleeping through the clock, without the main queue running.
    int polls = 0;
    sim.queues.global(QoS::userInitiated).async([&] {
        while (!sim.workspace.isTerminated(pages.pid()) && polls < 100) {
            sim.clock.sleep(0.25);
            ++polls;
        }
    });
    EXPECT_EQ(polls, 8);
    EXPECT_TRUE(sim.workspace.runningApplications("com.apple.iWork.Pages").empty());
    // What the process and accessibility services know of it is gone with it.
    EXPECT_FALSE(sim.processes.memoryFootprint(pages.pid()));
    EXPECT_FALSE(sim.ax.attribute(sim.ax.applicationElement(pages.pid()), "AXWindows"));
    // The notification waits for the main queue.
    EXPECT_TRUE(log.seen.empty());
    sim.settle();
    EXPECT_EQ(log.seen, std::vector<std::string>{ev("terminated", pages.pid())});
}

TEST(SimWorkspace, TerminateBehaviours) {
    SimPlatform sim;
    auto atOnce = sim.workspace.app("com.example.AtOnce").front();
    auto refuses = sim.workspace.app("com.example.Refuses").refusesToQuit();
    sim.workspace.terminate(atOnce.pid());
    sim.workspace.terminate(refuses.pid());
    EXPECT_TRUE(atOnce.isTerminated());
    // The frontmost application ended: nothing is frontmost until something is activated.
    EXPECT_FALSE(sim.workspace.frontmostApplication());
    sim.advance(3600);
    EXPECT_FALSE(refuses.isTerminated());
    EXPECT_EQ(sim.workspace.terminateCalls(), (std::vector<Pid>{atOnce.pid(), refuses.pid()}));
    // An application may still end on its own.
    refuses.quit();
    EXPECT_TRUE(refuses.isTerminated());
    EXPECT_TRUE(sim.workspace.isTerminated(99999)); // unknown pid
}

TEST(SimWorkspace, ObserversGetEventsThroughTheMainQueueFromTheirRegistrationOn) {
    SimPlatform sim;
    auto mail = sim.workspace.app("com.apple.mail").front();
    EventLog late(sim.workspace); // registered after mail's launch and activation
    auto notes = sim.workspace.app("com.apple.Notes");
    sim.workspace.activate(notes.pid());
    EXPECT_TRUE(late.seen.empty());
    EventLog later(sim.workspace);
    sim.workspace.terminate(mail.pid());
    sim.settle();
    EXPECT_EQ(late.seen, (std::vector<std::string>{
                             ev("launched", notes.pid()), ev("deactivated", mail.pid()),
                             ev("activated", notes.pid()), ev("terminated", mail.pid())}));
    EXPECT_EQ(later.seen, std::vector<std::string>{ev("terminated", mail.pid())});

    // An observer removed before its task runs is not called.
    sim.workspace.activate(mail.pid()); // ended: no effect
    sim.workspace.terminate(notes.pid());
    sim.workspace.removeObserver(late.id);
    sim.settle();
    EXPECT_EQ(late.seen.size(), 4u);
    EXPECT_EQ(later.seen.back(), ev("terminated", notes.pid()));
    EXPECT_EQ(sim.workspace.activateCalls(), (std::vector<Pid>{notes.pid(), mail.pid()}));
}

TEST(SimWorkspace, ScriptedLaunchAppearsLaterWithItsWindows) {
    SimPlatform sim;
    auto front = sim.workspace.app("com.apple.finder").front();
    sim.workspace.launches("/Applications/TextEdit.app")
        .bundleID("com.apple.TextEdit")
        .after(1.0)
        .windows(2, 0.5);
    EventLog log(sim.workspace);

    std::optional<RunningApp> launched;
    std::optional<std::string> error;
    sim.workspace.openApplication("/Applications/TextEdit.app", {"/tmp/a.txt"}, true,
                                  [&](auto app, auto err) {
                                      launched = app;
                                      error = err;
                                  });
    ASSERT_TRUE(launched);
    EXPECT_FALSE(error);
    EXPECT_EQ(launched->name, "TextEdit");
    const Pid pid = launched->pid;
    EXPECT_FALSE(sim.workspace.isTerminated(pid)); // launching, not ended

    auto instances = [&] { return sim.workspace.runningApplications("com.apple.TextEdit").size(); };
    auto windows = [&] {
        auto list =
            sim.ax.attributeAs<std::vector<AXElement>>(sim.ax.applicationElement(pid), "AXWindows");
        return list ? list->size() : 0u;
    };
    sim.clock.sleep(0.75);
    EXPECT_EQ(instances(), 0u);
    sim.clock.sleep(0.25);
    EXPECT_EQ(instances(), 1u);
    EXPECT_EQ(sim.workspace.frontmostApplication()->pid, pid);
    EXPECT_EQ(windows(), 0u);
    sim.clock.sleep(0.5);
    EXPECT_EQ(windows(), 2u);

    sim.settle();
    EXPECT_EQ(log.seen,
              (std::vector<std::string>{ev("launched", pid), ev("deactivated", front.pid()),
                                        ev("activated", pid)}));
    ASSERT_EQ(sim.workspace.openCalls().size(), 1u);
    EXPECT_EQ(sim.workspace.openCalls()[0].documents, std::vector<std::string>{"/tmp/a.txt"});
}

TEST(SimWorkspace, UnscriptedOpenReopensRunningOrSeenAppsAndFailsOtherwise) {
    SimPlatform sim;
    auto numbers = sim.workspace.app("com.apple.iWork.Numbers").quitsAfter(1);
    auto other = sim.workspace.app("com.example.Other").front();

    struct Result {
        std::optional<RunningApp> app;
        std::optional<std::string> error;
    };
    auto open = [&](const std::string& path) {
        Result r;
        sim.workspace.openApplication(path, {}, true, [&](auto app, auto err) {
            r.app = app;
            r.error = err;
        });
        return r;
    };

    // Running: the same instance comes to the front.
    auto again = open("/Applications/Numbers.app");
    ASSERT_TRUE(again.app);
    EXPECT_EQ(again.app->pid, numbers.pid());
    EXPECT_TRUE(sim.workspace.isActive(numbers.pid()));

    // Ended: a new copy with the same bundle, keeping its terminate behaviour.
    sim.workspace.terminate(numbers.pid());
    sim.advance(1);
    auto relaunched = open("/Applications/Numbers.app");
    ASSERT_TRUE(relaunched.app);
    EXPECT_NE(relaunched.app->pid, numbers.pid());
    EXPECT_EQ(relaunched.app->bundleID, "com.apple.iWork.Numbers");
    sim.workspace.terminate(relaunched.app->pid);
    EXPECT_FALSE(sim.workspace.isTerminated(relaunched.app->pid));

    auto unknown = open("/Applications/Nowhere.app");
    EXPECT_FALSE(unknown.app);
    EXPECT_TRUE(unknown.error);

    sim.workspace.launchFails("/Applications/Other.app", "damaged");
    other.quit();
    auto broken = open("/Applications/Other.app");
    EXPECT_FALSE(broken.app);
    EXPECT_EQ(broken.error, "damaged");

    sim.faults.failNext("workspace.openApplication");
    EXPECT_TRUE(open("/Applications/Numbers.app").error);
    EXPECT_TRUE(open("/Applications/Numbers.app").app);
}

TEST(SimWorkspace, LaunchSetupSeesTheDocuments) {
    SimPlatform sim;
    sim.workspace.launches("/Applications/Preview.app")
        .bundleID("com.apple.Preview")
        .then([&](AppHandle app, const std::vector<std::string>& docs) {
            for (const auto& d : docs)
                app.window().doc("file://" + d).title(d);
            app.refusesToQuit();
        });
    Pid pid = 0;
    sim.workspace.openApplication("/Applications/Preview.app", {"/a.pdf", "/b.pdf"}, false,
                                  [&](auto app, auto) { pid = app->pid; });
    ASSERT_EQ(sim.ax.windowsOf(pid).size(), 2u);
    EXPECT_EQ(sim.ax.attributeAs<std::string>(sim.ax.windowsOf(pid)[1], "AXDocument"),
              "file:///b.pdf");
    sim.workspace.terminate(pid);
    EXPECT_FALSE(sim.workspace.isTerminated(pid));
    EXPECT_FALSE(sim.workspace.isActive(pid)); // not asked to activate
}
