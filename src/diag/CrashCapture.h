#pragma once

#include "diag/Log.h"
#include "platform/CrashHooks.h"
#include "platform/Platform.h"

#include <filesystem>
#include <string>

namespace morvane {

// Leaves a record in "crash.log" in the log folder when the program dies, and gathers the
// system's own crash reports about this program into the log folder's "reports" folder.
class CrashCapture {
public:
    CrashCapture(Platform& platform, Log& log, CrashHooks& hooks);

    // Once, in the normal start path: opens the crash log and installs the handlers, logs the
    // start line (and why the crash log could not be opened, when it could not), then harvests the
    // system's reports on the log queue. No failure stops the program.
    void install();

    // Copies each regular file in `from` named after the process and ending in ".ips" or ".crash"
    // into the folder "reports" of the log folder (made when there is something to look at),
    // keeping copies made earlier. Nothing is ever deleted or overwritten.
    static void harvest(const std::filesystem::path& from, PrivateFolder& logFolder,
                        const std::string& processName);

    static constexpr const char* kReportsFolder = "reports";

    // The architecture this program was built for, as the start line names it.
    static const char* buildArch();

private:
    Platform& platform_;
    Log& log_;
    CrashHooks& hooks_;
};

} // namespace morvane
