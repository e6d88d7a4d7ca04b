#include "platform/linux/IcuCalendar.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string_view>
#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/simpleformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/stringpiece.h>
#include <unicode/timezone.h>
#include <unistd.h>

namespace morvane {

namespace {

// The parts of the short relative date and time: the locale's short date and time patterns, how
// it joins them, and its words for the days around today, quoted as pattern text ("'tomorrow'").
// They are the parts ICU's relative formatter uses; that one is not used itself because it
// counts days from the machine's clock, not from the time it is given.
struct RelativeParts {
    icu::UnicodeString datePattern;
    icu::UnicodeString timePattern;
    std::optional<icu::SimpleFormatter> glue;   // {0} the time, {1} the date
    std::map<int, icu::UnicodeString> dayWords; // days from today → quoted word
};

} // namespace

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
    std::optional<RelativeParts> relative;   // made on first use
    std::unique_ptr<icu::Collator> collator; // made on first use; none when ICU has none
    bool collatorTried = false;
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

icu::UnicodeString patternOf(const icu::DateFormat* format) {
    icu::UnicodeString pattern;
    if (const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format))
        simple->toPattern(pattern);
    return pattern;
}

icu::UnicodeString quoted(icu::UnicodeString text) {
    text.findAndReplace(icu::UnicodeString(u"'"), icu::UnicodeString(u"''"));
    return icu::UnicodeString(u"'") + text + icu::UnicodeString(u"'");
}

RelativeParts makeRelative(const icu::Locale& locale) {
    RelativeParts r;
    const std::unique_ptr<icu::DateFormat> date(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    const std::unique_ptr<icu::DateFormat> time(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    r.datePattern = patternOf(date.get());
    r.timePattern = patternOf(time.get());
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
        icu::SimpleFormatter glue(generator->getDateTimeFormat(UDAT_SHORT, status), 2, 2, status);
        if (U_SUCCESS(status))
            r.glue = std::move(glue);
    }
    status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter words(locale, status);
    if (U_FAILURE(status))
        return r;
    constexpr std::pair<int, UDateDirection> kDays[] = {
        {-2, UDAT_DIRECTION_LAST_2}, {-1, UDAT_DIRECTION_LAST},  {0, UDAT_DIRECTION_THIS},
        {1, UDAT_DIRECTION_NEXT},    {2, UDAT_DIRECTION_NEXT_2},
    };
    for (const auto& [days, direction] : kDays) {
        icu::UnicodeString word;
        status = U_ZERO_ERROR;
        words.format(direction, UDAT_ABSOLUTE_DAY, word, status);
        // A locale without a word for the day gives an empty text.
        if (U_SUCCESS(status) && !word.isEmpty())
            r.dayWords.emplace(days, quoted(word));
    }
    return r;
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
    return formatLocked(wallSeconds, pattern);
}

std::string IcuCalendar::formatLocked(double wallSeconds, const std::string& pattern) const {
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

std::optional<double> IcuCalendar::nextLocalTime(double after, int hour, int minute) const {
    std::lock_guard lock(mutex_);
    followSystemLocked();
    const std::unique_ptr<icu::Calendar> cal(state_->calendar->clone());
    if (!cal)
        return std::nullopt;
    cal->setLenient(true);
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    const UDate from = after * 1000.0;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(from, status);
    // A local day's wall time can fail to exist or repeat, but never for days on end.
    constexpr int kSearchDays = 4;
    for (int day = 0; day < kSearchDays && U_SUCCESS(status); ++day) {
        const int year = cal->get(UCAL_YEAR, status);
        const int month = cal->get(UCAL_MONTH, status);
        const int date = cal->get(UCAL_DATE, status);
        // The first of repeated times, unless only the second is still ahead.
        for (const auto repeated : {UCAL_WALLTIME_FIRST, UCAL_WALLTIME_LAST}) {
            cal->setRepeatedWallTimeOption(repeated);
            cal->clear();
            cal->set(year, month, date, hour, minute, 0);
            const UDate t = cal->getTime(status);
            if (U_FAILURE(status))
                return std::nullopt;
            if (t > from)
                return t / 1000.0;
        }
        cal->add(UCAL_DATE, 1, status);
    }
    return std::nullopt;
}

std::string IcuCalendar::shortRelativeDateTime(double wallSeconds, double now) const {
    std::lock_guard lock(mutex_);
    followSystemLocked();
    State& s = *state_;
    if (!s.relative)
        s.relative = makeRelative(s.locale);
    const RelativeParts& r = *s.relative;
    UErrorCode status = U_ZERO_ERROR;
    auto& cal = *s.calendar;
    cal.setTime(now * 1000.0, status);
    const int today = cal.get(UCAL_JULIAN_DAY, status);
    cal.setTime(wallSeconds * 1000.0, status);
    const int day = cal.get(UCAL_JULIAN_DAY, status);
    const auto word = r.dayWords.find(day - today);
    const icu::UnicodeString& datePart =
        U_SUCCESS(status) && word != r.dayWords.end() ? word->second : r.datePattern;
    icu::UnicodeString pattern;
    status = U_ZERO_ERROR;
    if (r.glue)
        r.glue->format(r.timePattern, datePart, pattern, status);
    if (!r.glue || U_FAILURE(status))
        pattern = datePart + icu::UnicodeString(u" ") + r.timePattern;
    return formatLocked(wallSeconds, toUtf8(pattern));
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

int IcuCalendar::compareLocalized(std::string_view a, std::string_view b) const {
    std::lock_guard lock(mutex_);
    State& s = *state_;
    if (!s.collatorTried) {
        s.collatorTried = true;
        UErrorCode status = U_ZERO_ERROR;
        s.collator.reset(icu::Collator::createInstance(s.locale, status));
        if (U_FAILURE(status))
            s.collator.reset();
        else
            s.collator->setStrength(icu::Collator::SECONDARY);
    }
    if (s.collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult r = s.collator->compareUTF8(
            icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
            icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status))
            return r;
    }
    // Without a collator the list still has an order: the bytes'.
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

} // namespace morvane
