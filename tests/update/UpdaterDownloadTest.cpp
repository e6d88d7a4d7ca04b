#include "update/DownloadScene.h"

namespace morvane::updatetest {
namespace {

// The background route: scheduling, the size probe, the preparation pipeline, the checksum.
class PrefetchTest : public DownloadScene {};

TEST_F(PrefetchTest, BackgroundPrefetchStagesAVerifiedCopyAfterTheDelay) {
    makeUpdater();
    scriptGenuineTools();
    fs::create_directories(tmp_ / "morvane-update-OLD" / "stage");
    test::TempDir::write(tmp_ / "morvane-update-1234.download", "partial");
    test::TempDir::write(tmp_ / "keep.txt", "not ours");
    // The feed's checksum may come in upper case.
    release_.sha256 = upper(release_.sha256);
    std::string hashedImage;
    sim_.tools.script(
        "/usr/bin/codesign",
        [&](const std::vector<std::string>& args) {
            if (args.size() == 3)
                hashedImage = test::TempDir::read(args[2]);
            return false;
        },
        0);

    updater_->schedulePrefetch(release_);
    EXPECT_TRUE(updater_->prefetchInFlight);
    sim_.main.advance(4.9);
    EXPECT_EQ(heads(), 0);
    sim_.main.advance(0.1);
    ASSERT_TRUE(test::waitUntil(
        "the prefetch ended", [&] { return !updater_->prefetchInFlight; },
        test::running(sim_.main)));

    ASSERT_TRUE(updater_->staged);
    const Updater::Staged staged = *updater_->staged;
    EXPECT_EQ(staged.rel, release_);
    EXPECT_EQ(staged.work.parent_path(), tmp_);
    EXPECT_EQ(staged.newApp, staged.work / "stage" / "Morvane.app");
    EXPECT_TRUE(fs::exists(staged.newApp / "Contents" / "Info.plist"));
    EXPECT_FALSE(fs::exists(staged.work / "update.dmg"));
    EXPECT_TRUE(fs::is_empty(staged.work / "mnt"));
    EXPECT_EQ(hashedImage, serve_.body) << "the image is verified where it was moved to";
    // Leftovers of earlier runs and the download's own file are gone; other files stay.
    EXPECT_EQ(test::TempDir::names(tmp_),
              (std::vector<std::string>{"keep.txt", staged.work.filename().string()}));

    EXPECT_EQ(heads(), 1);
    EXPECT_EQ(gets(), 1);
    EXPECT_EQ(cacheControl_, "") << "downloads use the default cache policy";
    EXPECT_EQ(stats_.today("update.prefetched"), 1);
    EXPECT_EQ(stats_.today("update.prefetchFailed"), 0);
    const auto lines = logLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"update prefetch 2.0.0", "update ready 2.0.0"}));
    EXPECT_TRUE(windows_.alerts.empty());
    EXPECT_EQ(view_->created, 0);

    const std::string image = (staged.work / "update.dmg").string();
    const std::string mount = (staged.work / "mnt").string();
    const std::string app = staged.newApp.string();
    std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"/usr/bin/codesign",
         {"--verify", "-R=anchor apple generic and certificate leaf[subject.OU] = \"MRVN7TEAM1\"",
          image}},
        {"/usr/bin/hdiutil",
         {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen", "-mountpoint", mount,
          image}},
        {"/usr/bin/ditto", {mount + "/Morvane.app", app}},
        {"/usr/bin/hdiutil", {"detach", mount, "-force"}},
        {"/usr/bin/codesign",
         {"--verify", "--deep", "--strict",
          "-R=anchor apple generic and identifier \"com.morvane.app\" and certificate "
          "leaf[subject.OU] = \"MRVN7TEAM1\"",
          app}},
        {"/usr/sbin/spctl", {"--assess", "--type", "execute", app}},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    for (const Call& call : sim_.tools.calls())
        seen.emplace_back(call.path, call.arguments);
    EXPECT_EQ(seen, expected);

    // The same version again is not even scheduled.
    updater_->schedulePrefetch(release_);
    EXPECT_FALSE(updater_->prefetchInFlight);
    sim_.main.advance(10);
    EXPECT_EQ(heads(), 1);
}

TEST_F(PrefetchTest, FailedPrefetchWaitsOutTheRetryWindowAndANewerOneReplacesTheCopy) {
    makeUpdater();
    scriptGenuineTools();
    runPrefetch(release_);
    ASSERT_TRUE(updater_->staged);
    const fs::path oldWork = updater_->staged->work;

    // 2.1.0 fails its size probe; the clean-up before it kept the staged copy.
    const std::string newBody = imageBytes(200000, 99);
    const Updater::Release newer{"2.1.0", release_.url, sha256Of(newBody), ""};
    setServe({newBody, Head::noLength});
    runPrefetch(newer);
    EXPECT_EQ(updater_->lastPrefetchAttempt, sim_.clock.now());
    EXPECT_TRUE(fs::exists(oldWork / "stage" / "Morvane.app"));
    EXPECT_EQ(updater_->staged->rel.version, "2.0.0");
    EXPECT_EQ(stats_.today("update.prefetchFailed"), 1);
    EXPECT_TRUE(logged(std::string("update prefetch failed: ") + kSizeText));

    // Not again until more than updateRetryMinutes have passed on the wall clock.
    setServe({newBody});
    bundle_.version = "2.1.0";
    for (double wait : {60.0, 3599.0, 3600.0}) {
        sim_.clock.setWall(updater_->lastPrefetchAttempt + wait);
        updater_->schedulePrefetch(newer);
        EXPECT_FALSE(updater_->prefetchInFlight) << "after " << wait << " s";
    }
    sim_.clock.setWall(updater_->lastPrefetchAttempt + 3601);
    runPrefetch(newer);
    ASSERT_TRUE(updater_->staged);
    EXPECT_EQ(updater_->staged->rel, newer);
    EXPECT_FALSE(fs::exists(oldWork)) << "the older staged copy is deleted";
    EXPECT_EQ(updateEntries(),
              (std::vector<std::string>{updater_->staged->work.filename().string()}));
    EXPECT_EQ(stats_.today("update.prefetched"), 2);
}

TEST_F(PrefetchTest, PrefetchIsScheduledOnlyWhenAllowed) {
    makeUpdater();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool schedules;
    };
    const std::vector<Case> cases = {
        {"switched off", [&] { tunables_.updatePrefetch = false; }, false},
        {"install under way", [&] { updater_->installInProgress = true; }, false},
        {"already in flight", [&] { updater_->prefetchInFlight = true; }, false},
        {"nothing in the way", [] {}, true},
    };
    for (const auto& c : cases) {
        tunables_ = Tunables();
        updater_->installInProgress = false;
        updater_->prefetchInFlight = false;
        c.arrange();
        const auto pending = sim_.main.pendingCount();
        updater_->schedulePrefetch(release_);
        EXPECT_EQ(sim_.main.pendingCount(), pending + (c.schedules ? 1 : 0)) << c.name;
        EXPECT_EQ(updater_->prefetchInFlight,
                  c.schedules || c.name == std::string("already in flight"))
            << c.name;
    }
}

enum class Tools {
    genuine,
    missing,
    attachFails,
    dittoFails,
    appSignatureFails,
    spctlRejects,
};

struct FailureCase {
    const char* name;
    Serve serve{};
    std::string text{};
    Tools tools = Tools::genuine;
    Bundle bundle{};
    bool wrongChecksum = false;
    bool unreachable = false;
    bool noTeam = false;
    int gets = 1;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class PrefetchFailureTest : public DownloadScene,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PrefetchFailureTest, IsCountedLoggedAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    if (c.noTeam)
        teamID_ = "";
    makeUpdater();
    tunables_.updateMaxDownloadMB = 10;
    Serve serve = c.serve;
    if (serve.body.empty())
        serve.body = serve_.body;
    setServe(serve);
    bundle_ = c.bundle;
    release_.sha256 = c.wrongChecksum ? sha256Of("something else") : sha256Of(serve.body);
    if (c.unreachable)
        release_.url = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/x.dmg";
    if (c.tools != Tools::missing)
        scriptGenuineTools();
    if (c.tools == Tools::attachFails)
        sim_.tools.script(
            "/usr/bin/hdiutil", [](const auto& args) { return args.at(0) == "attach"; }, 1);
    if (c.tools == Tools::dittoFails)
        sim_.tools.script("/usr/bin/ditto", 1);
    if (c.tools == Tools::appSignatureFails)
        sim_.tools.script(
            "/usr/bin/codesign", [](const auto& args) { return args.at(1) == "--deep"; }, 3);
    if (c.tools == Tools::spctlRejects)
        sim_.tools.script("/usr/sbin/spctl", 3);

    runPrefetch(release_);

    EXPECT_FALSE(updater_->staged);
    EXPECT_EQ(updater_->lastPrefetchAttempt, sim_.clock.now());
    EXPECT_EQ(stats_.today("update.prefetchFailed"), 1);
    EXPECT_EQ(stats_.today("update.prefetched"), 0);
    EXPECT_TRUE(logged("update prefetch failed: " + c.text))
        << ::testing::PrintToString(logLines());
    EXPECT_TRUE(updateEntries().empty()) << ::testing::PrintToString(updateEntries());
    EXPECT_TRUE(windows_.alerts.empty());
    EXPECT_EQ(gets(), c.gets);

    int attaches = 0, detaches = 0, copies = 0, signatureChecks = 0;
    for (const Call& call : sim_.tools.calls()) {
        attaches += call.path == "/usr/bin/hdiutil" && call.arguments.at(0) == "attach";
        detaches += call.path == "/usr/bin/hdiutil" && call.arguments.at(0) == "detach";
        copies += call.path == "/usr/bin/ditto";
        signatureChecks += call.path == "/usr/bin/codesign";
    }
    EXPECT_EQ(detaches, c.tools == Tools::attachFails ? 0 : attaches) << "detached after attach";
    if (c.text == kImageText || c.text == kChecksumText) {
        EXPECT_EQ(attaches + copies, 0) << "nothing was opened";
    }
    if (c.noTeam) {
        EXPECT_EQ(signatureChecks, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefetchFailureTest,
    ::testing::Values(
        FailureCase{.name = "headWithoutLength",
                    .serve = {.head = Head::noLength},
                    .text = kSizeText,
                    .gets = 0},
        FailureCase{
            .name = "headZeroLength", .serve = {.head = Head::zero}, .text = kSizeText, .gets = 0},
        FailureCase{.name = "headOverTheLimit",
                    .serve = {.head = Head::claimed, .claimed = 11 * kMiB},
                    .text = kSizeText,
                    .gets = 0},
        FailureCase{.name = "serverUnreachable", .text = kSizeText, .unreachable = true, .gets = 0},
        // The size answer lied: the transfer itself stops at the limit, so the image is never
        // written whole and the client's refusal is what fails the prefetch.
        FailureCase{.name = "bodyOverTheLimit",
                    .serve = {.body = bigImage(), .head = Head::claimed, .claimed = 1000},
                    .text = "the response is larger than the allowed 10485760 bytes"},
        FailureCase{.name = "notFound", .serve = {.status = 404}, .text = "The download failed."},
        FailureCase{.name = "wrongChecksum", .text = kChecksumText, .wrongChecksum = true},
        FailureCase{.name = "noToolsAtAll", .text = kImageText, .tools = Tools::missing},
        FailureCase{.name = "noTeamIdentifier", .text = kImageText, .noTeam = true},
        FailureCase{.name = "attachFails",
                    .text = "Could not open the downloaded disk image.",
                    .tools = Tools::attachFails},
        FailureCase{.name = "copyFails", .text = kAppText, .tools = Tools::dittoFails},
        FailureCase{.name = "otherIdentifier", .text = kAppText, .bundle = {"com.other.app"}},
        FailureCase{.name = "noIdentifier", .text = kAppText, .bundle = {std::nullopt}},
        FailureCase{.name = "otherVersion", .text = kAppText, .bundle = {.version = "1.9.9"}},
        FailureCase{.name = "noVersion", .text = kAppText, .bundle = {.version = std::nullopt}},
        FailureCase{
            .name = "appSignatureFails", .text = kAppText, .tools = Tools::appSignatureFails},
        FailureCase{.name = "gatekeeperRejects", .text = kAppText, .tools = Tools::spctlRejects}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefetchTest, MeteredNetworksAreAvoidedOnlyWhenAsked) {
    makeUpdater();
    scriptGenuineTools();
    expensive_ = true;
    tunables_.updatePrefetchAvoidMetered = true;
    runPrefetch(release_);
    EXPECT_FALSE(updater_->staged);
    EXPECT_EQ(heads(), 1);
    EXPECT_EQ(gets(), 0);
    EXPECT_EQ(stats_.today("update.prefetchFailed"), 1);

    tunables_.updatePrefetchAvoidMetered = false;
    sim_.clock.setWall(updater_->lastPrefetchAttempt + 3601);
    runPrefetch(release_);
    EXPECT_TRUE(updater_->staged);
    EXPECT_EQ(gets(), 1);
}

TEST(UpdaterFileSHA256, MatchesKnownDigests) {
    test::TempDir dir;
    const std::string large = imageBytes(3 * kMiB + 123, 11);
    const struct {
        std::string content;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {large, sha256Of(large)}, // several chunks and a partial last one
    };
    for (const auto& c : cases) {
        test::TempDir::write(dir / "file", c.content);
        EXPECT_EQ(Updater::fileSHA256(dir / "file"), c.digest) << c.content.size() << " bytes";
    }
    EXPECT_EQ(Updater::fileSHA256(dir / "missing"), std::nullopt);
}

} // namespace
} // namespace morvane::updatetest
