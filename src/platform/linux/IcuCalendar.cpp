#include "platform/linux/IcuCalendar.h"

#include <map>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace morvane {

struct IcuCalendar::State {
    icu::Locale locale;
    std::unique_ptr<icu::TimeZone> zone;
    std::unique_ptr<icu::Calendar> calendar;
    // One formatter per pattern, created on first use.
    std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
};

namespace {

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

} // namespace

IcuCalendar::IcuCalendar() : state_(std::make_unique<State>()) {
    state_->locale = icu::Locale::getDefault();
    state_->zone.reset(icu::TimeZone::detectHostTimeZone());
    UErrorCode status = U_ZERO_ERROR;
    state_->calendar.reset(new icu::GregorianCalendar(*state_->zone, state_->locale, status));
}

IcuCalendar::IcuCalendar(const std::string& timeZoneID, const std::string& localeID)
    : state_(std::make_unique<State>()) {
    state_->locale = icu::Locale(localeID.c_str());
    state_->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
    UErrorCode status = U_ZERO_ERROR;
    state_->calendar.reset(new icu::GregorianCalendar(*state_->zone, state_->locale, status));
}

IcuCalendar::~IcuCalendar() = default;

LocalTime IcuCalendar::localTime(double wallSeconds) const {
    std::lock_guard lock(mutex_);
    UErrorCode status = U_ZERO_ERROR;
    auto& cal = *state_->calendar;
    cal.setTime(wallSeconds * 1000.0, status);
    LocalTime t;
    if (U_FAILURE(status))
        return t;
    t.year = cal.get(UCAL_YEAR, status);
    t.month = cal.get(UCAL_MONTH, status) + 1;
    t.day = cal.get(UCAL_DATE, status);
    t.hour = cal.get(UCAL_HOUR_OF_DAY, status);
    t.minute = cal.get(UCAL_MINUTE, status);
    t.second = cal.get(UCAL_SECOND, status);
    t.weekday = cal.get(UCAL_DAY_OF_WEEK, status);
    return t;
}

std::string IcuCalendar::format(double wallSeconds, const std::string& pattern) const {
    std::lock_guard lock(mutex_);
    auto& slot = state_->formatters[pattern];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                       state_->locale, status);
        if (U_FAILURE(status)) {
            slot.reset();
            return {};
        }
        slot->setTimeZone(*state_->zone);
    }
    icu::UnicodeString out;
    slot->format(wallSeconds * 1000.0, out);
    return toUtf8(out);
}

std::string IcuCalendar::timeZoneID() const {
    icu::UnicodeString id;
    state_->zone->getID(id);
    return toUtf8(id);
}

std::string IcuCalendar::localeID() const {
    return state_->locale.getName();
}

} // namespace morvane
