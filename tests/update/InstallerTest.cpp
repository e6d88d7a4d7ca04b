// The hand-over to the installer: where it installs, and how install() writes the script, starts
// it and quits.

#include "update/InstallDestination.h"
#include "update/InstallScene.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::installtest;

namespace {

TEST(InstallerScript, TakesTheFourArgumentsAndEndsByLaunchingTheDestination) {
    const std::string& script = Updater::installScript();
    EXPECT_TRUE(
        script.starts_with("#!/bin/sh\nPID=\"$1\"; NEW=\"$2\"; DEST=\"$3\"; WORK=\"$4\"\n"));
    EXPECT_TRUE(script.ends_with("\n/usr/bin/open \"$DEST\""));
}

struct DestinationCase {
    const char* what;
    std::string bundle;
    std::set<std::string> writable;
    std::string expected; // "~" stands for the home folder
};

TEST(InstallDestination, FollowsTheBundleAndFolderRules) {
    const std::string translocated =
        "/private/var/folders/zz/T/AppTranslocation/1F2E3D4C/d/Morvane.app";
    const DestinationCase cases[] = {
        {"in place in the applications folder",
         "/Applications/Morvane.app",
         {"/Applications"},
         "/Applications/Morvane.app"},
        {"in place elsewhere",
         "/home/ana/Tools/Morvane.app",
         {"/home/ana/Tools"},
         "/home/ana/Tools/Morvane.app"},
        {"translocated",
         translocated,
         {"/Applications", fs::path(translocated).parent_path()},
         "/Applications/Morvane.app"},
        {"translocated, applications folder not writable",
         translocated,
         {fs::path(translocated).parent_path()},
         "~/Applications/Morvane.app"},
        {"on a mounted volume",
         "/Volumes/Morvane/Morvane.app",
         {"/Volumes/Morvane", "/Applications"},
         "/Applications/Morvane.app"},
        {"a folder merely named like the volumes folder",
         "/VolumesArchive/Morvane.app",
         {"/VolumesArchive"},
         "/VolumesArchive/Morvane.app"},
        {"not a bundle",
         "/home/ana/Morvane",
         {"/home/ana", "/Applications"},
         "/Applications/Morvane.app"},
        {"parent not writable", "/opt/Morvane.app", {"/Applications"}, "/Applications/Morvane.app"},
        {"nothing writable", "/opt/Morvane.app", {}, "~/Applications/Morvane.app"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        const std::string home = (temp / "home").string();
        const auto writable = [&c](const fs::path& folder) {
            return c.writable.count(folder.string()) == 1;
        };
        std::string expected = c.expected;
        const bool toHome = expected.starts_with("~");
        if (toHome)
            expected = home + expected.substr(1);
        EXPECT_EQ(installDestinationFor(c.bundle, "/Applications", home, writable), expected)
            << c.what;
        EXPECT_EQ(fs::is_directory(temp / "home" / "Applications"), toHome)
            << c.what << ": the home applications folder is made only when it is used";
    }

    TempDir temp;
    TempDir::write(temp / "home", "a file where the home folder should be");
    EXPECT_EQ(installDestinationFor("/opt/Morvane.app", "/Applications", (temp / "home").string(),
                                    [](const fs::path&) { return false; }),
              (temp / "home").string() + "/Applications/Morvane.app")
        << "a home folder that cannot be made is no failure";
}

TEST(InstallDestination, WritableMeansAFileCanBeCreatedThere) {
    TempDir temp;
    EXPECT_TRUE(folderIsWritable(temp.path()));
    EXPECT_TRUE(TempDir::names(temp.path()).empty()) << "the probe file is removed again";
    EXPECT_FALSE(folderIsWritable(temp / "missing"));
    TempDir::write(temp / "file", "");
    EXPECT_FALSE(folderIsWritable(temp / "file"));
    // A folder that refuses new files even to the superuser.
    EXPECT_FALSE(folderIsWritable("/proc"));
}

TEST(InstallDestination, UsesTheRunningBundleAndTheHomeFolder) {
    Scene s;
    EXPECT_EQ(s.updater->installDestination(), s.running().string());

    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> oldHome =
        savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    const std::string home = (s.temp / "home").string();
    ::setenv("HOME", home.c_str(), 1);
    s.sim.bundle.setOwnBundlePath("/Volumes/Morvane/Morvane.app");
    // Which of the two depends on this machine's real applications folder.
    const std::string expected = folderIsWritable("/Applications")
                                     ? "/Applications/Morvane.app"
                                     : home + "/Applications/Morvane.app";
    EXPECT_EQ(s.updater->installDestination(), expected);
    if (oldHome)
        ::setenv("HOME", oldHome->c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(Install, WritesTheScriptStartsTheShellDetachedThenQuitsOnTheMainQueue) {
    for (const bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow ? "with a window" : "prefetched, no window");
        Scene s;
        const Updater::Staged staged = s.stage();
        // A script left by an earlier attempt is replaced whole, mode included.
        TempDir::write(staged.work / "install.sh", "echo stale");
        fs::permissions(staged.work / "install.sh", fs::perms::owner_read | fs::perms::owner_write);
        auto window = withWindow ? std::make_shared<UpdateProgress>("2.0.0", nullptr) : nullptr;

        s.updater->install(staged, window, s.failure());

        EXPECT_TRUE(s.failures.empty());
        const fs::path script = staged.work / "install.sh";
        EXPECT_EQ(TempDir::read(script), Updater::installScript());
        EXPECT_EQ(fs::status(script).permissions(), static_cast<fs::perms>(0755));
        EXPECT_EQ(TempDir::names(staged.work), (std::vector<std::string>{"install.sh", "stage"}))
            << "no temporary file is left";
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
