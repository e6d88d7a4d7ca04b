// The updater on Linux end to end: the real HTTP client against a loopback server, real signed
// archives made here, the real unpack, tool runner and per-user install, and the relaunch
// through `current`. Only the clock, the main queue and the alerts are simulated.
#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/ReleaseArchive.h"
#include "platform/linux/ReleaseSignature.h"
#include "platform/linux/UserInstall.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTmpfs.h"
#include "support/release/ReleaseFiles.h"
#include "update/DownloadScene.h"
#include "update/linux/LinuxReleaseSteps.h"

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace morvane::updatetest {
namespace {

using namespace test::release;
using test::TempDir;

constexpr const char* kOld = "1.0.0";
constexpr const char* kNew = "2.0.0";
constexpr const char* kFailedTitle = "The update did not install";
constexpr const char* kFeedPath = "/dl/morvane/linux/latest.json";
constexpr const char* kArchivePath = "/dl/morvane-2.0.0-linux.tar.xz";
// Small caps, so an archive above them is small too.
constexpr UnpackLimits kLimits{256 * 1024, 1024 * 1024, 100};

// A release as the build makes it. Its program answers --version with `reported`; started
// otherwise, it writes its pid into `marker`, which is how a test sees the relaunch.
std::vector<Entry> releaseTree(const std::string& reported, const fs::path& marker) {
    return {dir("bin"),
            file("bin/morvane",
                 "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + reported +
                     "; exit 0; fi\necho $$ > '" + marker.string() + "'\n",
                 0755),
            dir("share"), file("share/notes", "release " + reported)};
}

// What the maker publishes, and what a case changes about it.
struct Publication {
    std::vector<Entry> entries;
    std::string version = kNew;
    EVP_PKEY* signer = nullptr; // the maker when null
    bool signed_ = true;
    bool checksumMatches = true;
    bool signatureIntact = true;
};

class LinuxUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp_);
        // The running copy: 1.0.0, installed for this user.
        pack(temp_ / "old.tar.xz", releaseTree(kOld, temp_ / "old-started"), Compression::xz);
        ASSERT_TRUE(UserInstall(root_).installArchive(temp_ / "old.tar.xz", kOld));

        server_.http().Get(kFeedPath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(feed_, "application/json");
        });
        server_.http().Get(kArchivePath,
                           [this](const httplib::Request& req, httplib::Response& res) {
                               std::lock_guard lock(mutex_);
                               if (req.method == "GET")
                                   ++archiveGets_;
                               res.set_content(archive_, "application/octet-stream");
                           });
        ASSERT_TRUE(server_.start());
        startOldProcess();
    }

    void TearDown() override {
        if (oldPid_ > 0) {
            ::kill(oldPid_, SIGKILL);
            ::waitpid(oldPid_, nullptr, 0);
        }
        http_.reset();
        sim_.main.runUntilIdle();
        updater_.reset();
        server_.stop();
    }

    // Stands for the running program: the relaunch must wait until it has ended.
    void startOldProcess() {
        const char* argv[] = {"sleep", "120", nullptr};
        ASSERT_EQ(::posix_spawn(&oldPid_, "/bin/sleep", nullptr, nullptr,
                                const_cast<char* const*>(argv), environ),
                  0);
    }
    void endOldProcess() {
        ::kill(oldPid_, SIGTERM);
        ::waitpid(oldPid_, nullptr, 0);
        oldPid_ = -1;
    }

    void publish(const Publication& p) {
        const fs::path file = temp_ / "published.tar.xz";
        pack(file, p.entries, Compression::xz);
        const std::string bytes = TempDir::read(file);
        std::string signature = rawSignature(p.signer ? p.signer : maker_.get(), bytes);
        if (!p.signatureIntact)
            signature[5] ^= 0x01;
        std::string digest = sha256(bytes);
        if (!p.checksumMatches)
            digest[0] = digest[0] == '0' ? '1' : '0';
        nlohmann::json feed = {{"version", p.version},
                               {"url", server_.url(kArchivePath)},
                               {"sha256", digest},
                               {"notes", "Faster."}};
        if (p.signed_)
            feed["signature"] = base64(signature);
        std::lock_guard lock(mutex_);
        feed_ = feed.dump();
        archive_ = bytes;
    }
    Publication genuine() { return {releaseTree(kNew, marker_)}; }

    void makeUpdater(const fs::path& program, std::string key) {
        Endpoints endpoints = sim_.endpoints;
        endpoints.serverBase = server_.base();
        platform_ = std::make_unique<Platform>(
            sim_.platformWith({.http = http_.get(), .tools = &tools_, .endpoints = endpoints}));
        Updater::Hooks hooks;
        hooks.terminate = [this] { ++terminations_; };
        auto steps = Updater::Steps::make<LinuxReleaseSteps>(
            LinuxReleaseSteps::Settings{.publicKey = std::move(key),
                                        .root = root_,
                                        .program = program,
                                        .ownPid = oldPid_,
                                        .limits = kLimits,
                                        .checked = checked_},
            tools_);
        updater_ = std::make_unique<Updater>(*platform_, tunables_, stats_, log_, windows_, hud_,
                                             kOld, steps, hooks, systemTemp_ ? fs::path() : tmp_);
    }
    void makeUpdater() { makeUpdater(UserInstall(root_).launcher(), pem(maker_.get())); }

    // "Check for Updates…", the offer confirmed, and the route to its end.
    void checkAndAccept() {
        windows_.answers = {kAlertFirstButton};
        updater_->checkUpdates();
        ASSERT_TRUE(test::waitUntil(
            "the check and any install ended",
            [&] { return !updater_->updateCheckInFlight && !updater_->installInProgress; },
            test::running(sim_.main)));
    }

    // What the updater left of its downloads and work folders, wherever it keeps them.
    std::vector<std::string> updateEntries() {
        std::vector<std::string> out;
        for (const fs::path& folder : {tmp_, root_ / LinuxReleaseSteps::kWorkFolder})
            if (fs::exists(folder))
                for (const auto& name : TempDir::names(folder))
                    if (name.starts_with("morvane-update-"))
                        out.push_back(name);
        return out;
    }
    int archiveGets() {
        std::lock_guard lock(mutex_);
        return archiveGets_;
    }
    // The install as it was before the update: 1.0.0 alone, current on it, nothing else.
    void expectNothingInstalled() {
        const UserInstall install(root_);
        auto names = TempDir::names(root_);
        std::erase(names, LinuxReleaseSteps::kWorkFolder);
        EXPECT_EQ(names, (std::vector<std::string>{kOld, "current"}));
        EXPECT_EQ(install.currentVersion(), kOld);
        EXPECT_EQ(terminations_, 0);
        EXPECT_EQ(updateEntries(), std::vector<std::string>{});
    }

    TempDir temp_;
    fs::path tmp_ = temp_ / "tmp";
    fs::path root_ = temp_ / "opt" / "morvane";
    fs::path marker_ = temp_ / "new-started";
    sim::SimPlatform sim_;
    std::unique_ptr<CurlHttpClient> http_ = std::make_unique<CurlHttpClient>();
    PosixToolRunner tools_;
    test::LoopbackServer server_;
    Key maker_ = generate(EVP_PKEY_ED25519);
    Key other_ = generate(EVP_PKEY_ED25519);
    Platform simPlatform_ = sim_.platform();
    Tunables tunables_;
    Stats stats_{simPlatform_, tunables_};
    Log log_{simPlatform_, tunables_, temp_.path()};
    sim::SimHudView hudView_;
    HUD hud_{sim_.main, tunables_, hudView_};
    sim::SimWindowActivation windows_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<Updater> updater_;
    int terminations_ = 0;
    pid_t oldPid_ = -1;
    // The updater looks up the system's temporary folder itself.
    bool systemTemp_ = false;
    std::function<void(const fs::path&)> checked_;

    std::mutex mutex_;
    std::string feed_;
    std::string archive_;
    int archiveGets_ = 0;
};

TEST_F(LinuxUpdateTest, AGenuineReleaseIsInstalledBesideTheOldOneAndStartsOnceTheOldOneEnded) {
    publish(genuine());
    makeUpdater();
    checkAndAccept();

    ASSERT_EQ(windows_.alerts.size(), 1u);
    EXPECT_EQ(windows_.alerts[0].message, "Morvane 2.0.0 is available");
    EXPECT_EQ(windows_.alerts[0].informativeText, "You have 1.0.0.\n\nFaster.");
    EXPECT_EQ(windows_.alerts[0].buttons,
              (std::vector<std::string>{"Install and Restart", "Later"}));
    EXPECT_EQ(terminations_, 1);

    const UserInstall install(root_);
    EXPECT_EQ(install.currentVersion(), kNew);
    EXPECT_EQ(install.previousVersion(), kOld);
    EXPECT_EQ(TempDir::read(root_ / kNew / "share" / "notes"), "release 2.0.0");
    EXPECT_EQ(TempDir::read(root_ / kOld / "share" / "notes"), "release 1.0.0");
    EXPECT_EQ(updateEntries(), std::vector<std::string>{});
    log_.drain();
    EXPECT_NE(TempDir::read(log_.logFile())
                  .find("update installing 2.0.0 into " + (root_ / kNew).string()),
              std::string::npos);

    // The new version waits for the old process, then starts through current.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(fs::exists(marker_)) << "started while the old version still ran";
    endOldProcess();
    EXPECT_TRUE(test::waitUntil("the new version started", [&] { return fs::exists(marker_); }));
    EXPECT_FALSE(fs::exists(temp_ / "old-started"));
}

// The automatic check finds the release and a prefetch stages it; accepting it later installs
// the staged copy after checking its signature again, and a copy changed since is not installed
// but downloaded afresh.
class LinuxPrefetchTest : public LinuxUpdateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinuxPrefetchTest, APrefetchedReleaseIsCheckedAgainBeforeItIsInstalled) {
    const bool changedSince = GetParam();
    publish(genuine());
    makeUpdater();
    updater_->autoUpdateCheck();
    ASSERT_TRUE(test::waitUntil(
        "the check ended", [&] { return !updater_->updateCheckInFlight; },
        test::running(sim_.main)));
    ASSERT_TRUE(updater_->prefetchInFlight);
    sim_.main.advance(tunables_.updatePrefetchDelaySec);
    ASSERT_TRUE(test::waitUntil(
        "the prefetch ended", [&] { return !updater_->prefetchInFlight; },
        test::running(sim_.main)));
    ASSERT_TRUE(updater_->staged);
    EXPECT_EQ(UserInstall(root_).currentVersion(), kOld); // staged, not installed
    if (changedSince)
        TempDir::write(updater_->staged->work / "update.tar", "not the maker's");

    updater_->accept(*updater_->pendingRelease);
    ASSERT_TRUE(test::waitUntil(
        "the install ended", [&] { return !updater_->installInProgress; },
        test::running(sim_.main)));
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(UserInstall(root_).currentVersion(), kNew);
    EXPECT_EQ(archiveGets(), changedSince ? 2 : 1);
    EXPECT_EQ(windows_.alerts.size(), 0u);
    EXPECT_EQ(updateEntries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Staged, LinuxPrefetchTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ChangedSince" : "AsStaged"; });

struct Refusal {
    const char* name;
    void (*change)(Publication&, EVP_PKEY* other);
    const char* failure;
};

const Refusal kRefusals[] = {
    {"wrong checksum", [](Publication& p, EVP_PKEY*) { p.checksumMatches = false; },
     ReleaseSignature::kChecksumFailed},
    {"signature changed", [](Publication& p, EVP_PKEY*) { p.signatureIntact = false; },
     ReleaseSignature::kNotSigned},
    {"no signature", [](Publication& p, EVP_PKEY*) { p.signed_ = false; },
     ReleaseSignature::kNoSignature},
    {"signed by another key", [](Publication& p, EVP_PKEY* other) { p.signer = other; },
     ReleaseSignature::kNotSigned},
    {"a path with ..",
     [](Publication& p, EVP_PKEY*) { p.entries.push_back(file("share/../../escaped", "x")); },
     ReleaseArchive::kOutsideFolder},
    {"an absolute path",
     [](Publication& p, EVP_PKEY*) { p.entries.push_back(file("/tmp/morvane-absolute", "x")); },
     ReleaseArchive::kOutsideFolder},
    {"a link leaving the tree",
     [](Publication& p, EVP_PKEY*) { p.entries.push_back(symlink("share/home", "../../..")); },
     ReleaseArchive::kLinkOutside},
    {"a device file",
     [](Publication& p, EVP_PKEY*) { p.entries.push_back(special("share/null", AE_IFCHR)); },
     ReleaseArchive::kSpecialFile},
    {"a file above the cap",
     [](Publication& p, EVP_PKEY*) {
         p.entries.push_back(file("share/big", std::string(kLimits.maxEntryBytes + 1, '\0')));
     },
     ReleaseArchive::kTooLarge},
    {"another version inside",
     [](Publication& p, EVP_PKEY*) { p.entries = releaseTree("2.0.1", "/dev/null"); },
     LinuxReleaseSteps::kWrongVersion},
    {"no program",
     [](Publication& p, EVP_PKEY*) {
         p.entries = {dir("share"), file("share/notes", "x")};
     },
     UserInstall::kNoProgram},
};

TEST_F(LinuxUpdateTest, EveryRefusalIsSaidAndLeavesTheInstallAsItWas) {
    makeUpdater();
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        windows_.alerts.clear();
        Publication p = genuine();
        r.change(p, other_.get());
        publish(p);
        checkAndAccept();

        ASSERT_EQ(windows_.alerts.size(), 2u);
        EXPECT_EQ(windows_.alerts[1].message, kFailedTitle);
        EXPECT_EQ(windows_.alerts[1].informativeText, r.failure);
        expectNothingInstalled();
        EXPECT_FALSE(fs::exists("/tmp/morvane-absolute"));
        EXPECT_FALSE(fs::exists(temp_ / "opt" / "escaped"));
    }
    EXPECT_EQ(stats_.allTime("update.failed"), static_cast<std::int64_t>(std::size(kRefusals)));
}

TEST_F(LinuxUpdateTest, AnOlderReleaseIsNotOffered) {
    Publication p = genuine();
    p.version = "0.9.0";
    publish(p);
    makeUpdater();
    checkAndAccept();
    ASSERT_EQ(windows_.alerts.size(), 1u);
    EXPECT_EQ(windows_.alerts[0].message, "Morvane is up to date");
    EXPECT_EQ(archiveGets(), 0);
    expectNothingInstalled();
}

// A copy the package manager installed, or one without the maker's key, or one run from a build
// folder, offers the release page and writes nothing anywhere.
TEST_F(LinuxUpdateTest, ACopyThatCannotInstallOpensTheReleasePageAndWritesNothing) {
    fs::create_directories(temp_ / "build");
    TempDir::write(temp_ / "build" / "morvane", "");
    const struct {
        const char* name;
        fs::path program;
        bool key;
        const char* sentence;
    } cases[] = {
        {"package", "/usr/bin/morvane", true, LinuxReleaseSteps::kPackaged},
        {"no key", UserInstall(root_).launcher(), false, LinuxReleaseSteps::kNoKey},
        {"build folder", temp_ / "build" / "morvane", true, LinuxReleaseSteps::kNotPerUser},
    };
    publish(genuine());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows_.alerts.clear();
        makeUpdater(c.program, c.key ? pem(maker_.get()) : std::string());
        checkAndAccept();
        ASSERT_EQ(windows_.alerts.size(), 1u);
        EXPECT_EQ(windows_.alerts[0].informativeText,
                  std::string("You have 1.0.0.") + c.sentence + "\n\nFaster.");
        EXPECT_EQ(windows_.alerts[0].buttons,
                  (std::vector<std::string>{"Open Release Page", "Later"}));
        EXPECT_EQ(sim_.workspace.openedURLs().back(), "https://www.morvane.test/morvane");
        EXPECT_EQ(archiveGets(), 0);
        expectNothingInstalled();
    }
}

// The update's files are the user's alone and lie inside the install's root: the download a new
// 0600 file, its work folder 0700, whatever the umask. The staged program runs from there, so a
// temporary folder that does not let programs run (or is missing altogether) changes nothing.
struct TempFolderCase {
    const char* name;
    const char* tmpdir; // TMPDIR for an updater that looks the folder up itself; none: tmp_
    bool noexec;
};

class LinuxUpdateTempTest : public LinuxUpdateTest,
                            public ::testing::WithParamInterface<TempFolderCase> {};

TEST_P(LinuxUpdateTempTest, TheUpdateIsStagedPrivatelyInsideTheRootWhateverTheTemporaryFolderIs) {
    const TempFolderCase& c = GetParam();
    std::optional<test::ScopedTmpfs> noexec;
    if (c.noexec) {
        noexec.emplace(tmp_, "size=16m,noexec");
        if (!noexec->mounted())
            GTEST_SKIP() << noexec->reason();
    }
    test::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    systemTemp_ = c.tmpdir != nullptr;
    const auto modeOf = [](const fs::path& path) -> unsigned {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    unsigned downloadMode = 0, workMode = 0, parentMode = 0;
    fs::path where;
    checked_ = [&](const fs::path& download) {
        downloadMode = modeOf(download);
        workMode = modeOf(download.parent_path());
        parentMode = modeOf(download.parent_path().parent_path());
        where = download;
    };
    publish(genuine());
    const mode_t umaskBefore = ::umask(0);
    makeUpdater();
    checkAndAccept();
    ::umask(umaskBefore);

    ASSERT_EQ(windows_.alerts.size(), 1u) << windows_.alerts.back().informativeText;
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(UserInstall(root_).currentVersion(), kNew);
    EXPECT_EQ(where.parent_path().parent_path(), root_ / LinuxReleaseSteps::kWorkFolder);
    EXPECT_EQ(downloadMode, 0600u);
    EXPECT_EQ(workMode, 0700u);
    EXPECT_EQ(parentMode, 0700u);
    EXPECT_EQ(updateEntries(), std::vector<std::string>{});
    if (c.tmpdir) {
        log_.drain();
        EXPECT_NE(TempDir::read(log_.logFile()).find("update: no temporary folder"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Temp, LinuxUpdateTempTest,
                         ::testing::Values(TempFolderCase{"Given", nullptr, false},
                                           TempFolderCase{"MountedNoexec", nullptr, true},
                                           TempFolderCase{"TmpdirMissing",
                                                          "/nonexistent/morvane-tmp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What is unpacked is what was checked: the archive is read through the file opened for the
// check, so one laid over its path afterwards is never staged, and the install checks the file
// once more before it takes anything from the staged copy.
TEST_F(LinuxUpdateTest, AnArchiveReplacedAfterItsCheckIsNotWhatGetsStagedOrInstalled) {
    const fs::path laid = temp_ / "laid.tar.xz";
    std::vector<Entry> laidTree = releaseTree(kNew, marker_);
    laidTree.back() = file("share/notes", "laid over the checked one");
    pack(laid, laidTree, Compression::xz);
    bool replaced = false;
    checked_ = [&](const fs::path& download) {
        if (std::exchange(replaced, true))
            return;
        fs::copy_file(laid, download.string() + ".laid");
        fs::rename(download.string() + ".laid", download);
    };
    publish(genuine());
    makeUpdater();
    updater_->autoUpdateCheck();
    ASSERT_TRUE(test::waitUntil(
        "the check ended", [&] { return !updater_->updateCheckInFlight; },
        test::running(sim_.main)));
    sim_.main.advance(tunables_.updatePrefetchDelaySec);
    ASSERT_TRUE(test::waitUntil(
        "the prefetch ended", [&] { return !updater_->prefetchInFlight; },
        test::running(sim_.main)));
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(updater_->staged);
    EXPECT_EQ(TempDir::read(updater_->staged->newApp / "share" / "notes"), "release 2.0.0");

    // The file at the path no longer passes, so the release is downloaded again.
    updater_->accept(*updater_->pendingRelease);
    ASSERT_TRUE(test::waitUntil(
        "the install ended", [&] { return !updater_->installInProgress; },
        test::running(sim_.main)));
    EXPECT_EQ(UserInstall(root_).currentVersion(), kNew);
    EXPECT_EQ(TempDir::read(root_ / kNew / "share" / "notes"), "release 2.0.0");
    EXPECT_EQ(archiveGets(), 2);
}

// A staged program that cannot be run here is said to be that, not a release of another version.
TEST_F(LinuxUpdateTest, AStagedProgramThatCannotRunIsToldApartFromAnotherVersion) {
    const auto withProgram = [](std::string data, unsigned mode) {
        return std::vector<Entry>{dir("bin"), file("bin/morvane", std::move(data), mode),
                                  dir("share"), file("share/notes", "x")};
    };
    const struct {
        const char* name;
        std::vector<Entry> entries;
        const char* failure;
    } cases[] = {
        {"a program of another machine",
         withProgram(std::string("\x7f"
                                 "ELF\x02\x01\x01\0",
                                 8) +
                         std::string(200, '\0'),
                     0755),
         LinuxReleaseSteps::kCannotRun},
        {"a program that fails", withProgram("#!/bin/sh\nexit 3\n", 0755),
         LinuxReleaseSteps::kCannotRun},
        {"an interpreter that is not there", withProgram("#!/nonexistent/sh\necho 2.0.0\n", 0755),
         LinuxReleaseSteps::kCannotRun},
        {"another version", releaseTree("2.0.1", "/dev/null"), LinuxReleaseSteps::kWrongVersion},
    };
    makeUpdater();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windows_.alerts.clear();
        Publication p = genuine();
        p.entries = c.entries;
        publish(p);
        checkAndAccept();
        ASSERT_EQ(windows_.alerts.size(), 2u);
        EXPECT_EQ(windows_.alerts[1].informativeText, c.failure);
        expectNothingInstalled();
    }
}

} // namespace
} // namespace morvane::updatetest
