// The memory of a process family: real children measured through /proc, and made-up process
// tables for the shapes of the walk (repeats, the size limit, unreadable members).

#include "bulk/RamSaver.h"
#include "platform/linux/ProcFsProcessInfo.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvane {
namespace {

// Starts a shell in a process group of its own; the test process is the subreaper of its
// grandchildren, so killing the group and waiting reaps everything it started.
class FamilyMemoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    void TearDown() override {
        if (shell_ > 0)
            ::kill(-shell_, SIGKILL);
        for (;;) {
            const pid_t reaped = ::waitpid(-1, nullptr, 0);
            if (reaped < 0 && errno != EINTR)
                break;
        }
    }

    // Runs the command under /bin/sh with its stdout on a pipe; answers the read end (-1 on
    // failure).
    int startShell(const std::string& command) {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (::posix_spawn(&shell_, argv[0], &actions, &attributes, const_cast<char**>(argv),
                          environ) != 0)
            shell_ = -1;
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (shell_ <= 0) {
            ::close(fds[0]);
            return -1;
        }
        return fds[0];
    }

    // Reads `count` bytes from the pipe within a generous bound.
    static bool readBytes(int fd, int count) {
        for (int got = 0; got < count;) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1)
                return false;
            char byte = 0;
            const ssize_t n = ::read(fd, &byte, 1);
            if (n == 1)
                ++got;
            else if (n == 0 || errno != EINTR)
                return false;
        }
        return true;
    }

    ProcFsProcessInfo info;
    pid_t shell_ = -1;
};

TEST_F(FamilyMemoryTest, ShellWithTwoTouchersCountsBothChildren) {
    const std::string toucher = MORVANE_MEMORY_TOUCHER;
    const int out = startShell(toucher + " 64 & " + toucher + " 64 & wait");
    ASSERT_GE(out, 0);
    const bool touched = readBytes(out, 2);
    ::close(out);
    ASSERT_TRUE(touched) << "the touchers did not report their memory as touched";

    const std::int64_t megabytes = RamSaver::familyMegabytes(info, shell_);
    // 128 MiB of touched pages below the shell; the shell itself holds almost nothing.
    EXPECT_GE(megabytes, 115);
    // Program and sanitizer runtime add some MiB each; counting a child twice would pass 256.
    EXPECT_LT(megabytes, 256);
}

TEST_F(FamilyMemoryTest, ProcessThatDoesNotExistIsZero) {
    const int out = startShell("exit 0");
    ASSERT_GE(out, 0);
    ::close(out);
    ASSERT_EQ(::waitpid(shell_, nullptr, 0), shell_);
    const pid_t gone = shell_;
    shell_ = -1;

    for (const Pid pid : {Pid{gone}, Pid{INT_MAX}}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(RamSaver::familyMegabytes(info, pid), 0);
    }
}

// A process table with chosen children and footprints.
class TableProcesses : public ProcessInfo {
public:
    std::map<Pid, std::vector<Pid>> children;
    std::map<Pid, std::uint64_t> bytes; // a pid without an entry cannot be read
    mutable std::vector<Pid> asked;

    Pid ownPid() const override { return 1; }
    std::vector<Pid> childPids(Pid pid) const override {
        asked.push_back(pid);
        const auto it = children.find(pid);
        return it == children.end() ? std::vector<Pid>{} : it->second;
    }
    std::optional<std::string> name(Pid) const override { return std::nullopt; }
    std::optional<std::string> executablePath(Pid) const override { return std::nullopt; }
    std::optional<std::uint64_t> cpuTimeNs(Pid) const override { return std::nullopt; }
    std::optional<std::uint64_t> memoryFootprint(Pid pid) const override {
        const auto it = bytes.find(pid);
        return it == bytes.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
    }
    std::unique_ptr<ActivityToken> beginActivity(std::uint64_t, const std::string&) override {
        return nullptr;
    }
};

constexpr std::uint64_t kMiB = 1 << 20;

TEST(FamilyMemoryWalk, RepeatedChildrenAndCyclesCountOnce) {
    TableProcesses table;
    // 20 lists 30 twice and 10 again; 30 lists 20 back: each member still counts once.
    table.children = {{10, {20, 30}}, {20, {30, 30, 10}}, {30, {20, 40}}};
    table.bytes = {{10, 100 * kMiB}, {20, 200 * kMiB}, {30, 300 * kMiB}, {40, kMiB / 2}};
    // 600.5 MiB rounds down; 40 is a leaf that still counts its half megabyte.
    EXPECT_EQ(RamSaver::familyMegabytes(table, 10), 600);
    table.bytes[40] = kMiB;
    EXPECT_EQ(RamSaver::familyMegabytes(table, 10), 601);
}

TEST(FamilyMemoryWalk, UnreadableMembersCountZeroButTheirChildrenCount) {
    TableProcesses table;
    table.children = {{10, {20}}, {20, {30}}};
    table.bytes = {{10, 5 * kMiB}, {30, 7 * kMiB}};
    EXPECT_EQ(RamSaver::familyMegabytes(table, 10), 12);
}

TEST(FamilyMemoryWalk, StopsAtFourHundredProcesses) {
    TableProcesses table;
    // The root has 450 children of 1 MiB each, and each child has a grandchild.
    for (Pid child = 1000; child < 1450; ++child) {
        table.children[10].push_back(child);
        table.children[child] = {child + 10000};
        table.bytes[child] = kMiB;
        table.bytes[child + 10000] = kMiB;
    }
    table.bytes[10] = kMiB;
    // The root and its first 399 children; the walk looks no further.
    EXPECT_EQ(RamSaver::familyMegabytes(table, 10), 400);
    EXPECT_EQ(table.asked, std::vector<Pid>{10});
}

} // namespace
} // namespace morvane
