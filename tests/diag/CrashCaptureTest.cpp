#include "diag/CrashCapture.h"

#include "sim/SimCrashHooks.h"
#include "sim/SimPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class CrashCaptureTest : public ::testing::Test {
protected:
    TempDir temp;
    sim::SimPlatform sim; // process "Morvane", version 1.0.0
    Tunables tunables;
    Log log{sim.clock, sim.prefs, sim.ids, sim.queues, sim.main, tunables, temp / "tmp"};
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
    hooks.opens = false; // an unopenable crash log changes nothing else
    install();
    EXPECT_NE(TempDir::read(log.logDir() / "events.log").find(" start Morvane ? os="),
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

TEST(CrashCaptureHarvest, MadeReportsFolderIsOwnerOnly) {
    TempDir temp;
    fs::create_directories(temp / "from");
    TempDir::write(temp / "from" / "Morvane.crash", "report");
    CrashCapture::harvest(temp / "from", temp / "logs" / "reports", "Morvane");
    EXPECT_EQ(fs::status(temp / "logs" / "reports").permissions(), fs::perms::owner_all);
    EXPECT_EQ(TempDir::read(temp / "logs" / "reports" / "Morvane.crash"), "report");
}

} // namespace
} // namespace morvane
