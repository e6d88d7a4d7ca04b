#pragma once

#include "platform/linux/InMemoryPreferences.h"

#include <atomic>

namespace morvane::sim {

// The in-memory preferences domain with counts of what tests want to see.
class MemoryPreferences : public InMemoryPreferences {
public:
    void set(const std::string& key, PrefValue value) override {
        InMemoryPreferences::set(key, std::move(value));
        ++writes_;
    }
    void flush() override { ++flushes_; }

    bool contains(const std::string& key) const { return get(key).has_value(); }
    std::size_t size() const { return keys().size(); }
    int flushCount() const { return flushes_; }
    int writeCount() const { return writes_; }

private:
    std::atomic<int> flushes_{0};
    std::atomic<int> writes_{0};
};

} // namespace morvane::sim
