// The installer script run by the real shell against bundles in temporary folders: the swap,
// the restore after a failure, and runs killed at each step and then run again.

#include "platform/linux/PosixToolRunner.h"
#include "update/InstallScene.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace morvane;
using namespace morvane::installtest;

namespace {

// The script run by the real shell. It calls /usr/bin/ditto, /usr/bin/xattr and /usr/bin/open by
// absolute path, and this system has none of them; so each run happens in a private mount
// namespace where an overlay puts stand-ins over /usr/bin (the host's /usr/bin is not touched).
// `sleep`, `mv` and `rm` are looked up through PATH, so stand-ins there count, fail or stop.
// Every stand-in counts its calls; MORVANE_TEST_KILL_AT=<tool>:<n> makes its n-th call kill the
// script (SIGKILL to its parent, the script's shell): ditto and rm part-way through their work,
// the others right after it.
//   ditto: records its arguments and whether the app still ran, then cp -R (or a partial copy
//          and a failure when MORVANE_TEST_DITTO_FAILS is set)
//   xattr: records its arguments          open: records its arguments
//   sleep: records each poll; sleeps for real unless MORVANE_TEST_SLEEP_NOOP is set
//   mv:    fails when MORVANE_TEST_MV_FAILS is set, or on call MORVANE_TEST_MV_FAILS_AT
//   rm:    removes as asked
// The start every stand-in shares: its call count in $n, and `stop`, which kills the script when
// this is the call MORVANE_TEST_KILL_AT names.
std::string standIn(const char* tool, const char* body) {
    return std::string("#!/bin/sh\nT=") + tool + "; R=\"$MORVANE_TEST_RECORDS\"\n" +
           "n=$(( $(cat \"$R/calls.$T\" 2>/dev/null || echo 0) + 1 )); echo \"$n\" > "
           "\"$R/calls.$T\"\n" +
           "killing() { [ \"$MORVANE_TEST_KILL_AT\" = \"$T:$n\" ]; }\n" +
           "stop() { if killing; then kill -KILL \"$PPID\"; fi; }\n" + body;
}
const char* const kDitto = R"(echo "$1 $2" >> "$R/ditto"
if kill -0 "$MORVANE_TEST_APP_PID" 2>/dev/null; then
  echo "app still running" >> "$R/ditto"
fi
if [ -n "$MORVANE_TEST_DITTO_FAILS" ] || killing; then
  mkdir -p "$2/Contents" && echo partial > "$2/Contents/partial"
  stop
  exit 1
fi
exec cp -R "$1" "$2"
)";
const char* const kXattr = "echo \"$*\" >> \"$R/xattr\"; stop\n";
const char* const kOpen = "echo \"$*\" >> \"$R/open\"; stop\n";
const char* const kSleep = R"(echo "$*" >> "$R/sleep"
[ -n "$MORVANE_TEST_SLEEP_NOOP" ] || /usr/bin/sleep "$@"
stop
)";
const char* const kMv = R"([ -z "$MORVANE_TEST_MV_FAILS" ] || exit 1
[ "$MORVANE_TEST_MV_FAILS_AT" != "$n" ] || exit 1
/usr/bin/mv "$@" || exit
stop
)";
// Part-way: one file of the last operand goes, then the script is stopped.
const char* const kRm = R"(if killing; then
  for last; do :; done
  find "$last" -type f 2>/dev/null | head -n 1 | while read -r f; do /usr/bin/rm -f "$f"; done
  stop
  exit 1
fi
exec /usr/bin/rm "$@"
)";

// Mounts the stand-ins (folder $1) over /usr/bin, then runs the shell with the other arguments.
const char* const kMountThenRun =
    "mount -t overlay morvane-stand-ins -o \"lowerdir=$1:/usr/bin\" /usr/bin 2>&1 || exit 99; "
    "shift; exec /bin/sh \"$@\" 2>&1";

std::vector<std::string> namespaceFlags() {
    if (::geteuid() == 0)
        return {"--mount"};
    return {"--mount", "--map-root-user"};
}

void writeProgram(const fs::path& file, const std::string& text) {
    TempDir::write(file, text);
    fs::permissions(file, static_cast<fs::perms>(0755));
}

// Stand-in folders in a temporary folder of their own.
struct StandIns {
    TempDir temp;
    fs::path tools = temp / "tools";
    fs::path path = temp / "path";

    StandIns() {
        fs::create_directories(tools);
        fs::create_directories(path);
        writeProgram(tools / "ditto", standIn("ditto", kDitto));
        writeProgram(tools / "xattr", standIn("xattr", kXattr));
        writeProgram(tools / "open", standIn("open", kOpen));
        writeProgram(path / "sleep", standIn("sleep", kSleep));
        writeProgram(path / "mv", standIn("mv", kMv));
        writeProgram(path / "rm", standIn("rm", kRm));
    }

    // /bin/sh with these arguments inside the namespace, with the stand-ins' environment.
    ToolResult run(const std::vector<std::string>& shArguments,
                   const std::vector<std::string>& environment) const {
        std::vector<std::string> args = namespaceFlags();
        args.push_back("/usr/bin/env");
        args.push_back("PATH=" + path.string() + ":/usr/bin:/bin");
        args.insert(args.end(), environment.begin(), environment.end());
        for (const char* a : {"/bin/sh", "-c", kMountThenRun, "mount-stand-ins"})
            args.push_back(a);
        args.push_back(tools.string());
        args.insert(args.end(), shArguments.begin(), shArguments.end());
        return PosixToolRunner().run("/usr/bin/unshare", args, true);
    }
};

// Why the real runs cannot happen here, or none when they can.
const std::optional<std::string>& namespaceRefusal() {
    static const std::optional<std::string> refusal = []() -> std::optional<std::string> {
        if (!fs::exists("/usr/bin/unshare"))
            return "/usr/bin/unshare (util-linux) is missing";
        const StandIns standIns;
        const ToolResult r = standIns.run(
            {"-c", "[ -x /usr/bin/ditto ] && [ -x /usr/bin/xattr ] && [ -x /usr/bin/open ]"}, {});
        if (r.exitStatus == 0)
            return std::nullopt;
        return "unshare or the overlay mount was refused (status " + std::to_string(r.exitStatus) +
               ": " + r.standardOutput + ")";
    }();
    return refusal;
}

// The running program as a real process: gone before the script starts, ending after a second,
// or running past the script's patience. A thread reaps it as soon as it ends, since a zombie
// still answers `kill -0`.
class AppProcess {
public:
    enum class Life { gone, endsAfterASecond, keepsRunning };

    explicit AppProcess(Life life) {
        const std::string seconds = life == Life::endsAfterASecond ? "1" : "60";
        std::vector<char*> argv{const_cast<char*>("/usr/bin/sleep"),
                                const_cast<char*>(seconds.c_str()), nullptr};
        if (life == Life::gone)
            argv = {const_cast<char*>("/bin/true"), nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        if (life == Life::gone) {
            ::waitpid(pid_, nullptr, 0);
            return;
        }
        reaper_ = std::thread([this] {
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
        });
    }
    ~AppProcess() {
        if (reaper_.joinable()) {
            if (!ended_)
                ::kill(pid_, SIGKILL);
            reaper_.join();
        }
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::thread reaper_;
    std::atomic<bool> ended_{false};
};

using Life = AppProcess::Life;

const char* const kNamespaceNeeded =
    "the installer script needs stand-ins for /usr/bin/ditto, xattr and open in a private mount "
    "namespace, and ";

// A destination, a staged copy and the script install() wrote for them, run (and run again) by
// the real shell. The old bundle holds "version" = old and "old-only"; the new one "version" =
// new, so a mix of the two or a part of either is told apart from a whole bundle.
class ScriptBench {
public:
    explicit ScriptBench(bool destExists, Life life = Life::gone) : app_(life) {
        if (destExists) {
            fs::create_directories(dest / "Contents");
            TempDir::write(dest / "Contents" / "version", "old");
            TempDir::write(dest / "Contents" / "old-only", "kept only by the old bundle");
        }
        s_.sim.processes.setOwnPid(app_.pid());
        // The script and the exact arguments install() hands to the detached shell.
        s_.updater->install(staged, nullptr, s_.failure());
        const auto spawns = s_.sim.tools.callsTo("/bin/sh");
        if (s_.failures.empty() && spawns.size() == 1)
            arguments_ = spawns[0].arguments;
    }

    bool ready() const { return app_.pid() > 0 && arguments_.size() == 5 && arguments_[3] == dest; }
    pid_t appPid() const { return app_.pid(); }

    // One run with the stand-ins' switches; each run records into a folder of its own.
    struct Run {
        ToolResult result;
        fs::path records;
        std::string record(const std::string& name) const {
            return fs::exists(records / name) ? TempDir::read(records / name) : std::string();
        }
    };
    Run run(std::vector<std::string> environment) {
        Run r;
        r.records = standIns_.temp / ("records-" + std::to_string(++runs_));
        fs::create_directories(r.records);
        environment.push_back("MORVANE_TEST_RECORDS=" + r.records.string());
        environment.push_back("MORVANE_TEST_APP_PID=" + std::to_string(app_.pid()));
        r.result = standIns_.run(arguments_, environment);
        return r;
    }

    // "old" or "new" for a whole bundle, "" when nothing is there, else "broken".
    static std::string bundleAt(const fs::path& bundle) {
        std::error_code ec;
        if (!fs::exists(bundle, ec))
            return "";
        const fs::path contents = bundle / "Contents";
        if (!fs::is_regular_file(contents / "version") || fs::exists(contents / "partial"))
            return "broken";
        const std::string version = TempDir::read(contents / "version");
        const bool oldOnly = fs::exists(contents / "old-only");
        if ((version == "old" && oldOnly) || (version == "new" && !oldOnly))
            return version;
        return "broken";
    }
    std::string atDest() const { return bundleAt(dest); }
    std::string atBackup() const { return bundleAt(dest.string() + ".updating"); }
    // What the script may leave beside the destination and the work folder while it runs.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        for (const char* suffix : {".updating", ".incoming", ".discarded"})
            if (fs::exists(dest.string() + suffix))
                out.push_back(dest.string() + suffix);
        if (fs::exists(staged.work.string() + ".removed"))
            out.push_back(staged.work.string() + ".removed");
        return out;
    }

private:
    StandIns standIns_;
    Scene s_;
    AppProcess app_;
    std::vector<std::string> arguments_;
    int runs_ = 0;

public:
    const fs::path dest = s_.running();
    const Updater::Staged staged = s_.stage();
};

// One run of the script and what it must leave behind.
struct ScriptCase {
    const char* what;
    bool destExists = true;
    Life app = Life::gone;
    std::vector<std::string> environment = {}; // MORVANE_TEST_... switches of the stand-ins
    const char* destVersion = "new";           // what DEST holds afterwards
    int exitStatus = 0;
    bool appRanDuringTheCopy = false;
    int minPolls = 0, maxPolls = 0;
    bool workRemoved = true;
};

void PrintTo(const ScriptCase& c, std::ostream* out) {
    *out << c.what;
}

class InstallerScriptRun : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(InstallerScriptRun, ReplacesRestoresAndRelaunches) {
    if (const auto& refusal = namespaceRefusal())
        GTEST_SKIP() << kNamespaceNeeded << *refusal << "; not run";
    const ScriptCase& c = GetParam();
    const bool hostHadDitto = fs::exists("/usr/bin/ditto");
    ScriptBench bench(c.destExists, c.app);
    ASSERT_TRUE(bench.ready());
    const fs::path& dest = bench.dest;

    const auto run = bench.run(c.environment);

    EXPECT_EQ(run.result.exitStatus, c.exitStatus) << run.result.standardOutput;
    EXPECT_EQ(bench.atDest(), c.destVersion);
    EXPECT_TRUE(bench.leftovers().empty()) << ::testing::PrintToString(bench.leftovers());
    EXPECT_EQ(fs::exists(bench.staged.work), !c.workRemoved);
    EXPECT_EQ(run.record("open"), dest.string() + "\n") << "the bundle at DEST is launched once";

    // The copy goes beside the destination, never into it.
    const std::string copy = bench.staged.newApp.string() + " " + dest.string() + ".incoming\n";
    EXPECT_EQ(run.record("ditto"), copy + (c.appRanDuringTheCopy ? "app still running\n" : ""));
    const bool replaced = std::string(c.destVersion) == "new";
    EXPECT_EQ(run.record("xattr"),
              replaced ? "-dr com.apple.quarantine " + dest.string() + "\n" : "");
    const std::string polls = run.record("sleep");
    const int pollCount = static_cast<int>(std::count(polls.begin(), polls.end(), '\n'));
    EXPECT_GE(pollCount, c.minPolls);
    EXPECT_LE(pollCount, c.maxPolls);
    EXPECT_EQ(polls.find_first_not_of("0.2\n"), std::string::npos) << "every poll is 0.2 s";
    EXPECT_EQ(fs::exists("/usr/bin/ditto"), hostHadDitto) << "the host's /usr/bin is untouched";
    EXPECT_FALSE(fs::exists("injected")) << "a path was run as a command";
}

INSTANTIATE_TEST_SUITE_P(
    Installer, InstallerScriptRun,
    ::testing::Values(
        // The app ends about a second in: about five polls, then the swap.
        ScriptCase{.what = "WaitsForTheAppThenReplaces",
                   .app = Life::endsAfterASecond,
                   .minPolls = 3,
                   .maxPolls = 40},
        ScriptCase{.what = "FirstInstallWithoutBackup", .destExists = false},
        ScriptCase{.what = "AppAlreadyGoneProceedsAtOnce"},
        ScriptCase{.what = "FailedCopyLeavesTheOldBundle",
                   .environment = {"MORVANE_TEST_DITTO_FAILS=1"},
                   .destVersion = "old"},
        // The rename of the new copy into place fails: the backup goes back.
        ScriptCase{.what = "FailedSwapPutsTheOldBundleBack",
                   .environment = {"MORVANE_TEST_MV_FAILS_AT=2"},
                   .destVersion = "old"},
        // Polls that take no time: 150 of them, then the swap goes ahead with the app running.
        ScriptCase{.what = "GivesUpWaitingAfterThirtySeconds",
                   .app = Life::keepsRunning,
                   .environment = {"MORVANE_TEST_SLEEP_NOOP=1"},
                   .appRanDuringTheCopy = true,
                   .minPolls = 150,
                   .maxPolls = 150},
        // Only the launch of the untouched bundle; the work folder stays for the next clean-up.
        ScriptCase{.what = "BackupMoveFailsLeavesEverything",
                   .environment = {"MORVANE_TEST_MV_FAILS=1"},
                   .destVersion = "old",
                   .exitStatus = 1,
                   .workRemoved = false}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.what); });

// The script killed at one step, then run again and killed while it copies, then run to its end.
struct KillCase {
    const char* what;
    const char* killAt; // <tool>:<call>, as MORVANE_TEST_KILL_AT takes it
    bool destExists = true;
    // What an earlier, interrupted install left: a part of the new bundle at DEST, the whole old
    // one in the backup.
    bool partialDestBesideBackup = false;
    // Killed once the work folder, and the script in it, were set aside: nothing is left to run
    // again; the new bundle is in place and the updater's next clean-up takes the rest.
    bool scriptGone = false;
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.what;
}

class InstallerScriptKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(InstallerScriptKilled, KeepsAWholeBundleAndARetryFinishes) {
    if (const auto& refusal = namespaceRefusal())
        GTEST_SKIP() << kNamespaceNeeded << *refusal << "; not run";
    const KillCase& c = GetParam();
    ScriptBench bench(c.destExists);
    ASSERT_TRUE(bench.ready());
    if (c.partialDestBesideBackup) {
        fs::rename(bench.dest, bench.dest.string() + ".updating");
        fs::create_directories(bench.dest / "Contents");
        TempDir::write(bench.dest / "Contents" / "partial", "");
    }
    // A whole bundle survives: at DEST (never a part of one there), or in the backup while DEST
    // is empty, or, before a first install is in place, the staged copy.
    const auto expectAWholeBundle = [&bench, &c](const char* when) {
        const std::string dest = bench.atDest();
        EXPECT_NE(dest, "broken") << when;
        const bool kept =
            dest == "old" || dest == "new" || (dest.empty() && bench.atBackup() == "old") ||
            (dest.empty() && !c.destExists && ScriptBench::bundleAt(bench.staged.newApp) == "new");
        EXPECT_TRUE(kept) << when << ": DEST \"" << dest << "\", backup \"" << bench.atBackup()
                          << "\"";
    };

    const std::string killAt(c.killAt);
    const auto killed = bench.run({"MORVANE_TEST_KILL_AT=" + killAt});
    const std::string tool = killAt.substr(0, killAt.find(':'));
    ASSERT_EQ(killed.record("calls." + tool), killAt.substr(killAt.find(':') + 1) + "\n")
        << "the script stopped at " << killAt;
    EXPECT_EQ(killed.result.exitStatus, -1) << "killed: " << killed.result.standardOutput;
    expectAWholeBundle("after the kill");
    if (c.scriptGone) {
        EXPECT_EQ(bench.atDest(), "new");
        EXPECT_FALSE(fs::exists(bench.staged.work));
        return;
    }

    bench.run({"MORVANE_TEST_KILL_AT=ditto:1"});
    expectAWholeBundle("after a retry killed during its copy");

    const auto finished = bench.run({});
    EXPECT_EQ(finished.result.exitStatus, 0) << finished.result.standardOutput;
    EXPECT_EQ(bench.atDest(), "new");
    EXPECT_TRUE(bench.leftovers().empty()) << ::testing::PrintToString(bench.leftovers());
    EXPECT_FALSE(fs::exists(bench.staged.work));
    EXPECT_EQ(finished.record("open"), bench.dest.string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Installer, InstallerScriptKilled,
    ::testing::Values(
        KillCase{"DuringTheCopy", "ditto:1"}, KillCase{"AfterTheBackupMove", "mv:1"},
        KillCase{"AfterTheSwap", "mv:2"}, KillCase{"AfterClearingTheQuarantine", "xattr:1"},
        KillCase{"AfterSettingTheBackupAside", "mv:3"},
        KillCase{"WhileRemovingTheOldBundle", "rm:2"},
        KillCase{.what = "AfterSettingTheWorkFolderAside", .killAt = "mv:4", .scriptGone = true},
        KillCase{.what = "WhileRemovingTheWorkFolder", .killAt = "rm:4", .scriptGone = true},
        KillCase{.what = "FirstInstallDuringTheCopy", .killAt = "ditto:1", .destExists = false},
        KillCase{.what = "FirstInstallAfterTheSwap", .killAt = "mv:1", .destExists = false},
        // Left by an install cut short during its copy: the retry puts the backup back first.
        KillCase{.what = "PartOfANewBundleBesideTheBackup",
                 .killAt = "mv:1",
                 .partialDestBesideBackup = true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.what); });

} // namespace
