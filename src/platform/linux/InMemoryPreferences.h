#pragma once

#include "platform/PreferencesStore.h"

#include <map>
#include <mutex>

namespace morvane {

// A preferences domain that lives only as long as the process: for modes that must not touch
// the user's stored settings.
class InMemoryPreferences : public PreferencesStore {
public:
    std::optional<PrefValue> get(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end())
            return std::nullopt;
        return it->second;
    }
    void set(const std::string& key, PrefValue value) override {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    std::vector<std::string> keys() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.reserve(values_.size());
        for (const auto& entry : values_)
            out.push_back(entry.first);
        return out;
    }
    void removePrefix(const std::string& prefix) override {
        std::lock_guard lock(mutex_);
        auto it = values_.lower_bound(prefix);
        while (it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0)
            it = values_.erase(it);
    }
    void flush() override {}

private:
    mutable std::mutex mutex_;
    std::map<std::string, PrefValue> values_;
};

} // namespace morvane
