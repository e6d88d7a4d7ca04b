#include "platform/linux/LinuxSystemInfo.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace morvane {
namespace {

using test::TempDir;

// The adapter's own view of this machine; the profile built from it is checked in the profile's
// tests.
TEST(LinuxSystemInfo, AnswersPlausiblyOnThisMachine) {
    LinuxSystemInfo system;
    EXPECT_GE(system.activeProcessorCount(), 1);
    EXPECT_GE(system.physicalMemoryBytes(), 1ull << 30);
    const auto free = system.freeMemoryBytes();
    ASSERT_TRUE(free);
    EXPECT_LE(*free, system.physicalMemoryBytes());
    const auto root = system.volume("/");
    ASSERT_TRUE(root);
    EXPECT_GT(root->totalBytes, 0u);
    EXPECT_LE(root->availableBytes, root->totalBytes);
    EXPECT_EQ(system.volume("/no/such/folder"), std::nullopt);
    EXPECT_TRUE(system.stringValue("kern.osversion"));
    EXPECT_GT(system.osVersion().major, 0) << "no VERSION_ID in /etc/os-release";
}

TEST(LinuxSystemInfo, NamesTheUserAndTheHostForTheScrubber) {
    LinuxSystemInfo system;
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(system.stringValue("kern.hostname"), std::string(names.nodename));

    const char* saved = std::getenv("HOME");
    const std::string savedHome = saved ? saved : "";
    ::setenv("HOME", "/srv/someone//", 1);
    const UserAccount withHome = system.currentUser();
    ::setenv("HOME", "relative/home", 1); // not a path to look for: the account's own is used
    const UserAccount withRelative = system.currentUser();
    if (saved)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");

    EXPECT_EQ(withHome.shortName, entry->pw_name);
    EXPECT_EQ(withHome.homeFolder, "/srv/someone");
    const std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
    EXPECT_EQ(withHome.fullName, gecos.substr(0, gecos.find(',')));
    EXPECT_EQ(withRelative.homeFolder, entry->pw_dir);
}

void writeSupply(const TempDir& root, const std::string& name,
                 const std::map<std::string, std::string>& files) {
    const auto dir = root / ("sys/class/power_supply/" + name);
    std::filesystem::create_directories(dir);
    for (const auto& [file, content] : files)
        TempDir::write(dir / file, content + "\n");
}

TEST(LinuxSystemInfo, ReadsBatteriesFromTheSysTree) {
    TempDir root;
    LinuxSystemInfo system(root.path());
    EXPECT_EQ(system.powerSources(), std::nullopt) << "no power_supply folder";
    EXPECT_EQ(system.batteryHealth(), std::nullopt);

    writeSupply(root, "AC", {{"type", "Mains"}, {"online", "0"}});
    ASSERT_TRUE(system.powerSources());
    EXPECT_TRUE(system.powerSources()->empty()) << "a desktop has no battery";
    EXPECT_EQ(system.batteryHealth(), std::nullopt);

    // A wireless mouse reports its battery too; it is not the machine's.
    writeSupply(root, "hidpp_battery_0",
                {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "40"}});
    writeSupply(root, "BAT0",
                {{"type", "Battery"},
                 {"capacity", "57"},
                 {"status", "Discharging"},
                 {"cycle_count", "212"},
                 {"energy_full", "45120000"},
                 {"energy_full_design", "50020000"}});
    auto sources = system.powerSources();
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ((*sources)[0].currentCapacity, 57);
    EXPECT_EQ((*sources)[0].charging, false);
    EXPECT_EQ((*sources)[0].powerSourceState, "Battery Power");
    auto health = system.batteryHealth();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->cycleCount, 212);
    EXPECT_EQ(health->maxCapacity, 45120000);
    EXPECT_EQ(health->designCapacity, 50020000);

    // Plugged in and charging; a battery that counts charge instead of energy.
    writeSupply(root, "AC", {{"type", "Mains"}, {"online", "1"}});
    writeSupply(root, "BAT0",
                {{"type", "Battery"},
                 {"capacity", "not a number"},
                 {"status", "Charging"},
                 {"cycle_count", "212"},
                 {"charge_full", "3900000"},
                 {"charge_full_design", "4000000"}});
    std::filesystem::remove(root / "sys/class/power_supply/BAT0/energy_full");
    std::filesystem::remove(root / "sys/class/power_supply/BAT0/energy_full_design");
    sources = system.powerSources();
    ASSERT_TRUE(sources && sources->size() == 1u);
    EXPECT_EQ((*sources)[0].currentCapacity, std::nullopt);
    EXPECT_EQ((*sources)[0].charging, true);
    EXPECT_EQ((*sources)[0].powerSourceState, "AC Power");
    health = system.batteryHealth();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->maxCapacity, 3900000);
    EXPECT_EQ(health->designCapacity, 4000000);
}

TEST(LinuxSystemInfo, ReadsModelProcessorMemoryAndReleaseFromTheTree) {
    TempDir root;
    LinuxSystemInfo system(root.path());
    EXPECT_EQ(system.stringValue("hw.model"), std::nullopt);
    EXPECT_EQ(system.stringValue("machdep.cpu.brand_string"), std::nullopt);
    EXPECT_EQ(system.physicalMemoryBytes(), 0u);
    EXPECT_EQ(system.freeMemoryBytes(), std::nullopt);
    EXPECT_EQ(system.osVersion().major, 0);

    std::filesystem::create_directories(root / "sys/class/dmi/id");
    std::filesystem::create_directories(root / "proc");
    std::filesystem::create_directories(root / "etc");
    TempDir::write(root / "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 9\n");
    TempDir::write(root / "proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                          "model name\t: Intel(R) Core(TM) i7-1165G7\n\n"
                                          "processor\t: 1\nmodel name\t: other\n");
    TempDir::write(root / "proc/meminfo", "MemTotal:       16318480 kB\n"
                                          "MemFree:         1000000 kB\n");
    TempDir::write(root / "etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                            "VERSION_ID=\"12\"\n");
    TempDir::write(root / "etc/debian_version", "12.5\n");

    EXPECT_EQ(system.stringValue("hw.model"), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(system.stringValue("machdep.cpu.brand_string"), "Intel(R) Core(TM) i7-1165G7");
    EXPECT_EQ(system.stringValue("hw.perflevel0.physicalcpu"), std::nullopt);
    EXPECT_EQ(system.physicalMemoryBytes(), 16318480ull * 1024);
    EXPECT_EQ(system.freeMemoryBytes(), 1000000ull * 1024) << "MemFree without MemAvailable";
    TempDir::write(root / "proc/meminfo", "MemTotal: 16318480 kB\nMemFree: 1000000 kB\n"
                                          "MemAvailable: 9000000 kB\n");
    EXPECT_EQ(system.freeMemoryBytes(), 9000000ull * 1024);
    const OsVersion os = system.osVersion();
    EXPECT_EQ(os.major, 12);
    EXPECT_EQ(os.minor, 5);
    EXPECT_EQ(os.patch, 0);
    EXPECT_EQ(system.osVersionText(), "Debian GNU/Linux 12 (bookworm)");

    // A point release of another major version is not this system's.
    TempDir::write(root / "etc/debian_version", "trixie/sid\n");
    EXPECT_EQ(system.osVersion().minor, 0);
}

} // namespace
} // namespace morvane
