#include "diag/CrashCapture.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isReportOf(const std::string& name, const std::string& processName) {
    return !processName.empty() && name.starts_with(processName) &&
           (endsWith(name, ".ips") || endsWith(name, ".crash"));
}

} // namespace

CrashCapture::CrashCapture(Platform& platform, Log& log, CrashHooks& hooks)
    : platform_(platform), log_(log), hooks_(hooks) {}

const char* CrashCapture::buildArch() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    return "unknown";
#endif
}

void CrashCapture::install() {
    const fs::path dir = log_.logDir();
    std::string why;
    const bool opened = hooks_.install(dir.empty() ? fs::path() : dir / "crash.log", why);

    const std::string processName = platform_.bundle.processName();
    log_.write("start " + processName + " " + platform_.bundle.ownVersion().value_or("?") +
               " os=" + platform_.system.osVersionText() + " arch=" + buildArch());
    if (!opened)
        log_.write("crash log: " + why);

    // On the log queue, behind the start line: an upload drains that queue first, so even the
    // first one sees every report harvested here.
    PrivateFolder* const folder = log_.folder();
    if (auto from = hooks_.systemCrashReports(); from && folder) {
        log_.async([from = *from, folder, processName] { harvest(from, *folder, processName); });
    }
}

void CrashCapture::harvest(const fs::path& from, PrivateFolder& logFolder,
                           const std::string& processName) {
    std::error_code ec;
    fs::directory_iterator entries(from, ec);
    if (ec)
        return;
    // The reports may name the user and their files: a private folder, like the log's.
    std::string why;
    const std::unique_ptr<PrivateFolder> reports = logFolder.folder(kReportsFolder, true, why);
    if (!reports)
        return;
    // Stepped with an error code: a folder that fails half-way ends the harvest, not the program.
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        const std::string name = entries->path().filename().string();
        if (isReportOf(name, processName))
            reports->copyIn(entries->path(), name);
    }
}

} // namespace morvane
