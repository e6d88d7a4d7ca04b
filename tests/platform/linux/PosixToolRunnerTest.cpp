// The tool runner on real programs: exit statuses, the streams a child gets, captured output and
// a detached child that runs on its own and is reaped.

#include "platform/linux/PosixToolRunner.h"

#include "support/TempDir.h"
#include "support/Wait.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

struct StatusCase {
    const char* what;
    std::string path;
    std::vector<std::string> arguments;
    int status;
};

TEST(PosixToolRunner, AnswersTheExitStatusOrMinusOne) {
    const StatusCase cases[] = {
        {"success", "/bin/true", {}, 0},
        {"failure", "/bin/false", {}, 1},
        {"an exit status of its own", "/bin/sh", {"-c", "exit 7"}, 7},
        {"a missing program", "/nonexistent/morvane-tool", {}, -1},
        {"a file that is not a program", "/etc/passwd", {}, -1},
        {"killed by a signal", "/bin/sh", {"-c", "kill -KILL $$"}, -1},
        {"terminated by a signal", "/bin/sh", {"-c", "kill -TERM $$"}, -1},
    };
    PosixToolRunner runner;
    for (const auto& c : cases) {
        EXPECT_EQ(runner.run(c.path, c.arguments).exitStatus, c.status) << c.what;
        EXPECT_EQ(runner.run(c.path, c.arguments, true).exitStatus, c.status)
            << c.what << ", capturing";
    }
}

struct OutputCase {
    const char* what;
    std::vector<std::string> arguments; // of /bin/sh
    std::string output;
};

TEST(PosixToolRunner, CapturesStandardOutputOnlyAndGivesTheChildNullStreams) {
    const OutputCase cases[] = {
        // Each argument arrives whole and unread by any shell.
        {"arguments verbatim",
         {"-c", "printf '%s|' \"$@\"", "sh", "a b", "c;d", "$(id)", "'q'\"", ""},
         "a b|c;d|$(id)|'q'\"||"},
        {"standard error is not captured", {"-c", "echo out; echo err >&2"}, "out\n"},
        {"standard input is the null device", {"-c", "readlink /proc/$$/fd/0; cat"}, "/dev/null\n"},
        {"standard error is the null device", {"-c", "readlink /proc/$$/fd/2"}, "/dev/null\n"},
        {"no other descriptor of ours", {"-c", "ls /proc/$$/fd"}, "0\n1\n2\n"},
        {"larger than a pipe's buffer",
         {"-c", "head -c 200000 /dev/zero | tr '\\0' x"},
         std::string(200000, 'x')},
    };
    PosixToolRunner runner;
    for (const auto& c : cases) {
        const ToolResult r = runner.run("/bin/sh", c.arguments, true);
        EXPECT_EQ(r.exitStatus, 0) << c.what;
        EXPECT_EQ(r.standardOutput, c.output) << c.what;
    }
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo hidden"}).standardOutput, "") << "not asked for";
}

TEST(PosixToolRunner, ADetachedChildRunsInItsOwnSessionWithNullStreamsAndIsReaped) {
    TempDir temp;
    const fs::path report = temp / "report";
    PosixToolRunner runner;
    // The report names the shell's pid, its session and its standard streams; it is written
    // under another name first so it is never read half-written.
    const std::string body = "sleep 0.5; "
                             "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                             "{ echo $$; cut -d' ' -f6 /proc/$$/stat; echo \"$streams\"; } "
                             "> \"$1.part\" && mv \"$1.part\" \"$1\"";
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(runner.spawnDetached("/bin/sh", {"-c", body, "sh", report.string()}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 400ms) << "the caller does not wait";
    EXPECT_FALSE(fs::exists(report));

    ASSERT_TRUE(test::waitUntil("the child wrote its report", [&] { return fs::exists(report); }))
        << "the child never ran";
    std::istringstream in(TempDir::read(report));
    pid_t pid = 0, session = 0;
    std::string in0, out1, err2;
    in >> pid >> session >> in0 >> out1 >> err2;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(session, pid) << "a session of its own";
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(in0, "/dev/null");
    EXPECT_EQ(out1, "/dev/null");
    EXPECT_EQ(err2, "/dev/null");
    // A zombie keeps its /proc entry until its parent (this process) reaps it.
    const fs::path entry = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(test::waitUntil("the child is reaped", [&] { return !fs::exists(entry); }))
        << "left as a zombie";
}

TEST(PosixToolRunner, ADetachedProgramThatCannotStartIsReported) {
    PosixToolRunner runner;
    EXPECT_FALSE(runner.spawnDetached("/nonexistent/morvane-installer", {}));
    EXPECT_FALSE(runner.spawnDetached("/etc/passwd", {}));
}

} // namespace
} // namespace morvane
