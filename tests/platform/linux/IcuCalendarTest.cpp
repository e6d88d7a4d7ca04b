#include "platform/linux/IcuCalendar.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <time.h>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>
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

TEST(IcuCalendar, NextLocalTimeIsTheNextMomentWithThatWallTime) {
    const IcuCalendar berlin("Europe/Berlin", "en_US");
    struct Case {
        const char* what;
        double after;
        int hour, minute;
        double expected;
    };
    const Case cases[] = {
        {"03:00 gives 06:00 the same morning", 1741140000, 6, 0, 1741150800},
        {"06:00 itself gives tomorrow's", 1741150800, 6, 0, 1741237200},
        {"half a second before 06:00", 1741150799.5, 6, 0, 1741150800},
        {"23:00 gives tomorrow's", 1741212000, 6, 0, 1741237200},
        {"the night the clocks go forward is an hour short", 1743246000, 6, 0, 1743307200},
        {"03:00 on that morning gives 06:00", 1743296400, 6, 0, 1743307200},
        {"a skipped 02:30 becomes 03:00, the end of the gap", 1743294600, 2, 30, 1743296400},
        {"a repeated 02:30 is its first", 1761386400, 2, 30, 1761438600},
        {"between the two, the second", 1761439500, 2, 30, 1761442200},
        {"after the second, the next day's", 1761442200, 2, 30, 1761528600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(berlin.nextLocalTime(c.after, c.hour, c.minute), std::optional(c.expected));
    }
}

TEST(IcuCalendar, ShortRelativeDateTimeCountsDaysFromTheGivenNow) {
    const double now = kNoonUtc; // Wednesday 13:00 in Berlin
    struct Case {
        const char* locale;
        double at;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", 1741179600, "today, 2:00\u202fPM"},
        {"en_US", 1741237200, "tomorrow, 6:00\u202fAM"},
        {"en_US", 1741125600, "yesterday, 11:00\u202fPM"},
        {"en_US", 1741323600, "3/7/25, 6:00\u202fAM"}, // English has no word for two days
        {"de_DE", 1741237200, "morgen, 06:00"},
        {"de_DE", 1741323600, "\u00FCbermorgen, 06:00"},
        {"de_DE", 1741410000, "08.03.25, 06:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        const IcuCalendar calendar("Europe/Berlin", c.locale);
        EXPECT_EQ(calendar.shortRelativeDateTime(c.at, now), c.text);
    }
}

TEST(IcuCalendar, ShortRelativeDateTimeWritesWhatIcusRelativeFormatWritesToday) {
    // ICU's own formatter counts from the machine's clock: compare both at the real now.
    const double now = static_cast<double>(std::time(nullptr));
    for (const char* locale : {"en_US", "de_DE", "fr_FR", "ja_JP", "es_ES"}) {
        const IcuCalendar calendar("America/New_York", locale);
        std::unique_ptr<icu::DateFormat> icu(icu::DateFormat::createDateTimeInstance(
            icu::DateFormat::kShortRelative, icu::DateFormat::kShort, icu::Locale(locale)));
        ASSERT_TRUE(icu);
        icu->adoptTimeZone(icu::TimeZone::createTimeZone("America/New_York"));
        for (int days = -3; days <= 3; ++days) {
            const double at = now + days * 86400.0 + 600;
            SCOPED_TRACE(std::string(locale) + " " + std::to_string(days));
            icu::UnicodeString expected;
            icu->format(at * 1000.0, expected);
            std::string text;
            expected.toUTF8String(text);
            EXPECT_EQ(calendar.shortRelativeDateTime(at, now), text);
        }
    }
}

TEST(IcuCalendar, NamesSortAsTheLocaleSortsThemWithoutRegardToCase) {
    const IcuCalendar english("UTC", "en_US");
    const IcuCalendar swedish("UTC", "sv_SE");
    struct Case {
        const IcuCalendar& calendar;
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        // Byte order would put every capital before every small letter, and É after z.
        {english, "apple", "Banana", -1},
        {english, "\u00C9clair", "zebra", -1},
        {english, "Mail", "mail", 0},
        // Accents still tell names apart.
        {english, "e", "\u00E9", -1},
        // Swedish sorts ö after z.
        {english, "\u00D6l", "Zebra", -1},
        {swedish, "\u00D6l", "Zebra", 1},
    };
    for (const Case& c : cases) {
        const int r = c.calendar.compareLocalized(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign)
            << c.a << " vs " << c.b << " in " << c.calendar.localeID();
    }
}

} // namespace
} // namespace morvane
