#include "platform/Json.h"
#include "platform/linux/PosixToolRunner.h"
#include "support/PipeWatch.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace morvane {
namespace {

using nlohmann::json;
using test::ScopedEnv;
using test::TempDir;

// The program itself, as a user starts it, with its settings in a folder of the test's own, no
// server and no display.
class TelemetryDemo : public ::testing::Test {
protected:
    ToolResult run(std::vector<std::string> arguments) {
        ScopedEnv config("XDG_CONFIG_HOME", (temp / "config").c_str());
        ScopedEnv home("HOME", temp.path().c_str());
        ScopedEnv server("MORVANE_SERVER_URL", "");
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv qpa("QT_QPA_PLATFORM", nullptr);
        return PosixToolRunner().run(MORVANE_EXECUTABLE, arguments, true);
    }

    TempDir temp;
    std::filesystem::path settings = temp / "config/morvane/preferences.json";
};

TEST_F(TelemetryDemo, PrintsTheSnapshotSortedAndIndentedAndTouchesNoSettings) {
    const std::string stored =
        R"({"holdSeconds": 3.5, "appearance": 9, "all.quit": 4, "all.note": "text",)"
        R"( "appModes": {"com.apple.Safari": "long"}, "stats.allSince": 1700000000})";
    std::filesystem::create_directories(settings.parent_path());
    TempDir::write(settings, stored);
    // The telemetry demo wins over the HUD demo whatever their order.
    const ToolResult result = run({"--hud-demo", "--telemetry-demo"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;

    const json snapshot = json::parse(result.standardOutput, nullptr, false);
    ASSERT_TRUE(snapshot.is_object()) << result.standardOutput;
    // The JSON writer keeps object members sorted; re-writing it must give the same text.
    EXPECT_EQ(result.standardOutput, snapshot.dump(2) + "\n");
    EXPECT_LT(result.standardOutput.find("\"device\""), result.standardOutput.find("\"session\""));
    EXPECT_EQ(snapshot.size(), 4u);
    EXPECT_EQ(snapshot["session"], 0);
    EXPECT_EQ(snapshot["settings"]["holdSeconds"], 3.5);
    EXPECT_EQ(snapshot["settings"]["appearance"], 2);
    EXPECT_EQ(snapshot["settings"]["appRules"], 1);
    EXPECT_EQ(snapshot["stats"]["all"], json({{"quit", 4}}));
    EXPECT_EQ(snapshot["stats"]["since"], 1700000000);
    const json& device = snapshot["device"];
    for (const char* member : {"model", "chip", "arch", "cores", "ramGB", "macos", "locale",
                               "timezone", "network", "battery", "a11y", "uptimeHours"})
        EXPECT_TRUE(device.contains(member)) << member;
    EXPECT_EQ(device["network"]["kind"], "unknown"); // the monitor starts with the launch only
    EXPECT_EQ(device["screens"], 0);                 // no display

    EXPECT_EQ(TempDir::read(settings), stored);
    EXPECT_EQ(TempDir::names(settings.parent_path()), std::vector<std::string>{"preferences.json"});
}

TEST_F(TelemetryDemo, SettingsThatCannotBeLoadedReadAsDefaultsAndStayAsTheyAre) {
    namespace fs = std::filesystem;
    fs::create_directories(settings.parent_path());
    const std::string deep = "{\"deep\": " + std::string(200000, '[') + std::string(200000, ']') +
                             ", \"holdSeconds\": 5.0}";
    struct Case {
        const char* label;
        bool (*make)(const fs::path&, const std::string&);
    };
    const Case cases[] = {
        {"nested 200,000 levels deep",
         [](const fs::path& p, const std::string& text) {
             TempDir::write(p, text);
             return true;
         }},
        {"named pipe",
         [](const fs::path& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(settings);
        ASSERT_TRUE(c.make(settings, deep));
        ToolResult result;
        EXPECT_FALSE(test::stillRunningAfter(std::chrono::seconds(20), settings, [&] {
            result = run({"--telemetry-demo"});
        })) << "blocked on the settings file";
        ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;
        const json snapshot = json::parse(result.standardOutput, nullptr, false);
        ASSERT_TRUE(snapshot.is_object()) << result.standardOutput;
        EXPECT_EQ(snapshot["settings"]["holdSeconds"], 2.0);
        if (fs::is_regular_file(settings)) {
            EXPECT_EQ(TempDir::read(settings), deep);
        }
        EXPECT_EQ(TempDir::names(settings.parent_path()),
                  std::vector<std::string>{"preferences.json"});
    }
    EXPECT_TRUE(fs::is_fifo(settings));
}

TEST_F(TelemetryDemo, SaysSoWhenTheSnapshotCannotBeWritten) {
    // The preferred language comes from the environment as it is, here not UTF-8.
    ScopedEnv language("LANGUAGE", "fr\xE9");
    const ToolResult result = run({"--telemetry-demo"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "snapshot is not valid JSON\n");
}

// The login item is reported as the desktop will treat it, and the demo leaves it alone.
TEST_F(TelemetryDemo, ReportsTheLoginItemAsItIs) {
    const std::filesystem::path entry = temp / "config/autostart/morvane.desktop";
    struct Case {
        const char* name;
        std::optional<std::string> contents; // none: no entry
        bool launchAtLogin;
    };
    const std::string base =
        "[Desktop Entry]\nType=Application\nName=Morvane\nExec=/usr/bin/morvane --autostart\n";
    for (const Case& c : {
             Case{"no entry", std::nullopt, false},
             Case{"an entry", base, true},
             Case{"a hidden entry", base + "Hidden=true\n", false},
             Case{"an entry turned off", base + "X-GNOME-Autostart-enabled=false\n", false},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(entry.parent_path());
        if (c.contents) {
            std::filesystem::create_directories(entry.parent_path());
            TempDir::write(entry, *c.contents);
        }
        const ToolResult result = run({"--telemetry-demo"});
        ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;
        const json snapshot = json::parse(result.standardOutput, nullptr, false);
        ASSERT_TRUE(snapshot.is_object()) << result.standardOutput;
        EXPECT_EQ(snapshot["settings"]["launchAtLogin"], c.launchAtLogin);
        if (c.contents)
            EXPECT_EQ(TempDir::read(entry), *c.contents);
        else
            EXPECT_FALSE(std::filesystem::exists(entry.parent_path()));
    }
}

} // namespace
} // namespace morvane
