// The updater destroyed while its background work is still running: the checks of a download
// and of a staged copy go on without it, touch nothing of it, and leave nothing behind.

#include "support/MachineScene.h"
#include "update/DownloadScene.h"

namespace morvane::updatetest {
namespace {

constexpr const char* kImageURL = "https://dl.morvane.test/Morvane-2.0.0.dmg";

// The updater on the simulated machine with the simulated HTTP client; the image's signature
// check ends the updater's life, as the main thread would while the check runs elsewhere.
struct ShutdownScene : test::MachineScene {
    fs::path tmp = temp / "tmp";
    sim::SimHudView hudView;
    HUD hud{sim.main, tunables, hudView};
    sim::SimWindowActivation windows;
    int terminations = 0;
    std::unique_ptr<Updater> updater;
    std::string image = imageBytes(4096);
    Updater::Release release{"2.0.0", kImageURL, sha256Of(image), ""};
    // Which signature check destroys the updater: "-R=..." of the image (second argument), or
    // "--deep" of the copied bundle; empty for none.
    std::string fatalCheck;
    int destroyedDuring = 0;

    ShutdownScene() {
        fs::create_directories(tmp);
        sim.http.respond("HEAD", kImageURL, SimReplyWithLength(image.size()));
        sim.http.respond("GET", kImageURL, 200, image);
        sim.tools.allowSpawn("/bin/sh");
        sim.tools.scriptWith("/usr/bin/codesign", [this](const std::vector<std::string>& args) {
            if (!fatalCheck.empty() && args.at(1).starts_with(fatalCheck) && updater) {
                updater.reset();
                ++destroyedDuring;
            }
            return ToolResult{0, ""};
        });
        sim.tools.script("/usr/sbin/spctl", 0);
        sim.tools.scriptWith("/usr/bin/hdiutil", [](const std::vector<std::string>& args) {
            if (args.at(0) == "attach") {
                const fs::path app = fs::path(args.at(6)) / "Morvane.app";
                fs::create_directories(app / "Contents");
                test::TempDir::write(app / "Contents" / "Info.plist", "<plist/>");
            }
            return ToolResult{0, ""};
        });
        sim.tools.scriptWith("/usr/bin/ditto", [this](const std::vector<std::string>& args) {
            std::error_code ec;
            fs::copy(args.at(0), args.at(1), fs::copy_options::recursive, ec);
            sim.bundle.setInfo(args.at(1), "CFBundleIdentifier", "com.morvane.app");
            sim.bundle.setInfo(args.at(1), "CFBundleShortVersionString", "2.0.0");
            return ToolResult{ec ? 1 : 0, ""};
        });
        Updater::Hooks hooks;
        hooks.terminate = [this] { ++terminations; };
        updater = std::make_unique<Updater>(platform, tunables, stats, log, windows, hud, "1.0.0",
                                            Updater::Steps::make<sim::MacReleaseSteps>(platform),
                                            hooks, tmp);
    }

    static sim::SimReply SimReplyWithLength(std::size_t length) {
        sim::SimReply reply = sim::SimReply::of(200);
        reply.contentLength = static_cast<std::int64_t>(length);
        return reply;
    }

    std::vector<std::string> updateEntries() const {
        std::vector<std::string> out;
        for (const auto& name : test::TempDir::names(tmp))
            if (name.starts_with("morvane-update-"))
                out.push_back(name);
        return out;
    }
};

TEST(UpdaterShutdown, DownloadChecksOutliveTheUpdaterAndLeaveNothing) {
    for (const char* check : {"-R=", "--deep"}) {
        for (const bool interactive : {false, true}) {
            SCOPED_TRACE(std::string(check) + (interactive ? ", interactive" : ", prefetch"));
            ShutdownScene s;
            s.fatalCheck = check;
            if (interactive) {
                s.updater->accept(s.release);
            } else {
                s.updater->schedulePrefetch(s.release);
                s.sim.advance(s.tunables.updatePrefetchDelaySec);
            }
            s.sim.settle();
            EXPECT_EQ(s.destroyedDuring, 1);
            EXPECT_TRUE(s.updateEntries().empty()) << ::testing::PrintToString(s.updateEntries());
            EXPECT_EQ(s.terminations, 0);
            EXPECT_TRUE(s.sim.tools.callsTo("/bin/sh").empty()) << "nothing installed";
            EXPECT_TRUE(s.windows.alerts.empty());
        }
    }
}

TEST(UpdaterShutdown, StagedCopyCheckOutlivesTheUpdater) {
    ShutdownScene s;
    s.updater->schedulePrefetch(s.release);
    s.sim.advance(s.tunables.updatePrefetchDelaySec);
    ASSERT_TRUE(s.updater->staged);
    const fs::path work = s.updater->staged->work;

    // The check of the staged copy runs on a background queue; the updater ends meanwhile.
    s.fatalCheck = "--deep";
    s.sim.queues.hold();
    s.updater->accept(s.release);
    s.sim.queues.releaseAll();
    s.sim.settle();
    EXPECT_EQ(s.destroyedDuring, 1);
    EXPECT_EQ(s.terminations, 0);
    EXPECT_TRUE(s.sim.tools.callsTo("/bin/sh").empty()) << "nothing installed";
    std::size_t downloads = 0;
    for (const HttpRequest& request : s.sim.http.requestsTo(kImageURL))
        downloads += request.method == "GET";
    EXPECT_EQ(downloads, 1u) << "nothing downloaded again";
    EXPECT_TRUE(fs::exists(work)) << "a staged copy is left for the next clean-up, as at quit";
}

// The same with real threads: the main thread ends the updater while the HTTP client's thread
// is inside the image's signature check.
class ShutdownWhileTheClientChecks : public DownloadScene {};

TEST_F(ShutdownWhileTheClientChecks, LeavesNothingAndTouchesNothingOfTheUpdater) {
    makeUpdater();
    scriptGenuineTools();
    std::mutex mutex;
    std::condition_variable changed;
    bool checking = false, released = false;
    sim_.tools.scriptWith("/usr/bin/codesign", [&](const std::vector<std::string>&) {
        std::unique_lock lock(mutex);
        checking = true;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return released; });
        return ToolResult{0, ""};
    });
    updater_->schedulePrefetch(release_);
    sim_.main.advance(tunables_.updatePrefetchDelaySec);
    ASSERT_TRUE(test::waitUntil(
        "the image's check began",
        [&] {
            std::lock_guard lock(mutex);
            return checking;
        },
        test::running(sim_.main)));

    updater_.reset();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    http_.reset(); // joins the client's thread, so the preparation has ended
    sim_.main.runUntilIdle();
    EXPECT_TRUE(updateEntries().empty()) << ::testing::PrintToString(updateEntries());
    EXPECT_TRUE(sim_.tools.callsTo("/bin/sh").empty());
}

} // namespace
} // namespace morvane::updatetest
