#pragma once

#include "app/Tunables.h"
#include "platform/Json.h"
#include "platform/Platform.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace morvane {

// Usage counters in three scopes (all time, the current statistics period, the local calendar
// day), two sets of distinct applications kept as short hashes, and the start dates of the
// all-time count and of the period. Everything lives in the preferences domain and is read and
// written there on every call.
class Stats {
public:
    // `tunables` supply appSetCap; they are read on every call, so a new document applies at once.
    Stats(PreferencesStore& prefs, const Clock& clock, const Calendar& calendar,
          const Tunables& tunables);
    Stats(Platform& platform, const Tunables& tunables)
        : Stats(platform.prefs, platform.clock, platform.calendar, tunables) {}

    // Adds n to "all.<name>", "period.<name>" and "day.<yyyyMMdd>.<name>".
    void bump(std::string_view name, std::int64_t n = 1);
    // Today's count of the event (0 when missing).
    std::int64_t today(std::string_view name);
    // The event's count in the current period and since counting began (0 when missing).
    std::int64_t thisPeriod(std::string_view name) const;
    std::int64_t allTime(std::string_view name) const;
    // The date under "stats.allSince" or "stats.periodSince" in seconds since 1970; stores now
    // when the key is missing or not a number.
    double since(const std::string& key);

    // Launch-time upkeep: both since-dates, counters of the old layout, day keys of other days.
    void prepare();
    // Starts a new period when "stats.auto" asks for one and the period is old enough.
    void rollPeriodIfDue();
    // The automatic-period choice: 0 never, 1 every day, 2 every 7 days, 3 every 30 days. A stored
    // value outside 0...3 reads as the nearest of them; a choice below 0 (nothing picked) is
    // stored as 0.
    int autoPeriod() const;
    void setAutoPeriod(int index);
    // Clears every "period." key and restarts "stats.periodSince".
    void startNewPeriod();
    // A guarded attempt of a combo ("quit", "close" or "logout") at the current local hour.
    void recordAttempt(std::string_view combo);

    // Adds the application's tag to "appset.<set>" unless it is there or the set is full.
    void addToAppSet(std::string_view bundleID, std::string_view set);
    std::int64_t appSetCount(std::string_view set) const;
    // The 12 lower-case hex digits stored for an application: the first 6 bytes of SHA-256.
    static std::string appTag(std::string_view bundleID);

    // {"all": {name: count}, "since": whole seconds, "distinctApps": {"attempted": n, "quit": n}}
    nlohmann::json usageSnapshot();

    static constexpr const char* kAllSince = "stats.allSince";
    static constexpr const char* kPeriodSince = "stats.periodSince";
    static constexpr const char* kAuto = "stats.auto";

private:
    void add(const std::string& key, std::int64_t n);
    // "yyyyMMdd" of the local day at `now`; recomputed only when `now` leaves the cached day or
    // the zone changes.
    const std::string& dayText(double now);

    PreferencesStore& prefs_;
    const Clock& clock_;
    const Calendar& calendar_;
    const Tunables& tunables_;

    std::mutex mutex_; // guards the day cache and the key buffer
    std::string day_;
    std::string dayZone_; // the zone the cached day was found in
    double dayFrom_ = 0;  // the cached text holds for dayFrom_ <= now < dayUntil_
    double dayUntil_ = 0;
    std::string key_; // reused so a bump of a known name does not allocate
};

} // namespace morvane
