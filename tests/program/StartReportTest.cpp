#include "platform/linux/PosixToolRunner.h"
#include "support/Loopback.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The report a normal start prints echoes the server address and paths taken from the
// environment; none of them may add, end or recolour a line.
TEST(StartReport, EchoesOutsideTextEscaped) {
    TempDir temp;
    const auto config = temp / "conf\nsettings:   forged";
    const auto tmp = temp / "tmp\x1b[31m";
    std::filesystem::create_directories(tmp);
    // Nobody listens there, so the tunables fetch fails at once.
    const std::string origin = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    const std::string server = origin + "/x\nlaunches:   999 today\x1b[2J\\n\x7f\xff";
    ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv home("HOME", temp.path().c_str());
    ScopedEnv tmpEnv("TMPDIR", tmp.c_str());
    ScopedEnv serverEnv("MORVANE_SERVER_URL", server.c_str());
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv qpa("QT_QPA_PLATFORM", nullptr);
    const ToolResult result = PosixToolRunner().run(MORVANE_EXECUTABLE, {}, true);
    ASSERT_EQ(result.exitStatus, 0) << result.standardOutput;

    const std::string& out = result.standardOutput;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x7f'), std::string::npos) << out;
    EXPECT_EQ(out.find('\xff'), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << out; // no line was added
    const auto settings = (temp / "conf\\nsettings:   forged").string();
    EXPECT_NE(out.find("\n  settings:   " + settings + "/morvane/preferences.json\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n  event log:  " + (temp / "tmp\\x1B[31m").string() + "/"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n  server:     " + origin +
                       "/x\\nlaunches:   999 today\\x1B[2J\\\\n\\x7F\\xFF\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n  launches:   1 today\n"), std::string::npos) << out;
}

} // namespace
} // namespace morvane
