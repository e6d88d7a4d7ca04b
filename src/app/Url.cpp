#include "app/Url.h"

#include "platform/Ascii.h"

#include <cstddef>
#include <string>

namespace morvane::url {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters a URL may hold as they are, plus well-formed percent escapes; anything else
// (spaces, controls, non-ASCII, stray '%') means the text is not a URL.
bool onlyUrlCharacters(std::string_view s) {
    constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
                return false;
            i += 2;
        } else if (!isAlpha(c) && !isDigit(c) && kAllowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> absoluteScheme(std::string_view url) {
    if (url.empty() || !onlyUrlCharacters(url))
        return std::nullopt;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0]))
        return std::nullopt;
    const auto scheme = url.substr(0, colon);
    for (char c : scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    auto rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return std::nullopt;
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
    } else if (const auto pc = authority.find(':'); pc != std::string_view::npos) {
        host = authority.substr(0, pc);
        port = authority.substr(pc);
    }
    if (host.empty() || host == "[]")
        return std::nullopt;
    if (!port.empty()) {
        if (port.front() != ':')
            return std::nullopt;
        for (char c : port.substr(1))
            if (!isDigit(c))
                return std::nullopt;
    }
    return std::string(scheme);
}

bool isWebURL(std::string_view url) {
    const auto scheme = absoluteScheme(url);
    if (!scheme)
        return false;
    return ascii::equalsIgnoringCase(*scheme, "http") ||
           ascii::equalsIgnoringCase(*scheme, "https");
}

std::string_view withoutScheme(std::string_view url) {
    const auto mark = url.find("://");
    return mark == std::string_view::npos ? url : url.substr(mark + 3);
}

std::string join(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    if (base.empty())
        return {};
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    std::string out;
    out.reserve(base.size() + 1 + path.size());
    out.append(base).append("/").append(path);
    return out;
}

} // namespace morvane::url
