#pragma once

#include <string>
#include <utility>

namespace morvane {

// What a check of a downloaded release came to: passed, or the failure text the user is shown.
struct ReleaseCheck {
    bool ok = false;
    std::string failure;

    static ReleaseCheck passed() { return {true, {}}; }
    static ReleaseCheck refused(std::string text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

} // namespace morvane
