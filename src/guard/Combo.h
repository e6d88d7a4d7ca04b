#pragma once

#include "platform/Words.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The guarded key combinations, in this order.
enum class Combo : std::uint8_t { quit = 0, close = 1, logout = 2 };

// "quit", "close", "logout": the names inside counter names.
constexpr std::string_view comboName(Combo c) {
    switch (c) {
    case Combo::quit:
        return "quit";
    case Combo::close:
        return "close";
    case Combo::logout:
        return "logout";
    }
    return "quit";
}

// "⌘Q", "⌘W", "⌘⇧Q" (on Linux "Ctrl+Q", …): the shortcut as messages show it.
inline const std::string& comboSymbol(Combo c, const PlatformWords& words) {
    switch (c) {
    case Combo::quit:
        return words.quitKey;
    case Combo::close:
        return words.closeKey;
    case Combo::logout:
        return words.logoutKey;
    }
    return words.quitKey;
}

} // namespace morvane
