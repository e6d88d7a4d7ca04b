#include "diag/ReportUpload.h"

#include "app/Preferences.h"
#include "diag/Telemetry.h"
#include "platform/Json.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace morvane {

namespace text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// White space as ICU's regular expressions define \s: tab, line feed, form feed, carriage
// return and every Unicode separator. Returns the length of the character at `i`
// when it is one, else 0.
std::size_t whiteSpaceAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
        return 1;
    auto at = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    if (c == 0xC2 && at(1) == 0xA0) // U+00A0
        return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) // U+1680
        return 3;
    if (c == 0xE2 && at(1) == 0x80) {
        const unsigned char third = at(2);
        if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)
            return 3; // U+2000...U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) // U+205F
        return 3;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) // U+3000
        return 3;
    return 0;
}

} // namespace

std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0)
                low = 0xA0; // overlong
            if (b0 == 0xED)
                high = 0x9F; // surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90; // overlong
            if (b0 == 0xF4)
                high = 0x8F; // above U+10FFFF
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid start of a sequence is replaced as one unit.
        std::size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + good]);
            const bool fits = good == 1 ? (b >= low && b <= high) : continuation(b);
            if (!fits)
                break;
            ++good;
        }
        if (good == length)
            out.append(bytes.substr(i, length));
        else
            out += kReplacement;
        i += good;
    }
    return out;
}

std::size_t codePoints(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return !continuation(static_cast<unsigned char>(c));
    }));
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos;
         start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    if (start == 0)
        return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

void replaceHomeSegments(std::string& text, std::string_view prefix) {
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        std::size_t end = at + prefix.size();
        while (end < text.size() && text[end] != '/' && text[end] != '"' && text[end] != '\'' &&
               whiteSpaceAt(text, end) == 0)
            ++end;
        if (end == at + prefix.size()) { // an empty segment is no match
            ++at;
            continue;
        }
        out.append(text, copied, at - copied);
        out.append(prefix);
        out.append("<user>");
        copied = at = end;
    }
    if (copied == 0)
        return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

} // namespace text

ReportUpload::ReportUpload(Platform& platform, const Tunables& tunables, Log& log,
                           Telemetry& telemetry)
    : platform_(platform), tunables_(tunables), log_(log), telemetry_(telemetry) {}

std::string ReportUpload::tail(const std::filesystem::path& file, std::uint64_t maxBytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || maxBytes == 0)
        return {};
    const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), maxBytes);
    in.seekg(size - static_cast<std::streamoff>(length), std::ios::beg);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text::validUtf8(bytes);
}

std::vector<NamedReport> ReportUpload::collectReports() {
    namespace fs = std::filesystem;
    const fs::path folder = log_.logDir() / "reports";
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return {};
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(tunables_.reportsKept, 0));
    if (names.size() > kept)
        names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(kept));
    std::vector<NamedReport> reports;
    const auto maxBytes = static_cast<std::uint64_t>(tunables_.reportsTailBytes);
    for (auto& name : names) {
        std::string content = tail(folder / name, maxBytes);
        reports.push_back({std::move(name), std::move(content)});
    }
    return reports;
}

ReportUpload::PersonalNames ReportUpload::personalNames() const {
    return {platform_.system.currentUser(),
            platform_.system.stringValue("kern.hostname").value_or("")};
}

std::string ReportUpload::scrub(std::string text) const {
    return scrub(std::move(text), personalNames());
}

std::string ReportUpload::scrub(std::string text, const PersonalNames& names) {
    // Names this short would also match inside ordinary words.
    auto replace = [&text](const std::string& from, std::string_view to) {
        if (text::codePoints(from) >= 3)
            text::replaceAll(text, from, to);
    };
    replace(names.user.homeFolder, "~");
    replace(names.user.fullName, "<user>");
    replace(names.user.shortName, "<user>");
    replace(names.host, "<host>");
    text::replaceHomeSegments(text, "/Users/");
    // Home folders on this platform live under /home.
    text::replaceHomeSegments(text, "/home/");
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
    const std::filesystem::path dir = log_.logDir();
    const PersonalNames names = personalNames(); // one account lookup for every text
    const std::string logText =
        scrub(tail(dir / "events.log", static_cast<std::uint64_t>(tunables_.logTailBytes)), names);
    const std::string crashText =
        scrub(tail(dir / "crash.log", static_cast<std::uint64_t>(tunables_.crashTailBytes)), names);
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
