#include "diag/ReportUpload.h"

#include "diag/DeviceProfile.h"
#include "diag/Telemetry.h"
#include "platform/Ascii.h"
#include "platform/linux/PosixPrivateFiles.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <random>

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

    // One upload, delivered: the bodies of the "logs" events it sent (none or one); a body that is
    // not JSON (or missing) shows as a discarded value.
    std::vector<json> upload() {
        const std::size_t before = sim.http.requests().size();
        reports.send(false);
        sim.http.deliverAll();
        std::vector<json> sent;
        const auto all = sim.http.requests();
        for (std::size_t i = before; i < all.size(); ++i)
            sent.push_back(json::parse(all[i].body, nullptr, false));
        return sent;
    }

    std::optional<json> storedSignature() { return sim.prefs.get("logSig"); }

    TempDir temp;
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    Log log{platform, tunables, temp / "state"};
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

TEST_F(ReportUploadTest, AReportNameThatIsNotUtf8IsSentDecoded) {
    fs::create_directories(dir / "reports");
    TempDir::write(dir / "reports" / "Morvane_\xFF\xC3.ips", "report at /Users/alice/x");
    const auto sent = upload();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_FALSE(sent[0].is_discarded());
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(sent[0]["reports"], json::parse(R"([{"name": "Morvane_)" + r + r +
                                              R"(.ips", "content": "report at ~/x"}])"));
    EXPECT_TRUE(storedSignature());
}

TEST_F(ReportUploadTest, ABodyThatCannotBeWrittenStoresNoSignature) {
    log.write("line");
    sim.system.update([](auto& v) { v.osText = "Versi\xF3n 13"; }); // the envelope is not UTF-8
    const auto sent = upload();
    ASSERT_EQ(sent.size(), 1u); // posted without a body, and answered 200
    EXPECT_TRUE(sent[0].is_discarded());
    EXPECT_EQ(storedSignature(), std::nullopt);
}

// What links and other users' files in the log folder point at is never read, so never sent: the
// logs and the reports are taken from regular files of the user's in the folder only.
TEST_F(ReportUploadTest, NothingIsReadThroughALink) {
    TempDir::write(temp / "id_rsa", "PRIVATE KEY");
    log.drain();
    fs::remove(dir / "events.log");
    fs::create_symlink(temp / "id_rsa", dir / "events.log");
    fs::create_symlink(temp / "id_rsa", dir / "crash.log");
    fs::create_directories(dir / "reports");
    fs::create_symlink(temp / "id_rsa", dir / "reports" / "Morvane_1.ips");
    TempDir::write(dir / "reports" / "Morvane_2.ips", "report");
    const auto sent = upload();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["log"], "");
    EXPECT_EQ(sent[0]["crash"], "");
    EXPECT_EQ(sent[0]["reports"],
              json::parse(R"([{"name": "Morvane_2.ips", "content": "report"}])"));

    // A "reports" folder that is a link is not listed.
    fs::remove_all(dir / "reports");
    fs::create_directories(temp / "elsewhere");
    TempDir::write(temp / "elsewhere" / "Morvane_3.ips", "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", dir / "reports");
    EXPECT_TRUE(reports.collectReports().empty());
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
    TempDir::write(temp / "events.log", "caf\xC3\xA9 \xE2\x82\xAC!"); // "café €!", 10 bytes
    std::string why;
    const auto folder = PosixPrivateFiles().open(temp.path(), why);
    ASSERT_TRUE(folder) << why;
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
        EXPECT_EQ(ReportUpload::tail(folder.get(), "events.log", c.max), c.text) << c.max;
    EXPECT_EQ(ReportUpload::tail(folder.get(), "missing.log", 100), "");
    EXPECT_EQ(ReportUpload::tail(nullptr, "events.log", 100), "");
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
        {"no names here", "no names here"},
        // Names and home folders in any letter case.
        {"Alice, ALICE and aLiCe", "<user>, <user> and <user>"},
        {"ALICE MARTIN on ALICES-MACBOOK-PRO", "<user> on <host>"},
        {"/users/alice/x /USERS/ALICE", "~/x ~"},
        {"/users/bob/x /HOME/bob", "/users/<user>/x /HOME/<user>"},
        // Percent-escaped paths, either case of the hex digits.
        {"%2FUsers%2Falice%2FLibrary %2fusers%2fALICE", "~%2FLibrary ~"},
        {"%2Fhome%2Fbob%2Fx %2fhome%2fbob%2fx", "%2Fhome%2F<user>%2Fx %2fhome%2f<user>%2fx"},
        {"?p=%2FUsers%2Fbob%22 %2Fhome%2Fbob%20x", "?p=%2FUsers%2F<user>%22 %2Fhome%2F<user>%20x"},
        {"%2Fhome%2Fj%C3%B6rg%2Fx", "%2Fhome%2F<user>%2Fx"}, // escaped letters stay in the name
        // JSON-escaped paths.
        {"\\/Users\\/alice\\/Library", "~\\/Library"},
        {"\\/home\\/bob\\/x \\/Users\\/bob\\\"", "\\/home\\/<user>\\/x \\/Users\\/<user>\\\""},
        {"\\/home\\/j\\u00f6rg\\/x", "\\/home\\/<user>\\/x"},
        {"%2Fhome\\/bob/x", "%2Fhome\\/<user>/x"}, // mixed forms
        {"100% %zz \\q %2", "100% %zz \\q %2"}};   // escapes that are not escapes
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

    // Letter case beyond ASCII, also escaped; names that are not UTF-8 are matched as the texts
    // were decoded, and never cut a character of the text in two.
    sim.system.update([](auto& v) {
        v.user = {"/home/\xC3\xA9lodie", "\xC3\x89lodie Durand", "elodie"};
    });
    EXPECT_EQ(reports.scrub("\xC3\x89LODIE DURAND, \xC3\xA9lodie durand"), "<user>, <user>");
    EXPECT_EQ(reports.scrub("%2FHOME%2F%C3%89LODIE%2Fx"), "~%2Fx");
    const std::string r = "\xEF\xBF\xBD";
    sim.system.update([](auto& v) { v.user = {"/home/J\xF6rg", "J\xF6rg M\xFCller", "\xA9joe"}; });
    EXPECT_EQ(reports.scrub("J" + r + "rg M" + r + "ller at /home/J" + r + "rg/x"),
              "<user> at ~/x");
    EXPECT_EQ(reports.scrub("\xC2\xA9joe"), "\xC2\xA9joe");
}

// Texts pieced together from names, paths, escapes and characters outside ASCII: whatever the
// mix, no spelling of the short name survives and the result stays UTF-8.
TEST_F(ReportUploadTest, ScrubLeavesNoNameInAnyMixAndKeepsTheTextUtf8) {
    const std::string pieces[] = {"alice",
                                  "ALICE",
                                  "Alice Martin",
                                  "/Users/",
                                  "/home/",
                                  "%2F",
                                  "%2f",
                                  "\\/",
                                  "\\\"",
                                  "\\",
                                  "%",
                                  "%C3%A9",
                                  "\xC3\xA9",
                                  "\xE2\x80\xAF",
                                  " ",
                                  "/",
                                  "'",
                                  "bob",
                                  "~",
                                  "<user>",
                                  "x"};
    std::mt19937 random(20250305);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        for (int n = 0; n < 12; ++n)
            in += pieces[pick(random)];
        const std::string out = reports.scrub(in);
        EXPECT_EQ(text::validUtf8(out), out) << in;
        EXPECT_EQ(ascii::lower(out).find("alice"), std::string::npos) << in << " -> " << out;
    }
}

} // namespace
} // namespace morvane
