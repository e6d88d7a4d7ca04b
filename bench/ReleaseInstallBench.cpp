// The cost of a Linux update's two steps over a release archive the size of the program's own
// (a 12 MiB program that compresses like code, 40 data files, xz): staging on the download's
// thread (checksum and signature, unpack into the private folder inside the install's root, the
// program asked for its version) and the install, which runs on the main thread (signature
// again, the staged tree moved in beside the running version and checked there, file by file and
// by asking its program for its version, the link flips, the relaunch started). The folders are
// made under $TMPDIR, so the figures are for that file system.

#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/UserInstall.h"
#include "update/Updater.h"
#include "update/linux/LinuxReleaseSteps.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <optional>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace morvane;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void writeFile(const fs::path& file, const std::string& data) {
    std::ofstream(file, std::ios::binary) << data;
}

// Bytes with the redundancy of machine code: short random runs, often repeated.
std::string codeLike(std::size_t size) {
    std::mt19937 random(42);
    std::string out;
    out.reserve(size);
    std::string run;
    while (out.size() < size) {
        if (run.empty() || random() % 3 == 0) {
            run.resize(8 + random() % 56);
            for (char& c : run)
                c = static_cast<char>(random() % 64);
        }
        out += run;
    }
    out.resize(size);
    return out;
}

struct Release {
    fs::path folder;
    fs::path archive;
    std::string publicPem;
    Updater::Release info;

    Release() {
        folder =
            fs::temp_directory_path() / ("morvane-bench-release-" + std::to_string(::getpid()));
        const fs::path tree = folder / "tree";
        fs::create_directories(tree / "bin");
        fs::create_directories(tree / "share" / "icons");
        std::string program =
            "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 2.0.0; fi\nexit 0\n#";
        program += codeLike(12u << 20);
        writeFile(tree / "bin" / "morvane", program);
        fs::permissions(tree / "bin" / "morvane", fs::perms(0755));
        for (int i = 0; i < 40; ++i)
            writeFile(tree / "share" / "icons" / ("icon" + std::to_string(i) + ".png"),
                      codeLike(6000 + 100 * i));
        archive = folder / "release.tar.xz";
        const std::string command =
            "tar -cJf '" + archive.string() + "' -C '" + tree.string() + "' bin share";
        if (std::system(command.c_str()) != 0)
            std::abort();

        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* pem = nullptr;
        const long pemLength = BIO_get_mem_data(bio, &pem);
        publicPem.assign(pem, static_cast<std::size_t>(pemLength));
        BIO_free(bio);

        const std::string bytes = readFile(archive);
        unsigned char signature[64];
        std::size_t signatureLength = sizeof signature;
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(md, signature, &signatureLength,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(key);
        unsigned char encoded[100] = {};
        EVP_EncodeBlock(encoded, signature, static_cast<int>(signatureLength));

        info.version = "2.0.0";
        info.sha256 = *Updater::fileSHA256(archive);
        info.signature = reinterpret_cast<const char*>(encoded);
    }
    ~Release() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const Release& release() {
    static const Release r;
    return r;
}

LinuxReleaseSteps stepsFor(const fs::path& root, ToolRunner& tools) {
    // The relaunch finds no process to wait for and starts the new version's program, which ends.
    return LinuxReleaseSteps({.publicKey = release().publicPem,
                              .root = root,
                              .program = root / "current" / "bin" / "morvane",
                              .ownPid = 999999999},
                             tools);
}

// A fresh work folder in the root's own folder for updates, with the download in it, as the
// updater hands it to the staging; none when the root cannot have one.
std::optional<fs::path> freshWork(const LinuxReleaseSteps& steps, const fs::path& root) {
    fs::remove_all(root);
    const ReleaseSteps::Folder parent = steps.workParent();
    if (parent.path.empty())
        return std::nullopt;
    const fs::path work = parent.path / "work";
    fs::create_directory(work);
    fs::copy_file(release().archive, work / "update.tar");
    return work;
}

void BM_StageOfA12MiBRelease(benchmark::State& state) {
    PosixToolRunner tools;
    const fs::path root = release().folder / "opt";
    const LinuxReleaseSteps steps = stepsFor(root, tools);
    for (auto _ : state) {
        state.PauseTiming();
        const std::optional<fs::path> work = freshWork(steps, root);
        state.ResumeTiming();
        if (!work) {
            state.SkipWithError("no folder for the update inside the root");
            break;
        }
        const auto staging = steps.stage(*work / "update.tar", *work, release().info);
        if (!staging.staged) {
            state.SkipWithError(staging.failure.c_str());
            break;
        }
    }
    state.counters["archiveMiB"] =
        static_cast<double>(fs::file_size(release().archive)) / (1 << 20);
}
BENCHMARK(BM_StageOfA12MiBRelease)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InstallOfA12MiBRelease(benchmark::State& state) {
    PosixToolRunner tools;
    const fs::path root = release().folder / "opt";
    const LinuxReleaseSteps steps = stepsFor(root, tools);
    for (auto _ : state) {
        state.PauseTiming();
        const std::optional<fs::path> work = freshWork(steps, root);
        const auto staging = work ? steps.stage(*work / "update.tar", *work, release().info)
                                  : ReleaseSteps::Staging{std::nullopt, "no folder for the update"};
        state.ResumeTiming();
        if (!staging.staged) {
            state.SkipWithError(staging.failure.c_str());
            break;
        }
        const auto outcome = steps.install({release().info, *work, *staging.staged});
        if (!outcome.failure.empty()) {
            state.SkipWithError(outcome.failure.c_str());
            break;
        }
    }
}
BENCHMARK(BM_InstallOfA12MiBRelease)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
