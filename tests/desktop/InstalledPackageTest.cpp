#include "desktop/ResidentProgram.h"

#include <sstream>

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The .deb of this build, as a user installs it.
class InstalledPackage : public ResidentProgram {
protected:
    TempDir scratch;

    // The tool's exit status; packing a sanitized build takes a while.
    int run(const std::string& tool, const std::vector<std::string>& arguments) {
        const Process process = session().launch(tool, tool, arguments);
        return process.pid < 0 ? -1 : session().waitForExit(process, 180s).value_or(-1);
    }

    // Packs this build; `settings` are cpack's -D options.
    fs::path pack(const std::vector<std::string>& settings) {
        std::vector<std::string> arguments{"--config", MORVANE_BUILD_DIR "/CPackConfig.cmake", "-B",
                                           (scratch / "out").string()};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        EXPECT_EQ(run("cpack", arguments), 0);
        return scratch / "out" / ("morvane_" MORVANE_VERSION "_amd64.deb");
    }
};

// What dpkg-shlibdeps found are names of this machine's distribution: each is installed here.
TEST_F(InstalledPackage, DependsOnInstalledPackagesOfThisDistribution) {
    const fs::path deb = pack({});
    ASSERT_TRUE(fs::exists(deb));
    const fs::path control = scratch / "depends";
    ASSERT_EQ(run("sh", {"-c", "dpkg-deb -f '" + deb.string() + "' Depends > '" + control.string() +
                                   "'"}),
              0);
    const std::string depends = TempDir::read(control);
    EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
    EXPECT_EQ(run("sh", {"-c", "tr ',' '\\n' < '" + control.string() +
                                   "' | sed 's/(.*//; s/|.*//' | xargs dpkg-query -W"}),
              0)
        << depends;
}

// Unpacked into a scratch root (dpkg -x: nothing on the machine changes), the menu entry's Exec
// starts the program, which shows its window and tray icon with the class the entry names.
TEST_F(InstalledPackage, TheMenuEntryStartsTheUnpackedProgram) {
    // The other test checks the dependencies; working them out is slow on this build.
    const fs::path deb = pack({"-D", "CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF"});
    const fs::path root = scratch / "root";
    ASSERT_EQ(run("dpkg", {"-x", deb.string(), root.string()}), 0);
    const fs::path entry = root / "usr/share/applications" / (MORVANE_BUNDLE_ID ".desktop");
    ASSERT_EQ(run("desktop-file-validate", {entry.string()}), 0);
    const std::string exec = desktopEntryValue(entry, "Exec");
    ASSERT_EQ(exec, "/usr/bin/morvane");
    EXPECT_TRUE(fs::exists(root / "usr/share/icons/hicolor/scalable/apps" /
                           (desktopEntryValue(entry, "Icon") + ".svg")));

    consentGiven();
    const Process program = session().launch("morvane", (root / exec.substr(1)).string(), {});
    DesktopSession::Window settings = 0;
    ASSERT_TRUE(awaitWindow(program, kSettingsTitle, settings));
    EXPECT_TRUE(awaitTrayIcon(program));
    // The desktop matches the window to its menu entry by the class.
    const fs::path wmClass = scratch / "class";
    ASSERT_EQ(run("sh", {"-c", "xprop -id " + std::to_string(settings) + " WM_CLASS > '" +
                                   wmClass.string() + "'"}),
              0);
    EXPECT_NE(
        TempDir::read(wmClass).find(", \"" + desktopEntryValue(entry, "StartupWMClass") + "\""),
        std::string::npos)
        << TempDir::read(wmClass);
}

} // namespace
} // namespace morvane::test
