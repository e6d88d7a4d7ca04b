#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// The process-wide crash hooks: a record in the crash log when the program dies of a fatal signal
// or an uncaught exception. The handlers only write to a descriptor opened beforehand, because
// nothing else is safe at the moment of a crash.
class CrashHooks {
public:
    virtual ~CrashHooks() = default;
    // Opens the crash log for appending, readable by the owner only, then installs the
    // uncaught-exception handler and the handler for SIGSEGV, SIGABRT, SIGILL, SIGBUS, SIGFPE and
    // SIGTRAP. The log is opened in its folder as a private folder's files are (see
    // PrivateFiles): only when the folder is a private folder of this user, never through a link,
    // and its mode is narrowed through the opened file. False, with the reason in `why`, when the
    // file could not be opened (or `crashLog` is empty): the handlers are installed anyway and
    // write nothing. REQUIRES: called once per process.
    virtual bool install(const std::filesystem::path& crashLog, std::string& why) = 0;
    // The folder where the system keeps its own crash reports about this user's programs; none
    // when the system keeps none.
    virtual std::optional<std::filesystem::path> systemCrashReports() const = 0;
};

} // namespace morvane
