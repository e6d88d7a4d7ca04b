#pragma once

#include "platform/Clock.h"

#include <memory>
#include <mutex>
#include <string>

namespace morvane {

// The user's calendar through ICU: Gregorian dates in a time zone and locale. The default
// constructor takes the zone ($TZ or /etc/localtime) and locale of the process.
class IcuCalendar : public Calendar {
public:
    IcuCalendar();
    IcuCalendar(const std::string& timeZoneID, const std::string& localeID);
    ~IcuCalendar() override;

    LocalTime localTime(double wallSeconds) const override;
    std::string format(double wallSeconds, const std::string& pattern) const override;
    std::string timeZoneID() const override;
    std::string localeID() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
    mutable std::mutex mutex_; // ICU calendars and formatters are not thread-safe
};

} // namespace morvane
