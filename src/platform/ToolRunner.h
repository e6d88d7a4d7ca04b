#pragma once

#include <string>
#include <vector>

namespace morvane {

struct ToolResult {
    int exitStatus = -1;        // -1 when the program could not be started or did not exit normally
    std::string standardOutput; // only when asked for
};

// Starts a program with null standard streams (or a captured standard output), waits for it and
// reports its exit status. Blocks until the program ends, so the main thread runs only quick
// status queries with it (the device profile's); everything else runs on a background queue.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    virtual ToolResult run(const std::string& path, const std::vector<std::string>& arguments,
                           bool captureOutput = false) = 0;
    // Starts a program detached from this process (it outlives us); false when it cannot start.
    virtual bool spawnDetached(const std::string& path,
                               const std::vector<std::string>& arguments) = 0;
};

} // namespace morvane
