#include "platform/linux/UserSetup.h"

#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/XdgAutostart.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTmpfs.h"
#include "support/TempDir.h"
#include "support/Tools.h"
#include "support/Wait.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

constexpr const char* kId = "com.morvane.app";

// What the build packs, in small: a program that tells `version` (or runs `body`), the menu
// entry as the archive carries it and two icons.
struct Release {
    std::string version;
    std::string body = "echo " + version;
    bool withProgram = true;
};

class UserSetupTest : public ::testing::Test {
protected:
    fs::path pack(const Release& release, const std::string& name = {}) {
        const fs::path tree = tmp / ("tree-" + release.version + name);
        fs::create_directories(tree / "share" / "applications");
        if (release.withProgram) {
            fs::create_directories(tree / "bin");
            TempDir::write(tree / "bin" / "morvane", "#!/bin/sh\n" + release.body + "\n");
            fs::permissions(tree / "bin" / "morvane", fs::perms(0755));
        }
        TempDir::write(tree / "share" / "applications" / (std::string(kId) + ".desktop"),
                       "[Desktop Entry]\nType=Application\nName=Morvane\nExec=morvane\n"
                       "Icon=morvane\nTerminal=false\n");
        for (const char* icon : {"scalable/apps/morvane.svg", "48x48/apps/morvane.png"}) {
            const fs::path file = tree / "share" / "icons" / "hicolor" / icon;
            fs::create_directories(file.parent_path());
            TempDir::write(file, release.version);
        }
        const fs::path archive = tmp / ("morvane-" + release.version + name + ".tar.xz");
        EXPECT_EQ(std::system(("tar -cJf '" + archive.string() + "' -C '" + tree.string() + "' " +
                               (release.withProgram ? "bin share" : "share"))
                                  .c_str()),
                  0);
        return archive;
    }

    ReleaseCheck run(const fs::path& archive, double timeout = 20) {
        said.clear();
        return UserSetup(install, kId, timeout).install(archive, [this](const std::string& line) {
            said.push_back(line);
        });
    }

    fs::path entry() const { return dataHome / "applications" / (std::string(kId) + ".desktop"); }
    fs::path icon(const char* name) const { return dataHome / "icons" / "hicolor" / name; }

    TempDir tmp;
    // A space in the path: the menu entry must quote the program.
    fs::path home = tmp / "the home";
    fs::path dataHome = home / "data";
    ScopedEnv homeEnv{"HOME", home.c_str()};
    ScopedEnv dataEnv{"XDG_DATA_HOME", dataHome.c_str()};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", (home / "config").c_str()};
    fs::path root = home / "opt" / "morvane";
    UserInstall install{root};
    std::vector<std::string> said;
};

TEST_F(UserSetupTest, InstallsTheVersionWithAMenuEntryAndIconsThroughCurrent) {
    ASSERT_TRUE(run(pack({"1.0"}))) << (said.empty() ? "" : said.back());
    EXPECT_EQ(fs::read_symlink(root / "current"), "1.0");
    EXPECT_EQ(TempDir::names(root), (std::vector<std::string>{"1.0", "current"}));

    const std::string launcher = (root / "current" / "bin" / "morvane").string();
    EXPECT_EQ(TempDir::read(entry()), "[Desktop Entry]\nType=Application\nName=Morvane\nExec=\"" +
                                          launcher + "\"\nIcon=morvane\nTerminal=false\n");
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry().string() + "'").c_str()), 0);
    EXPECT_EQ(fs::read_symlink(icon("48x48/apps/morvane.png")),
              root / "current" / "share/icons/hicolor/48x48/apps/morvane.png");
    EXPECT_EQ(TempDir::read(icon("scalable/apps/morvane.svg")), "1.0");
    // No login item was turned on, so none is made.
    EXPECT_FALSE(fs::exists(XdgAutostart::entryPath()));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Installed version 1.0 in " + (root / "1.0").string(),
                        "The current version is 1.0, started as " + launcher,
                        "Menu entry: " + entry().string(),
                        "Icons: 2 linked under " + (dataHome / "icons" / "hicolor").string(),
                    }));
}

// Under umask 000 every folder the install makes on the way to the version, the root that holds
// `current` first, stays out of other users' reach: one who could write the root could point
// `current`, and so the login item and the menu entry, at a program of theirs.
TEST_F(UserSetupTest, UnderUmask000NothingTheInstallMakesIsWritableByOthers) {
    const fs::path archive = pack({"1.0"});
    const mode_t before = ::umask(0);
    const ReleaseCheck result = run(archive);
    ::umask(before);
    ASSERT_TRUE(result) << result.failure;
    std::vector<std::string> writable;
    for (fs::recursive_directory_iterator it(home), end; it != end; ++it) {
        struct stat st {};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
        if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            writable.push_back(it->path().lexically_relative(home).string());
    }
    EXPECT_EQ(writable, std::vector<std::string>{});
}

// The version installed over an older one becomes current; the links made for the older one now
// lead to it, and a login item that started the older one by its path starts the launcher.
TEST_F(UserSetupTest, ANewerArchiveBecomesCurrentAndTheLoginItemFollows) {
    ASSERT_TRUE(run(pack({"1.0"})));
    const std::string launcher = install.launcher().string();
    ASSERT_EQ(XdgAutostart((root / "1.0" / "bin" / "morvane").string(), false).registerMainApp(),
              std::nullopt);

    ASSERT_TRUE(run(pack({"2.0"}))) << (said.empty() ? "" : said.back());
    EXPECT_EQ(install.currentVersion(), "2.0");
    EXPECT_EQ(install.previousVersion(), "1.0");
    EXPECT_EQ(TempDir::read(icon("scalable/apps/morvane.svg")), "2.0");
    EXPECT_EQ(XdgAutostart::entryProgram(), launcher);
    EXPECT_EQ(said.back(), "The login item starts " + launcher);

    // A login item the user turned off stays off.
    TempDir::write(XdgAutostart::entryPath(), "[Desktop Entry]\nType=Application\nHidden=true\n"
                                              "Exec=/elsewhere/morvane --autostart\n");
    ASSERT_TRUE(run(pack({"3.0"})));
    EXPECT_EQ(XdgAutostart::entryProgram(), "/elsewhere/morvane");
}

TEST_F(UserSetupTest, RefusedArchivesInstallNothing) {
    ASSERT_TRUE(run(pack({"1.0"})));
    const std::string entryBefore = TempDir::read(entry());
    const fs::path notArchive = tmp / "notes.tar.xz";
    TempDir::write(notArchive, "not an archive");
    const fs::path escaping = tmp / "escaping.tar";
    TempDir::write(tmp / "outside", "x");
    ASSERT_EQ(std::system(("tar -cf '" + escaping.string() + "' -C '" +
                           (tmp / "the home").string() + "' --absolute-names ../outside")
                              .c_str()),
              0);
    struct Case {
        const char* what;
        std::function<fs::path()> archive;
        std::string failure; // the start of the failure text
        double timeout = 20;
    };
    const Case cases[] = {
        {"missing file", [&] { return tmp / "missing.tar.xz"; },
         "could not read " + (tmp / "missing.tar.xz").string() + ": No such file or directory"},
        {"a folder", [&] { return tmp.path(); }, "could not read " + tmp.path().string()},
        {"not an archive", [&] { return notArchive; }, ReleaseArchive::kUnreadable},
        {"an entry outside the tree", [&] { return escaping; }, ReleaseArchive::kOutsideFolder},
        {"no program",
         [&] {
             return pack({"4.0", "", false});
         },
         UserInstall::kNoProgram},
        {"program tells nothing",
         [&] {
             return pack({"4.0", "true"}, "-silent");
         },
         UserSetup::kNoVersion},
        {"program fails",
         [&] {
             return pack({"4.0", "echo 4.0; exit 3"}, "-failing");
         },
         UserSetup::kNoVersion},
        {"program hangs",
         [&] {
             return pack({"4.0", "echo 4.0; sleep 30"}, "-hanging");
         },
         UserSetup::kNoVersion, 0.3},
        {"version names another folder",
         [&] {
             return pack({"4.0", "echo ../4.0"}, "-dots");
         },
         UserInstall::kBadVersion},
        {"version installed already", [&] { return pack({"1.0"}, "-again"); },
         UserInstall::kExists},
    };
    for (const Case& c : cases) {
        const ReleaseCheck result = run(c.archive(), c.timeout);
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(result.failure.substr(0, c.failure.size()), c.failure) << c.what;
        EXPECT_TRUE(said.empty()) << c.what << ": " << said.front();
        // No half-made version or unpack folder is left, and what was installed is untouched.
        EXPECT_EQ(TempDir::names(root), (std::vector<std::string>{"1.0", "current"})) << c.what;
        EXPECT_EQ(TempDir::read(entry()), entryBefore) << c.what;
    }
}

// A disk that fills at any point of --install-user leaves the running version as it was, says
// nothing was done, and tells why: the unpack, the menu entry and the links all come before
// `current` moves.
TEST_F(UserSetupTest, AFullDiskAnywhereLeavesTheRunningVersionAndSaysNothingDone) {
    using Step = UserInstall::Step;
    struct Case {
        const char* name;
        std::size_t dataBytes;      // of the new version's data file
        bool dataHomeFull;          // the menu entry's disk is full
        std::optional<Step> fillAt; // the home's disk is filled when the install reaches it
        const char* failure;        // a part of the reason
    };
    const Case cases[] = {
        {"the disk fills during the unpack", 3u << 20, false, std::nullopt, ""},
        {"the disk fills before the menu entry is written", 1000, true, std::nullopt,
         "No space left on device"},
        {"no inode left for the links", 1000, false, Step::versionPlaced,
         "No space left on device"},
    };
    test::ScopedTmpfs homeDisk(home, "size=2m,nr_inodes=400");
    if (!homeDisk.mounted())
        GTEST_SKIP() << homeDisk.reason();
    test::ScopedTmpfs dataDisk(dataHome, "size=256k,nr_inodes=200");
    ASSERT_TRUE(dataDisk.mounted()) << dataDisk.reason();
    ASSERT_TRUE(run(pack({"1.0"}))) << (said.empty() ? "" : said.back());
    ASSERT_TRUE(run(pack({"1.1"})));
    const std::string entryBefore = TempDir::read(entry());
    const std::vector<std::string> before = TempDir::names(root);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = pack({"2.0", "echo 2.0\n: " + std::string(c.dataBytes, 'd')},
                                      "-" + std::to_string(c.dataBytes));
        if (c.dataHomeFull)
            test::fillDisk(dataHome / "fill");
        UserInstall filling(root, [&](Step at) {
            if (c.fillAt && at == *c.fillAt)
                test::fillDisk(home / "fill");
        });
        said.clear();
        const ReleaseCheck result =
            UserSetup(filling, kId).install(archive, [this](const std::string& line) {
                said.push_back(line);
            });
        fs::remove_all(home / "fill");
        fs::remove_all(dataHome / "fill");

        EXPECT_FALSE(result);
        EXPECT_FALSE(result.failure.empty());
        EXPECT_NE(result.failure.find(c.failure), std::string::npos) << result.failure;
        EXPECT_EQ(said, std::vector<std::string>{});
        EXPECT_EQ(install.currentVersion(), "1.1");
        EXPECT_EQ(install.previousVersion(), "1.0");
        EXPECT_EQ(TempDir::names(root), before);
        EXPECT_EQ(TempDir::read(entry()), entryBefore);
    }
}

// The home folder's path goes into the menu entry's Exec: every character the entry can hold is
// written so that the desktop starts the launcher as one argument, and one it cannot hold (a
// newline, a tab) refuses the install with that reason instead of writing an entry nobody can
// load.
TEST(UserSetupHomeTest, AnyHomePathIsWrittenIntoTheMenuEntryOrClearlyRefused) {
    const struct {
        const char* home;
        bool written;
        bool glibStarts; // GLib cannot start a program whose path has a %
    } cases[] = {
        {"plain", true, true},        {"with space", true, true},   {"double\"quote", true, true},
        {"single'quote", true, true}, {"back\\slash", true, true},  {"dollar$HOME", true, true},
        {"back`tick`", true, true},   {"per%cent %u", true, false}, {"new\nline", false, false},
        {"tab\there", false, false},
    };
    const bool tools = test::missingTools({"desktop-file-validate", "gio"}).empty();
    PosixToolRunner runner;
    const auto runTool = [&runner](const std::vector<std::string>& arguments) {
        return runner.run("/usr/bin/env", arguments).exitStatus;
    };
    if (!tools)
        std::cout << "desktop-file-validate or gio missing: only the entry texts are checked\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        TempDir tmp;
        const fs::path home = tmp / c.home;
        const fs::path started = tmp / "started";
        ScopedEnv homeEnv("HOME", home.c_str());
        ScopedEnv dataEnv("XDG_DATA_HOME", nullptr);
        ScopedEnv configEnv("XDG_CONFIG_HOME", nullptr);
        const fs::path tree = tmp / "tree";
        fs::create_directories(tree / "bin");
        fs::create_directories(tree / "share" / "applications");
        TempDir::write(tree / "bin" / "morvane",
                       "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 1.0; exit; fi\n"
                       "printf '%s\\n' \"$0\" \"$#\" > '" +
                           started.string() + "'\n");
        fs::permissions(tree / "bin" / "morvane", fs::perms(0755));
        TempDir::write(tree / "share" / "applications" / (std::string(kId) + ".desktop"),
                       "[Desktop Entry]\nType=Application\nName=Morvane\nExec=morvane\n");
        const fs::path archive = tmp / "release.tar";
        ASSERT_EQ(
            std::system(("tar -cf '" + archive.string() + "' -C '" + tree.string() + "' bin share")
                            .c_str()),
            0);
        UserInstall install(UserInstall::defaultRoot());
        std::vector<std::string> said;
        const ReleaseCheck result =
            UserSetup(install, kId).install(archive, [&](const std::string& line) {
                said.push_back(line);
            });
        const fs::path entry =
            home / ".local" / "share" / "applications" / (std::string(kId) + ".desktop");
        if (!c.written) {
            EXPECT_EQ(result.failure, "could not write the menu entry: the program's path has a "
                                      "control character");
            EXPECT_TRUE(said.empty());
            EXPECT_FALSE(fs::exists(entry));
            EXPECT_FALSE(install.currentVersion());
            EXPECT_EQ(install.versions(), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(result) << result.failure;
        if (!tools)
            continue;
        EXPECT_EQ(runTool({"desktop-file-validate", entry.string()}), 0);
        if (!c.glibStarts)
            continue;
        EXPECT_EQ(runTool({"gio", "launch", entry.string()}), 0);
        ASSERT_TRUE(test::waitUntil("the launcher started", [&] {
            return fs::exists(started) && TempDir::read(started).ends_with("\n0\n");
        }));
        EXPECT_EQ(TempDir::read(started), install.launcher().string() + "\n0\n");
    }
}

} // namespace
} // namespace morvane
