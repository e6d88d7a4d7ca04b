#include "support/ScopedEnv.h"
#include "update/DownloadScene.h"
#include "update/UpdatePreparation.h"

namespace morvane::updatetest {
namespace {

// "Install and Restart": the staged copy, or a download with the progress window.
class AcceptTest : public DownloadScene {};

TEST_F(AcceptTest, AcceptDownloadsWithProgressWithoutSizeLimitAndInstalls) {
    makeUpdater();
    scriptGenuineTools();
    tunables_.updateMaxDownloadMB = 10;
    setServe({bigImage(), Head::bodyLength, 0, 200, true});
    release_.sha256 = sha256Of(bigImage());

    updater_->accept(release_);
    EXPECT_TRUE(updater_->installInProgress);
    EXPECT_EQ(stats_.today("update.accepted"), 1);
    EXPECT_EQ(windows_.bringToFrontCalls, 1);
    ASSERT_EQ(view_->created, 1);
    ASSERT_TRUE(updater_->currentProgress);
    EXPECT_EQ(view_->titles, (std::vector<std::string>{"Updating Morvane"}));
    EXPECT_EQ(view_->labels, (std::vector<std::string>{"Downloading Morvane 2.0.0\u2026"}));

    // Half the image arrived: the bar follows while the rest is held back.
    ASSERT_TRUE(test::waitUntil(
        "half the image arrived", [&] { return updater_->currentProgress->fraction() >= 0.5; },
        test::running(sim_.main, 0.1)));
    EXPECT_DOUBLE_EQ(updater_->currentProgress->fraction(), 0.5);
    // Another "Install and Restart" meanwhile is ignored.
    updater_->accept(release_);
    EXPECT_EQ(stats_.today("update.accepted"), 1);
    EXPECT_EQ(view_->created, 1);

    openGate();
    ASSERT_TRUE(test::waitUntil(
        "the program quit to install", [&] { return terminations_ > 0; },
        test::running(sim_.main, 0.1)));
    EXPECT_FALSE(updater_->installInProgress);
    EXPECT_TRUE(updater_->currentProgress) << "the window stays open until the program quits";
    EXPECT_EQ(view_->closes, 0);
    EXPECT_EQ(view_->fractions.back(), 1.0);
    EXPECT_NE(std::find(view_->labels.begin(), view_->labels.end(), "Checking the download\u2026"),
              view_->labels.end());
    EXPECT_EQ(view_->offMainThread, 0);
    EXPECT_TRUE(windows_.alerts.empty());
    EXPECT_FALSE(updater_->staged) << "only a prefetch stages a copy";
    EXPECT_TRUE(logged("update download 2.0.0"));

    std::vector<Call> spawned;
    for (const Call& call : sim_.tools.calls())
        if (call.detached)
            spawned.push_back(call);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].path, "/bin/sh");
    ASSERT_EQ(spawned[0].arguments.size(), 5u);
    const fs::path work = fs::path(spawned[0].arguments[0]).parent_path();
    EXPECT_EQ(spawned[0].arguments[0], (work / "install.sh").string());
    EXPECT_EQ(spawned[0].arguments[2], (work / "stage" / "Morvane.app").string());
    EXPECT_EQ(work.parent_path(), tmp_);

    // The progress poll stopped with the download.
    const auto fractions = view_->fractions.size();
    sim_.main.advance(1.0);
    EXPECT_EQ(view_->fractions.size(), fractions);
}

TEST_F(AcceptTest, FailedInteractiveDownloadClosesTheWindowAndAlerts) {
    makeUpdater();
    scriptGenuineTools();
    release_.sha256 = sha256Of("another image");
    updater_->accept(release_);
    ASSERT_TRUE(test::waitUntil(
        "the install ended", [&] { return !updater_->installInProgress; },
        test::running(sim_.main)));

    EXPECT_FALSE(updater_->currentProgress);
    EXPECT_EQ(view_->closes, 1);
    ASSERT_EQ(windows_.alerts.size(), 1u);
    EXPECT_EQ(windows_.alerts[0].message, "The update did not install");
    EXPECT_EQ(windows_.alerts[0].informativeText, kChecksumText);
    EXPECT_EQ(windows_.alerts[0].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_TRUE(windows_.everyAlertFollowedByClose());
    EXPECT_EQ(stats_.today("update.failed"), 1);
    EXPECT_TRUE(logged(std::string("update failed: ") + kChecksumText));
    EXPECT_TRUE(updateEntries().empty());
    EXPECT_EQ(terminations_, 0);
}

// TMPDIR naming a folder that is gone is a fact the log keeps, and a download with nowhere to go
// says so; nothing throws, at construction or later.
TEST_F(AcceptTest, AMissingTemporaryFolderIsLoggedAndSaidNeverThrown) {
    test::ScopedEnv tmpdir("TMPDIR", (temp_ / "gone").c_str());
    systemTemp_ = true;
    ASSERT_NO_THROW(makeUpdater());
    EXPECT_TRUE(updater_->tempDir().empty());
    EXPECT_TRUE(logged("update: no temporary folder: No such file or directory"));
    scriptGenuineTools();
    updater_->accept(release_);
    ASSERT_TRUE(test::waitUntil(
        "the install ended", [&] { return !updater_->installInProgress; },
        test::running(sim_.main)));
    ASSERT_EQ(windows_.alerts.size(), 1u);
    EXPECT_EQ(windows_.alerts[0].informativeText, kNoTempFolder);
    EXPECT_EQ(terminations_, 0);
    EXPECT_FALSE(fs::exists(temp_ / "gone"));
}

TEST_F(AcceptTest, CancelClosesTheWindowSilentlyAndAllowsAnotherTry) {
    makeUpdater();
    scriptGenuineTools();
    setServe({bigImage(), Head::bodyLength, 0, 200, true});
    release_.sha256 = sha256Of(bigImage());
    updater_->accept(release_);
    ASSERT_TRUE(test::waitUntil(
        "the download began", [&] { return updater_->currentProgress->fraction() > 0; },
        test::running(sim_.main, 0.1)));

    updater_->currentProgress->cancelTapped();
    ASSERT_TRUE(test::waitUntil(
        "the install ended", [&] { return !updater_->installInProgress; },
        test::running(sim_.main)));
    EXPECT_FALSE(updater_->currentProgress);
    EXPECT_GE(view_->closes, 1);
    EXPECT_TRUE(windows_.alerts.empty());
    EXPECT_EQ(stats_.today("update.failed"), 0);
    EXPECT_FALSE(logged("update failed: "));
    EXPECT_TRUE(updateEntries().empty()) << ::testing::PrintToString(updateEntries());
    EXPECT_EQ(terminations_, 0);

    // "Install and Restart" works again.
    openGate();
    updater_->accept(release_);
    EXPECT_EQ(view_->created, 2);
    ASSERT_TRUE(test::waitUntil(
        "the program quit to install", [&] { return terminations_ > 0; },
        test::running(sim_.main)));
    EXPECT_EQ(gets(), 2);
}

TEST_F(AcceptTest, AcceptInstallsAStagedCopyThatStillVerifies) {
    makeUpdater();
    scriptGenuineTools();
    runPrefetch(release_);
    ASSERT_TRUE(updater_->staged);
    const Updater::Staged staged = *updater_->staged;
    const auto checksBefore = sim_.tools.callsTo("/usr/sbin/spctl").size();

    updater_->accept(release_);
    ASSERT_TRUE(test::waitUntil(
        "the program quit to install", [&] { return terminations_ > 0; },
        test::running(sim_.main)));
    EXPECT_EQ(view_->created, 0);
    EXPECT_EQ(gets(), 1) << "nothing downloaded again";
    EXPECT_EQ(sim_.tools.callsTo("/usr/sbin/spctl").size(), checksBefore + 1) << "checked again";
    EXPECT_TRUE(logged("update install (prefetched) 2.0.0"));
    EXPECT_FALSE(logged("update download 2.0.0"));
    const auto spawns = sim_.tools.callsTo("/bin/sh");
    ASSERT_EQ(spawns.size(), 1u);
    ASSERT_EQ(spawns[0].arguments.size(), 5u);
    EXPECT_EQ(spawns[0].arguments[0], (staged.work / "install.sh").string());
    EXPECT_EQ(spawns[0].arguments[2], staged.newApp.string());
    EXPECT_EQ(spawns[0].arguments[4], staged.work.string());
}

TEST_F(AcceptTest, InstallerThatCannotStartOnThePrefetchedRouteOnlyAlerts) {
    makeUpdater();
    scriptGenuineTools();
    runPrefetch(release_);
    sim_.tools.allowSpawn("/bin/sh", false);

    updater_->accept(release_);
    ASSERT_TRUE(test::waitUntil(
        "the install ended", [&] { return !updater_->installInProgress; },
        test::running(sim_.main)));
    ASSERT_EQ(windows_.alerts.size(), 1u);
    EXPECT_EQ(windows_.alerts[0].message, "The update did not install");
    EXPECT_EQ(windows_.alerts[0].informativeText, "Could not start the installer.");
    EXPECT_EQ(windows_.alerts[0].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(stats_.today("update.failed"), 0);
    EXPECT_FALSE(logged("update failed: Could not start the installer."));
    EXPECT_EQ(terminations_, 0);
}

TEST_F(AcceptTest, AStagedCopyThatNoLongerVerifiesIsDownloadedAgain) {
    makeUpdater();
    scriptGenuineTools();
    runPrefetch(release_);
    ASSERT_TRUE(updater_->staged);
    sim_.tools.script(
        "/usr/bin/codesign", [](const auto& args) { return args.at(1) == "--deep"; }, 1);

    updater_->accept(release_);
    ASSERT_TRUE(test::waitUntil(
        "the progress window opened", [&] { return view_->created == 1; },
        test::running(sim_.main)));
    EXPECT_TRUE(logged("update download 2.0.0"));
    ASSERT_TRUE(test::waitUntil(
        "the install ended", [&] { return !updater_->installInProgress; },
        test::running(sim_.main)));
    EXPECT_EQ(gets(), 2);
    ASSERT_EQ(windows_.alerts.size(), 1u);
    EXPECT_EQ(windows_.alerts[0].informativeText, kAppText);
    EXPECT_TRUE(sim_.tools.callsTo("/bin/sh").empty());
}

// A prefetch whose delay ends during an interactive download must not clean its files away.
TEST_F(AcceptTest, PrefetchDueDuringAnInteractiveDownloadStandsAside) {
    makeUpdater();
    scriptGenuineTools();
    setServe({bigImage(), Head::bodyLength, 0, 200, true});
    release_.sha256 = sha256Of(bigImage());
    updater_->schedulePrefetch(release_);
    updater_->accept(release_);
    // Virtual time stands still until the download is under way.
    ASSERT_TRUE(test::waitUntil(
        "the download is under way", [&] { return gets() == 1 && updateEntries().size() == 1; },
        test::running(sim_.main)));
    const auto downloading = updateEntries();

    sim_.main.advance(tunables_.updatePrefetchDelaySec);
    EXPECT_FALSE(updater_->prefetchInFlight);
    EXPECT_EQ(heads(), 0);
    EXPECT_EQ(updateEntries(), downloading);

    openGate();
    ASSERT_TRUE(test::waitUntil(
        "the program quit to install", [&] { return terminations_ > 0; },
        test::running(sim_.main)));
    EXPECT_TRUE(windows_.alerts.empty());
}

} // namespace
} // namespace morvane::updatetest
