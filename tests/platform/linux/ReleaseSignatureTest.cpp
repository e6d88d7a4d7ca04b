#include "platform/linux/ReleaseSignature.h"

#include "support/TempDir.h"
#include "support/release/ReleaseFiles.h"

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
using test::release::Key;

using test::release::base64;
using test::release::generate;
using test::release::pem;
using test::release::rawSignature;
using test::release::sha256;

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
