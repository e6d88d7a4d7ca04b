#pragma once

#include "platform/linux/ReleaseCheck.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Tells whether a downloaded release archive is the maker's: its SHA-256 must equal the feed's
// and its detached Ed25519 signature must verify against the maker's public key.
//
// The key is PEM SubjectPublicKeyInfo text ("-----BEGIN PUBLIC KEY-----", what
// `openssl pkey -pubout` writes for an Ed25519 key); an empty key refuses every archive. The
// signature is the 64 signature bytes in standard padded base64 (88 characters), with nothing
// else around it but white space; any other form is refused.
class ReleaseSignature {
public:
    // Ed25519 signs the whole message in one go, so the archive is read into memory; larger
    // archives are refused without being read further.
    static constexpr std::uintmax_t kDefaultMaxArchiveBytes = 512ull << 20;

    explicit ReleaseSignature(std::string publicKeyPem,
                              std::uintmax_t maxArchiveBytes = kDefaultMaxArchiveBytes);

    // sha256Hex: the feed's digest, 64 hex digits in either case.
    ReleaseCheck verify(const std::filesystem::path& archive, std::string_view sha256Hex,
                        std::string_view signatureBase64) const;

    static constexpr const char* kNoKey =
        "No signing key is set, so updates cannot be verified and none is installed.";
    static constexpr const char* kBadKey =
        "The signing key is not an Ed25519 public key, so updates cannot be verified.";
    static constexpr const char* kUnreadable = "Could not read the downloaded update.";
    static constexpr const char* kTooLarge =
        "The downloaded update is larger than the allowed size, so it was not installed.";
    static constexpr const char* kChecksumFailed =
        "The download did not match its checksum, so it was not installed.";
    static constexpr const char* kNoSignature =
        "The downloaded update has no signature, so it was not installed.";
    static constexpr const char* kNotSigned =
        "The downloaded update is not signed by Ostelle, so it was not installed.";

private:
    std::string publicKeyPem_;
    std::uintmax_t maxArchiveBytes_;
};

} // namespace morvane
