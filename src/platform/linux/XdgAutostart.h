#pragma once

#include "platform/Desktop.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The login item as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/morvane.desktop, whose
// Exec starts the program with --autostart. The folders are looked up on every call, so a change
// of the environment is seen at once. Safe on any thread (nothing is cached).
//
// The file name is the program's own: registering replaces whatever entry has that name, and
// unregistering removes it whatever it holds, so the setting can always be turned off. When a
// system-wide entry of the same name exists ($XDG_CONFIG_DIRS), removing ours would let that
// one start the program, so unregistering writes a Hidden=true entry in its place instead.
class XdgAutostart : public LoginItems {
public:
    // programPath: the program's absolute path (the target of /proc/self/exe); loginLaunch:
    // whether this run's arguments had --autostart; buildFolders: where copies that a rebuild
    // replaces or removes live (the source and build trees this copy was built from);
    // installRoot: the per-user install's root when programPath is its launcher.
    XdgAutostart(std::string programPath, bool loginLaunch,
                 std::vector<std::filesystem::path> buildFolders = {},
                 std::filesystem::path installRoot = {});

    std::optional<std::string> registerMainApp() override;
    std::optional<std::string> unregisterMainApp() override;
    bool isRegistered() const override;
    bool isLoginLaunch() const override { return loginLaunch_; }

    // Points the user's enabled entry at this copy when the program it starts is gone, or when
    // this is an installed copy and the entry starts one in a build folder: the setting was
    // turned on from a build, and must survive its rebuild or removal. Likewise when this copy
    // is a per-user install's launcher and the entry starts anything else inside that install,
    // such as a version by its own path. Any other entry, and a missing or turned-off one, is
    // left as it is.
    std::optional<std::string> followInstalledProgram();
    // The program the user's entry starts, read back from its Exec; none without one.
    static std::optional<std::string> entryProgram();

    // The user's entry: where it is written.
    static std::filesystem::path entryPath();

    static constexpr const char* kArgument = "--autostart";

private:
    std::string programPath_;
    bool loginLaunch_;
    std::vector<std::filesystem::path> buildFolders_;
    std::filesystem::path installRoot_;
};

} // namespace morvane
