#pragma once

#include "app/Tunables.h"
#include "diag/Log.h"
#include "platform/Platform.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class Telemetry;

// One harvested crash report as it is sent.
struct NamedReport {
    std::string name;
    std::string content;
};

// Sends the newest part of the diagnostics (the event-log tail, the crash-log tail and the newest
// harvested reports) as the "logs" event, with personal names scrubbed out. A signature of the
// last delivery the server accepted keeps the same material from being sent again.
class ReportUpload {
public:
    ReportUpload(Platform& platform, const Tunables& tunables, Log& log, Telemetry& telemetry);

    static constexpr const char* kSignatureKey = "logSig";

    // Main thread. Briefly waits for the log queue; with `wait`, also for the delivery (at most
    // telemetryWaitSec).
    void send(bool wait);

    // The last `maxBytes` bytes of the file `name` in the private folder as UTF-8, a character cut
    // at the start or any other invalid sequence becoming U+FFFD; empty when there is no folder or
    // the file cannot be read (it is missing, a link, not a regular file of this user).
    static std::string tail(PrivateFolder* folder, const std::string& name, std::uint64_t maxBytes);
    // The newest reportsKept reports of the log folder's "reports" folder (regular files only,
    // never read through a link), oldest name first, each cut to its last reportsTailBytes bytes;
    // names are decoded like the texts (U+FFFD).
    std::vector<NamedReport> collectReports();
    // The text with the home folder, the user's names, the host name and every home-folder path
    // of any user replaced.
    std::string scrub(std::string text) const;

    // "<log bytes>-<crash bytes>-<reports>".
    static std::string signature(const std::string& log, const std::string& crash,
                                 std::size_t reports);

private:
    struct PersonalNames {
        UserAccount user;
        std::string host;
    };
    PersonalNames personalNames() const;
    static std::string scrub(std::string text, const PersonalNames& names);

    Platform& platform_;
    const Tunables& tunables_;
    Log& log_;
    Telemetry& telemetry_;
};

namespace text {

// The bytes as UTF-8: each maximal invalid subsequence becomes one U+FFFD.
std::string validUtf8(std::string_view bytes);
// Number of code points of valid UTF-8.
std::size_t codePoints(std::string_view utf8);

// What to look for in a text and what to put in its place. The text matches in any letter case
// (simple Unicode case folding) and with any of its characters written as a percent escape
// ("%2F" or "%2f") or a JSON escape ("\/").
struct Replacement {
    std::string from; // valid UTF-8
    std::string to;
};
// Every match replaced, left to right; where several start at one place, the first listed wins.
// What was put in is not searched again. REQUIRES: `text` is valid UTF-8 (it stays so).
void replaceEach(std::string& text, const std::vector<Replacement>& replacements);
// Every "<prefix><segment>", the prefix matched as above and the segment running to the next
// '/', white space, '"' or '\'', plain or escaped (and not empty), becomes the prefix as written
// followed by "<user>".
void replaceHomeSegments(std::string& text, const std::vector<std::string>& prefixes);

} // namespace text

} // namespace morvane
