#include "platform/Ascii.h"
#include "update/ReleaseSteps.h"
#include "update/UpdatePreparation.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTooLarge = "larger than the allowed size";
constexpr const char* kDownloadFailed = "The download failed.";
constexpr const char* kChecksumFailed =
    "The download did not match its checksum, so it was not installed.";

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

Updater::Preparation Updater::preparation(fs::path parent, double sizeLimitBytes) const {
    return Preparation(platform_, steps_, std::move(parent), sizeLimitBytes);
}

fs::path Updater::workParent(std::string& failure) const {
    ReleaseSteps::Folder own = steps_->workParent();
    if (!own.failure.empty()) {
        failure = std::move(own.failure);
        return {};
    }
    if (!own.path.empty())
        return own.path;
    if (tempDir_.empty())
        failure = kNoTempFolder;
    return tempDir_;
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

    // mkdtemp: a fresh folder of this user's alone (0700), whatever the umask.
    std::string pattern = (tempDir_ / (std::string(kUpdateWorkPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(kPrepareFailed);
    const fs::path work = pattern;
    const fs::path file = work / steps_->downloadName();
    if (!moveFile(*downloaded, file)) {
        removeUpdateFiles(work);
        return fail(kPrepareFailed);
    }

    const auto digest = fileSHA256(file);
    if (!digest || *digest != ascii::lower(release.sha256)) {
        removeUpdateFiles(work);
        return fail(kChecksumFailed);
    }
    ReleaseSteps::Staging staging = steps_->stage(file, work, release);
    if (!staging.staged) {
        removeUpdateFiles(work);
        return fail(std::move(staging.failure));
    }
    return Prepared{Staged{std::move(release), work, std::move(*staging.staged)}, {}};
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
