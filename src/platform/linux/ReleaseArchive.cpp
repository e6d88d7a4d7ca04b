#include "platform/linux/ReleaseArchive.h"

#include "platform/linux/UserFiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <set>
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

// Resolves a relative link target against the link's own folder, by name alone; files the
// links point through are checked on disk once everything is written.
bool staysInside(const Components& link, const char* target) {
    if (target == nullptr || *target == '\0' || *target == '/')
        return false;
    Components at(link.begin(), link.end() - 1);
    std::string_view rest(target);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
        } else if (!part.empty() && part != ".") {
            at.emplace_back(part);
        }
    }
    return true;
}

// What has been written so far, to refuse a second entry of a path and a path behind a link.
class Written {
public:
    bool behindLink(const Components& parts) const {
        for (std::size_t n = 1; n < parts.size(); ++n)
            if (links_.count(joined(parts, n)))
                return true;
        return false;
    }
    // A directory may come again (tar writes parents and children separately); nothing else.
    bool add(const std::string& path, unsigned type) {
        const auto [at, fresh] = types_.emplace(path, type);
        if (type == AE_IFLNK)
            links_.insert(path);
        return fresh || (type == AE_IFDIR && at->second == AE_IFDIR);
    }
    bool isFile(const std::string& path) const {
        const auto at = types_.find(path);
        return at != types_.end() && at->second == AE_IFREG;
    }

private:
    std::map<std::string, unsigned> types_;
    std::set<std::string> links_;
};

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// Copies one entry's data, stopping at the first byte above a limit.
std::optional<const char*> copyData(struct archive* in, struct archive* out,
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
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return ReleaseArchive::kUnpackFailed;
    }
}

// Checks one entry before anything of it is written, and writes its path back in the form
// checked, so the disk writer sees exactly that.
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
    if (parts->empty()) {
        // The archive's own top folder: the unpack folder stands for it.
        if (type != AE_IFDIR)
            return ReleaseArchive::kOutsideFolder;
        archive_entry_set_pathname(entry, ".");
        return std::nullopt;
    }
    if (written.behindLink(*parts))
        return ReleaseArchive::kThroughLink;
    if (type == AE_IFLNK && !staysInside(*parts, archive_entry_symlink(entry)))
        return ReleaseArchive::kLinkOutside;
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
    const std::string path = joined(*parts, parts->size());
    if (!written.add(path, type))
        return ReleaseArchive::kDuplicate;
    if (type == AE_IFREG) {
        const auto size =
            static_cast<std::uintmax_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
        declared += size;
        if (size > limits.maxEntryBytes || declared > limits.maxTotalBytes)
            return ReleaseArchive::kTooLarge;
    }
    archive_entry_set_pathname(entry, path.c_str());
    return std::nullopt;
}

// Writes the archive's tree into the current folder.
ReleaseCheck extract(const fs::path& archive, const UnpackLimits& limits) {
    Reader in(archive_read_new(), &archive_read_free);
    Writer out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out)
        return ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
    archive_read_support_format_tar(in.get());
    // Both filters are built into the library; no outside program is ever started for them.
    if (archive_read_support_filter_gzip(in.get()) != ARCHIVE_OK ||
        archive_read_support_filter_xz(in.get()) != ARCHIVE_OK)
        return ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE |
                       ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    if (archive_read_open_filename(in.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK)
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
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
        if (archive_entry_size(entry) > 0)
            if (const auto refusal = copyData(in.get(), out.get(), limits, total))
                return ReleaseCheck::refused(*refusal);
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
    }
    // Closing sets the folders' own modes and times, held back until their contents are in.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
    return ReleaseCheck::passed();
}

// The disk checks of every link written: followed through the links they point through, they
// must still end inside the tree.
ReleaseCheck linksStayInside(const fs::path& root) {
    std::error_code ec;
    const fs::path top = fs::canonical(root, ec);
    if (ec)
        return ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const fs::path resolved = fs::weakly_canonical(it->path(), ec);
        const fs::path relative = resolved.lexically_relative(top);
        if (ec || relative.empty() || *relative.begin() == "..")
            return ReleaseCheck::refused(ReleaseArchive::kLinkOutside);
    }
    return ec ? ReleaseCheck::refused(ReleaseArchive::kUnpackFailed) : ReleaseCheck::passed();
}

bool syncPath(const fs::path& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// Puts every file and folder of the tree on disk before the rename makes it visible, so a
// power cut after the rename cannot leave a named but empty version.
ReleaseCheck syncTree(const fs::path& root) {
    std::error_code ec;
    bool synced = syncPath(root, O_DIRECTORY);
    for (fs::recursive_directory_iterator it(root, ec), end; synced && !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink(ec))
            continue;
        synced = syncPath(it->path(), it->is_directory(ec) ? O_DIRECTORY : 0);
    }
    return synced && !ec ? ReleaseCheck::passed()
                         : ReleaseCheck::refused(ReleaseArchive::kUnpackFailed);
}

} // namespace

ReleaseCheck ReleaseArchive::unpack(const fs::path& archivePath, const fs::path& intoPath,
                                    const UnpackLimits& limits) {
    // Made absolute now: the extraction runs in a current folder of its own.
    std::error_code ec;
    const fs::path archive = fs::absolute(archivePath, ec);
    const fs::path into = fs::absolute(intoPath, ec).lexically_normal();
    if (ec || into.filename().empty() ||
        fs::symlink_status(into, ec).type() != fs::file_type::not_found ||
        !fs::is_directory(into.parent_path(), ec))
        return ReleaseCheck::refused(kUnpackFailed);
    std::string pattern =
        (into.parent_path() / ("." + into.filename().string() + ".unpack-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        return ReleaseCheck::refused(kUnpackFailed);
    const fs::path work(pattern);

    // The disk writer's guards work relative to the current folder, so the extraction runs on a
    // thread of its own whose current folder no other thread shares.
    ReleaseCheck result = ReleaseCheck::refused(kUnpackFailed);
    try {
        std::thread([&] {
            if (unshare(CLONE_FS) == 0 && chdir(work.c_str()) == 0)
                result = extract(archive, limits);
        }).join();
    } catch (const std::system_error&) {
        // No thread to be had: refused as any failure to write is.
    }
    if (result)
        result = linksStayInside(work);
    // The hidden folder is private while it fills; the release's folder is not.
    if (result && chmod(work.c_str(), 0755) != 0)
        result = ReleaseCheck::refused(kUnpackFailed);
    if (result)
        result = syncTree(work);
    if (result && renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, into.c_str(), RENAME_NOREPLACE) != 0)
        result = ReleaseCheck::refused(kUnpackFailed);
    if (!result) {
        userfiles::removeTree(work);
        return result;
    }
    syncPath(into.parent_path(), O_DIRECTORY);
    return result;
}

} // namespace morvane
