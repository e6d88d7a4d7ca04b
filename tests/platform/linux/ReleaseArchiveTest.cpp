#include "platform/linux/ReleaseArchive.h"

#include "support/TempDir.h"
#include "support/release/ReleaseFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;

using test::release::Compression;
using test::release::dir;
using test::release::Entry;
using test::release::file;
using test::release::hardlink;
using test::release::pack;
using test::release::special;
using test::release::symlink;

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Small limits, so a bomb is a few kilobytes.
constexpr UnpackLimits kLimits{4096, 16384, 50};

class ReleaseArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(archives_);
        fs::create_directories(opt_);
    }
    ReleaseCheck unpack(const std::vector<Entry>& entries,
                        Compression compression = Compression::gzip) {
        const fs::path archive = archives_ / "release.tar";
        pack(archive, entries, compression);
        return ReleaseArchive::unpack(archive, into_, kLimits);
    }

    test::TempDir tmp_;
    fs::path archives_ = tmp_ / "archives";
    fs::path opt_ = tmp_ / "opt";
    fs::path into_ = opt_ / "1.2.0";
};

TEST_F(ReleaseArchiveTest, UnpacksTheTreeByteExactWithModesAndLinksInside) {
    std::string program;
    for (int i = 0; i < 3000; ++i)
        program += static_cast<char>(i % 256);
    const std::vector<Entry> entries = {
        dir("./"),
        dir("bin"),
        file("bin/morvane", program, 0755),
        file("share/doc/readme.txt", "hello\n"), // its folders are not in the archive
        file("lib/libmorvane.so.1", "library"),
        symlink("lib/libmorvane.so", "libmorvane.so.1"),
        symlink("bin/share", "../share/./doc"),
        hardlink("lib/libmorvane-copy.so.1", "lib/libmorvane.so.1"),
        dir("fixed", 0555),
        file("fixed/empty", "", 0444),
    };
    for (const Compression compression : {Compression::gzip, Compression::xz}) {
        SCOPED_TRACE(compression == Compression::gzip ? "gzip" : "xz");
        fs::remove_all(into_);

        const ReleaseCheck check = unpack(entries, compression);

        ASSERT_TRUE(check.ok) << check.failure;
        EXPECT_EQ(check.failure, "");
        EXPECT_EQ(test::TempDir::names(opt_), std::vector<std::string>{"1.2.0"});
        EXPECT_EQ(modeOf(into_), 0755u);
        EXPECT_EQ(test::TempDir::read(into_ / "bin/morvane"), program);
        EXPECT_EQ(modeOf(into_ / "bin/morvane"), 0755u);
        EXPECT_EQ(test::TempDir::read(into_ / "share/doc/readme.txt"), "hello\n");
        EXPECT_EQ(modeOf(into_ / "share/doc/readme.txt"), 0644u);
        EXPECT_EQ(fs::read_symlink(into_ / "lib/libmorvane.so"), "libmorvane.so.1");
        EXPECT_EQ(test::TempDir::read(into_ / "bin/share/readme.txt"), "hello\n");
        EXPECT_TRUE(
            fs::equivalent(into_ / "lib/libmorvane-copy.so.1", into_ / "lib/libmorvane.so.1"));
        EXPECT_EQ(modeOf(into_ / "fixed"), 0555u);
        EXPECT_EQ(modeOf(into_ / "fixed/empty"), 0444u);
        EXPECT_EQ(fs::last_write_time(into_ / "bin/morvane").time_since_epoch(),
                  fs::last_write_time(into_ / "lib/libmorvane.so.1").time_since_epoch());
        fs::permissions(into_ / "fixed", fs::perms::owner_all, fs::perm_options::add);
    }
}

struct Refusal {
    const char* name;
    std::vector<Entry> entries;
    const char* failure;
};

std::vector<Entry> many(int count) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(file("f" + std::to_string(i), ""));
    return entries;
}

TEST_F(ReleaseArchiveTest, RefusesAnUnsafeArchiveWholeAndLeavesNothingBehind) {
    const std::vector<Refusal> cases = {
        {"parent folder", {file("../evil", "x")}, ReleaseArchive::kOutsideFolder},
        {"parent folder deeper", {file("bin/../../evil", "x")}, ReleaseArchive::kOutsideFolder},
        {"absolute path", {file("/tmp/evil", "x")}, ReleaseArchive::kOutsideFolder},
        {"symlink leaving the tree", {symlink("a", "../../etc")}, ReleaseArchive::kLinkOutside},
        {"symlink leaving from below", {symlink("bin/a", "../../x")}, ReleaseArchive::kLinkOutside},
        {"absolute symlink", {symlink("a", "/etc/passwd")}, ReleaseArchive::kLinkOutside},
        {"symlinks that leave together",
         {dir("d"), symlink("d/up", ".."), symlink("d/out", "up/..")},
         ReleaseArchive::kLinkOutside},
        {"file behind a link",
         {dir("sub"), symlink("a", "sub"), file("a/file", "x")},
         ReleaseArchive::kThroughLink},
        {"hard link leaving the tree",
         {hardlink("passwd", "../../etc/passwd")},
         ReleaseArchive::kLinkOutside},
        {"hard link to an absolute path",
         {hardlink("passwd", "/etc/passwd")},
         ReleaseArchive::kLinkOutside},
        {"hard link to a file not in the archive",
         {hardlink("copy", "missing")},
         ReleaseArchive::kLinkOutside},
        {"character device", {special("null", AE_IFCHR)}, ReleaseArchive::kSpecialFile},
        {"FIFO", {special("pipe", AE_IFIFO)}, ReleaseArchive::kSpecialFile},
        {"setuid program", {file("bin/su", "x", 04755)}, ReleaseArchive::kPrivileged},
        {"setgid folder", {dir("shared", 02755)}, ReleaseArchive::kPrivileged},
        {"file twice", {file("a", "first"), file("a", "second")}, ReleaseArchive::kDuplicate},
        {"file above the entry cap",
         {file("big", std::string(4097, '\0'))},
         ReleaseArchive::kTooLarge},
        {"files above the total cap",
         {file("a", std::string(4000, '\0')), file("b", std::string(4000, '\0')),
          file("c", std::string(4000, '\0')), file("d", std::string(4000, '\0')),
          file("e", std::string(4000, '\0'))},
         ReleaseArchive::kTooLarge},
        {"more entries than the cap", many(51), ReleaseArchive::kTooManyFiles},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Good entries, a read-only folder among them, come first, so a half tree exists when
        // the bad one is met.
        std::vector<Entry> entries = {dir("bin"), file("bin/morvane", "program", 0755),
                                      dir("fixed", 0555)};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());

        const ReleaseCheck check = unpack(entries);

        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.failure, c.failure);
        EXPECT_EQ(test::TempDir::names(opt_), std::vector<std::string>{});
    }
    EXPECT_FALSE(fs::exists(tmp_ / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
}

TEST_F(ReleaseArchiveTest, RefusesWhatIsNoWholeArchive) {
    pack(archives_ / "whole.tar", {file("bin/morvane", std::string(20000, 'm'))});
    const std::string whole = test::TempDir::read(archives_ / "whole.tar");
    test::TempDir::write(archives_ / "cut.tar", whole.substr(0, whole.size() / 2));
    test::TempDir::write(archives_ / "text.tar", "not an archive at all\n");

    for (const char* name : {"cut.tar", "text.tar", "missing.tar"}) {
        SCOPED_TRACE(name);
        const ReleaseCheck check = ReleaseArchive::unpack(archives_ / name, into_);
        EXPECT_EQ(check.failure, ReleaseArchive::kUnreadable);
        EXPECT_EQ(test::TempDir::names(opt_), std::vector<std::string>{});
    }
}

TEST_F(ReleaseArchiveTest, LeavesAnExistingFolderAsItWas) {
    fs::create_directories(into_ / "bin");
    test::TempDir::write(into_ / "bin/morvane", "old version");
    pack(archives_ / "release.tar", {file("bin/morvane", "new version")});

    const ReleaseCheck check = ReleaseArchive::unpack(archives_ / "release.tar", into_);

    EXPECT_EQ(check.failure, ReleaseArchive::kUnpackFailed);
    EXPECT_EQ(test::TempDir::names(opt_), std::vector<std::string>{"1.2.0"});
    EXPECT_EQ(test::TempDir::read(into_ / "bin/morvane"), "old version");
}

// The program's other threads keep their current folder while an unpack runs.
TEST_F(ReleaseArchiveTest, LeavesTheCurrentFolderOfOtherThreadsAlone) {
    std::vector<Entry> entries;
    for (int i = 0; i < 400; ++i)
        entries.push_back(file("f" + std::to_string(i), std::string(2000, 'x')));
    pack(archives_ / "release.tar", entries);
    const std::string before = fs::current_path().string();
    std::atomic<bool> done = false;
    std::string seen;
    std::thread watcher([&] {
        while (!done && seen.empty()) {
            char here[4096] = {};
            if (getcwd(here, sizeof here) == nullptr || here != before)
                seen = here;
        }
    });

    const ReleaseCheck check = ReleaseArchive::unpack(archives_ / "release.tar", into_);
    done = true;
    watcher.join();

    EXPECT_TRUE(check.ok) << check.failure;
    EXPECT_EQ(seen, "");
    EXPECT_EQ(fs::current_path().string(), before);
}

} // namespace
} // namespace morvane
