#include "platform/linux/ReleaseSignature.h"

#include "platform/Ascii.h"
#include "platform/linux/TextFiles.h"

#include <array>
#include <cstdio>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <optional>
#include <vector>

namespace morvane {

namespace {

constexpr std::size_t kSignatureBytes = 64;
// 64 bytes in padded base64: 21 full groups and one ending in "==".
constexpr std::size_t kSignatureChars = 88;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key loadPublicKey(const std::string& pem) {
    Key none(nullptr, &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio)
        return none;
    Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return none;
    return key;
}

// Only the canonical encoding is taken: decoding and encoding again must give the same text.
std::optional<std::array<unsigned char, kSignatureBytes>> decodeSignature(std::string_view text) {
    const std::string trimmed = textfiles::trim(std::string(text));
    if (trimmed.size() != kSignatureChars)
        return std::nullopt;
    // EVP_DecodeBlock writes the padding as zero bytes: 66 for 88 characters.
    std::array<unsigned char, kSignatureChars> decoded{};
    const int length =
        EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(trimmed.data()),
                        static_cast<int>(trimmed.size()));
    if (length != static_cast<int>(kSignatureBytes + 2))
        return std::nullopt;
    std::array<unsigned char, kSignatureChars + 1> encoded{};
    EVP_EncodeBlock(encoded.data(), decoded.data(), static_cast<int>(kSignatureBytes));
    if (std::string_view(reinterpret_cast<const char*>(encoded.data()), kSignatureChars) != trimmed)
        return std::nullopt;
    std::array<unsigned char, kSignatureBytes> signature{};
    std::copy_n(decoded.begin(), kSignatureBytes, signature.begin());
    return signature;
}

bool isHexDigest(std::string_view hex) {
    return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string toHex(const unsigned char* bytes, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 0x0F];
    }
    return hex;
}

} // namespace

ReleaseSignature::ReleaseSignature(std::string publicKeyPem, std::uintmax_t maxArchiveBytes)
    : publicKeyPem_(std::move(publicKeyPem)), maxArchiveBytes_(maxArchiveBytes) {}

ReleaseCheck ReleaseSignature::verify(const std::filesystem::path& archive,
                                      std::string_view sha256Hex,
                                      std::string_view signatureBase64) const {
    if (textfiles::trim(publicKeyPem_).empty())
        return ReleaseCheck::refused(kNoKey);
    const Key key = loadPublicKey(publicKeyPem_);
    if (!key)
        return ReleaseCheck::refused(kBadKey);

    // One read feeds both the digest and the buffer the signature is checked over.
    std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(archive.c_str(), "rb"),
                                                     &std::fclose);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
    if (!in || !digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return ReleaseCheck::refused(kUnreadable);
    std::vector<unsigned char> content;
    std::vector<unsigned char> chunk(1 << 20);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
        if (got == 0)
            break;
        if (content.size() + got > maxArchiveBytes_)
            return ReleaseCheck::refused(kTooLarge);
        if (EVP_DigestUpdate(digest.get(), chunk.data(), got) != 1)
            return ReleaseCheck::refused(kUnreadable);
        content.insert(content.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    if (std::ferror(in.get()))
        return ReleaseCheck::refused(kUnreadable);
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1)
        return ReleaseCheck::refused(kUnreadable);
    const std::string expected = ascii::lower(textfiles::trim(std::string(sha256Hex)));
    if (!isHexDigest(expected) || toHex(bytes, length) != expected)
        return ReleaseCheck::refused(kChecksumFailed);

    if (textfiles::trim(std::string(signatureBase64)).empty())
        return ReleaseCheck::refused(kNoSignature);
    const auto signature = decodeSignature(signatureBase64);
    if (!signature)
        return ReleaseCheck::refused(kNotSigned);
    // Ed25519 hashes inside the signature scheme, so the context takes no digest of its own.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> check(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
    if (!check || EVP_DigestVerifyInit(check.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return ReleaseCheck::refused(kNotSigned);
    if (EVP_DigestVerify(check.get(), signature->data(), signature->size(), content.data(),
                         content.size()) != 1)
        return ReleaseCheck::refused(kNotSigned);
    return ReleaseCheck::passed();
}

} // namespace morvane
