#include "platform/linux/IcuCalendar.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace morvane {
namespace {

constexpr double kNoonUtc = 1741176000.0; // 2025-03-05T12:00:00Z

// Sets TZ for the rest of the scope as a user's session would, and tells the C library.
struct Zone {
    test::ScopedEnv env;
    explicit Zone(const char* tz) : env("TZ", tz) { tzset(); }
    ~Zone() { tzset(); }
};

TEST(IcuCalendar, FollowsTheSystemZoneWhenItChanges) {
    Zone berlin("Europe/Berlin");
    IcuCalendar calendar;
    EXPECT_EQ(calendar.timeZoneID(), "Europe/Berlin");
    EXPECT_EQ(calendar.localTime(kNoonUtc).hour, 13);
    EXPECT_EQ(calendar.format(kNoonUtc, "yyyyMMdd HH"), "20250305 13");

    struct Case {
        const char* tz;
        const char* id;
        int hour;
        const char* text; // through the formatter made before the change
    };
    const Case cases[] = {
        {"Pacific/Kiritimati", "Pacific/Kiritimati", 2, "20250306 02"},
        {":America/New_York", "America/New_York", 7, "20250305 07"},
        {"UTC", "UTC", 12, "20250305 12"},
        {"Europe/Berlin", "Europe/Berlin", 13, "20250305 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        Zone moved(c.tz);
        EXPECT_EQ(calendar.timeZoneID(), c.id);
        EXPECT_EQ(calendar.localTime(kNoonUtc).hour, c.hour);
        EXPECT_EQ(calendar.format(kNoonUtc, "yyyyMMdd HH"), c.text);
    }
}

TEST(IcuCalendar, WithoutTZItFollowsTheZoneLinkWhenItIsRepointed) {
    Zone unset(nullptr);
    test::TempDir temp;
    const std::string link = (temp / "localtime").string();
    ASSERT_EQ(::symlink("/usr/share/zoneinfo/Asia/Tokyo", link.c_str()), 0);
    IcuCalendar calendar(IcuCalendar::SystemZone{link, /*recheckSec=*/0});
    EXPECT_EQ(calendar.timeZoneID(), "Asia/Tokyo");
    EXPECT_EQ(calendar.localTime(kNoonUtc).hour, 21);

    // A new link renamed over the old one, as the zone is set for the machine.
    const std::string next = link + ".new";
    ASSERT_EQ(::symlink("../usr/share/zoneinfo/America/Los_Angeles", next.c_str()), 0);
    ASSERT_EQ(std::rename(next.c_str(), link.c_str()), 0);
    EXPECT_EQ(calendar.timeZoneID(), "America/Los_Angeles");
    EXPECT_EQ(calendar.format(kNoonUtc, "yyyyMMdd HH"), "20250305 04");
}

TEST(IcuCalendar, AFixedZoneStaysPut) {
    Zone berlin("Europe/Berlin");
    IcuCalendar tokyo("Asia/Tokyo", "en_US");
    Zone moved("America/New_York");
    EXPECT_EQ(tokyo.timeZoneID(), "Asia/Tokyo");
    EXPECT_EQ(tokyo.localTime(kNoonUtc).hour, 21);
}

} // namespace
} // namespace morvane
