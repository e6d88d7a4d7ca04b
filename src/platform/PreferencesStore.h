#pragma once

#include "platform/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// A stored preference value. The JSON kinds carry the stored types: boolean, integer (a number
// without fraction or exponent), double, text, array and dictionary (object).
using PrefValue = nlohmann::json;

// The user's key-value preferences domain. Safe to call from any thread; a set is visible to
// every later get at once and reaches durable storage soon (the adapter says how soon).
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<PrefValue> get(const std::string& key) const = 0;
    virtual void set(const std::string& key, PrefValue value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Every key of the domain, in no particular order.
    virtual std::vector<std::string> keys() const = 0;
    // Removes every key that begins with the prefix (one write for the lot).
    virtual void removePrefix(const std::string& prefix) = 0;
    // Writes pending changes to durable storage before returning.
    virtual void flush() = 0;
};

} // namespace morvane
