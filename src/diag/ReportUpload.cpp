#include "diag/ReportUpload.h"

#include "app/Preferences.h"
#include "diag/CrashCapture.h"
#include "diag/Telemetry.h"
#include "platform/Json.h"

#include <algorithm>

namespace morvane {

ReportUpload::ReportUpload(Platform& platform, const Tunables& tunables, Log& log,
                           Telemetry& telemetry)
    : platform_(platform), tunables_(tunables), log_(log), telemetry_(telemetry) {}

std::string ReportUpload::tail(PrivateFolder* folder, const std::string& name,
                               std::uint64_t maxBytes) {
    if (!folder || maxBytes == 0)
        return {};
    return text::validUtf8(folder->tail(name, maxBytes).value_or(""));
}

std::vector<NamedReport> ReportUpload::collectReports() {
    PrivateFolder* const logFolder = log_.folder();
    if (!logFolder)
        return {};
    // Read, never made: no folder is no reports.
    std::string why;
    const std::unique_ptr<PrivateFolder> folder =
        logFolder->folder(CrashCapture::kReportsFolder, false, why);
    if (!folder)
        return {};
    std::vector<std::string> names = folder->files(); // as stored, to open the files by
    std::sort(names.begin(), names.end());
    const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(tunables_.reportsKept, 0));
    if (names.size() > kept)
        names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(kept));
    std::vector<NamedReport> reports;
    const auto maxBytes = static_cast<std::uint64_t>(tunables_.reportsTailBytes);
    for (const auto& name : names) // a name need not be UTF-8, but what is sent must be
        reports.push_back({text::validUtf8(name), tail(folder.get(), name, maxBytes)});
    return reports;
}

ReportUpload::PersonalNames ReportUpload::personalNames() const {
    // Decoded as the texts are, so a name that is not UTF-8 still matches where a text holds it
    // and a replacement never cuts a character in two.
    const UserAccount user = platform_.system.currentUser();
    return {{text::validUtf8(user.homeFolder), text::validUtf8(user.fullName),
             text::validUtf8(user.shortName)},
            text::validUtf8(platform_.system.stringValue("kern.hostname").value_or(""))};
}

std::string ReportUpload::scrub(std::string text) const {
    return scrub(std::move(text), personalNames());
}

std::string ReportUpload::scrub(std::string text, const PersonalNames& names) {
    // The home folder before the names it holds; then the longest name first, so a name inside
    // another (the short name in the host name, say) does not break the other up. Names this
    // short would also match inside ordinary words.
    std::vector<text::Replacement> replacements;
    auto add = [&replacements](const std::string& from, const char* to) {
        if (text::codePoints(from) >= 3)
            replacements.push_back({from, to});
    };
    add(names.user.homeFolder, "~");
    const std::size_t first = replacements.size();
    add(names.user.fullName, "<user>");
    add(names.user.shortName, "<user>");
    add(names.host, "<host>");
    std::stable_sort(replacements.begin() + static_cast<std::ptrdiff_t>(first), replacements.end(),
                     [](const auto& a, const auto& b) {
                         return text::codePoints(a.from) > text::codePoints(b.from);
                     });
    text::replaceEach(text, replacements);
    // Home folders on this platform live under /home.
    text::replaceHomeSegments(text, {"/Users/", "/home/"});
    return text;
}

std::string ReportUpload::signature(const std::string& log, const std::string& crash,
                                    std::size_t reports) {
    return std::to_string(log.size()) + "-" + std::to_string(crash.size()) + "-" +
           std::to_string(reports);
}

void ReportUpload::send(bool wait) {
    if (!telemetry_.consented() || tunables_.telemetryPaused || tunables_.logUploadPaused ||
        telemetry_.endpoint().empty())
        return;
    log_.drain();
    PrivateFolder* const dir = log_.folder();
    const PersonalNames names = personalNames(); // one account lookup for every text
    const std::string logText =
        scrub(tail(dir, "events.log", static_cast<std::uint64_t>(tunables_.logTailBytes)), names);
    const std::string crashText =
        scrub(tail(dir, "crash.log", static_cast<std::uint64_t>(tunables_.crashTailBytes)), names);
    nlohmann::json reports = nlohmann::json::array();
    for (auto& report : collectReports())
        reports.push_back({{"name", std::move(report.name)},
                           {"content", scrub(std::move(report.content), names)}});

    const std::string sig = signature(logText, crashText, reports.size());
    if (const auto stored = platform_.prefs.get(kSignatureKey);
        stored && stored->is_string() && stored->get<std::string>() == sig)
        return;

    PreferencesStore& prefs = platform_.prefs;
    telemetry_.send("logs", {{"log", logText}, {"crash", crashText}, {"reports", reports}}, wait,
                    [&prefs, sig] { prefs.set(kSignatureKey, sig); });
}

} // namespace morvane
