#include "diag/DeviceProfile.h"

#include "platform/linux/IcuCalendar.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace morvane {
namespace {

using nlohmann::json;

constexpr std::uint64_t kGiB = 1ull << 30;

TEST(DeviceProfileMath, RoundsHalfAwayFromZeroInEveryUnit) {
    struct Case {
        double value;
        std::int64_t rounded;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {0.5, 1}, {-0.5, -1}, {3.0, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(profile::roundHalfAway(c.value), c.rounded) << c.value;

    EXPECT_EQ(profile::binaryGB(17179869184ull), 16);
    EXPECT_EQ(profile::binaryGB(kGiB * 3 / 2), 2); // 1.5 goes up
    EXPECT_EQ(profile::binaryGB(kGiB * 3 / 2 - 1), 1);
    EXPECT_EQ(profile::decimalGB(494384795648ull), 494);
    EXPECT_EQ(profile::decimalGB(500000000ull), 1); // 0.5 goes up
    EXPECT_EQ(profile::decimalGB(0), 0);
    EXPECT_DOUBLE_EQ(profile::binaryGBOneDecimal(std::llround(3.45 * kGiB)), 3.5);
    EXPECT_DOUBLE_EQ(profile::binaryGBOneDecimal(std::llround(3.44 * kGiB)), 3.4);
    EXPECT_DOUBLE_EQ(profile::binaryGBOneDecimal(5 * kGiB / 4), 1.3); // exactly 12.5 tenths
    EXPECT_DOUBLE_EQ(profile::binaryGBOneDecimal(4 * kGiB), 4.0);

    EXPECT_EQ(profile::percent(1, 8), 13); // 12.5
    EXPECT_EQ(profile::percent(4, 16), 25);
    EXPECT_EQ(profile::percent(1, 0), std::nullopt);
}

TEST(DeviceProfileMath, BatteryHealthIsCappedAndNeedsADesignCapacity) {
    struct Case {
        std::int64_t maximum, design;
        std::optional<std::int64_t> health;
    } cases[] = {{4310, 4563, 94},        {1, 8, 13},   {5000, 4563, 100},
                 {4563, 4563, 100},       {0, 4563, 0}, {4310, 0, std::nullopt},
                 {4310, -5, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(profile::batteryHealthPercent(c.maximum, c.design), c.health)
            << c.maximum << "/" << c.design;
}

TEST(DeviceProfileMath, ThermalStatesAreClamped) {
    const std::map<int, std::string> cases{{-3, "nominal"}, {0, "nominal"},  {1, "fair"},
                                           {2, "serious"},  {3, "critical"}, {7, "critical"}};
    for (const auto& [state, name] : cases)
        EXPECT_EQ(profile::thermalName(state), name) << state;
}

TEST(DeviceProfileMath, InstallPlaceTakesTheFirstMatch) {
    const std::string home = "/Users/ann";
    const std::map<std::string, std::string> cases{
        {"/Applications/Morvane.app", "applications"},
        {"/Users/ann/Applications/Morvane.app", "user-applications"},
        {"/Users/bob/Applications/Morvane.app", "other"},
        {"/private/var/folders/x/AppTranslocation/1234/d/Morvane.app", "translocated"},
        {"/Volumes/Morvane/Morvane.app", "disk-image"},
        {"/Volumes/Morvane/AppTranslocation/Morvane.app", "translocated"},
        {"/Users/ann/Downloads/Morvane.app", "other"},
        {"", "other"}};
    for (const auto& [path, place] : cases)
        EXPECT_EQ(profile::installPlace(path, home), place) << path;
    EXPECT_EQ(profile::installPlace("/Applications/X.app", ""), "applications");
}

TEST(DeviceProfileMath, CountsOnlyAppBundles) {
    test::TempDir dir;
    for (const char* name : {"A.app", "B.app", ".app", "notes.txt", "C.application"})
        test::TempDir::write(dir / name, "");
    std::filesystem::create_directory(dir / "D.app");
    EXPECT_EQ(profile::countAppBundles(dir.path()), 3);
    EXPECT_EQ(profile::countAppBundles(dir / "missing"), 0);
}

class DeviceProfileTest : public ::testing::Test {
protected:
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    Stats stats{platform, tunables};
    NetworkMonitor network{platform};
    DeviceProfile profile{platform, stats, network};

    void SetUp() override { profile.applicationsFolder = apps.path(); }
    test::TempDir apps;
};

// Every member that is always there, with its JSON type.
const std::map<std::string, json::value_t> kRequired{
    {"lowPower", json::value_t::boolean},
    {"thermal", json::value_t::string},
    {"a11y", json::value_t::object},
    {"region", json::value_t::string},
    {"metric", json::value_t::boolean},
    {"clock24h", json::value_t::boolean},
    {"languagesCount", json::value_t::number_integer},
    {"appsInstalled", json::value_t::number_integer},
    {"gatekeeperOn", json::value_t::boolean},
    {"externalDisplays", json::value_t::number_integer},
    {"backgroundApps", json::value_t::number_integer},
    {"network", json::value_t::object},
    {"model", json::value_t::string},
    {"chip", json::value_t::string},
    {"arch", json::value_t::string},
    {"rosetta", json::value_t::boolean},
    {"cores", json::value_t::number_integer},
    {"ramGB", json::value_t::number_integer},
    {"macos", json::value_t::string},
    {"locale", json::value_t::string},
    {"language", json::value_t::string},
    {"timezone", json::value_t::string},
    {"screens", json::value_t::number_integer},
    {"build", json::value_t::string},
    {"laptop", json::value_t::boolean},
    {"keyboard", json::value_t::string},
    {"installPlace", json::value_t::string},
    {"systemDark", json::value_t::boolean},
    {"reduceMotion", json::value_t::boolean},
    {"uptimeHours", json::value_t::number_integer},
    {"regularAppsOpen", json::value_t::number_integer},
    {"installedDays", json::value_t::number_integer},
    {"screenPx", json::value_t::string}};

const std::map<std::string, json::value_t> kOptional{
    {"diskGB", json::value_t::number_integer},
    {"diskFreeGB", json::value_t::number_integer},
    {"refreshHz", json::value_t::number_integer},
    {"hdr", json::value_t::boolean},
    {"colorSpace", json::value_t::string},
    {"batteryCycles", json::value_t::number_integer},
    {"batteryHealthPercent", json::value_t::number_integer},
    {"memFreeGB", json::value_t::number_float},
    {"memFreePercent", json::value_t::number_integer},
    {"perfCores", json::value_t::number_integer},
    {"efficiencyCores", json::value_t::number_integer}};

// nlohmann keeps non-negative integers as unsigned; both are JSON integers.
json::value_t kindOf(const json& value) {
    return value.is_number_unsigned() ? json::value_t::number_integer : value.type();
}

TEST_F(DeviceProfileTest, HasEveryMemberWithItsTypeOnAnOrdinaryLaptop) {
    sim.clock.advance(7 * 3600 + 3599 - 1000); // uptime starts at 1000 s
    sim.prefs.set(Stats::kAllSince, sim.clock.now() - 10.9 * 86400);
    sim.workspace.app("com.example.Editor");
    sim.workspace.app("com.example.Helper").accessory();
    test::TempDir::write(apps / "Editor.app", "");
    sim.tools.script("/usr/sbin/spctl", 0, "assessments enabled\n");
    sim.keyboard.setInputSourceID("com.example.keylayout.US");

    const json p = profile.collect();
    for (const auto& [name, type] : kRequired) {
        ASSERT_TRUE(p.contains(name)) << name;
        EXPECT_EQ(kindOf(p[name]), type) << name;
    }
    for (const auto& [name, type] : kOptional) {
        ASSERT_TRUE(p.contains(name)) << name;
        EXPECT_EQ(kindOf(p[name]), type) << name;
    }
    EXPECT_EQ(p.size(), kRequired.size() + kOptional.size() + 1); // and "battery"

    EXPECT_EQ(p["battery"], (json{{"percent", 80}, {"charging", false}, {"onAC", true}}));
    EXPECT_EQ(p["diskGB"], 494);
    EXPECT_EQ(p["diskFreeGB"], 202);
    EXPECT_EQ(p["refreshHz"], 120);
    EXPECT_EQ(p["hdr"], true);
    EXPECT_EQ(p["colorSpace"], "Color LCD");
    EXPECT_EQ(p["screenPx"], "3024x1964");
    EXPECT_EQ(p["screens"], 1);
    EXPECT_EQ(p["externalDisplays"], 0);
    EXPECT_EQ(p["batteryCycles"], 112);
    EXPECT_EQ(p["batteryHealthPercent"], 94);
    EXPECT_EQ(p["memFreeGB"], 4.0);
    EXPECT_EQ(p["memFreePercent"], 25);
    EXPECT_EQ(p["ramGB"], 16);
    EXPECT_EQ(p["cores"], 8);
    EXPECT_EQ(p["perfCores"], 4);
    EXPECT_EQ(p["macos"], "13.6.0");
    EXPECT_EQ(p["model"], "Mac14,2");
    EXPECT_EQ(p["laptop"], false);
    EXPECT_EQ(p["build"], "22G120");
    EXPECT_EQ(p["language"], "en-US");
    EXPECT_EQ(p["languagesCount"], 1);
    EXPECT_EQ(p["region"], "US");
    EXPECT_EQ(p["locale"], "en_US");
    EXPECT_EQ(p["timezone"], "Europe/Berlin");
    EXPECT_EQ(p["keyboard"], "com.example.keylayout.US");
    EXPECT_EQ(p["installPlace"], "applications");
    EXPECT_EQ(p["gatekeeperOn"], true);
    EXPECT_EQ(p["appsInstalled"], 1);
    EXPECT_EQ(p["uptimeHours"], 7);
    EXPECT_EQ(p["installedDays"], 10);
    EXPECT_EQ(p["backgroundApps"], 2); // the helper and this tray program
    EXPECT_EQ(p["regularAppsOpen"], 1);
    EXPECT_EQ(p["network"],
              (json{{"kind", "unknown"}, {"expensive", false}, {"constrained", false}}));
    EXPECT_EQ(p["thermal"], "nominal");
    EXPECT_EQ(p["a11y"].size(), 5u);
}

TEST_F(DeviceProfileTest, FallsBackWhenTheSystemGivesNothing) {
    sim.system.update([](sim::SimSystemInfo::Values& v) {
        v.strings.clear();
        v.ints.clear();
        v.freeMemory.reset();
        v.volumes.clear();
        v.powerSources.reset();
        v.battery.reset();
        v.screens.clear();
        v.languages.clear();
        v.regionCode = "";
        v.thermal = -1;
    });
    sim.keyboard.setInputSourceID("");
    sim.tools.script("/usr/sbin/spctl", -1);

    const json p = profile.collect();
    for (const auto& [name, type] : kOptional)
        EXPECT_FALSE(p.contains(name)) << name;
    for (const auto& [name, type] : kRequired)
        EXPECT_TRUE(p.contains(name)) << name;
    EXPECT_EQ(p["battery"], "none");
    EXPECT_EQ(p["model"], "?");
    EXPECT_EQ(p["laptop"], false);
    EXPECT_EQ(p["chip"], "?");
    EXPECT_EQ(p["build"], "?");
    EXPECT_EQ(p["language"], "?");
    EXPECT_EQ(p["region"], "?");
    EXPECT_EQ(p["keyboard"], "?");
    EXPECT_EQ(p["screenPx"], "?");
    EXPECT_EQ(p["screens"], 0);
    EXPECT_EQ(p["rosetta"], false);
    EXPECT_EQ(p["gatekeeperOn"], false);
    EXPECT_EQ(p["thermal"], "nominal");
    EXPECT_EQ(p["appsInstalled"], 0);
}

TEST_F(DeviceProfileTest, PartialSourcesDegradeMemberByMember) {
    sim.system.update([](sim::SimSystemInfo::Values& v) {
        v.strings["hw.model"] = "MacBookPro18,3";
        v.ints["sysctl.proc_translated"] = 1;
        v.powerSources =
            std::vector<PowerSourceInfo>{{std::nullopt, std::nullopt, "Battery Power"}};
        v.battery = BatteryHealthInfo{std::nullopt, 4310, 4563}; // no cycle count: both absent
        v.physicalMemory = 0;                                    // no percentage of nothing
        v.freeMemory = std::llround(3.45 * kGiB);
        v.screens = {{false, false, 60, 1.0, std::nullopt, 1920, 1080, 1.0},
                     {true, true, 60, 1.0, std::nullopt, 1440.5, 900.7, 2.0}};
    });
    sim.bundle.setOwnBundlePath("/Volumes/Morvane/Morvane.app");

    const json p = profile.collect();
    EXPECT_EQ(p["laptop"], true);
    EXPECT_EQ(p["rosetta"], true);
    EXPECT_EQ(p["battery"], (json{{"percent", -1}, {"charging", false}, {"onAC", false}}));
    EXPECT_FALSE(p.contains("batteryCycles"));
    EXPECT_FALSE(p.contains("batteryHealthPercent"));
    EXPECT_EQ(p["memFreeGB"], 3.5);
    EXPECT_FALSE(p.contains("memFreePercent"));
    EXPECT_EQ(p["screens"], 2);
    EXPECT_EQ(p["externalDisplays"], 1);
    EXPECT_EQ(p["colorSpace"], "?");
    EXPECT_EQ(p["hdr"], false);
    EXPECT_EQ(p["screenPx"], "2881x1801");
    EXPECT_EQ(p["installPlace"], "disk-image");
    EXPECT_EQ(p["ramGB"], 0);
}

TEST_F(DeviceProfileTest, NetworkReadingFollowsThePathOnItsOwnQueue) {
    EXPECT_EQ(network.latest().kind, "unknown");
    sim.queues.hold();
    network.start();
    network.start(); // a second start changes nothing
    EXPECT_EQ(sim.queues.serialLabels(), std::vector<std::string>{"morvane.netstatus"});
    EXPECT_EQ(network.latest().kind, "unknown"); // written only on the monitor's queue
    sim.queues.releaseAll();
    EXPECT_EQ(profile.collect()["network"]["kind"], "wifi");

    struct Case {
        NetworkPath path;
        std::string kind;
    } cases[] = {{{"wired", true, false}, "ethernet"},
                 {{"cellular", true, true}, "cellular"},
                 {{"other", false, false}, "other"},
                 {{"none", false, false}, "none"},
                 {{"bluetooth?", false, false}, "none"}};
    sim.queues.runInline();
    for (const auto& c : cases) {
        sim.network.set(c.path);
        const json n = profile.collect()["network"];
        EXPECT_EQ(n, (json{{"kind", c.kind},
                           {"expensive", c.path.expensive},
                           {"constrained", c.path.constrained}}))
            << c.path.kind;
    }
}

// One run of the real adapter on this machine, through the profile that reports it.
TEST(DeviceProfileOnThisMachine, IsCompleteAndPlausible) {
    LinuxSystemInfo system;
    IcuCalendar calendar;
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Platform real{platform.clock,
                  calendar,
                  platform.main,
                  platform.queues,
                  platform.prefs,
                  platform.http,
                  platform.workspace,
                  platform.ax,
                  platform.windows,
                  platform.keyboard,
                  platform.layouts,
                  platform.processes,
                  platform.audio,
                  platform.tools,
                  platform.loginItems,
                  platform.notifications,
                  platform.pasteboard,
                  platform.sounds,
                  system,
                  platform.network,
                  platform.bundle,
                  platform.ids,
                  platform.files,
                  platform.endpoints,
                  platform.knownApps,
                  platform.words};
    Tunables tunables;
    Stats stats{real, tunables};
    NetworkMonitor network{real};
    const json p = json::parse(DeviceProfile(real, stats, network).collect().dump());

    const std::map<std::string, json::value_t> required{
        {"lowPower", json::value_t::boolean}, {"thermal", json::value_t::string},
        {"a11y", json::value_t::object},      {"region", json::value_t::string},
        {"metric", json::value_t::boolean},   {"clock24h", json::value_t::boolean},
        {"model", json::value_t::string},     {"chip", json::value_t::string},
        {"arch", json::value_t::string},      {"macos", json::value_t::string},
        {"locale", json::value_t::string},    {"language", json::value_t::string},
        {"timezone", json::value_t::string},  {"build", json::value_t::string},
        {"laptop", json::value_t::boolean},   {"screenPx", json::value_t::string},
        {"rosetta", json::value_t::boolean},  {"installPlace", json::value_t::string}};
    for (const auto& [name, type] : required) {
        ASSERT_TRUE(p.contains(name)) << name;
        EXPECT_EQ(p[name].type(), type) << name;
    }
    for (const char* name : {"cores", "ramGB", "diskGB", "diskFreeGB", "memFreePercent",
                             "languagesCount", "screens", "uptimeHours", "installedDays"}) {
        ASSERT_TRUE(p.contains(name)) << name;
        EXPECT_TRUE(p[name].is_number_integer()) << name;
    }
    ASSERT_TRUE(p.contains("memFreeGB"));
    EXPECT_TRUE(p["memFreeGB"].is_number_float());
    EXPECT_TRUE(p["battery"].is_string() || p["battery"].is_object());

    EXPECT_GE(p["cores"].get<int>(), 1);
    EXPECT_GE(p["ramGB"].get<int>(), 1);
    EXPECT_GT(p["diskGB"].get<std::int64_t>(), 0);
    EXPECT_LE(p["diskFreeGB"].get<std::int64_t>(), p["diskGB"].get<std::int64_t>());
    EXPECT_GT(p["memFreeGB"].get<double>(), 0.0);
    EXPECT_LE(p["memFreePercent"].get<int>(), 100);
    EXPECT_NE(p["build"], "?"); // the kernel release is always there
    EXPECT_NE(p["macos"], "0.0.0") << "no VERSION_ID in /etc/os-release";
    EXPECT_TRUE(p["arch"] == "x86_64" || p["arch"] == "arm64") << p["arch"];
    EXPECT_EQ(p["cores"].get<int>(), system.activeProcessorCount());
}

} // namespace
} // namespace morvane
