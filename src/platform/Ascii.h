#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// Letter case of the ASCII letters only. Identifiers, schemes, hosts, header names and hex digits
// are ASCII by definition; std::tolower would follow the C locale and could change bytes of UTF-8
// text, and ICU is for human text.
namespace morvane::ascii {

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lower(c);
    return out;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace morvane::ascii
