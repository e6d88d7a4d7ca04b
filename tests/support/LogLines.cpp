#include "support/LogLines.h"

#include <sstream>

namespace morvane::test {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> messagesOf(const std::string& logText) {
    std::vector<std::string> out = linesOf(logText);
    for (std::string& line : out) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            line.erase(0, space + 1);
    }
    return out;
}

} // namespace morvane::test
