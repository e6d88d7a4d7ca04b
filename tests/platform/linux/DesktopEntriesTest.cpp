#include "platform/linux/DesktopEntries.h"

#include "platform/linux/LinuxBundleInfo.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// GIO reads the data folders once per process, so the suite sets them before its first use and
// every test writes the entries it needs under names of its own.
class DesktopEntriesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        for (const char* name :
             {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            env.push_back(std::make_unique<ScopedEnv>(
                name, (dir->path() / (std::string(name) + "-dir")).c_str()));
        fs::create_directories(home());
        fs::create_directories(system());
        write(system() / "org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nName[fr]=Éditeur\n"
              "Exec=true %F\nIcon=accessories-text-editor\nStartupWMClass=exampleedit\n"
              "Categories=Utility;TextEditor;\n");
        // A hidden helper that names the same window class; the application is the shown one.
        write(home() / "a-helper.desktop",
              "[Desktop Entry]\nType=Application\nName=Helper\nExec=true\nNoDisplay=true\n"
              "StartupWMClass=exampleedit\n");
        write(home() / "Mixer.desktop", "[Desktop Entry]\nType=Application\nName=Mixer\nExec=true\n"
                                        "Categories=AudioVideo;Audio;Mixer;\n");
        write(home() / "kde" / "viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true\n");
        write(home() / "no-exec.desktop", "[Desktop Entry]\nType=Application\nName=No Exec\n");
        write(home() / "broken-exec.desktop",
              "[Desktop Entry]\nType=Application\nName=Broken\nExec=/nonexistent/program %f\n");
    }
    static void TearDownTestSuite() {
        env.clear();
        delete dir;
        dir = nullptr;
    }

    static fs::path home() { return dir->path() / "XDG_DATA_HOME-dir" / "applications"; }
    static fs::path system() { return dir->path() / "XDG_DATA_DIRS-dir" / "applications"; }
    static void write(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        TempDir::write(file, content);
    }

    static inline TempDir* dir = nullptr;
    static inline std::vector<std::unique_ptr<ScopedEnv>> env;
    DesktopEntries entries;
};

TEST_F(DesktopEntriesTest, WindowClassFindsStartupClassFirstThenFileIdIgnoringCase) {
    struct Case {
        const char* instance;
        const char* wmClass;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        // StartupWMClass by the instance, and ahead of another entry's matching file id.
        {"exampleedit", "ExampleEdit", "org.example.Editor"},
        {"kde-viewer", "exampleedit", "org.example.Editor"},
        {"MIXER", "mixer", "Mixer"},
        {"x", "org.example.EDITOR", "org.example.Editor"},
        {"kde-viewer", "Kde-viewer", "kde-viewer"},
        {"no-such-app", "No-such-app", std::nullopt},
        {"", "", std::nullopt},
        // Without an Exec line there is no application to name.
        {"no-exec", "No-exec", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.instance) + "/" + c.wmClass);
        const auto found = entries.forWindowClass(c.instance, c.wmClass);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id);
    }
}

TEST_F(DesktopEntriesTest, AnEntryGivesItsIdentityNameIconCategoriesAndVisibility) {
    ScopedEnv language("LANGUAGE", "de");
    const auto editor = entries.byId("org.example.Editor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->path, (system() / "org.example.Editor.desktop").string());
    EXPECT_EQ(editor->name, "Editor");
    EXPECT_EQ(editor->iconName, "accessories-text-editor");
    EXPECT_EQ(editor->categories, (std::vector<std::string>{"Utility", "TextEditor"}));
    EXPECT_FALSE(editor->noDisplay);

    const auto helper = entries.byId("a-helper.desktop");
    ASSERT_TRUE(helper);
    EXPECT_TRUE(helper->noDisplay);
    EXPECT_TRUE(helper->iconName.empty());
    EXPECT_TRUE(helper->categories.empty());

    EXPECT_FALSE(entries.byId("no-exec"));
    EXPECT_FALSE(entries.byId("absent"));
    EXPECT_FALSE(entries.byId(""));
}

TEST_F(DesktopEntriesTest, TheNameFollowsTheUsersLanguage) {
    ScopedEnv language("LANGUAGE", "fr");
    EXPECT_EQ(entries.byId("org.example.Editor")->name, "Éditeur");
    EXPECT_EQ(entries.forWindowClass("exampleedit", "")->name, "Éditeur");
}

TEST_F(DesktopEntriesTest, APathGivesTheFileIdItHasInstalledAndItsOwnNameOutside) {
    const auto viewer = entries.byPath((home() / "kde" / "viewer.desktop").string());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->id, "kde-viewer");
    EXPECT_EQ(viewer->name, "Viewer");

    const fs::path loose = dir->path() / "elsewhere" / "tool.desktop";
    write(loose, "[Desktop Entry]\nType=Application\nName=Tool\nExec=true\n");
    const auto tool = entries.byPath(loose.string());
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->id, "tool");
    EXPECT_EQ(tool->path, loose.string());

    EXPECT_FALSE(entries.byPath((dir->path() / "missing.desktop").string()));
}

TEST_F(DesktopEntriesTest, AnEntryInstalledAfterTheFirstLookupIsFoundWithoutARestart) {
    ASSERT_FALSE(entries.forWindowClass("lateapp", "LateApp"));
    write(home() / "org.example.Late.desktop",
          "[Desktop Entry]\nType=Application\nName=Late\nExec=true\nStartupWMClass=LateApp\n");
    EXPECT_TRUE(test::waitUntil("the new entry", [&] {
        const auto found = entries.forWindowClass("lateapp", "LateApp");
        return found && found->id == "org.example.Late";
    }));
}

// Run under ThreadSanitizer, this shows the lookups share the table and GIO safely while a new
// entry makes the table be rebuilt under them.
TEST_F(DesktopEntriesTest, LookupsFromSeveralThreadsAgreeWhileTheTableIsRebuilt) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t, &wrong] {
            for (int i = 0; i < 100; ++i) {
                const auto byClass = entries.forWindowClass("exampleedit", "ExampleEdit");
                const auto byId = entries.byId("Mixer");
                wrong[t] += !byClass || byClass->id != "org.example.Editor" || !byId;
            }
        });
    for (int i = 0; i < 5; ++i)
        write(home() / ("busy-" + std::to_string(i) + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Busy\nExec=true\n");
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_TRUE(test::waitUntil("the last new entry",
                                [&] { return entries.forWindowClass("", "busy-4").has_value(); }));
}

TEST_F(DesktopEntriesTest, LaunchPassesEachFileAsOneArgumentAndAnswersTheProcess) {
    const fs::path record = dir->path() / "record";
    const fs::path script = dir->path() / "record.sh";
    write(script, "#!/bin/sh\n{ echo \"$$\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                      record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" +
                      record.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    write(home() / "recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() + " %F\n");
    const std::string spaced = (dir->path() / "a file with spaces.txt").string();
    const std::string plain = (dir->path() / "plain.txt").string();

    const auto launched = entries.launch("recorder", {spaced, plain});
    ASSERT_TRUE(launched.started) << launched.error;
    ASSERT_TRUE(launched.pid);
    ASSERT_TRUE(test::waitUntil("the recorded arguments", [&] { return fs::exists(record); }));
    EXPECT_EQ(TempDir::read(record),
              std::to_string(*launched.pid) + "\n" + spaced + "\n" + plain + "\n");
}

TEST_F(DesktopEntriesTest, ALaunchThatCannotStartSaysWhy) {
    const auto missing = entries.launch("absent", {});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("absent"), std::string::npos);

    const auto broken = entries.launch("broken-exec", {"/tmp/x"});
    EXPECT_FALSE(broken.started);
    EXPECT_FALSE(broken.pid);
    EXPECT_FALSE(broken.error.empty());

    const auto relative = entries.launch("org.example.Editor", {"relative/file"});
    EXPECT_FALSE(relative.started);
    EXPECT_FALSE(relative.error.empty());
}

TEST_F(DesktopEntriesTest, AnEntrysCategoryIsItsApplicationCategory) {
    const LinuxBundleInfo bundle("com.morvane.app", "1", &entries);
    const std::string key = "LSApplicationCategoryType";
    EXPECT_EQ(bundle.infoString((home() / "Mixer.desktop").string(), key),
              "public.app-category.music");
    EXPECT_EQ(bundle.infoString((system() / "org.example.Editor.desktop").string(), key),
              "public.app-category.utilities");
    // No Categories=, another key, a program that is no entry, an entry that is gone.
    EXPECT_EQ(bundle.infoString((home() / "kde" / "viewer.desktop").string(), key), std::nullopt);
    EXPECT_EQ(bundle.infoString((home() / "Mixer.desktop").string(), "CFBundleVersion"),
              std::nullopt);
    EXPECT_EQ(bundle.infoString("/usr/bin/true", key), std::nullopt);
    EXPECT_EQ(bundle.infoString((home() / "gone.desktop").string(), key), std::nullopt);
}

// An entry chosen in the Add App dialog stands for the application its file id names, under the
// name the menus show.
TEST_F(DesktopEntriesTest, AnEntrysIdentifierIsItsFileIdAndItsDisplayNameItsName) {
    const LinuxBundleInfo bundle("com.morvane.app", "1", &entries);
    struct Case {
        std::string path;
        std::optional<std::string> id;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {(system() / "org.example.Editor.desktop").string(), "org.example.Editor", "Editor"},
        {(home() / "kde" / "viewer.desktop").string(), "kde-viewer", "Viewer"},
        // Not an application GIO can start, an entry that is gone, a program that is no entry:
        // no identifier, and the file's own name.
        {(home() / "no-exec.desktop").string(), std::nullopt, "no-exec"},
        {(home() / "gone.desktop").string(), std::nullopt, "gone"},
        {"/usr/bin/true", std::nullopt, "true"},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bundle.infoString(c.path, "CFBundleIdentifier"), c.id) << c.path;
        EXPECT_EQ(bundle.displayName(c.path), c.name) << c.path;
    }
}

TEST(DesktopEntryCategory, NarrowCategoriesWinThenMainOnesThenOtherOrNone) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "none"},
        {{"GTK", "Qt"}, "other"},
        {{"AudioVideo", "Audio", "Player"}, "music"},
        {{"AudioVideo", "Player"}, "entertainment"},
        {{"GTK", "Development", "IDE"}, "developer-tools"},
        {{"Network", "WebBrowser"}, "productivity"},
        {{"Network", "InstantMessaging"}, "social-networking"},
        {{"Game", "ArcadeGame"}, "games"},
        {{"Graphics", "Photography"}, "photography"},
        {{"Utility", "TextEditor"}, "utilities"},
    };
    for (const auto& [categories, expected] : cases)
        EXPECT_EQ(DesktopEntries::ruleCategory(categories), expected)
            << testing::PrintToString(categories);
}

} // namespace
} // namespace morvane
