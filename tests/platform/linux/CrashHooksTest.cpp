#include "support/LogLines.h"
#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::linesOf;
using test::TempDir;

// Runs the crasher (built without sanitizers, so the handlers are the only ones) and answers its
// wait status.
int runCrasher(const fs::path& crashLog, const std::string& how, const std::string& text = "") {
    std::vector<std::string> args = {MORVANE_CRASHER, crashLog.string(), how, text};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The runtime's own terminate message is noise here.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

unsigned modeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A frame as the system's symbol writer prints it: "binary(symbol+offset)[address]".
bool isFrame(const std::string& line) {
    return line.find("[0x") != std::string::npos && line.back() == ']';
}

struct SignalCase {
    const char* how;
    const char* text;
    int signal;
};

class FatalSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FatalSignal, LeavesABacktraceAndStillDiesOfTheSignal) {
    TempDir temp;
    const fs::path crashLog = temp / "crash.log";
    const int status = runCrasher(crashLog, GetParam().how, GetParam().text);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);

    const auto lines = linesOf(TempDir::read(crashLog));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "fatal signal, backtrace:");
    EXPECT_LE(lines.size() - 1, 64u);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(isFrame(lines[i])) << lines[i];
    EXPECT_EQ(modeOf(crashLog), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, FatalSignal,
    ::testing::Values(SignalCase{"segv", "", SIGSEGV}, SignalCase{"abort", "", SIGABRT},
                      SignalCase{"raise", "4", SIGILL}, SignalCase{"raise", "7", SIGBUS},
                      SignalCase{"raise", "8", SIGFPE}, SignalCase{"raise", "5", SIGTRAP}));

TEST(CrashHooks, AppendsToAnEarlierCrashLogAndNarrowsItsMode) {
    TempDir temp;
    const fs::path crashLog = temp / "crash.log";
    TempDir::write(crashLog, "earlier record\n");
    fs::permissions(crashLog, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    const int status = runCrasher(crashLog, "abort");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    const auto lines = linesOf(TempDir::read(crashLog));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier record");
    EXPECT_EQ(lines[1], "fatal signal, backtrace:");
    EXPECT_EQ(modeOf(crashLog), 0600u);
}

TEST(CrashHooks, UnopenableCrashLogLeavesNoRecordAndTheCrashIsUnchanged) {
    TempDir temp;
    const fs::path crashLog = temp / "missing" / "crash.log";
    const int status = runCrasher(crashLog, "segv");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

struct ExceptionCase {
    const char* how;
    const char* text;
    const char* firstLine;
};

class UncaughtException : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(UncaughtException, RecordsNameReasonAndStackThenTheAbort) {
    TempDir temp;
    const fs::path crashLog = temp / "crash.log";
    const int status = runCrasher(crashLog, GetParam().how, GetParam().text);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;

    const auto lines = linesOf(TempDir::read(crashLog));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], GetParam().firstLine);
    // The exception's stack, then the record of the abort that ends the process.
    std::size_t i = 1;
    while (i < lines.size() && isFrame(lines[i]))
        ++i;
    EXPECT_GE(i, 2u);
    ASSERT_LT(i, lines.size());
    EXPECT_EQ(lines[i], "fatal signal, backtrace:");
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, UncaughtException,
    ::testing::Values(ExceptionCase{"throw", "disk on fire",
                                    "uncaught exception std::runtime_error: disk on fire"},
                      ExceptionCase{"throw", "", "uncaught exception std::runtime_error: "},
                      ExceptionCase{
                          "throw-other", "",
                          "uncaught exception (anonymous namespace)::NotAStdException: "}));

} // namespace
} // namespace morvane
