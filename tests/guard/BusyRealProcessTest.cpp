// The busy check against real processes: a shell standing in for a terminal application runs a
// busy command, and the check names that command.

#include "guard/Careful.h"
#include "platform/linux/ProcFsProcessInfo.h"
#include "platform/linux/SystemClock.h"
#include "sim/SimPlatform.h"
#include "support/Wait.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace morvane;

namespace {

// The simulated machine, but with the real process table and the real clock.
Platform realProcesses(sim::SimPlatform& s, ProcessInfo& processes, Clock& clock) {
    return s.platformWith({.clock = &clock, .processes = &processes});
}

} // namespace

TEST(BusyRealProcess, AShellWithABusyChildNamesTheChild) {
    // The shell's own name is never the command; "yes" is, and it keeps a core busy.
    const char* argv[] = {"/bin/sh", "-c", "/usr/bin/yes > /dev/null & wait", nullptr};
    pid_t shell = 0;
    ASSERT_EQ(::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    ProcFsProcessInfo procs;
    ASSERT_TRUE(test::waitUntil("the shell runs its busy child", [&] {
        const auto kids = procs.childPids(shell);
        return kids.size() == 1 && procs.name(kids[0]) == "yes";
    }));

    sim::SimPlatform s;
    SystemClock clock;
    Platform platform = realProcesses(s, procs, clock);
    Tunables tunables;
    CarefulConditions careful(platform, tunables);
    RunningApp terminal{shell, "com.apple.Terminal", "Terminal", "/Applications/Terminal.app",
                        ActivationPolicy::regular};
    const auto reasons = careful.busyReasons(terminal);

    const auto kids = procs.childPids(shell);
    for (Pid kid : kids)
        ::kill(kid, SIGKILL);
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);

    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons[0], "`yes` is running");
    // A process spinning for the whole sample uses well over the 60 % threshold, unless the
    // machine is starved; only the command reason is certain.
    if (reasons.size() > 1) {
        EXPECT_EQ(reasons[1], "Working hard");
    }
    EXPECT_LE(reasons.size(), 2u);
}
