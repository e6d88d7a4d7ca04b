#include "diag/ReportUpload.h"

#include "diag/DeviceProfile.h"
#include "diag/Telemetry.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

const std::string kEndpoint = "https://api.morvane.test/api/t";

class ReportUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.prefs.set("consentVersion", 1);
        sim.http.respond("POST", kEndpoint, 200);
        dir = log.logDir();
    }

    // One upload, delivered: the bodies of the "logs" events it sent (none or one).
    std::vector<json> upload() {
        const std::size_t before = sim.http.requests().size();
        reports.send(false);
        sim.http.deliverAll();
        std::vector<json> sent;
        const auto all = sim.http.requests();
        for (std::size_t i = before; i < all.size(); ++i)
            sent.push_back(json::parse(all[i].body));
        return sent;
    }

    std::optional<json> storedSignature() { return sim.prefs.get("logSig"); }

    TempDir temp;
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    Log log{platform, tunables, temp / "tmp"};
    Stats stats{platform, tunables};
    NetworkMonitor network{platform};
    DeviceProfile device{platform, stats, network};
    Telemetry telemetry{platform, tunables, stats, device};
    ReportUpload reports{platform, tunables, log, telemetry};
    fs::path dir;
};

TEST_F(ReportUploadTest, SendsTheTailsOnceAndAgainOnlyWhenSomethingChanged) {
    log.write("first line");
    TempDir::write(dir / "crash.log", "fatal signal, backtrace:\n");
    const auto first = upload();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["event"], "logs");
    const std::string logText = first[0]["log"];
    EXPECT_NE(logText.find(" first line\n"), std::string::npos);
    EXPECT_EQ(first[0]["crash"], "fatal signal, backtrace:\n");
    EXPECT_EQ(first[0]["reports"], json::array());
    EXPECT_EQ(storedSignature(), json(std::to_string(logText.size()) + "-25-0"));

    EXPECT_TRUE(upload().empty()); // nothing changed
    log.write("one more line");    // the upload drains the queue before reading
    const auto second = upload();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0]["log"].get<std::string>().find(" one more line\n"), std::string::npos);
}

TEST_F(ReportUploadTest, AFailedOrRefusedDeliveryLeavesTheSignatureAlone) {
    log.write("line");
    sim.http.respond("POST", kEndpoint, 500);
    EXPECT_EQ(upload().size(), 1u);
    EXPECT_EQ(storedSignature(), std::nullopt);
    sim.http.fail("POST", kEndpoint);
    EXPECT_EQ(upload().size(), 1u); // offered again
    EXPECT_EQ(storedSignature(), std::nullopt);
    sim.http.respond("POST", kEndpoint, 204);
    EXPECT_EQ(upload().size(), 1u);
    EXPECT_TRUE(storedSignature());
}

TEST_F(ReportUploadTest, GatesSendNothingAndKeepTheSignature) {
    log.write("line");
    sim.prefs.set("logSig", "old");
    auto expectNothing = [&](const char* why) {
        EXPECT_TRUE(upload().empty()) << why;
        EXPECT_EQ(storedSignature(), json("old")) << why;
    };
    tunables.logUploadPaused = true;
    expectNothing("upload paused");
    tunables.logUploadPaused = false;
    tunables.telemetryPaused = true;
    expectNothing("telemetry paused");
    tunables.telemetryPaused = false;
    sim.prefs.remove("consentVersion");
    expectNothing("no consent");

    sim.prefs.set("consentVersion", 1);
    Platform noServer = sim.platformWith({.endpoints = Endpoints{}});
    Telemetry offline(noServer, tunables, stats, device);
    ReportUpload(noServer, tunables, log, offline).send(false);
    EXPECT_TRUE(sim.http.requests().empty());
}

TEST_F(ReportUploadTest, PastTheTailSizeOnlyTheCrashLogOrTheReportsTriggerAnUpload) {
    tunables.logTailBytes = 10000;
    TempDir::write(dir / "events.log", std::string(12000, 'x') + "\n");
    ASSERT_EQ(upload().size(), 1u);
    log.write("another ASCII line"); // the tail keeps its length
    EXPECT_TRUE(upload().empty());
    TempDir::write(dir / "crash.log", "uncaught exception E: \n");
    ASSERT_EQ(upload().size(), 1u);
    fs::create_directories(dir / "reports");
    TempDir::write(dir / "reports" / "Morvane_2025-03-05.ips", "report");
    const auto sent = upload();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["log"].get<std::string>().size(), 10000u);
    EXPECT_EQ(storedSignature(), json("10000-23-1"));
}

TEST_F(ReportUploadTest, SendsTheNewestReportsOldestFirstEachCutToItsTail) {
    EXPECT_TRUE(reports.collectReports().empty()); // no folder yet
    fs::create_directories(dir / "reports");
    for (const char* day : {"01", "04", "02", "05", "03"})
        TempDir::write(dir / "reports" / ("Morvane_2025-03-" + std::string(day) + ".ips"),
                       std::string(20000, 'a') + "day " + day + " at /Users/alice/Library");
    tunables.reportsKept = 3;
    tunables.reportsTailBytes = 10000;
    const auto sent = upload();
    ASSERT_EQ(sent.size(), 1u);
    const json& list = sent[0]["reports"];
    ASSERT_EQ(list.size(), 3u);
    const char* expected[] = {"03", "04", "05"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]["name"], "Morvane_2025-03-" + std::string(expected[i]) + ".ips");
        const std::string content = list[i]["content"];
        const std::string end = "day " + std::string(expected[i]) + " at ~/Library";
        EXPECT_EQ(content.size(), 10000u - std::string("/Users/alice").size() + 1);
        EXPECT_EQ(content.substr(content.size() - end.size()), end); // scrubbed
    }
}

TEST(ReportTail, ReadsTheEndOfTheFileAsUtf8) {
    TempDir temp;
    const fs::path file = temp / "events.log";
    TempDir::write(file, "caf\xC3\xA9 \xE2\x82\xAC!"); // "café €!", 10 bytes: é is 2, € is 3
    struct Case {
        std::uint64_t max;
        std::string text;
    } cases[] = {{100, "caf\xC3\xA9 \xE2\x82\xAC!"},
                 {10, "caf\xC3\xA9 \xE2\x82\xAC!"},
                 {6, "\xEF\xBF\xBD \xE2\x82\xAC!"}, // cut inside the é
                 {4, "\xE2\x82\xAC!"},
                 {3, "\xEF\xBF\xBD\xEF\xBF\xBD!"}, // each stray byte of the € on its own
                 {1, "!"},
                 {0, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(ReportUpload::tail(file, c.max), c.text) << c.max;
    EXPECT_EQ(ReportUpload::tail(temp / "missing.log", 100), "");
}

TEST(ReportTail, ReplacesEachMaximalInvalidSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"a\x80\x80z", "a" + r + r + "z"},        // lone continuation bytes
        {"\xC0\xAF", r + r},                      // overlong lead byte
        {"\xE0\x80\x80", r + r + r},              // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},              // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
        {"\xF0\x9F\x98", r},                      // a four-byte character cut short
        {"\xF0\x9F\x98z", r + "z"},               // the same, followed by more text
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // the whole character is kept
        {"\xE2\x82\xAC\xFF", "\xE2\x82\xAC" + r}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(text::validUtf8(bytes), text) << json(text::validUtf8(bytes)).dump();
}

// The simulated user is alice, "Alice Martin", home /Users/alice, on host Alices-MacBook-Pro.
TEST_F(ReportUploadTest, ScrubRemovesNamesHomeFoldersAndTheHost) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/alice/Library/Logs", "~/Library/Logs"}, // the home folder before the name
        {"Alice Martin opened it", "<user> opened it"},
        {"user alice on Alices-MacBook-Pro.local", "user <user> on <host>.local"},
        {"/Users/bob/x and /Users/bob", "/Users/<user>/x and /Users/<user>"},
        {"'/Users/bob's file' \"/Users/eve\"", "'/Users/<user>'s file' \"/Users/<user>\""},
        {"/Users/bob\tnext /Users/bob\xC2\xA0next",
         "/Users/<user>\tnext /Users/<user>\xC2\xA0next"},
        {"/Users//x /Users/", "/Users//x /Users/"}, // no segment, no match
        {"/home/carol/.config/morvane", "/home/<user>/.config/morvane"},
        {"no names here", "no names here"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(reports.scrub(in), out) << in;

    // Names shorter than three characters would hit ordinary words; paths still lose them.
    sim.system.update([](auto& v) {
        v.user = {"/Users/al", "Al", "al"};
        v.strings["kern.hostname"] = "mb";
    });
    EXPECT_EQ(reports.scrub("al mb /Users/al/x /Users/bo/y"), "al mb ~/x /Users/<user>/y");
    sim.system.update([](auto& v) { v.user = {"/home/al", "", "al"}; });
    EXPECT_EQ(reports.scrub("/home/al/x /home/bert/y"), "~/x /home/<user>/y");
}

} // namespace
} // namespace morvane
