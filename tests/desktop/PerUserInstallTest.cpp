#include "desktop/PerUserScene.h"

#include <sstream>

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The release archive of this build, installed with `--install-user` into the session's fresh
// home over an install that an older version left, then started from its menu entry.
class PerUserInstall : public PerUserScene {
protected:
    // A version folder as an earlier install left it.
    void plantVersion(const std::string& version) {
        const fs::path program = root() / version / "bin" / "morvane";
        fs::create_directories(program.parent_path());
        TempDir::write(program, "#!/bin/sh\necho " + version + "\n");
        fs::permissions(program, fs::perms(0755));
    }

    // The login item as that older version wrote it: naming its own folder, not `current`.
    void loginItemStarts(const fs::path& program) {
        const fs::path entry = session().configHome() / "autostart" / "morvane.desktop";
        fs::create_directories(entry.parent_path());
        TempDir::write(entry, "[Desktop Entry]\nType=Application\nName=Morvane\nExec=" +
                                  program.string() + " --autostart\n");
    }

    std::string loginItemProgram() {
        const std::string text =
            TempDir::read(session().configHome() / "autostart" / "morvane.desktop");
        const auto exec = text.find("\nExec=");
        return exec == std::string::npos ? std::string()
                                         : text.substr(exec + 6, text.find(' ', exec) - exec - 6);
    }
};

TEST_F(PerUserInstall, TheMenuEntryStartsTheInstalledVersionWhichClearsOutOlderOnes) {
    const fs::path archive = packArchive();
    ASSERT_FALSE(HasFailure());
    plantVersion("0.0.0");
    plantVersion("0.0.1");
    fs::create_directory_symlink("0.0.1", root() / "current");
    fs::create_directories(root() / ".morvane.unpack-stopped");
    loginItemStarts(root() / "0.0.1" / "bin" / "morvane");

    ASSERT_EQ(run("install-user", MORVANE_EXECUTABLE, {"--install-user", archive.string()}), 0);
    const fs::path launcher = this->launcher();
    EXPECT_EQ(fs::read_symlink(root() / "current"), MORVANE_VERSION);
    EXPECT_EQ(fs::read_symlink(root() / "previous"), "0.0.1");
    // The install itself removes nothing.
    EXPECT_TRUE(fs::exists(root() / "0.0.0"));
    EXPECT_EQ(loginItemProgram(), launcher.string());

    const fs::path entry = dataHome() / "applications" / (MORVANE_BUNDLE_ID ".desktop");
    ASSERT_EQ(run("validate", "desktop-file-validate", {entry.string()}), 0);
    ASSERT_EQ(desktopEntryValue(entry, "Exec"), launcher.string());
    EXPECT_TRUE(fs::exists(dataHome() / "icons/hicolor/scalable/apps" /
                           (desktopEntryValue(entry, "Icon") + ".svg")));

    // A user of the older version, whose login item that version wrote with its own path: the
    // start through `current` points it at the launcher again.
    loginItemStarts(root() / "0.0.1" / "bin" / "morvane");
    fs::create_directories(preferencesFile().parent_path());
    TempDir::write(preferencesFile(), R"({"consentVersion": 1, "loginDefaultDone": true})");
    const Process program = session().launch("morvane", desktopEntryValue(entry, "Exec"), {});
    ASSERT_TRUE(awaitTrayIcon(program));
    EXPECT_TRUE(waitUntil(
        "the start removes the versions before the previous one and what was left unpacked",
        [&] {
            return TempDir::names(root()) ==
                   std::vector<std::string>{"0.0.1", MORVANE_VERSION, "current", "previous"};
        },
        desktopPoll()))
        << ::testing::PrintToString(TempDir::names(root()));
    EXPECT_EQ(loginItemProgram(), launcher.string());
    EXPECT_EQ(eventLog().find("user install:"), std::string::npos) << eventLog();
}

} // namespace
} // namespace morvane::test
