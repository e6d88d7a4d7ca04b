#pragma once

#include <optional>
#include <string>
#include <string_view>

// Writing values into desktop entries (the menu entry, the login item): one place for the
// escapes every string value has and the quoting of Exec, so no file written can be read back
// as something else, or not at all.
namespace morvane::desktopentry {

// A value, or why it cannot be written.
struct Value {
    std::optional<std::string> text;
    std::string problem; // when there is no text: "has a control character", …
};

// A string value as written after "Key=": a backslash and the tab, newline and carriage return
// are escaped (\\ \t \n \r) and so is a leading space (\s). Refused: text that is not UTF-8 and
// any other control character, which the format has no way to write.
Value stringValue(std::string_view text);

// One argument of an Exec value, quoted when it has a character the Exec rules reserve so that
// it stays one argument, its % doubled, then escaped as a string value. Refused besides: an
// empty argument, and any control character (a launcher splits or drops them).
Value execArgument(std::string_view argument);

} // namespace morvane::desktopentry
