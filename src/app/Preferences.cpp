#include "app/Preferences.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morvane {

namespace {

// NaN and the infinities count as missing: no read rule can make sense of them (a clamp passes
// NaN on).
std::optional<double> finiteNumber(const std::optional<PrefValue>& v) {
    if (v && v->is_number() && std::isfinite(v->get<double>()))
        return v->get<double>();
    return std::nullopt;
}

std::optional<std::int64_t> storedInteger(const std::optional<PrefValue>& v) {
    if (v && v->is_number_integer()) {
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                             : static_cast<std::int64_t>(u);
        }
        return v->get<std::int64_t>();
    }
    return std::nullopt;
}

double truncateToInt64(double d) {
    if (!std::isfinite(d))
        return 0;
    return std::clamp(std::trunc(d), -9.2e18, 9.2e18);
}

} // namespace

std::int64_t looseInteger(const std::optional<PrefValue>& v) {
    if (!v)
        return 0;
    if (v->is_boolean())
        return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer())
        return v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>())
                                       : v->get<std::int64_t>();
    if (v->is_number_float())
        return static_cast<std::int64_t>(truncateToInt64(v->get<double>()));
    if (v->is_string())
        return std::strtoll(v->get_ref<const std::string&>().c_str(), nullptr, 10);
    return 0;
}

double looseDouble(const std::optional<PrefValue>& v) {
    double d = 0;
    if (!v)
        return 0;
    if (v->is_boolean())
        d = v->get<bool>() ? 1 : 0;
    else if (v->is_number())
        d = v->get<double>();
    else if (v->is_string())
        d = std::strtod(v->get_ref<const std::string&>().c_str(), nullptr); // "nan", "inf" too
    return std::isfinite(d) ? d : 0;
}

namespace readRule {

double anyNumber(const std::optional<PrefValue>& stored, double fallback) {
    return finiteNumber(stored).value_or(fallback);
}

double halfSecondSteps(const std::optional<PrefValue>& stored, double fallback) {
    const double v = finiteNumber(stored).value_or(fallback);
    return std::clamp(std::round(v * 2.0) / 2.0, 0.5, 7.0);
}

double ramSaverStep(const std::optional<PrefValue>& stored, double fallback) {
    const double v = finiteNumber(stored).value_or(fallback);
    for (double allowed : {0.0, 0.5, 1.0, 2.0, 4.0, 8.0})
        if (v == allowed)
            return v;
    return 0.0;
}

double looseNumber(const std::optional<PrefValue>& stored, double fallback) {
    return stored ? looseDouble(stored) : fallback;
}

std::int64_t styleChoice(const std::optional<PrefValue>& stored, std::int64_t fallback) {
    return storedInteger(stored).value_or(fallback) > 0 ? 1 : 0;
}

std::int64_t hourOfDay(const std::optional<PrefValue>& stored, std::int64_t fallback) {
    return std::clamp<std::int64_t>(storedInteger(stored).value_or(fallback), 0, 23);
}

std::int64_t looseWhole(const std::optional<PrefValue>& stored, std::int64_t fallback) {
    return stored ? looseInteger(stored) : fallback;
}

} // namespace readRule

bool Preferences::boolOrTrue(const std::string& key) const {
    auto v = store_.get(key);
    return v && v->is_boolean() ? v->get<bool>() : true;
}

bool Preferences::boolOrFalse(const std::string& key) const {
    auto v = store_.get(key);
    return v && v->is_boolean() ? v->get<bool>() : false;
}

void Preferences::setBool(const std::string& key, bool value) {
    store_.set(key, value);
}

void Preferences::setInteger(const std::string& key, std::int64_t value) {
    store_.set(key, value);
}

void Preferences::setDouble(const std::string& key, double value) {
    store_.set(key, value);
}

void Preferences::resetToDefaults() {
#define MORVANE_P_KEY(name, ...) #name,
    static constexpr const char* kKeys[] = {
        MORVANE_SETTINGS(MORVANE_P_KEY, MORVANE_P_KEY, MORVANE_P_KEY)};
#undef MORVANE_P_KEY
    for (const char* key : kKeys)
        store_.remove(key);
}

PrefValue Preferences::summary() const {
    PrefValue out = PrefValue::object();
    const auto put = [&out](const char* member, const auto& value) {
        if (member) // rows without a member are not reported
            out[member] = value;
    };
#define MORVANE_P_FLAG(name, Setter, def, member) put(member, name());
#define MORVANE_P_VALUE(name, Setter, def, rule, member) put(member, name());
    MORVANE_SETTINGS(MORVANE_P_FLAG, MORVANE_P_VALUE, MORVANE_P_VALUE)
#undef MORVANE_P_FLAG
#undef MORVANE_P_VALUE
    return out;
}

std::map<std::string, std::string> AppRules::modes() const {
    std::map<std::string, std::string> out;
    auto v = store_.get("appModes");
    if (!v || !v->is_object())
        return out;
    for (const auto& [bid, mode] : v->items()) {
        // One value of another kind voids the whole table.
        if (!mode.is_string())
            return {};
        out.emplace(bid, mode.get<std::string>());
    }
    return out;
}

void AppRules::setModes(const std::map<std::string, std::string>& modes) {
    store_.set("appModes", PrefValue(modes));
}

bool AppRules::onlyListed() const {
    auto v = store_.get("onlyListedApps");
    return v && v->is_boolean() && v->get<bool>();
}

void AppRules::setOnlyListed(bool value) {
    store_.set("onlyListedApps", value);
}

std::map<std::string, double> AppRules::ramSaverApps() const {
    std::map<std::string, double> out;
    auto v = store_.get("ramSaverApp");
    if (!v || !v->is_object())
        return out;
    for (const auto& [bid, hours] : v->items()) {
        if (!hours.is_number())
            continue;
        const double h = hours.get<double>();
        if (h == -1.0 || (h > 0.0 && h <= 24.0))
            out.emplace(bid, h);
    }
    return out;
}

void AppRules::setRamSaverApps(const std::map<std::string, double>& hours) {
    store_.set("ramSaverApp", PrefValue(hours));
    if (onRamSaverAppsChanged)
        onRamSaverAppsChanged();
}

} // namespace morvane
