#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where the user's files live, and writing them.
namespace morvane::userfiles {

// $HOME when it is an absolute path, else the account's home folder; empty when neither is known.
std::filesystem::path homeFolder();
// $XDG_CONFIG_HOME when it is an absolute path (a relative one is ignored, as the base-directory
// rules require), else ~/.config.
std::filesystem::path configHome();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path dataHome();
// "could not <what> <path>: <the error's text>", the failure text of the helpers below.
std::string failure(const std::string& what, const std::filesystem::path& path, int error);
// Creates the missing folders of `folder` as 0700; the failure text when it cannot.
std::optional<std::string> makeFolders(const std::filesystem::path& folder);
// Writes `text` as the whole of `file` (mode 0644), making its folders as makeFolders does. A
// temporary file beside it is synced and renamed over it, so a reader never sees half a file.
std::optional<std::string> replaceFile(const std::filesystem::path& file, const std::string& text);
// Writes all of `text`, going on after interruptions and short writes.
bool writeAll(int fd, std::string_view text);
// Puts a folder's entries (a rename into it, a new link) on disk; false when it cannot.
bool syncFolder(const std::filesystem::path& folder);

// A file opened for reading without following a link at its name; closed with the object.
// path() reaches the open file itself (through /proc), whatever its name is renamed to or
// replaced by since.
class OpenFile {
public:
    static std::optional<OpenFile> open(const std::filesystem::path& file);
    OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile();
    int fd() const { return fd_; }
    std::filesystem::path path() const;

private:
    explicit OpenFile(int fd) : fd_(fd) {}
    int fd_;
};

// Removes a tree whatever its folders' modes (a release may hold read-only ones); a link at
// `root` is removed, not followed. Errors are ignored: what is left is swept later.
void removeTree(const std::filesystem::path& root);

} // namespace morvane::userfiles
