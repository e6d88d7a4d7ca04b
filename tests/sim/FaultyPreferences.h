#pragma once

#include "platform/PreferencesStore.h"
#include "sim/Faults.h"

#include <atomic>

namespace morvane::sim {

// A preferences store that loses writes or fails reads on demand, over any other store, for
// tests of "nothing is lost" behaviour. It consults the points "prefs.get", "prefs.set" and
// "prefs.flush" of the registry it is given.
class FaultyPreferences : public PreferencesStore {
public:
    FaultyPreferences(PreferencesStore& inner, Faults& faults) : inner_(inner), faults_(faults) {}

    std::optional<PrefValue> get(const std::string& key) const override {
        if (faults_.shouldFail("prefs.get"))
            return std::nullopt;
        return inner_.get(key);
    }
    void set(const std::string& key, PrefValue value) override {
        if (dropped())
            return;
        inner_.set(key, std::move(value));
    }
    void remove(const std::string& key) override {
        if (dropped())
            return;
        inner_.remove(key);
    }
    std::vector<std::string> keys() const override {
        if (faults_.shouldFail("prefs.get"))
            return {};
        return inner_.keys();
    }
    void removePrefix(const std::string& prefix) override {
        if (dropped())
            return;
        inner_.removePrefix(prefix);
    }
    void flush() override {
        if (faults_.shouldFail("prefs.flush")) {
            droppedFlushes_.fetch_add(1);
            return;
        }
        inner_.flush();
    }

    // Every write from now on is dropped (true) or passed on again (false).
    void dropWrites(bool on) { on ? faults_.failAlways("prefs.set") : faults_.clear("prefs.set"); }
    void failReads(bool on) { on ? faults_.failAlways("prefs.get") : faults_.clear("prefs.get"); }
    int droppedWrites() const { return droppedWrites_.load(); }
    int droppedFlushes() const { return droppedFlushes_.load(); }

private:
    bool dropped() {
        if (!faults_.shouldFail("prefs.set"))
            return false;
        droppedWrites_.fetch_add(1);
        return true;
    }

    PreferencesStore& inner_;
    Faults& faults_;
    std::atomic<int> droppedWrites_{0};
    std::atomic<int> droppedFlushes_{0};
};

} // namespace morvane::sim
