#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Time as the logic sees it. Every timer, delay and sleep of the program goes through this port,
// so tests can run hours of virtual time in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds since some fixed point (system uptime); never goes back.
    virtual double uptime() const = 0;
    // Wall time in seconds since 1970-01-01T00:00:00Z.
    virtual double now() const = 0;
    // Blocks the calling thread for the given seconds. REQUIRES: not called on the main thread.
    virtual void sleep(double seconds) = 0;
};

// The user's local calendar: broken-down local time and pattern formatting in the user's time
// zone and locale.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1...12
    int day = 1;   // 1...31
    int hour = 0;  // 0...23
    int minute = 0;
    int second = 0;
    int weekday = 5; // 1 Sunday ... 7 Saturday
};

class Calendar {
public:
    virtual ~Calendar() = default;
    virtual LocalTime localTime(double wallSeconds) const = 0;
    // Formats with an ICU/CLDR date pattern such as "yyyyMMdd".
    virtual std::string format(double wallSeconds, const std::string& pattern) const = 0;
    // The first wall time after `after` whose local time is hour:minute, searching forward day by
    // day. Where the clocks skip that time, the first time after the gap; where they repeat it,
    // the first of the two that is later than `after`. None when the calendar finds none.
    virtual std::optional<double> nextLocalTime(double after, int hour, int minute) const = 0;
    // A short date and a short time as the locale writes them ("3/5/25, 1:00 PM"), the date
    // replaced by the locale's word for its day seen from `now` where it has one ("tomorrow").
    virtual std::string shortRelativeDateTime(double wallSeconds, double now) const = 0;
    virtual std::string timeZoneID() const = 0;
    virtual std::string localeID() const = 0;
    // Orders two texts as the locale sorts names in a list, ignoring case: negative when `a`
    // comes first, 0 when they sort alike, positive otherwise.
    virtual int compareLocalized(std::string_view a, std::string_view b) const = 0;
};

} // namespace morvane
