#pragma once

#include "platform/PreferencesStore.h"

#include <map>
#include <mutex>

namespace morvane::sim {

// The preferences domain in memory. Thread-safe like the real store.
class MemoryPreferences : public PreferencesStore {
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
        ++writes_;
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    std::vector<std::string> keys() const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.reserve(values_.size());
        for (const auto& [k, v] : values_)
            out.push_back(k);
        return out;
    }
    void removePrefix(const std::string& prefix) override {
        std::lock_guard lock(mutex_);
        for (auto it = values_.lower_bound(prefix);
             it != values_.end() && it->first.starts_with(prefix);)
            it = values_.erase(it);
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        ++flushes_;
    }

    // Test helpers.
    bool contains(const std::string& key) const { return get(key).has_value(); }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }
    int flushCount() const {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    int writeCount() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, PrefValue> values_;
    int flushes_ = 0;
    int writes_ = 0;
};

} // namespace morvane::sim
