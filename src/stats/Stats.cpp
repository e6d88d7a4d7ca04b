#include "stats/Stats.h"

#include "app/Preferences.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <openssl/evp.h>

namespace morvane {

namespace {

using Json = nlohmann::json;

// Counters are signed 64-bit; an overflow sticks at the end of the range instead of wrapping.
std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

bool sameDate(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// The stored list when it is an array of texts; anything else counts as an empty set.
Json stringArray(std::optional<PrefValue> value) {
    if (!value || !value->is_array())
        return Json::array();
    for (const auto& item : *value)
        if (!item.is_string())
            return Json::array();
    return std::move(*value);
}

std::string appSetKey(std::string_view set) {
    return std::string("appset.").append(set);
}

// Days of an automatic period, indexed by "stats.auto" clamped to 0...3.
constexpr std::array<int, 4> kAutoPeriodDays{0, 1, 7, 30};

} // namespace

Stats::Stats(PreferencesStore& prefs, const Clock& clock, const Calendar& calendar,
             const Tunables& tunables)
    : prefs_(prefs), clock_(clock), calendar_(calendar), tunables_(tunables) {}

void Stats::add(const std::string& key, std::int64_t n) {
    prefs_.set(key, plus(looseInteger(prefs_.get(key)), n));
}

void Stats::bump(std::string_view name, std::int64_t n) {
    std::lock_guard lock(mutex_);
    key_.assign("all.").append(name);
    add(key_, n);
    key_.assign("period.").append(name);
    add(key_, n);
    const std::string& day = dayText(clock_.now());
    key_.assign("day.").append(day).append(".").append(name);
    add(key_, n);
}

std::int64_t Stats::today(std::string_view name) {
    std::lock_guard lock(mutex_);
    const std::string& day = dayText(clock_.now());
    key_.assign("day.").append(day).append(".").append(name);
    return looseInteger(prefs_.get(key_));
}

std::int64_t Stats::thisPeriod(std::string_view name) const {
    return looseInteger(prefs_.get(std::string("period.").append(name)));
}

std::int64_t Stats::allTime(std::string_view name) const {
    return looseInteger(prefs_.get(std::string("all.").append(name)));
}

const std::string& Stats::dayText(double now) {
    // A new zone (the user travelled) starts another day at another moment.
    std::string zone = calendar_.timeZoneID();
    if (zone == dayZone_ && now >= dayFrom_ && now < dayUntil_)
        return day_;
    dayZone_ = std::move(zone);
    day_ = calendar_.format(now, "yyyyMMdd");
    // Zone offsets are whole seconds, so the date at `now` is the date at its whole second.
    const double start = std::floor(now);
    const LocalTime today = calendar_.localTime(start);
    const auto isToday = [&](double t) { return sameDate(calendar_.localTime(t), today); };
    // A local day lasts at most 25 hours (daylight saving); the next one begins within this span.
    double lo = start;
    double hi = start + 27 * 3600.0;
    if (isToday(hi)) {
        dayFrom_ = dayUntil_ = 0; // no day boundary found: do not cache
        return day_;
    }
    while (hi - lo > 1) {
        const double mid = std::floor((lo + hi) / 2);
        (isToday(mid) ? lo : hi) = mid;
    }
    dayFrom_ = start;
    dayUntil_ = hi;
    return day_;
}

double Stats::since(const std::string& key) {
    if (auto stored = prefs_.get(key); stored && stored->is_number())
        return stored->get<double>();
    const double now = clock_.now();
    prefs_.set(key, now);
    return now;
}

void Stats::prepare() {
    since(kAllSince);
    since(kPeriodSince);

    // Counters of an earlier layout join the all-time and period counts (they have no day).
    static constexpr std::pair<const char*, const char*> kLegacy[] = {
        {"savedCount", "saved"}, {"quitCount", "quit"}, {"switches", "switches"}};
    for (const auto& [oldKey, name] : kLegacy) {
        const auto stored = prefs_.get(oldKey);
        if (!stored || !stored->is_number_integer())
            continue;
        const std::int64_t count = looseInteger(stored);
        if (count >= 1) {
            add(std::string("all.") + name, count);
            add(std::string("period.") + name, count);
        }
        prefs_.remove(oldKey);
    }

    std::string todayPrefix;
    {
        std::lock_guard lock(mutex_);
        todayPrefix = "day." + dayText(clock_.now()) + ".";
    }
    for (const auto& key : prefs_.keys())
        if (key.starts_with("day.") && !key.starts_with(todayPrefix))
            prefs_.remove(key);
}

int Stats::autoPeriod() const {
    return static_cast<int>(std::clamp<std::int64_t>(looseInteger(prefs_.get(kAuto)), 0, 3));
}

void Stats::setAutoPeriod(int index) {
    prefs_.set(kAuto, static_cast<std::int64_t>(std::max(index, 0)));
}

void Stats::rollPeriodIfDue() {
    const int days = kAutoPeriodDays[static_cast<std::size_t>(autoPeriod())];
    if (days >= 1 && clock_.now() - since(kPeriodSince) >= days * 86400.0)
        startNewPeriod();
}

void Stats::startNewPeriod() {
    prefs_.removePrefix("period.");
    prefs_.set(kPeriodSince, clock_.now());
}

void Stats::recordAttempt(std::string_view combo) {
    bump(std::string("attempt.").append(combo));
    char hour[16];
    std::snprintf(hour, sizeof hour, "%02d", calendar_.localTime(clock_.now()).hour);
    bump(std::string("hour.") + hour);
}

std::string Stats::appTag(std::string_view bundleID) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bundleID.data(), bundleID.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length < 6)
        return {};
    char hex[13];
    for (int i = 0; i < 6; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 12);
}

void Stats::addToAppSet(std::string_view bundleID, std::string_view set) {
    if (bundleID.empty())
        return;
    const std::string tag = appTag(bundleID);
    if (tag.empty())
        return;
    const std::string key = appSetKey(set);
    Json list = stringArray(prefs_.get(key));
    if (static_cast<std::int64_t>(list.size()) >= tunables_.appSetCap)
        return;
    if (std::find(list.begin(), list.end(), tag) != list.end())
        return;
    list.push_back(tag);
    prefs_.set(key, std::move(list));
}

std::int64_t Stats::appSetCount(std::string_view set) const {
    return static_cast<std::int64_t>(stringArray(prefs_.get(appSetKey(set))).size());
}

nlohmann::json Stats::usageSnapshot() {
    Json all = Json::object();
    for (const auto& key : prefs_.keys()) {
        if (!key.starts_with("all."))
            continue;
        if (auto value = prefs_.get(key); value && value->is_number_integer())
            all[key.substr(4)] = std::move(*value);
    }
    return Json{
        {"all", std::move(all)},
        {"since", static_cast<std::int64_t>(since(kAllSince))},
        {"distinctApps", {{"attempted", appSetCount("attempted")}, {"quit", appSetCount("quit")}}}};
}

} // namespace morvane
