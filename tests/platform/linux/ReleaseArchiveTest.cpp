#include "platform/linux/ReleaseArchive.h"

#include "support/TempDir.h"
#include "support/release/ReleaseFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// A path of `length` characters in folders of 99.
std::string longPath(std::size_t length) {
    std::string path;
    while (path.size() + 100 < length)
        path += std::string(99, 'd') + "/";
    return path + std::string(length - path.size(), 'f');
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
        {"name longer than a folder holds",
         {file(std::string(300, 'n'), "x")},
         "Could not unpack the update: File name too long."},
        {"path longer than the system takes",
         {file(longPath(4096), "x")},
         "Could not unpack the update: File name too long."},
        {"link target longer than the system takes",
         {symlink("bin/long", longPath(4096))},
         "Could not unpack the update: File name too long."},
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

// No file or folder unpacked is writable by group or others, whatever modes the archive carries
// (as a release packed under umask 000 does).
TEST_F(ReleaseArchiveTest, UnpacksNothingWritableByOthers) {
    // Folders first, then files.
    const struct {
        unsigned type;
        const char* path;
        unsigned packed;
        unsigned unpacked;
    } cases[] = {
        {AE_IFDIR, "bin", 0777, 0755},          {AE_IFDIR, "share", 0775, 0755},
        {AE_IFDIR, "tmp", 01777, 0755},         {AE_IFDIR, "fixed", 0555, 0555},
        {AE_IFREG, "bin/morvane", 0777, 0755},  {AE_IFREG, "bin/tool", 0775, 0755},
        {AE_IFREG, "share/readme", 0666, 0644}, {AE_IFREG, "share/group", 0664, 0644},
        {AE_IFREG, "share/other", 0646, 0644},  {AE_IFREG, "share/sticky", 01777, 0755},
        {AE_IFREG, "share/own", 0600, 0600},    {AE_IFREG, "share/readonly", 0444, 0444},
    };
    std::vector<Entry> entries = {dir("./", 0777)};
    for (const auto& c : cases)
        entries.push_back(c.type == AE_IFDIR ? dir(c.path, c.packed)
                                             : file(c.path, "data", c.packed));
    entries.push_back(hardlink("bin/copy", "bin/morvane"));
    // Its folders are not in the archive, so the unpack makes them, under the installing user's
    // umask, which may be as careless.
    entries.push_back(file("lib/morvane/libmorvane.so", "library", 0755));
    const mode_t umaskBefore = umask(0);

    const ReleaseCheck check = unpack(entries);
    // The program's own umask is as it was.
    EXPECT_EQ(umask(umaskBefore), 0u);

    ASSERT_TRUE(check.ok) << check.failure;
    EXPECT_EQ(modeOf(into_), 0755u);
    for (const auto& c : cases)
        EXPECT_EQ(modeOf(into_ / c.path), c.unpacked)
            << c.path << " packed " << std::oct << c.packed;
    EXPECT_EQ(modeOf(into_ / "bin/copy"), 0755u);
    EXPECT_EQ(modeOf(into_ / "lib"), 0755u);
    EXPECT_EQ(modeOf(into_ / "lib/morvane"), 0755u);
    fs::permissions(into_ / "fixed", fs::perms::owner_all, fs::perm_options::add);
}

// A link is judged by where a path lookup through it would lead once the whole tree is in place,
// whether or not what it names exists.
TEST_F(ReleaseArchiveTest, AcceptsOnlyLinksThatLeadInsideThroughTheTreesLinks) {
    const struct {
        const char* name;
        std::vector<Entry> entries;
        const char* failure; // none: accepted
    } cases[] = {
        {"dangling link climbing to the top, then one more level through it",
         {symlink("share/x/y/up", "../../.."),
          symlink("share/x/y/out", "up/../../../../.profile.d/morvane.sh")},
         ReleaseArchive::kLinkOutside},
        {"the same pair, the leading link written second",
         {symlink("share/x/y/out", "up/../../../../.profile.d/morvane.sh"),
          symlink("share/x/y/up", "../../..")},
         ReleaseArchive::kLinkOutside},
        {"link out only through a later entry",
         {symlink("a/out", "up/../../x"), symlink("a/up", "..")},
         ReleaseArchive::kLinkOutside},
        {"chain of three leading out at its end",
         {symlink("c/one", ".."), symlink("c/two", "one/c/one"), symlink("c/three", "two/..")},
         ReleaseArchive::kLinkOutside},
        {"link to a link to a dangling link leading out",
         {symlink("d/first", "second"), symlink("d/second", "third/x"),
          symlink("d/third", "../../gone")},
         ReleaseArchive::kLinkOutside},
        {"absolute target", {symlink("a", "/home")}, ReleaseArchive::kLinkOutside},
        {"link to a link with an absolute target written later",
         {symlink("a", "b/c"), symlink("b", "/etc")},
         ReleaseArchive::kLinkOutside},
        {"the top's parent", {symlink("top", "..")}, ReleaseArchive::kLinkOutside},
        {"the top's parent after a detour",
         {symlink("a/b", "./../../a")},
         ReleaseArchive::kLinkOutside},
        {"through a file's name and up",
         {file("f", "x"), symlink("l", "f/../..")},
         ReleaseArchive::kLinkOutside},
        {"links that name each other",
         {symlink("loop1", "loop2"), symlink("loop2", "loop1")},
         ReleaseArchive::kLinkOutside},
        {"file behind a dangling link",
         {symlink("d", "missing"), file("d/file", "x")},
         ReleaseArchive::kThroughLink},
        {"folder behind a link",
         {dir("sub"), symlink("l", "sub"), dir("l/inner")},
         ReleaseArchive::kThroughLink},
        {"link behind a link",
         {symlink("l", "sub"), symlink("l/up", "..")},
         ReleaseArchive::kThroughLink},
        {"link over a folder its files made",
         {file("a/f", "x"), symlink("a", "b")},
         ReleaseArchive::kDuplicate},

        {"dangling link climbing to the top alone", {symlink("share/x/y/up", "../../..")}, nullptr},
        {"dangling link inside", {symlink("lib/future", "../missing/file")}, nullptr},
        {"library chain",
         {file("lib/so.1.2", "library"), symlink("lib/so.1", "so.1.2"), symlink("lib/so", "so.1")},
         nullptr},
        {"chain through the top",
         {symlink("a/one", ".."), symlink("a/two", "one/b/../a/one")},
         nullptr},
        {"link through a later link staying inside",
         {symlink("a/out", "up/../x"), symlink("a/up", "../b/c")},
         nullptr},
        {"link climbing through another's target",
         {dir("b/c"), symlink("a/l", "../b/c/../../b")},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(into_);
        std::vector<Entry> entries = {dir("bin"), file("bin/morvane", "program", 0755)};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());

        const ReleaseCheck check = unpack(entries);

        if (c.failure) {
            EXPECT_EQ(check.failure, c.failure);
            EXPECT_EQ(test::TempDir::names(opt_), std::vector<std::string>{});
            continue;
        }
        ASSERT_TRUE(check.ok) << check.failure;
        for (const Entry& e : c.entries) {
            if (e.type == AE_IFLNK) {
                EXPECT_EQ(fs::read_symlink(into_ / e.path), e.symlink) << e.path;
            }
        }
    }
}

// The install checks the archive's file and then unpacks that very file, whatever its path
// names by then.
TEST_F(ReleaseArchiveTest, UnpacksFromAnOpenDescriptorFromItsStart) {
    const fs::path archive = archives_ / "release.tar";
    pack(archive, {file("bin/morvane", "checked", 0755)});
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
        // Read to its end, as a check of its signature does.
    }
    pack(archives_ / "other.tar", {file("bin/morvane", "swapped", 0755)});
    fs::rename(archives_ / "other.tar", archive);

    const ReleaseCheck check = ReleaseArchive::unpack(fd, into_, kLimits);
    close(fd);

    ASSERT_TRUE(check.ok) << check.failure;
    EXPECT_EQ(test::TempDir::read(into_ / "bin/morvane"), "checked");
}

// A small file system of the test's own, to fill.
class ReleaseArchiveOnAFullDiskTest : public ReleaseArchiveTest {
protected:
    void SetUp() override {
        ReleaseArchiveTest::SetUp();
        fs::create_directories(small_);
        if (mount("tmpfs", small_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  "size=1m,nr_inodes=24,mode=0755") != 0)
            GTEST_SKIP() << "mounting a small tmpfs is not allowed here (" << std::strerror(errno)
                         << "); the full-disk cases need it (run as root or with CAP_SYS_ADMIN)";
        mounted_ = true;
        statvfs(small_.c_str(), &empty_);
    }
    void TearDown() override {
        if (mounted_)
            umount2(small_.c_str(), MNT_DETACH);
    }

    fs::path small_ = tmp_ / "small";
    fs::path version_ = small_ / "1.2.0";
    bool mounted_ = false;
    struct statvfs empty_ {};
};

TEST_F(ReleaseArchiveOnAFullDiskTest, FailsWithTheReasonAndLeavesNothingWhenTheDiskFills) {
    constexpr const char* kNoSpace = "Could not unpack the update: No space left on device.";
    const std::string mebibyte(1 << 20, 'm');
    std::vector<Entry> manyFiles, manyFolders;
    for (int i = 0; i < 30; ++i) {
        manyFiles.push_back(file("share/f" + std::to_string(i), "x"));
        manyFolders.push_back(dir("share/d" + std::to_string(i)));
    }
    const struct {
        const char* name;
        std::vector<Entry> entries;
        const char* failure; // none: it fits
    } cases[] = {
        {"program larger than the disk",
         {file("bin/morvane", mebibyte + mebibyte, 0755)},
         kNoSpace},
        {"disk filled by a later file",
         {file("bin/morvane", "program", 0755), file("share/a", mebibyte.substr(0, 600 << 10)),
          file("share/b", mebibyte.substr(0, 600 << 10)), file("share/c", "after")},
         kNoSpace},
        {"no file left to make", manyFiles, kNoSpace},
        {"no folder left to make", manyFolders, kNoSpace},
        {"a release that fits",
         {file("bin/morvane", mebibyte.substr(0, 300 << 10), 0755), file("share/readme", "hi")},
         nullptr},
    };
    const UnpackLimits limits{8 << 20, 16 << 20, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(version_);
        const fs::path archive = archives_ / "release.tar";
        pack(archive, c.entries);

        const ReleaseCheck check = ReleaseArchive::unpack(archive, version_, limits);

        if (!c.failure) {
            ASSERT_TRUE(check.ok) << check.failure;
            EXPECT_EQ(fs::file_size(version_ / "bin/morvane"), 300u << 10);
            continue;
        }
        EXPECT_EQ(check.failure, c.failure);
        EXPECT_EQ(test::TempDir::names(small_), std::vector<std::string>{});
        // Every block and inode of the partial tree is given back.
        struct statvfs after {};
        statvfs(small_.c_str(), &after);
        EXPECT_EQ(after.f_bfree, empty_.f_bfree);
        EXPECT_EQ(after.f_ffree, empty_.f_ffree);
    }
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
