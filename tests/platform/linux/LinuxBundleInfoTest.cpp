#include "platform/linux/LinuxBundleInfo.h"

#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(LinuxBundleInfoTest, AnInstalledCopyOpensTheReadmeInstalledWithIt) {
    TempDir dir;
    const fs::path installed = dir / "usr" / "bin" / "morvane";
    const fs::path readme = dir / "usr" / "share" / "doc" / "morvane" / "README.md";
    fs::create_directories(readme.parent_path());
    TempDir::write(readme, "# Morvane\n");
    const std::string builtIn = "/src/morvane/README.md";
    struct Case {
        const char* what;
        fs::path program;
        std::string opens;
    };
    const Case cases[] = {
        {"installed", installed, readme.string()},
        {"from the build folder", dir / "build" / "src" / "morvane", builtIn},
        {"unknown path", fs::path(), builtIn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinuxBundleInfo::helpFile(c.program.string(), builtIn), c.opens) << c.what;
}

} // namespace
} // namespace morvane
