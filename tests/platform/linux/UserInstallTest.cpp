#include "platform/linux/UserInstall.h"

#include "support/ScopedTmpfs.h"
#include "support/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A release's tree as the build makes it: the program under bin/, a read-only data folder.
void makeRelease(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "share");
    TempDir::write(folder / "bin" / "morvane", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(folder / "bin" / "morvane", fs::perms(0755));
    TempDir::write(folder / "share" / "notes", version);
    fs::permissions(folder / "share", fs::perms(0555));
}

fs::path packRelease(const TempDir& tmp, const std::string& version) {
    const fs::path tree = tmp / ("tree-" + version);
    makeRelease(tree, version);
    const fs::path archive = tmp / ("morvane-" + version + ".tar.gz");
    const std::string command =
        "tar -czf '" + archive.string() + "' -C '" + tree.string() + "' bin share";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return archive;
}

std::string programOf(const UserInstall& install) {
    return TempDir::read(install.launcher());
}

class UserInstallTest : public ::testing::Test {
protected:
    // A root with 1.0 installed and running.
    void SetUp() override {
        makeRelease(tmp / "staged-1.0", "1.0");
        ASSERT_TRUE(install.installFolder(tmp / "staged-1.0", "1.0"));
    }

    TempDir tmp;
    fs::path root = tmp / "opt";
    UserInstall install{root};
};

TEST_F(UserInstallTest, InstallFlipsCurrentToTheNewVersionThroughARelativeLink) {
    EXPECT_EQ(fs::read_symlink(root / "current"), "1.0");
    EXPECT_EQ(install.launcher(), root / "current" / "bin" / "morvane");
    EXPECT_EQ(programOf(install), "#!/bin/sh\necho 1.0\n");
    EXPECT_FALSE(fs::exists(tmp / "staged-1.0"));
    EXPECT_FALSE(install.previousVersion());

    ASSERT_TRUE(install.installArchive(packRelease(tmp, "2.0"), "2.0"));
    EXPECT_EQ(fs::read_symlink(root / "current"), "2.0");
    EXPECT_EQ(install.currentVersion(), "2.0");
    EXPECT_EQ(install.previousVersion(), "1.0");
    EXPECT_EQ(programOf(install), "#!/bin/sh\necho 2.0\n");
    EXPECT_EQ(TempDir::names(root),
              (std::vector<std::string>{"1.0", "2.0", "current", "previous"}));
}

TEST_F(UserInstallTest, RefusedInstallLeavesCurrentAndTheVersionsAsTheyWere) {
    const fs::path good = packRelease(tmp, "2.0");
    fs::create_directories(tmp / "noprogram" / "bin");
    TempDir::write(tmp / "noprogram" / "bin" / "morvane", "not executable");
    const fs::path noProgramArchive = tmp / "noprogram.tar.gz";
    ASSERT_EQ(std::system(("tar -czf '" + noProgramArchive.string() + "' -C '" +
                           (tmp / "noprogram").string() + "' bin")
                              .c_str()),
              0);
    const fs::path escaping = tmp / "escaping.tar.gz";
    ASSERT_EQ(std::system(("tar -czf '" + escaping.string() + "' -C '" + tmp.path().string() +
                           "' -P --transform='s,^tree-2.0,../up,' tree-2.0")
                              .c_str()),
              0);

    struct Case {
        const char* name;
        fs::path archive;
        std::string version;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"empty version", good, "", UserInstall::kBadVersion},
        {"version with a slash", good, "2.0/../../x", UserInstall::kBadVersion},
        {"dot-dot version", good, "..", UserInstall::kBadVersion},
        {"dot-dot inside", good, "2..0", UserInstall::kBadVersion},
        {"hidden version", good, ".2.0", UserInstall::kBadVersion},
        {"a link's name", good, "current", UserInstall::kBadVersion},
        {"installed already", good, "1.0", UserInstall::kExists},
        {"no runnable program", noProgramArchive, "2.0", UserInstall::kNoProgram},
        {"entry outside the tree", escaping, "2.0", ReleaseArchive::kOutsideFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseCheck result = install.installArchive(c.archive, c.version);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(install.currentVersion(), "1.0");
        EXPECT_EQ(TempDir::names(root), (std::vector<std::string>{"1.0", "current"}));
    }

    // A folder without the program is refused and left where it was.
    EXPECT_EQ(install.installFolder(tmp / "noprogram", "2.0").failure, UserInstall::kNoProgram);
    EXPECT_TRUE(fs::exists(tmp / "noprogram" / "bin" / "morvane"));
    EXPECT_EQ(TempDir::names(root), (std::vector<std::string>{"1.0", "current"}));
}

// The install runs in a child that is killed at one step; whatever the step, `current` names a
// whole version afterwards, and the next start cleans up so the update can be tried again.
TEST(UserInstallKillTest, InstallKilledAtAnyStepLeavesCurrentOnAWholeVersion) {
    using Step = UserInstall::Step;
    const struct {
        Step at;
        const char* runs;
    } cases[] = {
        {Step::versionPlaced, "1.0"},    {Step::previousLinkMade, "1.0"},
        {Step::previousReplaced, "1.0"}, {Step::currentLinkMade, "1.0"},
        {Step::currentReplaced, "2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.at));
        TempDir tmp;
        const fs::path root = tmp / "opt";
        makeRelease(tmp / "staged-1.0", "1.0");
        ASSERT_TRUE(UserInstall(root).installFolder(tmp / "staged-1.0", "1.0"));
        const fs::path archive = packRelease(tmp, "2.0");

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserInstall killed(root, [&](Step at) {
                if (at == c.at)
                    raise(SIGKILL);
            });
            killed.installArchive(archive, "2.0");
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        UserInstall after(root);
        ASSERT_EQ(after.currentVersion(), c.runs);
        EXPECT_EQ(programOf(after), std::string("#!/bin/sh\necho ") + c.runs + "\n");
        EXPECT_EQ(TempDir::read(root / c.runs / "share" / "notes"), c.runs);

        // The version that runs starts and cleans up after the stopped install.
        ASSERT_TRUE(after.markStarted(c.runs));
        for (const std::string& name : TempDir::names(root))
            EXPECT_TRUE(name == "1.0" || name == "2.0" || name == "current" || name == "previous")
                << name;
        if (std::string(c.runs) == "1.0") {
            EXPECT_EQ(after.versions(), std::vector<std::string>{"1.0"});
            ASSERT_TRUE(after.installArchive(archive, "2.0"));
            EXPECT_EQ(after.currentVersion(), "2.0");
        } else {
            EXPECT_EQ(after.versions(), (std::vector<std::string>{"1.0", "2.0"}));
            EXPECT_EQ(after.previousVersion(), "1.0");
        }
    }
}

TEST_F(UserInstallTest, StartKeepsTheCurrentAndThePreviousVersionAndRemovesOlderOnes) {
    ASSERT_TRUE(install.installArchive(packRelease(tmp, "2.0"), "2.0"));
    ASSERT_TRUE(install.installArchive(packRelease(tmp, "3.0"), "3.0"));
    // Nothing is removed before the new version has started.
    EXPECT_EQ(install.versions(), (std::vector<std::string>{"1.0", "2.0", "3.0"}));

    // An older copy still running does not get to clean up.
    EXPECT_EQ(install.markStarted("2.0").failure, UserInstall::kNotCurrent);
    EXPECT_EQ(install.versions(), (std::vector<std::string>{"1.0", "2.0", "3.0"}));

    ASSERT_TRUE(install.markStarted("3.0"));
    EXPECT_EQ(install.versions(), (std::vector<std::string>{"2.0", "3.0"}));
    EXPECT_EQ(install.currentVersion(), "3.0");
    EXPECT_EQ(programOf(install), "#!/bin/sh\necho 3.0\n");
}

TEST_F(UserInstallTest, OnlyAVersionsOwnProgramIsTheLauncherOfThatVersion) {
    fs::create_directories(tmp / "usr" / "bin");
    TempDir::write(tmp / "usr" / "bin" / "morvane", "");
    fs::create_directories(root / "1.0" / "libexec");
    TempDir::write(root / "1.0" / "libexec" / "morvane", "");
    fs::create_symlink(root, tmp / "opt-link");
    const struct {
        fs::path program;
        std::optional<std::string> version;
    } cases[] = {
        {root / "1.0" / "bin" / "morvane", "1.0"},
        {install.launcher(), "1.0"}, // through current
        {tmp / "opt-link" / "1.0" / "bin" / "morvane", "1.0"},
        {tmp / "usr" / "bin" / "morvane", std::nullopt},
        {root / "1.0" / "libexec" / "morvane", std::nullopt},
        {root / "2.0" / "bin" / "morvane", std::nullopt}, // not there
    };
    for (const auto& c : cases)
        EXPECT_EQ(install.versionOf(c.program), c.version) << c.program;
    EXPECT_FALSE(UserInstall(tmp / "missing").versionOf(root / "1.0" / "bin" / "morvane"));
}

TEST_F(UserInstallTest, SweepRemovesWhatInterruptedInstallsLeftAndNothingElse) {
    // An unpack stopped midway, with a read-only folder inside, and two new links never renamed.
    const fs::path unpack = root / ".2.0.unpack-a1B2c3";
    makeRelease(unpack, "2.0");
    fs::create_symlink("2.0", root / "current.new-abcd1234");
    fs::create_symlink("1.0", root / "previous.new-abcd1234");
    TempDir::write(root / "notes.txt", "the user's own file");

    install.sweep();
    EXPECT_EQ(TempDir::names(root), (std::vector<std::string>{"1.0", "current", "notes.txt"}));
    EXPECT_EQ(install.currentVersion(), "1.0");
}

// One rule names a version, and no name it accepts is one the sweep takes for a leftover: a
// version so named would be removed by its own first start.
TEST_F(UserInstallTest, AVersionNameIsNeverALeftoversNameNorTooLongForTheDisk) {
    const struct {
        std::string version;
        const char* failure; // none: installed
    } cases[] = {
        {"2.0.0-rc.1+build~5_x", nullptr},
        {std::string(UserInstall::kMaxVersionLength, '7'), nullptr},
        {std::string(UserInstall::kMaxVersionLength + 1, '7'), UserInstall::kBadVersion},
        {std::string(300, '7'), UserInstall::kBadVersion},
        {"current.new-2", UserInstall::kBadVersion},
        {"previous.new-2", UserInstall::kBadVersion},
        {"previous", UserInstall::kBadVersion},
        {"-2.0", UserInstall::kBadVersion},
        {"2.0 beta", UserInstall::kBadVersion},
        {"2.0;rm", UserInstall::kBadVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_FALSE(UserInstall::isVersionName(c.version) && UserInstall::isLeftover(c.version));
        makeRelease(tmp / "staged", c.version);
        const ReleaseCheck result = install.installFolder(tmp / "staged", c.version);
        std::error_code ec;
        fs::permissions(tmp / "staged" / "share", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(tmp / "staged", ec);
        if (!c.failure) {
            ASSERT_TRUE(result) << result.failure;
            // The first start of the new version keeps it.
            ASSERT_TRUE(install.markStarted(c.version));
            EXPECT_EQ(install.currentVersion(), c.version);
            EXPECT_TRUE(fs::exists(root / c.version / "bin" / "morvane"));
            continue;
        }
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_NE(install.currentVersion(), c.version);
    }
}

// A disk that fills at any point of an install leaves the running version as it was: current
// and previous unchanged, no partial version left, and the reason said.
TEST(UserInstallDiskTest, AFullDiskLeavesTheRunningVersionAsItWas) {
    using Step = UserInstall::Step;
    struct Case {
        const char* name;
        std::string tmpfs;          // the disk's options
        std::size_t dataBytes;      // of the new version's data file
        std::optional<Step> fillAt; // the disk is filled when the install reaches it
        const char* failure;        // the start of the reason
    };
    const Case cases[] = {
        {"the disk fills during the unpack", "size=1m", 2u << 20, std::nullopt, nullptr},
        {"no inode left for the new links", "size=4m,nr_inodes=400", 1000, Step::versionPlaced,
         "Could not install the update: No space left on device"},
        {"the install does not let programs run", "size=4m,noexec", 1000, std::nullopt,
         UserInstall::kCannotRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const bool noexec = c.tmpfs.ends_with(",noexec");
        test::ScopedTmpfs disk(tmp / "disk",
                               noexec ? c.tmpfs.substr(0, c.tmpfs.size() - 7) : c.tmpfs);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason();
        const fs::path root = tmp / "disk" / "opt";
        // 1.0 ran and then 1.1, so both links exist.
        for (const char* version : {"1.0", "1.1"}) {
            makeRelease(tmp / "disk" / "staged", version);
            ASSERT_TRUE(UserInstall(root).installFolder(tmp / "disk" / "staged", version));
        }
        const fs::path tree = tmp / "tree-2.0";
        makeRelease(tree, "2.0");
        TempDir::write(tree / "data", std::string(c.dataBytes, 'd'));
        const fs::path archive = tmp / "2.0.tar.gz";
        ASSERT_EQ(std::system(("tar -czf '" + archive.string() + "' -C '" + tree.string() +
                               "' bin share data")
                                  .c_str()),
                  0);
        if (noexec) {
            // Remounted without exec, as a home mounted noexec is.
            ASSERT_EQ(
                std::system(("mount -o remount,noexec '" + (tmp / "disk").string() + "'").c_str()),
                0);
        }
        const std::vector<std::string> before = TempDir::names(root);
        UserInstall filling(root, [&](Step at) {
            if (c.fillAt && at == *c.fillAt)
                test::fillDisk(tmp / "disk" / "fill");
        });
        const ReleaseCheck result = filling.installArchive(archive, "2.0");
        std::error_code ec;
        fs::remove_all(tmp / "disk" / "fill", ec);
        EXPECT_FALSE(result);
        if (c.failure)
            EXPECT_EQ(result.failure.substr(0, std::string_view(c.failure).size()), c.failure);
        else
            EXPECT_FALSE(result.failure.empty());
        UserInstall after(root);
        EXPECT_EQ(after.currentVersion(), "1.1");
        EXPECT_EQ(after.previousVersion(), "1.0");
        EXPECT_EQ(TempDir::names(root), before);
        EXPECT_EQ(programOf(after), "#!/bin/sh\necho 1.1\n");
    }
}

} // namespace
} // namespace morvane
