#include "platform/Ascii.h"
#include "update/UpdatePreparation.h"

#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBundleName = "Morvane.app";
// The identifier the code-signing requirement of a genuine update names.
constexpr const char* kSignedIdentifier = "com.morvane.app";

constexpr const char* kTooLarge = "larger than the allowed size";
constexpr const char* kDownloadFailed = "The download failed.";
constexpr const char* kPrepareFailed = "Could not prepare the update.";
constexpr const char* kChecksumFailed =
    "The download did not match its checksum, so it was not installed.";
constexpr const char* kImageNotSigned =
    "The downloaded file is not signed by Ostelle, so it was not opened or installed.";
constexpr const char* kAttachFailed = "Could not open the downloaded disk image.";
constexpr const char* kAppNotSigned =
    "The downloaded update is not signed by Ostelle, so it was not installed.";

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// A rename, or a copy and a removal when the two paths lie on different file systems.
bool moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return false;
    }
    fs::remove(from, ec);
    return true;
}

} // namespace

void removeUpdateFiles(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Updater::Preparation Updater::preparation(double sizeLimitBytes) const {
    return Preparation(platform_, tempDir_, sizeLimitBytes);
}

Updater::Prepared Updater::Preparation::run(std::optional<fs::path> downloaded,
                                            const HttpResponse& response, Release release,
                                            const std::function<void()>& checking) const {
    // A download that did not make it into a work folder is gone before the outcome is known on
    // the main thread, so nothing is left behind once the failure shows.
    auto fail = [&downloaded](std::string text) {
        if (downloaded) {
            std::error_code ec;
            fs::remove(*downloaded, ec);
        }
        return Prepared{std::nullopt, std::move(text)};
    };

    // Cancelling the window cancels the transfer; the window's own flag is main-thread state and
    // is looked at again when the result arrives there.
    if (response.cancelled)
        return fail("");
    if (response.error)
        return fail(*response.error);
    if (!downloaded || response.status != 200)
        return fail(kDownloadFailed);
    if (sizeLimitBytes_ > 0) {
        std::error_code ec;
        const auto size = fs::file_size(*downloaded, ec);
        if (!ec && static_cast<double>(size) > sizeLimitBytes_)
            return fail(kTooLarge);
    }
    if (checking)
        checking();

    const fs::path work = tempDir_ / (kUpdateWorkPrefix + platform_.ids.uuid());
    const fs::path mount = work / "mnt";
    const fs::path stage = work / "stage";
    const fs::path image = work / "update.dmg";
    {
        std::error_code ec;
        fs::create_directories(mount, ec);
        if (!ec)
            fs::create_directories(stage, ec);
        if (ec || !moveFile(*downloaded, image))
            return fail(kPrepareFailed);
    }

    const auto digest = fileSHA256(image);
    if (!digest || *digest != ascii::lower(release.sha256)) {
        removeUpdateFiles(work);
        return fail(kChecksumFailed);
    }
    if (!verifyDiskImage(image)) {
        removeUpdateFiles(work);
        return fail(kImageNotSigned);
    }
    if (runTool("/usr/bin/hdiutil", {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                                     "-mountpoint", mount.string(), image.string()}) != 0) {
        removeUpdateFiles(work);
        return fail(kAttachFailed);
    }
    const fs::path newApp = stage / kBundleName;
    const int copied = runTool("/usr/bin/ditto", {(mount / kBundleName).string(), newApp.string()});
    runTool("/usr/bin/hdiutil", {"detach", mount.string(), "-force"});

    const auto& bundle = platform_.bundle;
    const auto version = bundle.infoString(newApp.string(), "CFBundleShortVersionString");
    const bool genuine =
        copied == 0 && version && *version == release.version &&
        bundle.infoString(newApp.string(), "CFBundleIdentifier") == bundle.ownBundleID() &&
        verifyApp(newApp);
    if (!genuine) {
        removeUpdateFiles(work);
        return fail(kAppNotSigned);
    }

    std::error_code ignored;
    fs::remove(image, ignored);
    return Prepared{Staged{std::move(release), work, newApp}, {}};
}

// A requirement naming an empty team would not pin the maker at all, so both checks refuse
// outright when the build has no team identifier.
bool Updater::Preparation::verifyDiskImage(const fs::path& image) const {
    const std::string& team = platform_.endpoints.teamID;
    if (team.empty())
        return false;
    const std::string requirement =
        "anchor apple generic and certificate leaf[subject.OU] = " + quoted(team);
    return runTool("/usr/bin/codesign", {"--verify", "-R=" + requirement, image.string()}) == 0;
}

bool Updater::Preparation::verifyApp(const fs::path& bundle) const {
    const std::string& team = platform_.endpoints.teamID;
    if (team.empty())
        return false;
    const std::string requirement = std::string("anchor apple generic and identifier ") +
                                    quoted(kSignedIdentifier) +
                                    " and certificate leaf[subject.OU] = " + quoted(team);
    if (runTool("/usr/bin/codesign",
                {"--verify", "--deep", "--strict", "-R=" + requirement, bundle.string()}) != 0)
        return false;
    return runTool("/usr/sbin/spctl", {"--assess", "--type", "execute", bundle.string()}) == 0;
}

int Updater::Preparation::runTool(const std::string& path,
                                  const std::vector<std::string>& arguments) const {
    return platform_.tools.run(path, arguments).exitStatus;
}

std::optional<std::string> Updater::fileSHA256(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> chunk(1048576);
    for (;;) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = in.gcount();
        if (got <= 0)
            break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(got));
        if (!in)
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace morvane
