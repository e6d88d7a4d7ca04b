#include "desktop/PerUserScene.h"
#include "desktop/PhysicalKeyboard.h"
#include "platform/linux/PosixToolRunner.h"
#include "support/Loopback.h"
#include "support/ScopedTmpfs.h"

#include <csignal>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNext = MORVANE_VERSION ".1";
constexpr const char* kFeedPath = "/dl/morvane/linux/latest.json";
constexpr const char* kArchivePath = "/dl/morvane-next.tar.xz";

// The processes whose program file is `program`, found by their /proc entries.
std::vector<pid_t> processesOf(const fs::path& program) {
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        if (fs::read_symlink(it->path() / "exe", gone) == program)
            found.push_back(std::stoi(name));
    }
    return found;
}

// A per-user install of this build is offered the next release by a loopback server, checks and
// installs it on "Install and Restart", ends, and the new version starts through `current` by
// itself. The build knows only its own version, so the next release is this build's program
// behind a script that tells the next version and otherwise starts it; the updater's checks see a
// true release, signed with the key this test build was given.
class SelfUpdate : public PerUserScene {
protected:
    // Only a build configured with MORVANE_TEST_RELEASE_KEY has a key to sign the next release
    // with. Without it the test is skipped, also where MORVANE_REQUIRE_DESKTOP is set: a missing
    // key is how the build was configured, not a desktop tool missing from the machine.
    void SetUp() override {
        if (std::string_view(MORVANE_TEST_RELEASE_KEY_FILE).empty())
            GTEST_SKIP() << "needs the build's own test release key, which a build configured "
                            "with -DMORVANE_TEST_RELEASE_KEY=ON and no MORVANE_RELEASE_KEY makes "
                            "(the asan and tsan presets: cmake --preset asan)";
        PerUserScene::SetUp();
    }

    void TearDown() override {
        // What the update started is ours to end too.
        if (hasSession())
            for (pid_t pid : processesOf(root() / kNext / "bin" / "morvane-program"))
                ::kill(pid, SIGTERM);
        server_.stop();
        PerUserScene::TearDown();
    }

    // Standard output of a shell command, or nothing when it failed.
    static std::optional<std::string> shell(const std::string& command) {
        const ToolResult result = PosixToolRunner().run("/bin/sh", {"-c", command}, true);
        if (result.exitStatus != 0)
            return std::nullopt;
        return result.standardOutput;
    }
    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    // The next release, made from this build's archive.
    fs::path nextArchive(const fs::path& archive) {
        const fs::path tree = scratch / "next";
        fs::create_directories(tree);
        EXPECT_TRUE(shell("tar -xJf " + quoted(archive) + " -C " + quoted(tree)));
        fs::rename(tree / "bin" / "morvane", tree / "bin" / "morvane-program");
        TempDir::write(tree / "bin" / "morvane",
                       std::string("#!/bin/sh\nif [ \"$1\" = --version ]; then echo ") + kNext +
                           "; exit 0; fi\nexec \"$(dirname \"$0\")/morvane-program\" \"$@\"\n");
        fs::permissions(tree / "bin" / "morvane", fs::perms(0755));
        const fs::path next = scratch / "next.tar.xz";
        EXPECT_TRUE(
            shell("cd " + quoted(tree) + " && tar -I 'xz -0 -T0' -cf " + quoted(next) + " *"));
        return next;
    }

    // Serves the next release and its feed entry, as the maker's tool writes it.
    void publish(const fs::path& next) {
        server_.http().Get(kFeedPath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(feed_, "application/json");
        });
        server_.http().Get(kArchivePath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(archive_, "application/octet-stream");
        });
        {
            std::lock_guard lock(mutex_);
            archive_ = TempDir::read(next);
        }
        ASSERT_TRUE(server_.start());
        const auto feed =
            shell(MORVANE_SOURCE_DIR "/scripts/make-release.sh " + quoted(next) + " " +
                  quoted(MORVANE_TEST_RELEASE_KEY_FILE) + " " + quoted(server_.url(kArchivePath)));
        ASSERT_TRUE(feed);
        ASSERT_EQ(nlohmann::json::parse(*feed).value("version", ""), kNext) << *feed;
        std::lock_guard lock(mutex_);
        feed_ = *feed;
    }

    std::mutex mutex_;
    std::string feed_;
    std::string archive_;
    LoopbackServer server_;
};

TEST_F(SelfUpdate, InstallAndRestartPutsTheNextVersionInPlaceAndStartsIt) {
    const fs::path archive = packArchive();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(run("install-user", MORVANE_EXECUTABLE, {"--install-user", archive.string()}), 0);
    const fs::path next = nextArchive(archive);
    ASSERT_FALSE(HasFailure());
    publish(next);
    ASSERT_FALSE(HasFailure());

    // A returning user, who checks for updates by hand.
    fs::create_directories(preferencesFile().parent_path());
    TempDir::write(preferencesFile(),
                   R"({"consentVersion": 1, "loginDefaultDone": true, "autoUpdate": false})");
    // Its temporary folder does not let programs run, as a /tmp mounted noexec does not: the
    // update is staged inside the install, where the new version will run.
    const fs::path noexecTemp = session().tmpDir() / "noexec";
    ScopedTmpfs noexec(noexecTemp, "size=64m,noexec");
    if (!noexec.mounted())
        std::cout << noexec.reason() << ": the temporary folder is an ordinary one\n";
    const Process program = session().launch(
        "morvane", launcher().string(), {},
        {"MORVANE_SERVER_URL=" + server_.base(),
         "TMPDIR=" + (noexec.mounted() ? noexecTemp : session().tmpDir()).string()});
    ASSERT_TRUE(awaitTrayIcon(program));
    std::string failure;
    const auto keyboard = PhysicalKeyboard::open(session().display(), &failure);
    ASSERT_TRUE(keyboard) << failure;
    // Each later start opens Settings; the menu is looked for once that window is up.
    DesktopSession::Window settings = 0;
    ASSERT_TRUE(awaitWindow(program, "Morvane Settings", settings));
    ASSERT_TRUE(openStatusMenu(program));
    // From the bottom: Quit Morvane, Check for Updates.
    ASSERT_TRUE(keyboard->tap(XKB_KEY_Up));
    ASSERT_TRUE(keyboard->tap(XKB_KEY_Up));
    ASSERT_TRUE(keyboard->tap(XKB_KEY_Return));
    // The offer, an alert in front, whose default button is "Install and Restart".
    ASSERT_TRUE(awaitActive("morvane"));
    EXPECT_NE(eventLog().find("update available " + std::string(kNext)), std::string::npos);
    ASSERT_TRUE(keyboard->tap(XKB_KEY_Return));
    ASSERT_TRUE(waitUntil(
        "the program has ended after installing", [&] { return !session().running(program); },
        desktopPoll()))
        << eventLog();

    EXPECT_EQ(fs::read_symlink(root() / "current"), kNext);
    EXPECT_EQ(fs::read_symlink(root() / "previous"), MORVANE_VERSION);
    const fs::path started = root() / kNext / "bin" / "morvane-program";
    std::vector<pid_t> relaunched;
    ASSERT_TRUE(waitUntil(
        "the new version runs and shows its icon",
        [&] {
            relaunched = processesOf(started);
            return relaunched.size() == 1 && session().trayIconOf(relaunched.front()).has_value();
        },
        desktopPoll()))
        << eventLog();
    const std::string log = eventLog();
    EXPECT_NE(
        log.find("update installing " + std::string(kNext) + " into " + (root() / kNext).string()),
        std::string::npos)
        << log;
    // Nothing of the update is left in the temporary folder, nor in the install's own folder
    // for it, which is the user's alone.
    for (const fs::path& folder : {session().tmpDir(), noexecTemp, root() / ".updates"})
        for (const std::string& name : TempDir::names(folder))
            EXPECT_FALSE(name.starts_with("morvane-update-")) << folder << ": " << name;
    EXPECT_EQ(fs::status(root() / ".updates").permissions(), fs::perms::owner_all);
}

} // namespace
} // namespace morvane::test
