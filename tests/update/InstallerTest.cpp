// The hand-over to the installer: install() runs the steps' install, logs where it goes and quits
// on the main queue, or hands a failure to its caller and leaves the program running.

#include "update/InstallScene.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::installtest;

namespace {

TEST(Install, StartsTheInstallerDetachedThenQuitsOnTheMainQueue) {
    for (const bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow ? "with a window" : "prefetched, no window");
        Scene s;
        const Updater::Staged staged = s.stage();
        auto window = withWindow ? std::make_shared<UpdateProgress>("2.0.0", nullptr) : nullptr;

        s.updater->install(staged, window, s.failure());

        EXPECT_TRUE(s.failures.empty());
        const fs::path script = staged.work / "install.sh";
        const auto calls = s.sim.tools.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, "/bin/sh");
        EXPECT_TRUE(calls[0].detached);
        EXPECT_EQ(calls[0].arguments,
                  (std::vector<std::string>{script.string(), "4242", staged.newApp.string(),
                                            s.running().string(), staged.work.string()}));
        EXPECT_NE(s.logText().find(" update installing 2.0.0 into " + s.running().string() + "\n"),
                  std::string::npos);

        // Nothing changes until the main queue runs.
        EXPECT_TRUE(s.updater->installInProgress);
        EXPECT_EQ(s.terminations, 0);
        if (window) {
            EXPECT_EQ(window->label(), "Downloading Morvane 2.0.0\u2026");
        }
        s.sim.settle();
        if (window) {
            EXPECT_EQ(window->label(), kRestarting);
        }
        EXPECT_FALSE(s.updater->installInProgress);
        EXPECT_EQ(s.terminations, 1);
    }
}

TEST(Install, FailuresReachTheCallbackAndTheProgramKeepsRunning) {
    struct Case {
        const char* what;
        bool workExists;
        bool shellStarts;
        const char* text;
        std::size_t spawns;
    };
    const Case cases[] = {
        {"work folder gone", false, true, "Could not prepare the installer.", 0},
        {"shell cannot start", true, false, "Could not start the installer.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        Updater::Staged staged = s.stage();
        if (!c.workExists)
            fs::remove_all(staged.work);
        s.sim.tools.allowSpawn("/bin/sh", c.shellStarts);
        auto window = std::make_shared<UpdateProgress>("2.0.0", nullptr);

        s.updater->install(staged, window, s.failure());
        s.sim.settle();

        EXPECT_EQ(s.failures, std::vector<std::string>{c.text});
        EXPECT_EQ(s.sim.tools.callsTo("/bin/sh").size(), c.spawns);
        EXPECT_EQ(s.terminations, 0);
        EXPECT_NE(window->label(), kRestarting);
        EXPECT_TRUE(s.updater->installInProgress) << "the failure handler clears it";
        EXPECT_EQ(s.logText().find("update installing"), std::string::npos);
    }
}

TEST(Install, AnUpdaterGoneBeforeTheMainQueueRunsQuitsNothing) {
    Scene s;
    auto window = std::make_shared<UpdateProgress>("2.0.0", nullptr);
    s.updater->install(s.stage(), window, s.failure());
    s.updater.reset();
    s.sim.settle();
    EXPECT_EQ(s.terminations, 0);
    EXPECT_NE(window->label(), kRestarting);
}

} // namespace
