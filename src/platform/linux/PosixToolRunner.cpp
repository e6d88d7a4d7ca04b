#include "platform/linux/PosixToolRunner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace morvane {
namespace {

// The attributes and file actions of one child, released on every path out.
class SpawnPlan {
public:
    explicit SpawnPlan(short extraFlags) {
        ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        if (!ok_)
            return;
        ok_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
            return;
        }
        // A blocked or ignored signal would otherwise carry over into the program (the caller
        // may ignore SIGPIPE, a worker thread may block everything).
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
              ::posix_spawnattr_setflags(&attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                                    POSIX_SPAWN_SETSIGDEF |
                                                                    extraFlags)) == 0;
        ready_ = true;
    }
    ~SpawnPlan() {
        if (ready_) {
            ::posix_spawnattr_destroy(&attr_);
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    void nullDevice(int fd, int mode) {
        ok_ = ok_ && ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0) == 0;
    }
    void dupTo(int from, int to) {
        ok_ = ok_ && ::posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
    }

    // The child's pid, or -1 when it could not be started (glibc reports a failed exec here).
    pid_t start(const std::string& path, const std::vector<std::string>& arguments) {
        // Descriptors we hold (sockets, lock files, another run's pipe) are not the child's.
        ok_ = ok_ && ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
        if (!ok_)
            return -1;
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 2);
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv.data(), environ) != 0)
            return -1;
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool ready_ = false;
    bool ok_ = false;
};

// Waits for the child; its exit status, or -1 when it did not exit normally.
int waitFor(pid_t pid) {
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void closeQuietly(int fd) {
    if (fd >= 0)
        ::close(fd);
}

} // namespace

ToolResult PosixToolRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                                bool captureOutput) {
    ToolResult result;
    int pipeFds[2] = {-1, -1};
    // Close-on-exec, so a child started meanwhile by another thread cannot hold the write end
    // open and keep this read from ever ending.
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;

    pid_t pid;
    {
        SpawnPlan plan(0);
        plan.nullDevice(STDIN_FILENO, O_RDONLY);
        if (captureOutput)
            plan.dupTo(pipeFds[1], STDOUT_FILENO);
        else
            plan.nullDevice(STDOUT_FILENO, O_WRONLY);
        plan.nullDevice(STDERR_FILENO, O_WRONLY);
        pid = plan.start(path, arguments);
    }
    closeQuietly(pipeFds[1]);
    if (pid < 0) {
        closeQuietly(pipeFds[0]);
        return result;
    }

    if (captureOutput) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                result.standardOutput.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(pipeFds[0]);
    }
    result.exitStatus = waitFor(pid);
    return result;
}

bool PosixToolRunner::spawnDetached(const std::string& path,
                                    const std::vector<std::string>& arguments) {
    pid_t pid;
    {
        SpawnPlan plan(POSIX_SPAWN_SETSID);
        plan.nullDevice(STDIN_FILENO, O_RDONLY);
        plan.nullDevice(STDOUT_FILENO, O_WRONLY);
        plan.nullDevice(STDERR_FILENO, O_WRONLY);
        pid = plan.start(path, arguments);
    }
    if (pid < 0)
        return false;
    try {
        std::thread([pid] { waitFor(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child runs all the same and is reaped once we exit.
    }
    return true;
}

} // namespace morvane
