#include "platform/linux/ReleaseArchive.h"

#include "platform/linux/UserFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;

// The components of a path inside the tree; none for an absolute path or one with "..".
std::optional<Components> insideComponents(const char* path) {
    if (path == nullptr || *path == '\0' || *path == '/')
        return std::nullopt;
    Components out;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            out.emplace_back(part);
    }
    return out;
}

std::string joined(const Components& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

// The target of the link at a path inside the tree (its components joined), or none when no link
// is there.
using LinkAt = std::function<std::optional<std::string>(const std::string&)>;

// As many links as one path lookup of the kernel follows, and a bound on the names walked through
// them, so a hostile tree of long targets cannot make the check itself endless.
constexpr int kMaxLinkHops = 40;
constexpr int kMaxLinkSteps = 4096;

// Follows a link's target by name from the link's own folder, expanding every component that is
// a link of the tree as a path lookup does, so ".." after a link climbs from where the link leads.
// False when any step climbs above the top, a target is absolute, or more than kMaxLinkHops links
// (or kMaxLinkSteps names) are met; what does not exist is taken as a folder, so a dangling link
// is judged by where it would lead.
bool staysInside(const Components& link, std::string_view target, const LinkAt& linkAt) {
    Components at(link.begin(), link.end() - 1);
    std::deque<std::string> rest;
    const auto prepend = [&rest](std::string_view path) {
        std::vector<std::string> parts;
        while (!path.empty()) {
            const auto slash = path.find('/');
            parts.emplace_back(path.substr(0, slash));
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        }
        rest.insert(rest.begin(), parts.begin(), parts.end());
    };
    if (target.empty() || target.front() == '/')
        return false;
    prepend(target);
    int hops = 0;
    for (int steps = 0; !rest.empty(); ++steps) {
        if (steps == kMaxLinkSteps)
            return false;
        std::string part = std::move(rest.front());
        rest.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        const std::optional<std::string> next = linkAt(joined(at, at.size()));
        if (!next)
            continue;
        at.pop_back();
        if (++hops > kMaxLinkHops || next->empty() || next->front() == '/')
            return false;
        prepend(*next);
    }
    return true;
}

// What has been written so far, the folders its paths imply included, to refuse a second entry
// of a path, a path behind a link and a link that leads out through links written before it.
class Written {
public:
    bool behindLink(const Components& parts) const {
        for (std::size_t n = 1; n < parts.size(); ++n)
            if (links_.count(joined(parts, n)))
                return true;
        return false;
    }
    // A directory may come again (tar writes parents and children separately); nothing else.
    bool add(const Components& parts, unsigned type, const char* linkTarget) {
        for (std::size_t n = 1; n < parts.size(); ++n)
            types_.emplace(joined(parts, n), AE_IFDIR);
        const std::string path = joined(parts, parts.size());
        const auto [at, fresh] = types_.emplace(path, type);
        if (fresh && type == AE_IFLNK)
            links_.emplace(path, linkTarget ? linkTarget : "");
        return fresh || (type == AE_IFDIR && at->second == AE_IFDIR);
    }
    bool isFile(const std::string& path) const {
        const auto at = types_.find(path);
        return at != types_.end() && at->second == AE_IFREG;
    }
    std::optional<std::string> linkAt(const std::string& path) const {
        const auto at = links_.find(path);
        return at == links_.end() ? std::nullopt : std::optional<std::string>(at->second);
    }

private:
    std::map<std::string, unsigned> types_;
    std::map<std::string, std::string> links_;
};

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// A reader of tar archives, plain or compressed with gzip or xz, on an open descriptor; none when
// it cannot be made or opened. Both filters are built into the library; no outside program is
// ever started for them.
Reader tarReader(int archive) {
    Reader in(archive_read_new(), &archive_read_free);
    if (!in)
        return in;
    archive_read_support_format_tar(in.get());
    if (archive_read_support_filter_gzip(in.get()) != ARCHIVE_OK ||
        archive_read_support_filter_xz(in.get()) != ARCHIVE_OK ||
        archive_read_open_fd(in.get(), archive, 1 << 16) != ARCHIVE_OK)
        in.reset();
    return in;
}

// The disk writer's failure with its reason. Read at once: the writer clears its error at the
// start of the next call.
std::string writeFailure(struct archive* out) {
    return ReleaseArchive::unpackFailed(archive_errno(out));
}

// Copies one entry's data, stopping at the first byte above a limit. Any answer of the disk
// writer but ARCHIVE_OK is a failure: on a full disk it warns "Write failed" and would later pad
// the file with zeros to its size.
std::optional<std::string> copyData(struct archive* in, struct archive* out,
                                    const UnpackLimits& limits, std::uintmax_t& total) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(in, &block, &size, &offset);
        if (read == ARCHIVE_EOF)
            return std::nullopt;
        if (read != ARCHIVE_OK && read != ARCHIVE_WARN)
            return ReleaseArchive::kUnreadable;
        total += size;
        if (offset < 0 || static_cast<std::uintmax_t>(offset) + size > limits.maxEntryBytes ||
            total > limits.maxTotalBytes)
            return ReleaseArchive::kTooLarge;
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return writeFailure(out);
    }
}

// Checks one entry before anything of it is written, and writes its path and mode back in the
// form checked, so the disk writer sees exactly that.
std::optional<const char*> admit(struct archive_entry* entry, Written& written,
                                 const UnpackLimits& limits, std::uintmax_t& declared) {
    const auto parts = insideComponents(archive_entry_pathname(entry));
    if (!parts)
        return ReleaseArchive::kOutsideFolder;
    // A hard link names a file written before; the reader gives it no file type of its own.
    const char* hardTarget = archive_entry_hardlink(entry);
    const unsigned type = hardTarget ? AE_IFREG : archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return ReleaseArchive::kSpecialFile;
    if (archive_entry_mode(entry) & (S_ISUID | S_ISGID))
        return ReleaseArchive::kPrivileged;
    // Whatever umask the release was packed under, nobody but its owner may change it.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (parts->empty()) {
        // The archive's own top folder: the unpack folder stands for it.
        if (type != AE_IFDIR)
            return ReleaseArchive::kOutsideFolder;
        archive_entry_set_pathname(entry, ".");
        return std::nullopt;
    }
    if (written.behindLink(*parts))
        return ReleaseArchive::kThroughLink;
    if (hardTarget) {
        const auto to = insideComponents(hardTarget);
        if (!to || to->empty())
            return ReleaseArchive::kLinkOutside;
        if (written.behindLink(*to))
            return ReleaseArchive::kThroughLink;
        // Only a file this archive has already written: never one the link would find on disk.
        if (!written.isFile(joined(*to, to->size())))
            return ReleaseArchive::kLinkOutside;
        archive_entry_set_hardlink(entry, joined(*to, to->size()).c_str());
    }
    const char* linkTarget = type == AE_IFLNK ? archive_entry_symlink(entry) : nullptr;
    if (!written.add(*parts, type, linkTarget))
        return ReleaseArchive::kDuplicate;
    // Through the links written so far; one that leads out only through a later entry is found
    // by the check of the whole tree on disk.
    if (type == AE_IFLNK &&
        !staysInside(*parts, linkTarget ? linkTarget : "",
                     [&written](const std::string& path) { return written.linkAt(path); }))
        return ReleaseArchive::kLinkOutside;
    if (type == AE_IFREG) {
        const auto size =
            static_cast<std::uintmax_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
        declared += size;
        if (size > limits.maxEntryBytes || declared > limits.maxTotalBytes)
            return ReleaseArchive::kTooLarge;
    }
    archive_entry_set_pathname(entry, joined(*parts, parts->size()).c_str());
    return std::nullopt;
}

// Why the regular file just written (by its checked path, which passes through no link) does not
// have the size its entry names, if it does not.
std::optional<std::string> sizeFailure(struct archive_entry* entry) {
    const bool hardLink = archive_entry_hardlink(entry) != nullptr;
    // A hard link without data of its own is the file written before.
    if ((!hardLink && archive_entry_filetype(entry) != AE_IFREG) ||
        (hardLink && archive_entry_size(entry) <= 0))
        return std::nullopt;
    struct stat st {};
    if (fstatat(AT_FDCWD, archive_entry_pathname(entry), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return ReleaseArchive::unpackFailed(errno);
    if (!S_ISREG(st.st_mode) || st.st_size != std::max<la_int64_t>(0, archive_entry_size(entry)))
        return ReleaseArchive::kUnpackFailed;
    return std::nullopt;
}

// Writes the archive's tree into the current folder.
ReleaseCheck extract(int archive, const UnpackLimits& limits) {
    Writer out(archive_write_disk_new(), &archive_write_free);
    if (!out)
        return ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE |
                       ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    Reader in = tarReader(archive);
    if (!in)
        return ReleaseCheck::refused(ReleaseArchive::kUnreadable);

    Written written;
    std::uintmax_t entries = 0;
    std::uintmax_t declared = 0;
    std::uintmax_t total = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int next = archive_read_next_header(in.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return ReleaseCheck::refused(ReleaseArchive::kUnreadable);
        if (++entries > limits.maxEntries)
            return ReleaseCheck::refused(ReleaseArchive::kTooManyFiles);
        if (const auto refusal = admit(entry, written, limits, declared))
            return ReleaseCheck::refused(*refusal);
        if (archive_entry_pathname(entry) == std::string_view("."))
            continue;
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return ReleaseCheck::refused(writeFailure(out.get()));
        if (archive_entry_size(entry) > 0)
            if (const auto refusal = copyData(in.get(), out.get(), limits, total))
                return ReleaseCheck::refused(*refusal);
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return ReleaseCheck::refused(writeFailure(out.get()));
        if (const auto failure = sizeFailure(entry))
            return ReleaseCheck::refused(*failure);
    }
    // Closing sets the folders' own modes and times, held back until their contents are in.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return ReleaseCheck::refused(writeFailure(out.get()));
    return ReleaseCheck::passed();
}

// Every link of the tree as written, followed through the links the tree holds on disk (so
// through ones written after it too), must stay inside it.
ReleaseCheck linksStayInside(const fs::path& root) {
    const LinkAt onDisk = [&root](const std::string& path) -> std::optional<std::string> {
        std::error_code ec;
        fs::path target = fs::read_symlink(root / path, ec);
        return ec ? std::nullopt : std::optional<std::string>(target.string());
    };
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const auto parts = insideComponents(it->path().lexically_relative(root).c_str());
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec || !parts || parts->empty() || !staysInside(*parts, target.native(), onDisk))
            return ReleaseCheck::refused(ReleaseArchive::kLinkOutside);
    }
    return ec ? ReleaseCheck::refused(ReleaseArchive::unpackFailed(ec.value()))
              : ReleaseCheck::passed();
}

int syncPath(const fs::path& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0)
        return errno;
    int error = fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Puts every file and folder of the tree on disk before the rename makes it visible, so a
// power cut after the rename cannot leave a named but empty version; a file system reports a
// write it could not complete here at the latest.
ReleaseCheck syncTree(const fs::path& root) {
    std::error_code ec;
    int error = syncPath(root, O_DIRECTORY);
    for (fs::recursive_directory_iterator it(root, ec), end; error == 0 && !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink(ec))
            continue;
        error = syncPath(it->path(), it->is_directory(ec) ? O_DIRECTORY : 0);
    }
    if (error == 0 && ec)
        error = ec.value();
    return error == 0 ? ReleaseCheck::passed()
                      : ReleaseCheck::refused(ReleaseArchive::unpackFailed(error));
}

} // namespace

std::string ReleaseArchive::unpackFailed(int error) {
    if (error <= 0)
        return kUnpackFailed;
    return "Could not unpack the update: " + std::generic_category().message(error) + ".";
}

ReleaseCheck ReleaseArchive::unpack(const fs::path& archive, const fs::path& into,
                                    const UnpackLimits& limits) {
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReleaseCheck::refused(kUnreadable);
    ReleaseCheck result = unpack(fd, into, limits);
    close(fd);
    return result;
}

ReleaseCheck ReleaseArchive::unpack(int archive, const fs::path& intoPath,
                                    const UnpackLimits& limits) {
    // Made absolute now: the extraction runs in a current folder of its own.
    std::error_code ec;
    const fs::path into = fs::absolute(intoPath, ec).lexically_normal();
    if (ec || into.filename().empty() ||
        fs::symlink_status(into, ec).type() != fs::file_type::not_found ||
        !fs::is_directory(into.parent_path(), ec))
        return ReleaseCheck::refused(kUnpackFailed);
    if (lseek(archive, 0, SEEK_SET) != 0)
        return ReleaseCheck::refused(kUnreadable);
    std::string pattern =
        (into.parent_path() / ("." + into.filename().string() + ".unpack-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        return ReleaseCheck::refused(unpackFailed(errno));
    const fs::path work(pattern);

    // The disk writer's guards work relative to the current folder, so the extraction runs on a
    // thread of its own whose current folder no other thread shares. The umask goes with it: the
    // folders the writer makes for paths the archive does not list are then never writable by
    // others, whatever the program's umask.
    ReleaseCheck result = ReleaseCheck::refused(kUnpackFailed);
    try {
        std::thread([&] {
            if (unshare(CLONE_FS) == 0 && chdir(work.c_str()) == 0) {
                umask(022);
                result = extract(archive, limits);
            }
        }).join();
    } catch (const std::system_error&) {
        // No thread to be had: refused as any failure to write is.
    }
    if (result)
        result = linksStayInside(work);
    // The hidden folder is private while it fills; the release's folder is not.
    if (result && chmod(work.c_str(), 0755) != 0)
        result = ReleaseCheck::refused(unpackFailed(errno));
    if (result)
        result = syncTree(work);
    if (result && renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, into.c_str(), RENAME_NOREPLACE) != 0)
        result = ReleaseCheck::refused(unpackFailed(errno));
    if (!result) {
        userfiles::removeTree(work);
        return result;
    }
    if (const int error = syncPath(into.parent_path(), O_DIRECTORY); error != 0) {
        // Named but perhaps not on disk: not handed on as installed.
        userfiles::removeTree(into);
        return ReleaseCheck::refused(unpackFailed(error));
    }
    return result;
}

std::optional<ArchiveFileSizes> ReleaseArchive::fileSizes(int archiveFd) {
    if (archiveFd < 0 || lseek(archiveFd, 0, SEEK_SET) != 0)
        return std::nullopt;
    Reader in = tarReader(archiveFd);
    if (!in)
        return std::nullopt;
    ArchiveFileSizes sizes;
    std::map<std::string, std::string> hardLinks;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int next = archive_read_next_header(in.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK && next != ARCHIVE_WARN)
            return std::nullopt;
        const auto parts = insideComponents(archive_entry_pathname(entry));
        if (!parts || parts->empty())
            continue;
        const std::string path = joined(*parts, parts->size());
        if (const char* target = archive_entry_hardlink(entry)) {
            if (const auto to = insideComponents(target))
                hardLinks[path] = joined(*to, to->size());
        } else if (archive_entry_filetype(entry) == AE_IFREG) {
            sizes[path] =
                static_cast<std::uintmax_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
        }
    }
    for (const auto& [link, target] : hardLinks)
        if (const auto found = sizes.find(target); found != sizes.end())
            sizes[link] = found->second;
    return sizes;
}

} // namespace morvane
