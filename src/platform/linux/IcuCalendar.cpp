#include "platform/linux/IcuCalendar.h"

#include <chrono>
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
#include <unicode/stringpiece.h>
#include <unicode/timezone.h>
#include <unistd.h>

namespace morvane {

struct IcuCalendar::State {
    icu::Locale locale;
    // Set when the zone follows the system's, with what it was last detected from: $TZ when
    // that is set, else the link's target and when it was read.
    std::optional<SystemZone> system;
    std::optional<std::string> tz;
    std::string link;
    std::chrono::steady_clock::time_point linkReadAt;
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

std::unique_ptr<icu::TimeZone> detectSystemZone(bool tzSet, std::string_view link) {
    // Without $TZ, the zone a link names is taken from the link's text, as ICU does for
    // /etc/localtime, so that any link can be followed; everything else is ICU's own detection.
    constexpr std::string_view kZoneFolder = "zoneinfo/";
    if (const auto at = link.rfind(kZoneFolder); !tzSet && at != std::string_view::npos) {
        const std::string_view id = link.substr(at + kZoneFolder.size());
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
            icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), id.size()))));
        if (zone && *zone != icu::TimeZone::getUnknown())
            return zone;
    }
    tzset();
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

} // namespace

IcuCalendar::IcuCalendar(SystemZone source) : state_(std::make_unique<State>()) {
    state_->locale = icu::Locale::getDefault();
    state_->system = std::move(source);
    state_->zone = detectSystemZone(false, "");
    UErrorCode status = U_ZERO_ERROR;
    state_->calendar.reset(new icu::GregorianCalendar(*state_->zone, state_->locale, status));
    std::lock_guard lock(mutex_);
    followSystemLocked(/*force=*/true);
}

void IcuCalendar::followSystemLocked(bool force) const {
    if (!state_->system)
        return;
    State& s = *state_;
    bool changed = force;
    const char* tz = std::getenv("TZ");
    if (tz) {
        if (!s.tz || *s.tz != tz) {
            s.tz = tz;
            changed = true;
        }
    } else {
        if (s.tz) {
            s.tz.reset();
            changed = true;
        }
        // The link costs a system call, so it is read at most every recheckSec.
        const auto now = std::chrono::steady_clock::now();
        if (changed || now - s.linkReadAt >= std::chrono::duration<double>(s.system->recheckSec)) {
            s.linkReadAt = now;
            char target[PATH_MAX];
            const ssize_t n = ::readlink(s.system->localtimeLink.c_str(), target, sizeof target);
            const std::string_view text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (text != s.link) {
                s.link.assign(text);
                changed = true;
            }
        }
    }
    if (!changed)
        return;
    s.zone = detectSystemZone(s.tz.has_value(), s.link);
    s.calendar->setTimeZone(*s.zone);
    for (auto& [pattern, formatter] : s.formatters)
        if (formatter)
            formatter->setTimeZone(*s.zone);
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
