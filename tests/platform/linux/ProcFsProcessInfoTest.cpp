// Process facts of real child processes read from the real /proc, and made-up /proc contents for
// the shapes a running system will not produce on demand.

#include "platform/linux/ProcFsProcessInfo.h"

#include "support/TempDir.h"
#include "support/Wait.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using ::testing::Contains;
using ::testing::UnorderedElementsAre;

bool sameFile(const std::optional<std::string>& path, const fs::path& expected) {
    if (!path)
        return false;
    std::error_code ec;
    return fs::canonical(*path, ec) == fs::canonical(expected, ec) && !ec;
}

// Starts programs in process groups of their own and, at the end of each test, kills those
// groups and reaps everything, grandchildren included: the test process is made their
// subreaper, so nothing is left running or unreaped behind it.
class ProcFsProcessInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void TearDown() override {
        for (const Pid pid : started_)
            ::kill(-pid, SIGKILL);
        for (;;) {
            const pid_t reaped = ::waitpid(-1, nullptr, 0);
            if (reaped < 0 && errno != EINTR)
                break;
        }
    }

    enum class Output { Inherit, DevNull, Pipe };

    // Returns the child's pid (-1 on failure); with Output::Pipe, *readEnd gets its stdout.
    Pid spawn(const std::vector<std::string>& args, Output output = Output::Inherit,
              int* readEnd = nullptr) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (output == Output::DevNull)
            ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (output == Output::Pipe && ::pipe2(fds, O_CLOEXEC) == 0)
            ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0)
            ::close(fds[1]);
        if (readEnd)
            *readEnd = fds[0];
        else if (fds[0] >= 0)
            ::close(fds[0]);
        if (pid > 0)
            started_.push_back(pid);
        return pid;
    }

    ProcFsProcessInfo info;

private:
    std::vector<Pid> started_;
};

TEST_F(ProcFsProcessInfoTest, ShellTreeGivesChildrenNamesAndExecutables) {
    EXPECT_EQ(info.ownPid(), ::getpid());
    const Pid shell = spawn({"/bin/sh", "-c", "/bin/sleep 30 & /usr/bin/yes > /dev/null & wait"});
    ASSERT_GT(shell, 0);

    // Until each child has exec'd its program it is still called "sh".
    std::map<std::string, Pid> children;
    ASSERT_TRUE(test::waitUntil("each child runs its program", [&] {
        children.clear();
        for (const Pid child : info.childPids(shell))
            children[info.name(child).value_or("?")] = child;
        return children.size() == 2 && children.count("sleep") && children.count("yes");
    })) << "children of the shell never became sleep and yes";

    EXPECT_EQ(info.childPids(shell).size(), 2u);
    EXPECT_THAT(info.childPids(info.ownPid()), Contains(shell));
    EXPECT_TRUE(info.childPids(children["sleep"]).empty());
    EXPECT_EQ(info.name(shell), "sh");
    EXPECT_TRUE(sameFile(info.executablePath(shell), "/bin/sh"));
    EXPECT_TRUE(sameFile(info.executablePath(children["sleep"]), "/bin/sleep"));
    EXPECT_TRUE(sameFile(info.executablePath(children["yes"]), "/usr/bin/yes"));
}

// A child belongs to the thread that started it, not to the process's main thread.
TEST_F(ProcFsProcessInfoTest, ChildStartedByAnotherThreadIsListed) {
    std::promise<Pid> started;
    std::promise<void> looked;
    std::thread starter([&] {
        started.set_value(spawn({"/bin/sleep", "30"}));
        looked.get_future().wait();
    });
    const Pid child = started.get_future().get();
    const std::vector<Pid> children = info.childPids(info.ownPid());
    looked.set_value();
    starter.join();

    ASSERT_GT(child, 0);
    EXPECT_THAT(children, Contains(child));
}

// The kernel's own clock of the child's processor time is the yardstick: on a loaded machine
// the child may get far less than a core, so wall time only bounds it from above.
TEST_F(ProcFsProcessInfoTest, CpuTimeOfBusyChildFollowsItsProcessorClockInNanoseconds) {
    // The name holds spaces and parentheses, which must not shift the stat fields.
    TempDir dir;
    const fs::path busyProgram = dir / "y) 1 2 (z";
    fs::create_symlink("/usr/bin/yes", busyProgram);
    const Pid busy = spawn({busyProgram.string()}, Output::DevNull);
    ASSERT_GT(busy, 0);
    ASSERT_TRUE(
        test::waitUntil("the busy child runs", [&] { return info.name(busy) == "y) 1 2 (z"; }));
    clockid_t clock{};
    ASSERT_EQ(::clock_getcpuclockid(busy, &clock), 0);
    const auto processorNs = [clock] {
        timespec ts{};
        ::clock_gettime(clock, &ts);
        return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
    };

    const auto before = info.cpuTimeNs(busy);
    const double clockBefore = processorNs();
    const auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil("the child used 0.2 s of processor",
                                [&] { return processorNs() - clockBefore >= 2e8; }));
    const auto after = info.cpuTimeNs(busy);
    const double clockUsed = processorNs() - clockBefore;
    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - from).count();

    ASSERT_TRUE(before && after);
    ASSERT_GE(*after, *before);
    const double used = static_cast<double>(*after - *before);
    // Process times are kept in whole clock ticks: allow two of them and a tenth besides.
    const double tickNs = 1e9 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    EXPECT_NEAR(used, clockUsed, 0.1 * clockUsed + 2 * tickNs);
    EXPECT_GT(used, 1e8);
    EXPECT_LE(used, 1.5 * elapsedNs) << "used " << used << " ns in " << elapsedNs << " ns";
    EXPECT_TRUE(sameFile(info.executablePath(busy), "/usr/bin/yes"));
}

TEST_F(ProcFsProcessInfoTest, MemoryFootprintCoversTouchedMemory) {
    constexpr std::uint64_t kMiB = 1 << 20;
    int out = -1;
    const Pid toucher = spawn({MORVANE_MEMORY_TOUCHER, "64"}, Output::Pipe, &out);
    ASSERT_GT(toucher, 0);
    ASSERT_GE(out, 0);
    pollfd ready{out, POLLIN, 0};
    char byte = 0;
    const bool touched = ::poll(&ready, 1, 5000) == 1 && ::read(out, &byte, 1) == 1;
    ::close(out);
    ASSERT_TRUE(touched) << "the child did not report its memory as touched";

    const auto footprint = info.memoryFootprint(toucher);
    ASSERT_TRUE(footprint);
    EXPECT_GE(*footprint, 64 * kMiB * 9 / 10);
    // Some MiB of program and sanitizer runtime come on top, never another multiple.
    EXPECT_LE(*footprint, 2 * 64 * kMiB);
}

// What an executable path reads after its file was removed, and when a name only looks so.
TEST_F(ProcFsProcessInfoTest, ExecutablePathOfRemovedFileIsItsPathAsStarted) {
    struct Case {
        std::string fileName;
        bool removeAfterStart;
    };
    const Case cases[] = {{"sleep-copy", true}, {"kept (deleted)", false}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const fs::path program = fs::canonical(dir.path()) / c.fileName;
        fs::copy_file("/bin/sleep", program);
        const Pid pid = spawn({program.string(), "30"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(test::waitUntil("the child runs the program",
                                    [&] { return info.executablePath(pid) == program.string(); }));
        if (c.removeAfterStart)
            fs::remove(program);
        EXPECT_EQ(info.executablePath(pid), program.string());
    }
}

TEST_F(ProcFsProcessInfoTest, MissingProcessAnswersNothing) {
    const Pid finished = spawn({"/bin/true"});
    ASSERT_GT(finished, 0);
    ASSERT_EQ(::waitpid(finished, nullptr, 0), finished);

    for (const Pid pid : {finished, Pid{0}, Pid{-1}, Pid{INT_MAX}}) {
        SCOPED_TRACE(pid);
        EXPECT_TRUE(info.childPids(pid).empty());
        EXPECT_EQ(info.name(pid), std::nullopt);
        EXPECT_EQ(info.executablePath(pid), std::nullopt);
        EXPECT_EQ(info.cpuTimeNs(pid), std::nullopt);
        EXPECT_EQ(info.memoryFootprint(pid), std::nullopt);
    }
}

// Processes the test may not look into, and a kernel thread that has no program file: what
// stays readable is answered and the rest is nothing, without failing.
TEST_F(ProcFsProcessInfoTest, SystemProcessesAnswerWhatIsReadable) {
    EXPECT_TRUE(info.name(1));
    EXPECT_TRUE(info.cpuTimeNs(1));
    EXPECT_TRUE(info.memoryFootprint(1));
    (void)info.executablePath(1);
    (void)info.childPids(1);
    if (info.name(2) == "kthreadd") {
        EXPECT_EQ(info.executablePath(2), std::nullopt);
        EXPECT_EQ(info.memoryFootprint(2), 0u);
        EXPECT_FALSE(info.childPids(2).empty());
    }
}

// A folder laid out like /proc with chosen contents.
class FakeProc {
public:
    void file(const std::string& relative, const std::string& content) const {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        TempDir::write(path, content);
    }
    void folder(const std::string& relative) const { fs::create_directories(dir_ / relative); }
    ProcFsProcessInfo info() const { return ProcFsProcessInfo(dir_.path().string()); }

private:
    TempDir dir_;
};

std::string statLine(Pid pid, const std::string& name, Pid parent, const std::string& user = "0",
                     const std::string& system = "0") {
    return std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) +
           " 1 1 0 -1 4194304 0 0 0 0 " + user + " " + system + " 0 0 20 0 1 0 100 0 0\n";
}

TEST(ProcFsProcessInfoFake, ChildrenOfEveryTaskWithoutRepeats) {
    FakeProc proc;
    proc.file("100/task/100/children", "200 300 ");
    proc.file("100/task/101/children", "300 400 ");
    EXPECT_THAT(proc.info().childPids(100), UnorderedElementsAre(200, 300, 400));
}

TEST(ProcFsProcessInfoFake, WithoutChildrenListsParentsAreScanned) {
    FakeProc proc;
    proc.folder("100/task/100");
    proc.file("100/stat", statLine(100, "shell", 1));
    proc.file("200/stat", statLine(200, "a) S 100 (b", 100));
    proc.file("300/stat", statLine(300, "tool", 100));
    proc.file("400/stat", statLine(400, "other", 1));
    proc.file("500/stat", statLine(500, "100", 7));
    proc.file("600/stat", "600 (broken S 100 1 1\n");
    proc.folder("self");
    EXPECT_THAT(proc.info().childPids(100), UnorderedElementsAre(200, 300));
}

TEST(ProcFsProcessInfoFake, CpuTimeFromStatLines) {
    struct Case {
        std::string line;
        std::optional<std::uint64_t> ticks;
    };
    const Case cases[] = {
        {statLine(10, "a) b", 1, "7", "5"), 12},
        {statLine(11, "(x) 1 2 3 4 5 6 7 8 9 10 11 12 13", 1, "0", "250"), 250},
        {"12 (sh) S 1 1 1 0 -1 4194304 0 0 0 0 7\n", std::nullopt},
        {"13 (no end S 1 1 1 0 -1 4194304 0 0 0 0 7 5 0 0\n", std::nullopt},
        {statLine(14, "sh", 1, "x", "5"), std::nullopt},
        {statLine(15, "sh", 1, "-3", "5"), std::nullopt},
    };
    FakeProc proc;
    for (const auto& c : cases)
        proc.file(c.line.substr(0, c.line.find(' ')) + "/stat", c.line);
    const auto info = proc.info();
    const auto ticksPerSecond = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Pid pid = std::stoi(c.line);
        if (c.ticks)
            EXPECT_EQ(info.cpuTimeNs(pid), *c.ticks * 1'000'000'000 / ticksPerSecond);
        else
            EXPECT_EQ(info.cpuTimeNs(pid), std::nullopt);
    }
}

TEST(ProcFsProcessInfoFake, MemoryFromProportionalSizeOrResidentPages) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        std::optional<std::string> rollup;
        std::optional<std::string> statm;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {"Rss: 900 kB\nPss_Anon: 5 kB\nPss: 123 kB\nPss_Dirty: 7 kB\n", "1000 300 20 5 0 200 0\n",
         123 * 1024},
        {std::nullopt, "1000 300 20 5 0 200 0\n", 300 * page},
        {"", "1000 300 20 5 0 200 0\n", 300 * page}, // a kernel thread's empty rollup
        {"Pss: lots\n", "1000 300 20 5 0 200 0\n", 300 * page},
        {std::nullopt, "garbage\n", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    FakeProc proc;
    Pid pid = 10;
    for (const auto& c : cases) {
        proc.folder(std::to_string(pid));
        if (c.rollup)
            proc.file(std::to_string(pid) + "/smaps_rollup", *c.rollup);
        if (c.statm)
            proc.file(std::to_string(pid) + "/statm", *c.statm);
        SCOPED_TRACE(c.rollup.value_or("(no rollup)") + " / " + c.statm.value_or("(no statm)"));
        EXPECT_EQ(proc.info().memoryFootprint(pid), c.bytes);
        ++pid;
    }
}

} // namespace
} // namespace morvane
