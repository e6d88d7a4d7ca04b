#include "platform/linux/XdgAutostart.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The exit status of a tool found on PATH; -1 when it cannot be started.
int runTool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool haveTool(const std::string& name) {
    return runTool({"sh", "-c", "command -v " + name + " >/dev/null"}) == 0;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class XdgAutostartTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir / "config";
    ScopedEnv configHome{"XDG_CONFIG_HOME", home.c_str()};
    ScopedEnv configDirs{"XDG_CONFIG_DIRS", (dir / "system").c_str()};
    fs::path entry = home / "autostart" / "morvane.desktop";
    fs::path systemEntry = dir / "system" / "autostart" / "morvane.desktop";
};

TEST_F(XdgAutostartTest, RegisterWritesAnEntryInPrivateFoldersAndUnregisterRemovesIt) {
    XdgAutostart items("/opt/morvane/bin/morvane", false);
    EXPECT_EQ(XdgAutostart::entryPath(), entry);
    EXPECT_FALSE(items.isRegistered());

    EXPECT_EQ(items.registerMainApp(), std::nullopt);
    EXPECT_TRUE(items.isRegistered());
    EXPECT_EQ(modeOf(home), 0700u);
    EXPECT_EQ(modeOf(home / "autostart"), 0700u);
    const std::string text = TempDir::read(entry);
    EXPECT_NE(text.find("\nExec=/opt/morvane/bin/morvane --autostart\n"), std::string::npos);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // Nothing but the entry is left in the folder (the temporary file was renamed).
    EXPECT_EQ(TempDir::names(home / "autostart"), std::vector<std::string>{"morvane.desktop"});

    // Registering again replaces the entry; unregistering twice is no error.
    EXPECT_EQ(items.registerMainApp(), std::nullopt);
    EXPECT_EQ(items.unregisterMainApp(), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(items.isRegistered());
    EXPECT_EQ(items.unregisterMainApp(), std::nullopt);
}

TEST_F(XdgAutostartTest, StatusFollowsWhatTheEntrySays) {
    struct Case {
        const char* text;
        bool registered;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/bin/true\n", true},
        {"# comment\n\n[Desktop Entry]\nHidden = false\nExec=/bin/true\n", true},
        {"[Desktop Entry]\nHidden=true\nExec=/bin/true\n", false},
        {"[Desktop Entry]\nExec=/bin/true\nX-GNOME-Autostart-enabled=false\n", false},
        // A Hidden key in another group is not the entry's.
        {"[Desktop Entry]\nExec=/bin/true\n[Desktop Action x]\nHidden=true\n", true},
        {"Exec=/bin/true\n[Desktop Entry]\n", false},          // a key before any group
        {"[Other]\n[Desktop Entry]\nExec=/bin/true\n", false}, // not the first group
        {"[Desktop Entry]\nno equals sign\n", false},
        {"", false},
    };
    fs::create_directories(entry.parent_path());
    XdgAutostart items("/bin/morvane", false);
    for (const Case& c : cases) {
        TempDir::write(entry, c.text);
        EXPECT_EQ(items.isRegistered(), c.registered) << c.text;
    }
}

TEST_F(XdgAutostartTest, ASystemEntryIsOverriddenRatherThanLeftToStartTheProgram) {
    fs::create_directories(systemEntry.parent_path());
    TempDir::write(systemEntry, "[Desktop Entry]\nType=Application\nExec=/usr/bin/morvane\n");
    XdgAutostart items("/usr/bin/morvane", false);
    EXPECT_TRUE(items.isRegistered());

    EXPECT_EQ(items.unregisterMainApp(), std::nullopt);
    EXPECT_FALSE(items.isRegistered());
    EXPECT_NE(TempDir::read(entry).find("\nHidden=true\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(systemEntry));

    EXPECT_EQ(items.registerMainApp(), std::nullopt);
    EXPECT_TRUE(items.isRegistered());
}

TEST_F(XdgAutostartTest, ARelativeConfigHomeFallsBackToTheHomeFolder) {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv homeVar("HOME", dir.path().c_str());
    EXPECT_EQ(XdgAutostart::entryPath(), dir / ".config" / "autostart" / "morvane.desktop");
    ScopedEnv unset("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(XdgAutostart::entryPath(), dir / ".config" / "autostart" / "morvane.desktop");
}

TEST_F(XdgAutostartTest, FailuresAreTexts) {
    // A file where the autostart folder should be.
    fs::create_directories(home);
    TempDir::write(home / "autostart", "");
    const auto blocked = XdgAutostart("/bin/morvane", false).registerMainApp();
    ASSERT_TRUE(blocked);
    EXPECT_EQ(*blocked, "could not create " + (home / "autostart").string() + ": Not a directory");

    for (const char* path : {"bin/morvane", "", "/bin/new\nline", "/bin/\xff\xfe"}) {
        const auto refused = XdgAutostart(path, false).registerMainApp();
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->rfind("could not register the login item: ", 0), 0u) << *refused;
    }
}

// The program's path must reach the program as one argument, whatever it holds, when a session
// reads the entry: each path is checked by the desktop-entry validator and then started by the
// GLib launcher (as GNOME's session would), with a script at that path that records its argv.
TEST_F(XdgAutostartTest, ExecKeepsAnyProgramPathOneArgument) {
    struct Case {
        const char* folder;
        // GLib looks up the program before expanding the field codes, so it cannot start a
        // program whose path has a % (its entry is still valid for other launchers).
        bool glibStarts;
    };
    const Case cases[] = {
        {"plain", true},
        {"with space", true},
        {"double\"quote", true},
        {"single'quote", true},
        {"back\\slash", true},
        {"dollar$HOME", true},
        {"back`tick`", true},
        {"semi;colon&and|pipe", true},
        {"tilde~ hash# (paren) *?<>", true},
        {"\xc3\xbcnic\xc3\xb6"
         "de",
         true},
        {"\\\"$`all` \\\\", true},
        {"per%cent %u", false},
    };
    const bool validator = haveTool("desktop-file-validate");
    const bool launcher = haveTool("gio");
    if (!validator || !launcher)
        std::cout << "desktop-file-validate or gio missing: only the Exec texts are checked\n";

    for (const Case& c : cases) {
        const fs::path folder = dir / "programs" / c.folder;
        fs::create_directories(folder);
        const fs::path program = folder / "the program";
        TempDir::write(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > \"$0.argv\"\n");
        fs::permissions(program, fs::perms::owner_all);

        ASSERT_EQ(XdgAutostart(program.string(), false).registerMainApp(), std::nullopt);
        const std::string text = TempDir::read(entry);
        EXPECT_EQ(XdgAutostart::entryProgram(), program.string()) << c.folder;
        if (!c.glibStarts) {
            EXPECT_NE(text.find("per%%cent %%u/the program\" --autostart\n"), std::string::npos);
        }
        if (validator) {
            EXPECT_EQ(runTool({"desktop-file-validate", entry.string()}), 0) << c.folder;
        }
        if (launcher && c.glibStarts) {
            const fs::path argv = program.string() + ".argv";
            EXPECT_EQ(runTool({"gio", "launch", entry.string()}), 0) << c.folder;
            ASSERT_TRUE(test::waitUntil("the program records its arguments", [&] {
                return fs::exists(argv) && TempDir::read(argv).ends_with("\n");
            }));
            EXPECT_EQ(TempDir::read(argv), program.string() + "\n1\n--autostart\n") << c.folder;
        }
    }
}

// The entry was written by whichever copy first ran; a rebuild must not leave login starting a
// missing program, nor a build's copy once the program is installed.
TEST_F(XdgAutostartTest, AnEntryFollowsTheInstalledProgram) {
    const fs::path build = dir / "src" / "build";
    const fs::path buildCopy = build / "release" / "morvane";
    const fs::path installed = dir / "usr" / "bin" / "morvane";
    const fs::path otherInstalled = dir / "home" / ".local" / "bin" / "morvane";
    for (const fs::path& program : {buildCopy, installed, otherInstalled}) {
        fs::create_directories(program.parent_path());
        TempDir::write(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    const fs::path gone = dir / "removed" / "morvane";
    // A per-user install started through its launcher, with the version it runs and an older one.
    const fs::path userRoot = dir / "home" / ".local" / "opt" / "morvane";
    for (const char* version : {"1.0", "2.0"}) {
        const fs::path program = userRoot / version / "bin" / "morvane";
        fs::create_directories(program.parent_path());
        TempDir::write(program, "#!/bin/sh\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    fs::create_directory_symlink("2.0", userRoot / "current");
    const fs::path launcher = userRoot / "current" / "bin" / "morvane";
    const fs::path oldVersion = userRoot / "1.0" / "bin" / "morvane";
    struct Case {
        const char* what;
        std::optional<fs::path> entryStarts; // none: no entry
        bool enabled;
        fs::path running;
        std::optional<fs::path> startsAfter;
        fs::path installRoot = {};
    };
    const Case cases[] = {
        {"installed copy, entry from the build", buildCopy, true, installed, installed},
        {"build copy, entry's program gone", gone, true, buildCopy, buildCopy},
        {"installed copy, entry's program gone", gone, true, installed, installed},
        {"build copy, entry starts an installed copy", installed, true, buildCopy, installed},
        {"another installed copy", otherInstalled, true, installed, otherInstalled},
        {"turned off", gone, false, installed, gone},
        {"no entry", std::nullopt, true, installed, std::nullopt},
        {"launcher, entry starts an older version", oldVersion, true, launcher, launcher, userRoot},
        {"launcher, entry starts the version by its path", userRoot / "2.0" / "bin" / "morvane",
         true, launcher, launcher, userRoot},
        {"launcher, entry starts a system copy", installed, true, launcher, installed, userRoot},
        {"launcher, turned off", oldVersion, false, launcher, oldVersion, userRoot},
    };
    for (const Case& c : cases) {
        fs::remove(entry);
        if (c.entryStarts) {
            ASSERT_EQ(XdgAutostart(c.entryStarts->string(), false).registerMainApp(), std::nullopt);
            if (!c.enabled)
                TempDir::write(entry, TempDir::read(entry) + "Hidden=true\n");
        }
        XdgAutostart running(c.running.string(), false, {dir / "src", build}, c.installRoot);
        EXPECT_EQ(running.followInstalledProgram(), std::nullopt) << c.what;
        EXPECT_EQ(XdgAutostart::entryProgram(),
                  c.startsAfter ? std::optional(c.startsAfter->string()) : std::nullopt)
            << c.what;
        EXPECT_EQ(running.isRegistered(), c.entryStarts && c.enabled) << c.what;
    }
}

} // namespace
} // namespace morvane
