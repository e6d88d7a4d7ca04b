#include "support/release/ReleaseFiles.h"

#include <archive.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <sys/sysmacros.h>

namespace morvane::test::release {

namespace fs = std::filesystem;

Entry dir(std::string path, unsigned mode) {
    return {std::move(path), AE_IFDIR, mode, {}, {}, {}};
}
Entry file(std::string path, std::string data, unsigned mode) {
    return {std::move(path), AE_IFREG, mode, std::move(data), {}, {}};
}
Entry symlink(std::string path, std::string target) {
    return {std::move(path), AE_IFLNK, 0777, {}, std::move(target), {}};
}
Entry hardlink(std::string path, std::string target) {
    return {std::move(path), AE_IFREG, 0644, {}, {}, std::move(target)};
}
Entry special(std::string path, unsigned type) {
    return {std::move(path), type, 0644, {}, {}, {}};
}

void pack(const fs::path& archive, const std::vector<Entry>& entries, Compression compression) {
    struct archive* out = archive_write_new();
    if (compression == Compression::gzip)
        archive_write_add_filter_gzip(out);
    else if (compression == Compression::xz)
        archive_write_add_filter_xz(out);
    archive_write_set_format_pax_restricted(out);
    ASSERT_EQ(archive_write_open_filename(out, archive.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (e.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        if (!e.symlink.empty())
            archive_entry_set_symlink(entry, e.symlink.c_str());
        if (!e.hardlink.empty())
            archive_entry_set_hardlink(entry, e.hardlink.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << e.path;
        if (!e.data.empty()) {
            ASSERT_EQ(archive_write_data(out, e.data.data(), e.data.size()),
                      static_cast<la_ssize_t>(e.data.size()));
        }
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(out), ARCHIVE_OK);
    archive_write_free(out);
}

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

std::string pem(EVP_PKEY* key, bool privatePart) {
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

} // namespace morvane::test::release
