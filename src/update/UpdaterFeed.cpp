#include "app/Url.h"
#include "hud/HUD.h"
#include "platform/Ascii.h"
#include "platform/Json.h"
#include "update/ReleaseSteps.h"
#include "update/Updater.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

namespace morvane {

namespace {

constexpr const char* kUnreadable = "The update information could not be read.";
constexpr const char* kNoServer = "No update server is configured.";
constexpr const char* kInsecureServer = "The update server's address does not use https.";
constexpr std::uint64_t kFeedMaxBytes = 1048576;

// A version piece as a number: a whole decimal integer (optional sign) that fits in 64 bits,
// else 0, so "2b" or "rc1" weigh nothing.
std::int64_t pieceValue(std::string_view piece) {
    std::string_view digits = piece;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return 0;
    for (char c : digits)
        if (c < '0' || c > '9')
            return 0;
    // from_chars takes a leading '-' but not a '+'.
    const std::string_view text = piece.front() == '+' ? digits : piece;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

std::vector<std::int64_t> versionPieces(const std::string& version) {
    std::vector<std::int64_t> pieces;
    std::size_t start = 0;
    while (start <= version.size()) {
        auto end = version.find('.', start);
        if (end == std::string::npos)
            end = version.size();
        if (end > start)
            pieces.push_back(pieceValue(std::string_view(version).substr(start, end - start)));
        start = end + 1;
    }
    return pieces;
}

// The host of an absolute URL as a client connects to it: after any user part, without the
// port, brackets kept on an IPv6 literal, in lower case.
std::string hostOf(std::string_view url) {
    const auto mark = url.find("://");
    if (mark == std::string_view::npos)
        return {};
    auto authority = url.substr(mark + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    const auto end = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
    return ascii::lower(authority.substr(0, end));
}

// 127.0.0.0/8 written as four decimal numbers, "::1" and "localhost": only this machine answers.
// Other spellings a resolver might also take for loopback ("127.1", "0x7f...") are refused.
bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]")
        return true;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const auto dot = std::min(host.find('.', start), host.size());
        const auto piece = std::string_view(host).substr(start, dot - start);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || piece.size() > 3 || ec != std::errc() ||
            end != piece.data() + piece.size() || value > 255 || (parts == 0 && value != 127))
            return false;
        ++parts;
        if (dot == host.size())
            return parts == 4;
        start = dot + 1;
    }
}

// The feed decides what is downloaded and installed, so it travels over https; plain http only
// to loopback, where the tests serve it.
bool feedTransportAllowed(const std::string& url) {
    const auto scheme = url::absoluteScheme(url);
    if (!scheme)
        return false;
    const std::string name = ascii::lower(*scheme);
    return name == "https" || (name == "http" && isLoopbackHost(hostOf(url)));
}

} // namespace

Updater::Updater(Platform& platform, const Tunables& tunables, Stats& stats, Log& log,
                 WindowActivation& windows, HUD& hud, std::string appVersion, const Steps& steps,
                 Hooks hooks, std::filesystem::path tempDir)
    : platform_(platform), tunables_(tunables), stats_(stats), log_(log), windows_(windows),
      hud_(hud), appVersion_(std::move(appVersion)), steps_(steps), hooks_(std::move(hooks)),
      tempDir_(std::move(tempDir)), prefs_(platform.prefs), life_(platform.main) {
    if (tempDir_.empty()) {
        // TMPDIR may name a folder that is gone: a fact to log, never a reason not to start.
        std::error_code ec;
        tempDir_ = std::filesystem::temp_directory_path(ec);
        if (ec) {
            tempDir_.clear();
            log_.write("update: no temporary folder: " + ec.message());
        }
    }
}

Updater::~Updater() {
    // Queued results and timers hold the updater weakly; from here on they find it gone. Work
    // still running elsewhere holds only its own copies.
    life_.end();
    stopProgress();
}

std::string Updater::feedURL() const {
    return url::join(platform_.endpoints.serverBase, steps_->feedPath());
}

std::string Updater::releasePageURL() const {
    return url::join(platform_.endpoints.webBase, "/morvane");
}

void Updater::autoUpdateCheck() {
    if (!prefs_.autoUpdate() || tunables_.updateChecksPaused || updateCheckInFlight)
        return;
    updateCheckInFlight = true;
    stats_.bump("update.auto");
    check(false);
}

void Updater::checkUpdates() {
    // A request while any check runs is dropped; the running check keeps its own mode.
    if (updateCheckInFlight)
        return;
    updateCheckInFlight = true;
    stats_.bump("update.manual");
    check(true);
}

void Updater::check(bool manual) {
    const MainHandle back = handle();
    auto deliver = [back, manual](std::optional<Release> release,
                                  std::optional<std::string> error) {
        back.post([manual, release = std::move(release), error = std::move(error)](Updater& u) {
            u.handleCheckResult(release, error, manual);
        });
    };

    const std::string url = feedURL();
    if (url.empty()) {
        // No server: the same outcome as a request that could not connect.
        deliver(std::nullopt, std::string(kNoServer));
        return;
    }
    if (!feedTransportAllowed(url)) {
        deliver(std::nullopt, std::string(kInsecureServer));
        return;
    }

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.ignoreCache = true;
    request.timeoutSeconds = tunables_.networkTimeoutSec;
    request.headers.emplace_back("User-Agent", "Morvane/" + appVersion_);
    // A feed is a few hundred bytes; the client stops anything longer as it arrives.
    request.maxBodyBytes = kFeedMaxBytes;

    // Parsing happens on the client's thread and touches nothing shared; the result is handled
    // on the main queue.
    platform_.http.send(std::move(request), [deliver](HttpResponse response) {
        if (response.error) {
            std::optional<std::string> text;
            if (!response.error->empty())
                text = *response.error;
            deliver(std::nullopt, std::move(text));
            return;
        }
        std::string error;
        auto release = parseFeed(response, error);
        if (release)
            deliver(std::move(release), std::nullopt);
        else
            deliver(std::nullopt, std::move(error));
    });
}

std::optional<Updater::Release> Updater::parseFeed(const HttpResponse& response,
                                                   std::string& error) {
    error = kUnreadable;
    if (response.error || response.status != 200 || response.body.empty())
        return std::nullopt;
    const auto doc = nlohmann::json::parse(response.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto text = [&doc](const char* key) -> const std::string* {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* version = text("version");
    const std::string* url = text("url");
    const std::string* sha256 = text("sha256");
    if (!version || !url || !sha256)
        return std::nullopt;
    // Written exactly "https"; plain http only to loopback, where the tests serve releases.
    const auto scheme = url::absoluteScheme(*url);
    if (!scheme || !(*scheme == "https" || (*scheme == "http" && isLoopbackHost(hostOf(*url)))))
        return std::nullopt;
    const std::string* notes = text("notes");
    const std::string* signature = text("signature");
    error.clear();
    return Release{*version, *url, ascii::lower(*sha256), notes ? *notes : std::string(),
                   signature ? *signature : std::string()};
}

bool Updater::isNewer(const std::string& a, const std::string& b) {
    const auto pa = versionPieces(a);
    const auto pb = versionPieces(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = i < pa.size() ? pa[i] : 0;
        const std::int64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

void Updater::handleCheckResult(std::optional<Release> release, std::optional<std::string> error,
                                bool manual) {
    updateCheckInFlight = false;

    if (!release) {
        stats_.bump("update.checkFailed");
        log_.write("update check failed: " + (error ? *error : std::string("?")));
        if (manual)
            windows_.runAlert(
                {"Couldn't check for updates", error ? *error : "Try again later.", {"OK"}});
        return;
    }

    if (isNewer(release->version, appVersion_)) {
        if (!manual) {
            pendingRelease = *release;
            if (staged && staged->rel.version == release->version)
                return;
            schedulePrefetch(*release);
            return;
        }
        stats_.bump("update.offered");
        log_.write("update available " + release->version);
        // A copy that cannot install the update itself sends the user to the release page.
        const std::string cannot = steps_->cannotInstall();
        const bool installable = cannot.empty();
        std::string info = "You have " + appVersion_ + "." + cannot;
        if (!release->notes.empty())
            info += "\n\n" + release->notes;
        const int answer = windows_.runAlert(
            {"Morvane " + release->version + " is available",
             info,
             {installable ? "Install and Restart" : "Open Release Page", "Later"}});
        if (answer != kAlertFirstButton)
            stats_.bump("update.later");
        else if (installable)
            accept(*release);
        else if (const std::string page = releasePageURL(); !page.empty())
            platform_.workspace.openURL(page);
        return;
    }

    if (manual)
        windows_.runAlert({"Morvane is up to date",
                           "You have the latest version (" + appVersion_ + ").",
                           {"OK"}});
}

void Updater::nudge() {
    if (!pendingRelease || tunables_.updateNudgePaused)
        return;
    ++blockedSinceUpdate;
    if (blockedSinceUpdate < tunables_.updateNudgeBlocks)
        return;

    const double now = platform_.clock.now();
    PreferencesStore& store = platform_.prefs;
    if (const auto last = store.get("updateNudged"); last && last->is_number_float())
        if (now - last->get<double>() < tunables_.updateNudgeCooldownHours * 3600.0)
            return;

    const std::string version = pendingRelease->version;
    const std::string countKey = "updateNudgeCount." + version;
    const std::int64_t count = looseInteger(store.get(countKey));
    if (count >= tunables_.updateNudgeMaxPerVersion)
        return;

    prefs_.setInteger(countKey, count + 1);
    blockedSinceUpdate = 0;
    prefs_.setDouble("updateNudged", now);
    stats_.bump("update.nudged");
    log_.write("update nudge " + version);

    // A short pause, so the message does not land on top of the blocked quit's own feedback.
    handle().after(tunables_.quietMomentDelaySec, [](Updater& u) { u.showNudge(); });
}

void Updater::showNudge() {
    hud_.showMessage(tunables_.updateNudgeText, Icon::own(), tunables_.updateNudgeBannerSec);
}

} // namespace morvane
