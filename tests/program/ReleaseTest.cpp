#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/ReleaseArchive.h"
#include "platform/linux/ReleaseSignature.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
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
// compressed: the test only unpacks it) under umask 000, as a careless maker's shell might, with a
// maker's key pair to sign it.
class Release : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<TempDir>();
        archive = *folder / "morvane.tar.xz";
        const ToolResult made = shell("umask 000 && cmake -DMORVANE_BUILD_DIR=" MORVANE_BUILD_DIR
                                      " -DMORVANE_ARCHIVE=" +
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

// Whatever the umask it was packed under, every entry belongs to root and nobody but the owner
// may write it.
TEST_F(Release, TheArchivesEntriesAreOwnedByRootAndWritableByTheOwnerAlone) {
    std::unique_ptr<struct archive, decltype(&archive_read_free)> in(archive_read_new(),
                                                                     &archive_read_free);
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_xz(in.get());
    ASSERT_EQ(archive_read_open_filename(in.get(), archive.c_str(), 1 << 16), ARCHIVE_OK);
    std::map<std::string, unsigned> modes;
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(in.get(), &entry) == ARCHIVE_OK) {
        const std::string path = archive_entry_pathname(entry);
        EXPECT_EQ(archive_entry_uid(entry), 0) << path;
        EXPECT_EQ(archive_entry_gid(entry), 0) << path;
        if (archive_entry_filetype(entry) != AE_IFLNK)
            modes[path] = archive_entry_perm(entry);
    }
    ASSERT_TRUE(modes.count("bin/morvane")) << modes.size();
    EXPECT_EQ(modes["bin/morvane"], 0755u);
    EXPECT_EQ(modes["bin/"], 0755u);
    for (const auto& [path, mode] : modes)
        EXPECT_EQ(mode & 022u, 0u) << path << " " << std::oct << mode;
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
    // The release repacked as a hand-made tar would: writable by the group or others, or owned by
    // a user.
    const fs::path tree = tmp / "tree";
    ASSERT_TRUE(ReleaseArchive::unpack(archive, tree));
    const auto repack = [&](const char* name, const char* options) {
        // Lightly compressed: only the listing and the program in it matter.
        EXPECT_EQ(shell("XZ_OPT=-0 tar " + std::string(options) + " -C " + shellWord(tree) +
                        " -cJf " + shellWord(tmp / name) + " .")
                      .exitStatus,
                  0);
        return shellWord(tmp / name);
    };
    const std::string groupWritable =
        repack("group.tar.xz", "--owner=0 --group=0 --numeric-owner --mode=g+w");
    const std::string otherWritable =
        repack("other.tar.xz", "--owner=0 --group=0 --numeric-owner --mode=o+w");
    const std::string userOwned = repack("user.tar.xz", "--owner=1000 --group=1000");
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
        {"group-writable entries", groupWritable + " " + maker + url, 1},
        {"other-writable entries", otherWritable + " " + maker + url, 1},
        {"entries owned by a user", userOwned + " " + maker + url, 1},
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
