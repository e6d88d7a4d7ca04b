#include "platform/linux/ReleaseSignature.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key generate(int type) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(type, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1)
        return {nullptr, &EVP_PKEY_free};
    if (type == EVP_PKEY_EC)
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1);
    EVP_PKEY_keygen(ctx.get(), &key);
    return {key, &EVP_PKEY_free};
}

std::string pem(EVP_PKEY* key, bool privatePart = false) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (privatePart)
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string rawSignature(EVP_PKEY* key, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
}

std::string base64(const std::string& bytes) {
    std::vector<unsigned char> out(bytes.size() * 2 + 4);
    const int length =
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(length));
}

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += {kHex[digest[i] >> 4], kHex[digest[i] & 0x0F]};
    return hex;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A release signed by the maker, and what each case changes about it before it is checked.
struct Release {
    std::string key;
    fs::path archive;
    std::string digest;
    std::string signature;
    std::uintmax_t cap = ReleaseSignature::kDefaultMaxArchiveBytes;
};

struct Case {
    const char* name;
    void (*change)(Release&, EVP_PKEY* maker, EVP_PKEY* other);
    const char* failure; // null: the release passes
};

const std::string kContent = [] {
    std::string content;
    for (unsigned i = 0; i < 3000000; ++i) // more than one read chunk
        content += static_cast<char>(i * 7919 % 251);
    return content;
}();

const Case kCases[] = {
    {"genuine", [](Release&, EVP_PKEY*, EVP_PKEY*) {}, nullptr},
    {"digest in upper case", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.digest = upper(r.digest); },
     nullptr},
    {"signature file with its newline",
     [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.signature += "\n"; }, nullptr},
    {"archive exactly at the cap",
     [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.cap = kContent.size(); }, nullptr},
    {"wrong checksum",
     [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.digest[10] = r.digest[10] == '0' ? '1' : '0'; },
     ReleaseSignature::kChecksumFailed},
    {"checksum cut short", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.digest.pop_back(); },
     ReleaseSignature::kChecksumFailed},
    {"no checksum", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.digest.clear(); },
     ReleaseSignature::kChecksumFailed},
    {"archive changed after signing",
     [](Release& r, EVP_PKEY*, EVP_PKEY*) {
         std::string changed = kContent;
         changed[12345] ^= 1;
         test::TempDir::write(r.archive, changed);
         r.digest = sha256(changed);
     },
     ReleaseSignature::kNotSigned},
    {"signature with one bit flipped",
     [](Release& r, EVP_PKEY* maker, EVP_PKEY*) {
         std::string raw = rawSignature(maker, kContent);
         raw[3] ^= 0x10;
         r.signature = base64(raw);
     },
     ReleaseSignature::kNotSigned},
    {"signed by another key",
     [](Release& r, EVP_PKEY*, EVP_PKEY* other) {
         r.signature = base64(rawSignature(other, kContent));
     },
     ReleaseSignature::kNotSigned},
    {"raw signature bytes instead of base64",
     [](Release& r, EVP_PKEY* maker, EVP_PKEY*) { r.signature = rawSignature(maker, kContent); },
     ReleaseSignature::kNotSigned},
    {"base64 without its padding", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.signature.resize(86); },
     ReleaseSignature::kNotSigned},
    {"missing signature", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.signature.clear(); },
     ReleaseSignature::kNoSignature},
    {"empty key", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.key.clear(); },
     ReleaseSignature::kNoKey},
    {"key of white space only", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.key = " \n"; },
     ReleaseSignature::kNoKey},
    {"maker's private key given as the key",
     [](Release& r, EVP_PKEY* maker, EVP_PKEY*) { r.key = pem(maker, true); },
     ReleaseSignature::kBadKey},
    {"elliptic-curve key",
     [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.key = pem(generate(EVP_PKEY_EC).get()); },
     ReleaseSignature::kBadKey},
    {"key text that is no key",
     [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.key = "MCowBQYDK2VwAyEA"; },
     ReleaseSignature::kBadKey},
    {"archive above the cap", [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.cap = kContent.size() - 1; },
     ReleaseSignature::kTooLarge},
    {"archive missing",
     [](Release& r, EVP_PKEY*, EVP_PKEY*) { r.archive = r.archive.parent_path() / "gone"; },
     ReleaseSignature::kUnreadable},
};

TEST(ReleaseSignatureTest, AcceptsOnlyTheMakersArchiveWithItsChecksum) {
    test::TempDir dir;
    const Key maker = generate(EVP_PKEY_ED25519);
    const Key other = generate(EVP_PKEY_ED25519);
    ASSERT_TRUE(maker && other);
    for (const Case& c : kCases) {
        Release release{pem(maker.get()), dir / "release.tar.xz", sha256(kContent),
                        base64(rawSignature(maker.get(), kContent))};
        test::TempDir::write(release.archive, kContent);
        c.change(release, maker.get(), other.get());

        const ReleaseCheck check = ReleaseSignature(release.key, release.cap)
                                       .verify(release.archive, release.digest, release.signature);
        EXPECT_EQ(check.ok, c.failure == nullptr) << c.name;
        EXPECT_EQ(check.failure, c.failure ? c.failure : "") << c.name;
    }
}

} // namespace
} // namespace morvane
