#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/ReleaseArchive.h"
#include "platform/linux/ReleaseSignature.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A shell command's status and standard output (its standard error is dropped).
ToolResult shell(const std::string& command) {
    return PosixToolRunner().run("/bin/sh", {"-c", command}, true);
}

std::string shellWord(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The archive this build makes for per-user installs, made once for the suite (lightly
// compressed: the test only unpacks it), with a maker's key pair to sign it.
class Release : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<TempDir>();
        archive = *folder / "morvane.tar.xz";
        const ToolResult made =
            shell("cmake -DMORVANE_BUILD_DIR=" MORVANE_BUILD_DIR " -DMORVANE_ARCHIVE=" +
                  shellWord(archive) +
                  " -DMORVANE_ARCHIVE_LEVEL=0 -P " MORVANE_SOURCE_DIR
                  "/cmake/MakeReleaseArchive.cmake 2>&1");
        ASSERT_EQ(made.exitStatus, 0) << made.standardOutput;
        for (const char* name : {"maker", "other"}) {
            const fs::path key = *folder / (std::string(name) + ".pem");
            ASSERT_EQ(shell("openssl genpkey -algorithm ed25519 -out " + shellWord(key) +
                            " && openssl pkey -in " + shellWord(key) + " -pubout -out " +
                            shellWord(key.string() + ".pub"))
                          .exitStatus,
                      0);
        }
    }
    static void TearDownTestSuite() { folder.reset(); }

    static ToolResult makeRelease(const std::string& arguments) {
        return shell(MORVANE_SOURCE_DIR "/scripts/make-release.sh " + arguments);
    }
    static fs::path key(const char* name) { return *folder / (std::string(name) + ".pem"); }
    static std::string publicKey(const char* name) {
        return TempDir::read(key(name).string() + ".pub");
    }

    static inline std::unique_ptr<TempDir> folder;
    static inline fs::path archive;
    TempDir tmp;
};

TEST_F(Release, TheArchiveUnpacksSafelyWithTheProgramAtItsTop) {
    const fs::path into = tmp / "unpacked";
    const ReleaseCheck unpacked = ReleaseArchive::unpack(archive, into);
    ASSERT_TRUE(unpacked) << unpacked.failure;
    EXPECT_EQ(shell(shellWord(into / "bin" / "morvane") + " --version").standardOutput,
              MORVANE_VERSION "\n");
    // The menu entry in it names no folder of the machine that packed it.
    const std::string entry =
        TempDir::read(into / "share" / "applications" / MORVANE_BUNDLE_ID ".desktop");
    EXPECT_NE(entry.find("\nExec=morvane\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find(MORVANE_BUILD_DIR), std::string::npos) << entry;
}

TEST_F(Release, TheFeedEntryNamesTheVersionAndIsSignedByTheMakersKey) {
    const ToolResult made = makeRelease(shellWord(archive) + " " + shellWord(key("maker")) +
                                        " 'https://example.invalid/a \"b\".tar.xz'");
    ASSERT_EQ(made.exitStatus, 0);
    const auto feed = nlohmann::json::parse(made.standardOutput, nullptr, false);
    ASSERT_TRUE(feed.is_object()) << made.standardOutput;
    EXPECT_EQ(feed.size(), 5u) << made.standardOutput;
    EXPECT_EQ(feed.value("version", ""), MORVANE_VERSION);
    EXPECT_EQ(feed.value("url", ""), "https://example.invalid/a \"b\".tar.xz");
    EXPECT_EQ(feed.value("notes", "-"), "");
    const std::string sha256 = feed.value("sha256", ""), signature = feed.value("signature", "");
    const ReleaseCheck verified =
        ReleaseSignature(publicKey("maker")).verify(archive, sha256, signature);
    EXPECT_TRUE(verified) << verified.failure;
    EXPECT_EQ(ReleaseSignature(publicKey("other")).verify(archive, sha256, signature).failure,
              ReleaseSignature::kNotSigned);
}

TEST_F(Release, TheFeedScriptRefusesWhatItCannotSign) {
    ASSERT_EQ(shell("openssl genpkey -algorithm rsa -pkeyopt rsa_keygen_bits:1024 -out " +
                    shellWord(tmp / "rsa.pem"))
                  .exitStatus,
              0);
    TempDir::write(tmp / "notes", "not an archive");
    ASSERT_EQ(shell("tar -cJf " + shellWord(tmp / "empty.tar.xz") + " -C " + shellWord(tmp.path()) +
                    " notes")
                  .exitStatus,
              0);
    const std::string maker = shellWord(key("maker")), url = " https://example.invalid/m.tar.xz";
    const struct {
        const char* what;
        std::string arguments;
        int status;
    } cases[] = {
        {"no URL", shellWord(archive) + " " + maker, 2},
        {"missing archive", shellWord(tmp / "missing") + " " + maker + url, 1},
        {"not an archive", shellWord(tmp / "notes") + " " + maker + url, 1},
        {"archive without the program", shellWord(tmp / "empty.tar.xz") + " " + maker + url, 1},
        {"an RSA key", shellWord(archive) + " " + shellWord(tmp / "rsa.pem") + url, 1},
        {"a public key", shellWord(archive) + " " + shellWord(key("maker").string() + ".pub") + url,
         1},
    };
    for (const auto& c : cases) {
        const ToolResult made = makeRelease(c.arguments);
        EXPECT_EQ(made.exitStatus, c.status) << c.what;
        EXPECT_EQ(made.standardOutput, "") << c.what;
    }
}

// The archive installed per user, as `morvane --install-user` does it without a display.
TEST_F(Release, InstallUserPutsTheArchivesProgramBehindCurrent) {
    ScopedEnv home("HOME", tmp.path().c_str());
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    const ToolResult installed = shell(MORVANE_EXECUTABLE " --install-user " + shellWord(archive));
    ASSERT_EQ(installed.exitStatus, 0);
    const fs::path root = tmp / ".local" / "opt" / "morvane";
    EXPECT_EQ(installed.standardOutput.substr(0, installed.standardOutput.find('\n')),
              "Installed version " MORVANE_VERSION " in " + (root / MORVANE_VERSION).string());
    EXPECT_EQ(fs::read_symlink(root / "current"), MORVANE_VERSION);
    EXPECT_EQ(shell(shellWord(root / "current" / "bin" / "morvane") + " --version").standardOutput,
              MORVANE_VERSION "\n");
    EXPECT_TRUE(fs::exists(tmp / ".local/share/applications" / MORVANE_BUNDLE_ID ".desktop"));

    const ToolResult again = shell(MORVANE_EXECUTABLE " --install-user " + shellWord(archive));
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(again.standardOutput, "");
    EXPECT_EQ(TempDir::names(root), (std::vector<std::string>{MORVANE_VERSION, "current"}));
}

} // namespace
} // namespace morvane
