#pragma once

#include <string>
#include <vector>

namespace morvane::test {

// The lines of a text, without their line ends; a last line without one counts too.
std::vector<std::string> linesOf(const std::string& text);

// The messages of an event log's text: each line without its timestamp and the space after it.
std::vector<std::string> messagesOf(const std::string& logText);

} // namespace morvane::test
