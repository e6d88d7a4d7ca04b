#pragma once

#include <archive_entry.h>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <vector>

// Release archives and signatures that tests make themselves: tar archives written entry by entry
// with libarchive (so a test can write what tar itself refuses to), and Ed25519 keys.
namespace morvane::test::release {

// One entry of an archive.
struct Entry {
    std::string path;
    unsigned type = AE_IFREG;
    unsigned mode = 0644;
    std::string data;
    std::string symlink;
    std::string hardlink;
};

Entry dir(std::string path, unsigned mode = 0755);
Entry file(std::string path, std::string data, unsigned mode = 0644);
Entry symlink(std::string path, std::string target);
Entry hardlink(std::string path, std::string target);
// A device (AE_IFCHR, AE_IFBLK), FIFO or socket.
Entry special(std::string path, unsigned type);

enum class Compression { none, gzip, xz };

// Writes the archive; a failure fails the calling test.
void pack(const std::filesystem::path& archive, const std::vector<Entry>& entries,
          Compression compression = Compression::gzip);

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A fresh key of an OpenSSL type (EVP_PKEY_ED25519, EVP_PKEY_EC on P-256, EVP_PKEY_RSA).
Key generate(int type);
// The public key as PEM SubjectPublicKeyInfo text, or the private key as PKCS#8 PEM.
std::string pem(EVP_PKEY* key, bool privatePart = false);
// The 64 raw bytes of an Ed25519 signature of the whole message.
std::string rawSignature(EVP_PKEY* key, const std::string& message);
// Standard padded base64.
std::string base64(const std::string& bytes);
// Lower-case hex SHA-256.
std::string sha256(const std::string& bytes);

} // namespace morvane::test::release
