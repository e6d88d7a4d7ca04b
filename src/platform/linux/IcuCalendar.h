#pragma once

#include "platform/Clock.h"

#include <memory>
#include <mutex>
#include <string>

namespace morvane {

// The user's calendar through ICU: Gregorian dates in a time zone and locale.
class IcuCalendar : public Calendar {
public:
    // Where the system's zone is read: $TZ when it is set, else the zone file the link names. $TZ
    // is looked at on every query (a getenv); the link, a system call, at most every recheckSec.
    struct SystemZone {
        std::string localtimeLink = "/etc/localtime";
        double recheckSec = 1.0;
    };

    // Follows the system's zone (travel, a new zone set for the machine); the locale is the
    // process's.
    IcuCalendar() : IcuCalendar(SystemZone{}) {}
    explicit IcuCalendar(SystemZone source);
    // A fixed zone and locale.
    IcuCalendar(const std::string& timeZoneID, const std::string& localeID);
    ~IcuCalendar() override;

    LocalTime localTime(double wallSeconds) const override;
    std::string format(double wallSeconds, const std::string& pattern) const override;
    std::optional<double> nextLocalTime(double after, int hour, int minute) const override;
    std::string shortRelativeDateTime(double wallSeconds, double now) const override;
    std::string timeZoneID() const override;
    std::string localeID() const override;
    // ICU's collator for the locale at secondary strength: accents count, case does not.
    int compareLocalized(std::string_view a, std::string_view b) const override;

private:
    struct State;
    // Takes up a change of the system's zone. REQUIRES: mutex_ held.
    void followSystemLocked(bool force = false) const;
    // REQUIRES: mutex_ held.
    std::string formatLocked(double wallSeconds, const std::string& pattern) const;

    std::unique_ptr<State> state_;
    mutable std::mutex mutex_; // ICU calendars and formatters are not thread-safe
};

} // namespace morvane
