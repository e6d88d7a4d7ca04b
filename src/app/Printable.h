#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Text from outside (the environment, a path) made safe to print on one line of a terminal:
// control characters become "\n", "\r", "\t" or "\xHH", and so does every byte that is not part
// of valid UTF-8 or that encodes a C1 control or a character that reorders or hides text. A
// backslash is doubled, so the escapes cannot be forged. Printable UTF-8 stays as it is.
std::string printable(std::string_view text);

} // namespace morvane
