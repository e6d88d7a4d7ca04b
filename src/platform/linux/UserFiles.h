#pragma once

#include <filesystem>
#include <string>

// Where the user's files live, and writing them.
namespace morvane::userfiles {

// $HOME when it is an absolute path, else the account's home folder; empty when neither is known.
std::filesystem::path homeFolder();
// $XDG_CONFIG_HOME when it is an absolute path (a relative one is ignored, as the base-directory
// rules require), else ~/.config.
std::filesystem::path configHome();
// Writes all of `text`, going on after interruptions and short writes.
bool writeAll(int fd, const std::string& text);
// Puts a folder's entries (a rename into it, a new link) on disk; false when it cannot.
bool syncFolder(const std::filesystem::path& folder);
// Removes a tree whatever its folders' modes (a release may hold read-only ones); a link at
// `root` is removed, not followed. Errors are ignored: what is left is swept later.
void removeTree(const std::filesystem::path& root);

} // namespace morvane::userfiles
