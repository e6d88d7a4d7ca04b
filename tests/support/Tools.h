#pragma once

#include <string>
#include <vector>

namespace morvane::test {

// Whether a program of that name can be started from $PATH.
bool onPath(const std::string& tool);

// The programs of the list that are not on $PATH, in order.
std::vector<std::string> missingTools(const std::vector<std::string>& tools);

} // namespace morvane::test
