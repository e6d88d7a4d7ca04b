#pragma once

#include <cstdint>
#include <optional>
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

// "⌘Q", "⌘W", "⌘⇧Q": the shortcut as messages show it.
constexpr std::string_view comboSymbol(Combo c) {
    switch (c) {
    case Combo::quit:
        return "\u2318Q";
    case Combo::close:
        return "\u2318W";
    case Combo::logout:
        return "\u2318\u21E7Q";
    }
    return "\u2318Q";
}

} // namespace morvane
