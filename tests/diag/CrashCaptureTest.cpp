#include "diag/CrashCapture.h"

#include "diag/DeviceProfile.h"
#include "diag/ReportUpload.h"
#include "diag/Telemetry.h"
#include "platform/linux/PosixPrivateFiles.h"
#include "platform/linux/ThreadQueues.h"
#include "sim/SimCrashHooks.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

class CrashCaptureTest : public ::testing::Test {
protected:
    TempDir temp;
    sim::SimPlatform sim; // process "Morvane", version 1.0.0
    Tunables tunables;
    Log log{sim.clock, sim.prefs, sim.files, sim.queues, sim.main, tunables, temp / "state"};
    sim::SimCrashHooks hooks;
    fs::path system = temp / "DiagnosticReports";

    void install() {
        Platform platform = sim.platformWith({});
        CrashCapture(platform, log, hooks).install();
        log.drain();
    }
};

TEST_F(CrashCaptureTest, OpensTheCrashLogInTheLogFolderAndLogsTheStartLine) {
    install();
    const fs::path dir = log.logDir();
    ASSERT_EQ(hooks.installs.size(), 1u);
    EXPECT_EQ(hooks.installs[0], dir / "crash.log");
    const std::string events = TempDir::read(dir / "events.log");
    EXPECT_EQ(events.substr(events.find(' ') + 1),
              "start Morvane 1.0.0 os=" + sim.system.osVersionText() +
                  " arch=" + CrashCapture::buildArch() + "\n");
}

TEST_F(CrashCaptureTest, StartLineSaysQuestionMarkWithoutAVersion) {
    sim.bundle.setOwnVersion(std::nullopt);
    hooks.opens = false; // an unopenable crash log changes nothing else, and the log says why
    install();
    const std::string events = TempDir::read(log.logDir() / "events.log");
    EXPECT_NE(events.find(" start Morvane ? os="), std::string::npos);
    EXPECT_NE(events.find(" crash log: the simulated crash log does not open\n"),
              std::string::npos);
}

TEST_F(CrashCaptureTest, HarvestCopiesOnlyThisProgramsReportsAndNeverOverwrites) {
    fs::create_directories(system / "Morvane_2025-03-01.ips"); // a folder, not a report: skipped
    for (const char* name : {"Morvane_2025-03-05.ips", "Morvane-old.crash", "Other_2025.ips",
                             "Morvane.log", "xMorvane.crash", "Morvane.ips.bak"})
        TempDir::write(system / name, std::string("fresh ") + name);
    const fs::path reports = log.logDir() / "reports";
    fs::create_directories(reports);
    TempDir::write(reports / "Morvane-old.crash", "copied on an earlier start");
    hooks.reports = system;

    install();

    EXPECT_EQ(TempDir::names(reports),
              (std::vector<std::string>{"Morvane-old.crash", "Morvane_2025-03-05.ips"}));
    EXPECT_EQ(TempDir::read(reports / "Morvane-old.crash"), "copied on an earlier start");
    EXPECT_EQ(TempDir::read(reports / "Morvane_2025-03-05.ips"), "fresh Morvane_2025-03-05.ips");
    EXPECT_EQ(TempDir::names(system).size(), 7u); // nothing taken from the system's folder
}

TEST_F(CrashCaptureTest, NoReportsFolderMeansNoHarvest) {
    for (std::optional<fs::path> source : {std::optional<fs::path>{}, std::optional{system}}) {
        hooks.reports = source; // none from the platform, or a folder that is missing
        install();
        EXPECT_FALSE(fs::exists(log.logDir() / "reports"));
    }
}

// Serial queues as the simulated platform runs them; work for the shared queues waits, as it may
// on a busy machine, until the test runs it.
class BusySharedQueues : public BackgroundQueues {
public:
    explicit BusySharedQueues(BackgroundQueues& serials) : serials_(serials) {}
    WorkQueue& global(QoS) override { return waiting_; }
    std::unique_ptr<WorkQueue> serial(const std::string& label, QoS qos) override {
        return serials_.serial(label, qos);
    }
    std::unique_ptr<WorkQueue> concurrent(const std::string& label, unsigned width,
                                          QoS qos) override {
        return serials_.concurrent(label, width, qos);
    }
    void runWaiting() {
        for (auto& job : waiting_.jobs)
            job();
        waiting_.jobs.clear();
    }

private:
    struct Waiting : WorkQueue {
        void async(Task task) override { jobs.push_back(std::move(task)); }
        std::vector<Task> jobs;
    };
    BackgroundQueues& serials_;
    Waiting waiting_;
};

// A start followed at once by the launch upload, on the given queues.
struct StartScene {
    explicit StartScene(sim::SimPlatform& sim, BackgroundQueues& queues, const fs::path& tmp)
        : sim(sim), platform(sim.platformWith({.queues = &queues})), log(platform, tunables, tmp) {
        sim.prefs.set("consentVersion", 1);
        sim.http.respond("POST", "https://api.morvane.test/api/t", 200);
    }

    // The names of the reports the launch upload sent.
    std::vector<std::string> startAndUpload(sim::SimCrashHooks& hooks) {
        CrashCapture(platform, log, hooks).install();
        upload.send(false);
        std::vector<std::string> names;
        if (sim.http.requests().size() != 1)
            return names;
        const json body = json::parse(sim.http.requests()[0].body, nullptr, false);
        if (body.is_object())
            for (const auto& report : body.value("reports", json::array()))
                names.push_back(report.value("name", ""));
        return names;
    }

    sim::SimPlatform& sim;
    Platform platform;
    Tunables tunables;
    Log log;
    Stats stats{platform, tunables};
    NetworkMonitor network{platform};
    DeviceProfile device{platform, stats, network};
    Telemetry telemetry{platform, tunables, stats, device};
    ReportUpload upload{platform, tunables, log, telemetry};
};

TEST_F(CrashCaptureTest, TheFirstUploadSeesTheReportsHarvestedAtStart) {
    fs::create_directories(system);
    TempDir::write(system / "Morvane_2025-03-05.ips", "report");
    hooks.reports = system;
    BusySharedQueues queues(sim.queues);
    StartScene scene(sim, queues, temp / "start");
    EXPECT_EQ(scene.startAndUpload(hooks), std::vector<std::string>{"Morvane_2025-03-05.ips"});
    queues.runWaiting(); // nothing of the start was left behind on a shared queue
    EXPECT_EQ(TempDir::names(scene.log.logDir() / "reports").size(), 1u);
}

TEST_F(CrashCaptureTest, TheFirstUploadSeesTheWholeHarvestWithRealQueues) {
    // Enough reports that copying them takes longer than writing the start line.
    fs::create_directories(system);
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        expected.push_back("Morvane_" + std::to_string(100 + i) + ".ips");
        TempDir::write(system / expected.back(), std::string(100'000, 'r'));
    }
    hooks.reports = system;
    ThreadQueues queues;
    StartScene scene(sim, queues, temp / "start");
    scene.tunables.reportsKept = 60;
    EXPECT_EQ(scene.startAndUpload(hooks), expected);
}

TEST(CrashCaptureHarvest, MadeReportsFolderIsOwnerOnly) {
    TempDir temp;
    fs::create_directories(temp / "from");
    TempDir::write(temp / "from" / "Morvane.crash", "report");
    std::string why;
    const auto logs = PosixPrivateFiles().open(temp / "logs", why);
    ASSERT_TRUE(logs) << why;
    CrashCapture::harvest(temp / "from", *logs, "Morvane");
    EXPECT_EQ(fs::status(temp / "logs" / "reports").permissions(), fs::perms::owner_all);
    EXPECT_EQ(TempDir::read(temp / "logs" / "reports" / "Morvane.crash"), "report");
    EXPECT_EQ(fs::status(temp / "logs" / "reports" / "Morvane.crash").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// A report in the system's folder that is a link (to a file of the user's) is not copied, and a
// "reports" folder that is a link is not filled.
TEST(CrashCaptureHarvest, LinksAreNeitherReadNorFollowed) {
    TempDir temp;
    fs::create_directories(temp / "from");
    TempDir::write(temp / "private.txt", "secret");
    fs::create_symlink(temp / "private.txt", temp / "from" / "Morvane_1.crash");
    TempDir::write(temp / "from" / "Morvane_2.crash", "report");
    std::string why;
    const auto logs = PosixPrivateFiles().open(temp / "logs", why);
    ASSERT_TRUE(logs) << why;
    CrashCapture::harvest(temp / "from", *logs, "Morvane");
    EXPECT_EQ(TempDir::names(temp / "logs" / "reports"),
              std::vector<std::string>{"Morvane_2.crash"});

    const auto other = PosixPrivateFiles().open(temp / "other", why);
    ASSERT_TRUE(other) << why;
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", temp / "other" / "reports");
    CrashCapture::harvest(temp / "from", *other, "Morvane");
    EXPECT_TRUE(TempDir::names(temp / "elsewhere").empty());
}

} // namespace
} // namespace morvane
