// The hand-over to the installer: the script's bytes, where it installs, how install() starts it
// and quits, and the script itself run by the real shell against bundles in a temporary folder.

#include "guard/HUD.h"
#include "platform/linux/PosixToolRunner.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "sim/SimWindowActivation.h"
#include "support/TempDir.h"
#include "update/InstallDestination.h"
#include "update/Updater.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace morvane;

namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kRestarting = "Restarting Morvane\u2026";

// The updater on the simulated machine, running from `temp`/<kApps>/Morvane.app with pid
// 4242, and a staged copy of 2.0.0 in a work folder beside it.
struct Scene {
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    TempDir temp;
    Stats stats{platform, tunables};
    Log log{platform, tunables, temp.path()};
    sim::SimWindowActivation windows;
    sim::SimHudView hudView;
    HUD hud{sim.main, tunables, hudView};
    int terminations = 0;
    std::vector<std::string> failures;
    std::unique_ptr<Updater> updater;

    Scene() {
        fs::create_directories(temp / kApps);
        sim.bundle.setOwnBundlePath(running().string());
        sim.processes.setOwnPid(4242);
        sim.tools.allowSpawn("/bin/sh");
        updater = std::make_unique<Updater>(platform, tunables, stats, log, windows, hud, "1.0.0",
                                            Updater::Hooks{[this] { ++terminations; }, nullptr},
                                            temp.path());
        updater->installInProgress = true; // as "Install and Restart" left it
    }

    // A folder name a shell would split, expand and run, were the paths ever put in a command line.
    static constexpr const char* kApps = "My Apps; $(touch injected) 'q' \"dq\"";
    fs::path running() const { return temp / kApps / "Morvane.app"; }

    Updater::Staged stage() {
        const fs::path work = temp / "morvane-update-0000000A-0000-4000-8000-00000000000A";
        const fs::path app = work / "stage" / "Morvane.app";
        fs::create_directories(app / "Contents");
        TempDir::write(app / "Contents" / "version", "new");
        return Updater::Staged{
            {"2.0.0", "https://dl.morvane.test/Morvane-2.0.0.dmg", "ab", ""}, work, app};
    }

    std::function<void(std::string)> failure() {
        return [this](std::string text) { failures.push_back(std::move(text)); };
    }

    std::string logText() {
        log.drain();
        return fs::exists(log.logFile()) ? TempDir::read(log.logFile()) : "";
    }
};

TEST(InstallerScript, IsExactlyTheSixteenLines) {
    const std::string expected = "#!/bin/sh\n"
                                 "PID=\"$1\"; NEW=\"$2\"; DEST=\"$3\"; WORK=\"$4\"\n"
                                 "i=0\n"
                                 "while kill -0 \"$PID\" 2>/dev/null && [ $i -lt 150 ]; do sleep "
                                 "0.2; i=$((i+1)); done\n"
                                 "BAK=\"$DEST.updating\"\n"
                                 "rm -rf \"$BAK\"\n"
                                 "if [ -d \"$DEST\" ]; then mv \"$DEST\" \"$BAK\" || { "
                                 "/usr/bin/open \"$DEST\"; exit 1; }; fi\n"
                                 "if /usr/bin/ditto \"$NEW\" \"$DEST\"; then\n"
                                 "  /usr/bin/xattr -dr com.apple.quarantine \"$DEST\" 2>/dev/null\n"
                                 "  rm -rf \"$BAK\"\n"
                                 "else\n"
                                 "  rm -rf \"$DEST\"\n"
                                 "  [ -d \"$BAK\" ] && mv \"$BAK\" \"$DEST\"\n"
                                 "fi\n"
                                 "rm -rf \"$WORK\"\n"
                                 "/usr/bin/open \"$DEST\"";
    const std::string& script = Updater::installScript();
    EXPECT_EQ(script, expected);
    EXPECT_EQ(script.size(), 472u);
    EXPECT_NE(script.back(), '\n');
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = script.find('\n', start);
        lines.push_back(script.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 16u);
    // The four lines inside the if/else, and only they, are indented by two spaces.
    const std::set<std::size_t> indented{9, 10, 12, 13};
    for (std::size_t n = 1; n <= lines.size(); ++n) {
        const std::string& line = lines[n - 1];
        EXPECT_EQ(line.starts_with("  "), indented.count(n) == 1) << "line " << n;
        EXPECT_FALSE(line.starts_with("   ")) << "line " << n;
    }
}

struct DestinationCase {
    const char* what;
    std::string bundle;
    std::set<std::string> writable;
    std::string expected; // "~" stands for the home folder
};

TEST(InstallDestination, FollowsTheBundleAndFolderRules) {
    const std::string translocated =
        "/private/var/folders/zz/T/AppTranslocation/1F2E3D4C/d/Morvane.app";
    const DestinationCase cases[] = {
        {"in place in the applications folder",
         "/Applications/Morvane.app",
         {"/Applications"},
         "/Applications/Morvane.app"},
        {"in place elsewhere",
         "/home/ana/Tools/Morvane.app",
         {"/home/ana/Tools"},
         "/home/ana/Tools/Morvane.app"},
        {"translocated",
         translocated,
         {"/Applications", fs::path(translocated).parent_path()},
         "/Applications/Morvane.app"},
        {"translocated, applications folder not writable",
         translocated,
         {fs::path(translocated).parent_path()},
         "~/Applications/Morvane.app"},
        {"on a mounted volume",
         "/Volumes/Morvane/Morvane.app",
         {"/Volumes/Morvane", "/Applications"},
         "/Applications/Morvane.app"},
        {"a folder merely named like the volumes folder",
         "/VolumesArchive/Morvane.app",
         {"/VolumesArchive"},
         "/VolumesArchive/Morvane.app"},
        {"not a bundle",
         "/home/ana/Morvane",
         {"/home/ana", "/Applications"},
         "/Applications/Morvane.app"},
        {"parent not writable", "/opt/Morvane.app", {"/Applications"}, "/Applications/Morvane.app"},
        {"nothing writable", "/opt/Morvane.app", {}, "~/Applications/Morvane.app"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        const std::string home = (temp / "home").string();
        const auto writable = [&c](const fs::path& folder) {
            return c.writable.count(folder.string()) == 1;
        };
        std::string expected = c.expected;
        const bool toHome = expected.starts_with("~");
        if (toHome)
            expected = home + expected.substr(1);
        EXPECT_EQ(installDestinationFor(c.bundle, "/Applications", home, writable), expected)
            << c.what;
        EXPECT_EQ(fs::is_directory(temp / "home" / "Applications"), toHome)
            << c.what << ": the home applications folder is made only when it is used";
    }

    TempDir temp;
    TempDir::write(temp / "home", "a file where the home folder should be");
    EXPECT_EQ(installDestinationFor("/opt/Morvane.app", "/Applications", (temp / "home").string(),
                                    [](const fs::path&) { return false; }),
              (temp / "home").string() + "/Applications/Morvane.app")
        << "a home folder that cannot be made is no failure";
}

TEST(InstallDestination, WritableMeansAFileCanBeCreatedThere) {
    TempDir temp;
    EXPECT_TRUE(folderIsWritable(temp.path()));
    EXPECT_TRUE(TempDir::names(temp.path()).empty()) << "the probe file is removed again";
    EXPECT_FALSE(folderIsWritable(temp / "missing"));
    TempDir::write(temp / "file", "");
    EXPECT_FALSE(folderIsWritable(temp / "file"));
    // A folder that refuses new files even to the superuser.
    EXPECT_FALSE(folderIsWritable("/proc"));
}

TEST(InstallDestination, UsesTheRunningBundleAndTheHomeFolder) {
    Scene s;
    EXPECT_EQ(s.updater->installDestination(), s.running().string());

    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> oldHome =
        savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    const std::string home = (s.temp / "home").string();
    ::setenv("HOME", home.c_str(), 1);
    s.sim.bundle.setOwnBundlePath("/Volumes/Morvane/Morvane.app");
    // Which of the two depends on this machine's real applications folder.
    const std::string expected = folderIsWritable("/Applications")
                                     ? "/Applications/Morvane.app"
                                     : home + "/Applications/Morvane.app";
    EXPECT_EQ(s.updater->installDestination(), expected);
    if (oldHome)
        ::setenv("HOME", oldHome->c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(Install, WritesTheScriptStartsTheShellDetachedThenQuitsOnTheMainQueue) {
    for (const bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow ? "with a window" : "prefetched, no window");
        Scene s;
        const Updater::Staged staged = s.stage();
        // A script left by an earlier attempt is replaced whole, mode included.
        TempDir::write(staged.work / "install.sh", "echo stale");
        fs::permissions(staged.work / "install.sh", fs::perms::owner_read | fs::perms::owner_write);
        auto window = withWindow ? std::make_shared<UpdateProgress>("2.0.0", nullptr) : nullptr;

        s.updater->install(staged, window, s.failure());

        EXPECT_TRUE(s.failures.empty());
        const fs::path script = staged.work / "install.sh";
        EXPECT_EQ(TempDir::read(script), Updater::installScript());
        EXPECT_EQ(fs::status(script).permissions(), static_cast<fs::perms>(0755));
        EXPECT_EQ(TempDir::names(staged.work), (std::vector<std::string>{"install.sh", "stage"}))
            << "no temporary file is left";
        const auto calls = s.sim.tools.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, "/bin/sh");
        EXPECT_TRUE(calls[0].detached);
        EXPECT_EQ(calls[0].arguments,
                  (std::vector<std::string>{script.string(), "4242", staged.newApp.string(),
                                            s.running().string(), staged.work.string()}));
        EXPECT_NE(s.logText().find(" update installing 2.0.0 into " + s.running().string() + "\n"),
                  std::string::npos);

        // Nothing changes until the main queue runs.
        EXPECT_TRUE(s.updater->installInProgress);
        EXPECT_EQ(s.terminations, 0);
        if (window) {
            EXPECT_EQ(window->label(), "Downloading Morvane 2.0.0\u2026");
        }
        s.sim.settle();
        if (window) {
            EXPECT_EQ(window->label(), kRestarting);
        }
        EXPECT_FALSE(s.updater->installInProgress);
        EXPECT_EQ(s.terminations, 1);
    }
}

TEST(Install, FailuresReachTheCallbackAndTheProgramKeepsRunning) {
    struct Case {
        const char* what;
        bool workExists;
        bool shellStarts;
        const char* text;
        std::size_t spawns;
    };
    const Case cases[] = {
        {"work folder gone", false, true, "Could not prepare the installer.", 0},
        {"shell cannot start", true, false, "Could not start the installer.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        Updater::Staged staged = s.stage();
        if (!c.workExists)
            fs::remove_all(staged.work);
        s.sim.tools.allowSpawn("/bin/sh", c.shellStarts);
        auto window = std::make_shared<UpdateProgress>("2.0.0", nullptr);

        s.updater->install(staged, window, s.failure());
        s.sim.settle();

        EXPECT_EQ(s.failures, std::vector<std::string>{c.text});
        EXPECT_EQ(s.sim.tools.callsTo("/bin/sh").size(), c.spawns);
        EXPECT_EQ(s.terminations, 0);
        EXPECT_NE(window->label(), kRestarting);
        EXPECT_TRUE(s.updater->installInProgress) << "the failure handler clears it";
        EXPECT_EQ(s.logText().find("update installing"), std::string::npos);
    }
}

TEST(Install, AnUpdaterGoneBeforeTheMainQueueRunsQuitsNothing) {
    Scene s;
    auto window = std::make_shared<UpdateProgress>("2.0.0", nullptr);
    s.updater->install(s.stage(), window, s.failure());
    s.updater.reset();
    s.sim.settle();
    EXPECT_EQ(s.terminations, 0);
    EXPECT_NE(window->label(), kRestarting);
}

// The script run by the real shell. It calls /usr/bin/ditto, /usr/bin/xattr and /usr/bin/open by
// absolute path, and this system has none of them; so each run happens in a private mount
// namespace where an overlay puts stand-ins over /usr/bin (the host's /usr/bin is not touched).
// `sleep` and `mv` are looked up through PATH, so stand-ins there count the polls and can fail.
//   ditto: records its arguments and whether the app still ran, then cp -R (or a partial copy
//          and a failure when MORVANE_TEST_DITTO_FAILS is set)
//   xattr: records its arguments          open: records its arguments
//   sleep: records each poll; sleeps for real unless MORVANE_TEST_SLEEP_NOOP is set
//   mv:    fails when MORVANE_TEST_MV_FAILS is set
const char* const kDitto = R"(#!/bin/sh
echo "$1 $2" >> "$MORVANE_TEST_RECORDS/ditto"
if kill -0 "$MORVANE_TEST_APP_PID" 2>/dev/null; then
  echo "app still running" >> "$MORVANE_TEST_RECORDS/ditto"
fi
if [ -n "$MORVANE_TEST_DITTO_FAILS" ]; then
  mkdir -p "$2/Contents" && echo partial > "$2/Contents/partial"
  exit 1
fi
exec cp -R "$1" "$2"
)";
const char* const kXattr = "#!/bin/sh\necho \"$*\" >> \"$MORVANE_TEST_RECORDS/xattr\"\n";
const char* const kOpen = "#!/bin/sh\necho \"$*\" >> \"$MORVANE_TEST_RECORDS/open\"\n";
const char* const kSleep = R"(#!/bin/sh
echo "$*" >> "$MORVANE_TEST_RECORDS/sleep"
[ -n "$MORVANE_TEST_SLEEP_NOOP" ] || exec /usr/bin/sleep "$@"
)";
const char* const kMv = R"(#!/bin/sh
[ -z "$MORVANE_TEST_MV_FAILS" ] || exit 1
exec /usr/bin/mv "$@"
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
        writeProgram(tools / "ditto", kDitto);
        writeProgram(tools / "xattr", kXattr);
        writeProgram(tools / "open", kOpen);
        writeProgram(path / "sleep", kSleep);
        writeProgram(path / "mv", kMv);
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

// One run of the script and what it must leave behind.
struct ScriptCase {
    const char* what;
    bool destExists = true;
    Life app = Life::gone;
    std::vector<std::string> environment = {}; // MORVANE_TEST_... switches of the stand-ins
    const char* destVersion = "new";           // what DEST holds afterwards
    int exitStatus = 0;
    bool copied = true; // ditto ran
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
        GTEST_SKIP() << "the installer script needs stand-ins for /usr/bin/ditto, xattr and "
                        "open in a private mount namespace, and "
                     << *refusal << "; not run";
    const ScriptCase& c = GetParam();
    const bool hostHadDitto = fs::exists("/usr/bin/ditto");
    StandIns standIns;
    const fs::path records = standIns.temp / "records";
    fs::create_directories(records);

    Scene s;
    const fs::path dest = s.running();
    if (c.destExists) {
        fs::create_directories(dest / "Contents");
        TempDir::write(dest / "Contents" / "version", "old");
        TempDir::write(dest / "Contents" / "old-only", "kept only by the old bundle");
    }
    const Updater::Staged staged = s.stage();
    AppProcess app(c.app);
    ASSERT_GT(app.pid(), 0);
    s.sim.processes.setOwnPid(app.pid());
    // The script and the exact arguments install() hands to the detached shell.
    s.updater->install(staged, nullptr, s.failure());
    ASSERT_TRUE(s.failures.empty());
    const auto spawns = s.sim.tools.callsTo("/bin/sh");
    ASSERT_EQ(spawns.size(), 1u);
    ASSERT_EQ(spawns[0].arguments.at(3), dest.string());

    std::vector<std::string> environment{"MORVANE_TEST_RECORDS=" + records.string(),
                                         "MORVANE_TEST_APP_PID=" + std::to_string(app.pid())};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    const ToolResult r = standIns.run(spawns[0].arguments, environment);

    const auto record = [&records](const char* name) {
        return fs::exists(records / name) ? TempDir::read(records / name) : std::string();
    };
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.standardOutput;
    EXPECT_EQ(TempDir::read(dest / "Contents" / "version"), c.destVersion);
    const bool old = std::string(c.destVersion) == "old";
    EXPECT_EQ(fs::exists(dest / "Contents" / "old-only"), old) << "nothing of the other bundle";
    EXPECT_FALSE(fs::exists(dest / "Contents" / "partial"));
    EXPECT_FALSE(fs::exists(dest.string() + ".updating")) << "the backup is gone";
    EXPECT_EQ(fs::exists(staged.work), !c.workRemoved);
    EXPECT_EQ(record("open"), dest.string() + "\n") << "the bundle at DEST is launched once";

    const std::string copy = staged.newApp.string() + " " + dest.string() + "\n";
    EXPECT_EQ(record("ditto"),
              c.copied ? copy + (c.appRanDuringTheCopy ? "app still running\n" : "") : "");
    const bool copySucceeded = c.copied && std::string(c.destVersion) == "new";
    EXPECT_EQ(record("xattr"),
              copySucceeded ? "-dr com.apple.quarantine " + dest.string() + "\n" : "");
    const std::string polls = record("sleep");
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
        ScriptCase{.what = "FailedCopyPutsTheOldBundleBack",
                   .environment = {"MORVANE_TEST_DITTO_FAILS=1"},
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
                   .copied = false,
                   .workRemoved = false}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.what); });

} // namespace
