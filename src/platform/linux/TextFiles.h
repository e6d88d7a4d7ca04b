#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// Small readers of the kernel's one-value text files (/sys, /proc).
namespace morvane::textfiles {

inline std::string trim(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// The whole file without surrounding white space; none when it cannot be read or is empty.
inline std::optional<std::string> readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    std::string text = trim(out.str());
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace morvane::textfiles
