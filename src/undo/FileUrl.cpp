#include "undo/FileUrl.h"

#include "platform/Ascii.h"

namespace morvane::Undo {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The still-escaped absolute path of a file URL: "file:///p", "file://localhost/p" or "file:/p".
std::optional<std::string_view> localPathPart(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (url.size() < scheme.size() ||
        !ascii::equalsIgnoringCase(url.substr(0, scheme.size()), scheme))
        return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !ascii::equalsIgnoringCase(host, "localhost"))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    // "//host/share" after an empty authority names another machine's share.
    if (!rest.starts_with('/') || rest.starts_with("//"))
        return std::nullopt;
    return rest;
}

} // namespace

std::optional<std::string> filePathOf(std::string_view url) {
    const auto part = localPathPart(url);
    if (!part)
        return std::nullopt;
    const std::string_view rest = *part;
    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int hi = i + 2 < rest.size() ? hexDigit(rest[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigit(rest[i + 2]) : -1;
        if (lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

} // namespace morvane::Undo
