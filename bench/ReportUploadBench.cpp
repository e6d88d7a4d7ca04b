#include "diag/DeviceProfile.h"
#include "diag/ReportUpload.h"
#include "diag/Telemetry.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace morvane;
namespace fs = std::filesystem;

// A log line with the kind of paths the scrubber rewrites.
std::string lines(std::size_t bytes) {
    const std::string line = "2025-03-05T12:00:00Z opened /Users/alice/Documents/notes.txt for "
                             "Alice Martin on Alices-MacBook-Pro, also /Users/bob/x\n";
    std::string text;
    while (text.size() < bytes)
        text += line;
    return text;
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Diagnostics at their full tail sizes: a 2 MB event log, a crash log and three reports larger
// than their tails, with the upload already delivered once so every call finds nothing new.
struct Scene {
    std::string folder;
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    std::unique_ptr<Log> log;
    std::unique_ptr<Stats> stats;
    std::unique_ptr<NetworkMonitor> network;
    std::unique_ptr<DeviceProfile> device;
    std::unique_ptr<Telemetry> telemetry;
    std::unique_ptr<ReportUpload> upload;

    Scene() : folder((fs::temp_directory_path() / "morvane-bench-XXXXXX").string()) {
        if (!::mkdtemp(folder.data()))
            std::abort();
        log = std::make_unique<Log>(platform, tunables, folder);
        stats = std::make_unique<Stats>(platform, tunables);
        network = std::make_unique<NetworkMonitor>(platform);
        device = std::make_unique<DeviceProfile>(platform, *stats, *network);
        telemetry = std::make_unique<Telemetry>(platform, tunables, *stats, *device);
        upload = std::make_unique<ReportUpload>(platform, tunables, *log, *telemetry);
        const fs::path dir = log->logDir();
        write(dir / "events.log", lines(2'000'000));
        write(dir / "crash.log", lines(150'000));
        fs::create_directories(dir / "reports");
        for (const char* name : {"Morvane_1.ips", "Morvane_2.ips", "Morvane_3.ips"})
            write(dir / "reports" / name, lines(700'000));
        sim.prefs.set("consentVersion", 1);
        sim.http.respond("POST", "https://api.morvane.test/api/t", 200);
        upload->send(false);
        sim.http.deliverAll();
        if (!sim.prefs.get("logSig"))
            std::abort();
    }
    ~Scene() {
        upload.reset();
        log.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// What the main thread pays at each launch, ping and termination when nothing changed: read and
// scrub 200 KB + 100 KB + 3 × 600 KB of tails, then compare the signature.
void BM_UploadUnchanged(benchmark::State& state) {
    Scene scene;
    const std::size_t before = scene.sim.http.requests().size();
    for (auto _ : state)
        scene.upload->send(false);
    if (scene.sim.http.requests().size() != before)
        state.SkipWithError("an unchanged upload was sent");
    state.SetBytesProcessed(state.iterations() * (200'000 + 100'000 + 3 * 600'000));
}
BENCHMARK(BM_UploadUnchanged)->Unit(benchmark::kMillisecond);

// The scrubber alone over an event-log tail.
void BM_Scrub200KB(benchmark::State& state) {
    Scene scene;
    const std::string text = lines(200'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.upload->scrub(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Scrub200KB)->Unit(benchmark::kMicrosecond);

} // namespace
