#include "platform/linux/PosixPrivateFiles.h"

#include "platform/linux/UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

namespace fs = std::filesystem;

namespace {

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string failure(const std::string& what, const fs::path& path, int error) {
    return "could not " + what + " " + path.string() + ": " + std::strerror(error);
}

// The name of an entry of the folder itself: no path, not "." or "..".
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Why `name` (relative to `at`) could not be opened as a folder or a file, `shown` as its path.
std::string refusal(int at, const char* name, const fs::path& shown, int error, bool folder) {
    struct stat info {};
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return shown.string() + " is a link; it is not followed";
        if (folder && !S_ISDIR(info.st_mode))
            return shown.string() + " is not a folder";
    }
    return failure("open", shown, error);
}

int openFolderAt(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The checks on an opened folder, made on its descriptor so that nothing can be swapped in
// between the check and the use; a folder of ours that others may enter is narrowed when allowed.
bool checkFolder(int fd, const fs::path& path, bool narrow, std::string& why) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = failure("examine", path, errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        why = path.string() + " is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        why = path.string() + " belongs to another user (uid " + std::to_string(info.st_uid) +
              ", mode " + octal(info.st_mode) + ")";
        return false;
    }
    const mode_t mode = info.st_mode & 07777;
    // A sticky folder is meant to be shared (/tmp): it is never narrowed, nor used.
    if ((mode & S_ISVTX) != 0) {
        why = path.string() + " is a shared folder (mode " + octal(mode) + ")";
        return false;
    }
    if (mode == 0700 || (!narrow && (mode & 077) == 0))
        return true;
    if (!narrow) {
        why = path.string() + " may be entered by other users (mode " + octal(mode) + ")";
        return false;
    }
    if (::fchmod(fd, 0700) != 0) {
        why = failure("narrow the mode of", path, errno);
        return false;
    }
    return true;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

fs::path stateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return fs::path(state) / "morvane";
    const fs::path home = userfiles::homeFolder();
    if (home.empty())
        return {};
    return home / ".local" / "state" / "morvane";
}

std::unique_ptr<PosixPrivateFolder> PosixPrivateFolder::open(const fs::path& given,
                                                             std::string& why, Options options) {
    // A trailing slash would make the last part be followed even if it is a link.
    std::string text = given.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const fs::path folder = text;
    if (!folder.is_absolute()) {
        why = "\"" + text + "\" is not an absolute path";
        return nullptr;
    }
    const std::optional<std::string> made =
        options.make ? userfiles::makeFolders(folder) : std::nullopt;
    const int fd = openFolderAt(AT_FDCWD, folder.c_str());
    if (fd < 0) {
        const int error = errno;
        why = error == ENOENT && made ? *made
                                      : refusal(AT_FDCWD, folder.c_str(), folder, error, true);
        return nullptr;
    }
    if (!checkFolder(fd, folder, options.narrow, why)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PosixPrivateFolder>(new PosixPrivateFolder(folder, fd, options));
}

PosixPrivateFolder::PosixPrivateFolder(fs::path path, int fd, Options options)
    : path_(std::move(path)), options_(options), fd_(fd) {}

PosixPrivateFolder::~PosixPrivateFolder() {
    ::close(fd_);
}

int PosixPrivateFolder::descriptor() const {
    std::lock_guard lock(mutex_);
    return fd_;
}

std::string PosixPrivateFolder::pathThroughDescriptor(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    struct stat seen {};
    struct stat held {};
    if (::stat(proc.c_str(), &seen) == 0 && ::fstat(fd_, &held) == 0 &&
        seen.st_dev == held.st_dev && seen.st_ino == held.st_ino)
        return proc + "/" + name;
    return (path_ / name).string();
}

bool PosixPrivateFolder::reopenIfGone() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_nlink > 0)
        return false;
    std::string ignored;
    auto again = open(path_, ignored, options_);
    if (!again)
        return false;
    // `again` closes the descriptor of the removed folder.
    std::swap(fd_, again->fd_);
    return true;
}

int PosixPrivateFolder::openFile(const std::string& name, int flags, std::string& why) {
    std::lock_guard lock(mutex_);
    return openFileLocked(name, flags, why);
}

int PosixPrivateFolder::openFileLocked(const std::string& name, int flags, std::string& why) {
    const fs::path shown = path_ / name;
    if (!isPlainName(name)) {
        why = "not a file name: " + name;
        return -1;
    }
    if ((flags & O_TRUNC) != 0) {
        // It would cut a file before the checks below could refuse it.
        why = "a file in a private folder is not opened with O_TRUNC: " + shown.string();
        return -1;
    }
    // Non-blocking, so that a named pipe put in place of a file cannot hold the open up.
    const int all = flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::openat(fd_, name.c_str(), all, 0600);
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0 && reopenIfGone())
        fd = ::openat(fd_, name.c_str(), all, 0600);
    if (fd < 0) {
        why = refusal(fd_, name.c_str(), shown, errno, false);
        return -1;
    }
    struct stat info {};
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = failure("examine", shown, errno);
    else if (!S_ISREG(info.st_mode))
        problem = shown.string() + " is not a regular file";
    else if (info.st_uid != ::geteuid())
        problem =
            shown.string() + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    else if (info.st_nlink != 1)
        problem = shown.string() + " has another name (a hard link); it is not used";
    else if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
        problem = failure("narrow the mode of", shown, errno);
    else if (const int status = ::fcntl(fd, F_GETFL);
             status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        problem = failure("open", shown, errno);
    if (!problem.empty()) {
        ::close(fd);
        why = problem;
        return -1;
    }
    return fd;
}

std::optional<std::uint64_t> PosixPrivateFolder::append(const std::string& name,
                                                        std::string_view bytes, std::string& why) {
    std::lock_guard lock(mutex_);
    const Descriptor file(openFileLocked(name, O_WRONLY | O_APPEND | O_CREAT, why));
    if (file.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (!userfiles::writeAll(file.get(), bytes) || ::fstat(file.get(), &info) != 0) {
        why = failure("write", path_ / name, errno);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::string> PosixPrivateFolder::tail(const std::string& name,
                                                    std::uint64_t maxBytes) {
    std::lock_guard lock(mutex_);
    std::string ignored;
    const Descriptor file(openFileLocked(name, O_RDONLY, ignored));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t length = std::min(size, maxBytes);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(file.get(), bytes.data() + got, bytes.size() - got,
                                  static_cast<off_t>(size - length + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // cut short while we read
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool PosixPrivateFolder::replace(const std::string& name, std::string_view bytes,
                                 std::string& why) {
    std::lock_guard lock(mutex_);
    if (!isPlainName(name)) {
        why = "not a file name: " + name;
        return false;
    }
    const std::string temporary = name + ".tmp";
    // A leftover of a run that died here; what is removed is the entry, never what it names.
    ::unlinkat(fd_, temporary.c_str(), 0);
    const Descriptor file(openFileLocked(temporary, O_WRONLY | O_CREAT | O_EXCL, why));
    if (file.get() < 0)
        return false;
    if (!userfiles::writeAll(file.get(), bytes) || ::fdatasync(file.get()) != 0 ||
        ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0) {
        why = failure("replace", path_ / name, errno);
        ::unlinkat(fd_, temporary.c_str(), 0);
        return false;
    }
    return true;
}

std::vector<std::string> PosixPrivateFolder::files() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    // A descriptor of its own, so that reading the entries moves no shared offset.
    const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (isPlainName(name) && ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            names.push_back(name);
    }
    ::closedir(entries);
    return names;
}

bool PosixPrivateFolder::copyIn(const fs::path& from, const std::string& name) {
    const Descriptor source(
        ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::lock_guard lock(mutex_);
    if (!isPlainName(name))
        return false;
    const Descriptor copy(
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.get() < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return true;
        if (n < 0 || !userfiles::writeAll(copy.get(),
                                          std::string_view(buffer, static_cast<std::size_t>(n)))) {
            // Half a copy would be kept forever: it goes.
            ::unlinkat(fd_, name.c_str(), 0);
            return false;
        }
    }
}

std::unique_ptr<PrivateFolder> PosixPrivateFolder::folder(const std::string& name, bool make,
                                                          std::string& why) {
    std::lock_guard lock(mutex_);
    const fs::path shown = path_ / name;
    if (!isPlainName(name)) {
        why = "not a folder name: " + name;
        return nullptr;
    }
    if (make && ::mkdirat(fd_, name.c_str(), 0700) != 0 && errno == ENOENT && reopenIfGone())
        ::mkdirat(fd_, name.c_str(), 0700);
    const int fd = openFolderAt(fd_, name.c_str());
    if (fd < 0) {
        why = refusal(fd_, name.c_str(), shown, errno, true);
        return nullptr;
    }
    if (!checkFolder(fd, shown, options_.narrow, why)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PosixPrivateFolder>(new PosixPrivateFolder(shown, fd, options_));
}

} // namespace morvane
