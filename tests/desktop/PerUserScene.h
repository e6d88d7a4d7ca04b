#pragma once

#include "desktop/ResidentProgram.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

// The session's fresh home with this build's release archive at hand, for installing it per user
// with `--install-user` (the tests that use it define MORVANE_BUILD_DIR and MORVANE_SOURCE_DIR).
class PerUserScene : public ResidentProgram {
protected:
    TempDir scratch;

    // The tool's exit status; `name` names its log.
    int run(const std::string& name, const std::string& tool,
            const std::vector<std::string>& arguments) {
        const Process process = session().launch(name, tool, arguments);
        return process.pid < 0
                   ? -1
                   : session().waitForExit(process, std::chrono::seconds(120)).value_or(-1);
    }

    std::filesystem::path root() { return session().home() / ".local/opt/morvane"; }
    std::filesystem::path dataHome() { return session().home() / ".local/share"; }
    std::filesystem::path launcher() { return root() / "current" / "bin" / "morvane"; }

    // This build's release archive, lightly compressed: the tests only unpack it.
    std::filesystem::path packArchive() {
        const std::filesystem::path archive = scratch / "morvane.tar.xz";
        EXPECT_EQ(run("pack", "cmake",
                      {"-DMORVANE_BUILD_DIR=" MORVANE_BUILD_DIR,
                       "-DMORVANE_ARCHIVE=" + archive.string(), "-DMORVANE_ARCHIVE_LEVEL=0", "-P",
                       MORVANE_SOURCE_DIR "/cmake/MakeReleaseArchive.cmake"}),
                  0);
        return archive;
    }
};

} // namespace morvane::test
