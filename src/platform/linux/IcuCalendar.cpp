#include "platform/linux/IcuCalendar.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unistd.h>

namespace morvane {

struct IcuCalendar::State {
    icu::Locale locale;
    // Set when the zone follows the system's; `source` is what it was last detected from.
    std::optional<SystemZone> system;
    std::string source;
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

// What the system's zone is set by now: $TZ, else the target of the link; a change of this text
// is a change of zone.
std::string systemZoneSource(const std::string& link) {
    if (const char* tz = std::getenv("TZ"))
        return std::string("TZ=") + tz;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "link:";
    return "link:" + std::string(target, static_cast<std::size_t>(n));
}

std::unique_ptr<icu::TimeZone> detectSystemZone(const std::string& source) {
    // The zone a link names is taken from the link's text, as ICU does for /etc/localtime, so
    // that any link can be followed; $TZ and everything else go to ICU's own detection.
    constexpr std::string_view kZoneFolder = "zoneinfo/";
    if (source.starts_with("link:")) {
        const auto at = source.rfind(kZoneFolder);
        if (at != std::string::npos) {
            const std::string id = source.substr(at + kZoneFolder.size());
            std::unique_ptr<icu::TimeZone> zone(
                icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
            if (zone && *zone != icu::TimeZone::getUnknown())
                return zone;
        }
    }
    tzset();
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

} // namespace

IcuCalendar::IcuCalendar(SystemZone source) : state_(std::make_unique<State>()) {
    state_->locale = icu::Locale::getDefault();
    state_->system = std::move(source);
    state_->source = systemZoneSource(state_->system->localtimeLink);
    state_->zone = detectSystemZone(state_->source);
    UErrorCode status = U_ZERO_ERROR;
    state_->calendar.reset(new icu::GregorianCalendar(*state_->zone, state_->locale, status));
}

void IcuCalendar::followSystemLocked() const {
    if (!state_->system)
        return;
    std::string source = systemZoneSource(state_->system->localtimeLink);
    if (source == state_->source)
        return;
    state_->source = std::move(source);
    state_->zone = detectSystemZone(state_->source);
    state_->calendar->setTimeZone(*state_->zone);
    for (auto& [pattern, formatter] : state_->formatters)
        if (formatter)
            formatter->setTimeZone(*state_->zone);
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
    followSystemLocked();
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
    followSystemLocked();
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
    std::lock_guard lock(mutex_);
    followSystemLocked();
    icu::UnicodeString id;
    state_->zone->getID(id);
    return toUtf8(id);
}

std::string IcuCalendar::localeID() const {
    return state_->locale.getName();
}

} // namespace morvane
