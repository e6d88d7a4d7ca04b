#pragma once

#include "platform/Clock.h"
#include "platform/linux/IcuCalendar.h"

#include <memory>
#include <mutex>
#include <string>

namespace morvane::sim {

// The user's calendar on the simulated machine: the real ICU calendar in a zone the test moves
// (the user travels), as the real one follows the system's zone.
class SimCalendar : public Calendar {
public:
    SimCalendar(const std::string& zone, std::string locale)
        : locale_(std::move(locale)), current_(std::make_shared<IcuCalendar>(zone, locale_)) {}

    void setTimeZone(const std::string& zone) {
        auto next = std::make_shared<IcuCalendar>(zone, locale_);
        std::lock_guard lock(mutex_);
        current_ = std::move(next);
    }

    LocalTime localTime(double wallSeconds) const override {
        return current()->localTime(wallSeconds);
    }
    std::string format(double wallSeconds, const std::string& pattern) const override {
        return current()->format(wallSeconds, pattern);
    }
    std::optional<double> nextLocalTime(double after, int hour, int minute) const override {
        return current()->nextLocalTime(after, hour, minute);
    }
    std::string shortRelativeDateTime(double wallSeconds, double now) const override {
        return current()->shortRelativeDateTime(wallSeconds, now);
    }
    std::string timeZoneID() const override { return current()->timeZoneID(); }
    std::string localeID() const override { return current()->localeID(); }
    int compareLocalized(std::string_view a, std::string_view b) const override {
        return current()->compareLocalized(a, b);
    }

private:
    std::shared_ptr<const IcuCalendar> current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    const std::string locale_;
    mutable std::mutex mutex_;
    std::shared_ptr<const IcuCalendar> current_;
};

} // namespace morvane::sim
