#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::Undo {

// The local path a window's document URL names, percent-decoded; none for anything that is not
// a valid URL of a local file.
std::optional<std::string> filePathOf(std::string_view url);

} // namespace morvane::Undo
