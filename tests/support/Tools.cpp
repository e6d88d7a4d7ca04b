#include "support/Tools.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace morvane::test {

namespace fs = std::filesystem;

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t colon = std::min(rest.find(':', start), rest.size());
        const fs::path candidate = fs::path(rest.substr(start, colon - start)) / tool;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = colon + 1;
    }
    return false;
}

std::vector<std::string> missingTools(const std::vector<std::string>& tools) {
    std::vector<std::string> missing;
    for (const std::string& tool : tools) {
        if (!onPath(tool))
            missing.push_back(tool);
    }
    return missing;
}

} // namespace morvane::test
