#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::url {

// The scheme of an absolute URL with a host ("https://host[:port]/..."), or none when the text
// is not one. Only URL characters and well-formed percent escapes are allowed (no spaces,
// controls or non-ASCII). The scheme keeps its case, so a caller may insist on an exact one.
std::optional<std::string> absoluteScheme(std::string_view url);

// An absolute http or https URL with a host, the only kind the HTTP client fetches.
bool isWebURL(std::string_view url);

// The text after "scheme://", as a link's title shows an address.
std::string_view withoutScheme(std::string_view url);

// A path on a base address (the server's, the web site's): exactly one "/" between them,
// whatever slashes either brings, since a doubled one names another resource on most servers.
// Empty when the base is empty: there is no such address.
std::string join(std::string_view base, std::string_view path);

} // namespace morvane::url
