#include "AllocationCounter.h"
#include "diag/Log.h"
#include "platform/linux/PosixPrivateFiles.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/ThreadQueues.h"
#include "sim/MemoryPreferences.h"
#include "sim/SimScheduler.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>

namespace {

using namespace morvane;

// A real log in a fresh temporary folder, on real queues.
struct Scene {
    std::string folder;
    sim::SimClock simClock;
    sim::SimMainQueue main{simClock}; // only asked which thread is the main one
    SystemClock clock;
    sim::MemoryPreferences prefs;
    PosixPrivateFiles files;
    ThreadQueues queues;
    Tunables tunables;
    std::unique_ptr<Log> log;

    Scene() : folder((std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string()) {
        if (!::mkdtemp(folder.data()))
            std::abort();
        log = std::make_unique<Log>(clock, prefs, files, queues, main, tunables, folder);
    }
    ~Scene() {
        log.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

const std::string kMessage = "accidental quit blocked total=12345";

// The caller's cost: take the time, copy the message, queue the line.
void BM_LogWrite(benchmark::State& state) {
    Scene scene;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = bench::threadAllocations();
        scene.log->write(kMessage);
        allocations += bench::threadAllocations() - before;
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    scene.log->drain(); // outside the timed loop
}

// Lines all the way to the file (open, append, close, size check, a trim now and then), in
// batches of 1,000 so the hand-off between threads is paid once per batch.
void BM_LogWriteBatchToDisk(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            scene.log->write(kMessage);
        scene.log->drain();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// A fixed count keeps the queue (and the trims behind it) bounded while the caller races ahead.
BENCHMARK(BM_LogWrite)->Iterations(200000);
BENCHMARK(BM_LogWriteBatchToDisk)->UseRealTime();

} // namespace
