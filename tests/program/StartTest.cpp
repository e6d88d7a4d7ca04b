#include "platform/linux/PosixToolRunner.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Without a display the resident program cannot show anything: it says so and ends before it
// reads or writes any state.
TEST(Start, WithoutADisplaySaysSoAndTouchesNothing) {
    TempDir temp;
    const auto config = temp / "config";
    const auto tmp = temp / "tmp";
    const auto runtime = temp / "runtime";
    std::filesystem::create_directories(tmp);
    ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv home("HOME", temp.path().c_str());
    ScopedEnv tmpEnv("TMPDIR", tmp.c_str());
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.c_str());
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv qpa("QT_QPA_PLATFORM", nullptr);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--autostart"}}) {
        // The shell joins the program's standard error to what is captured.
        std::vector<std::string> shell{"-c", "\"$0\" \"$@\" 2>&1", MORVANE_EXECUTABLE};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        const ToolResult result = PosixToolRunner().run("/bin/sh", shell, true);
        EXPECT_EQ(result.exitStatus, 2) << result.standardOutput;
        EXPECT_EQ(result.standardOutput, "morvane: needs a desktop session (no display found)\n");
    }
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_FALSE(std::filesystem::exists(runtime));
    EXPECT_TRUE(TempDir::names(tmp).empty());
}

} // namespace
} // namespace morvane
