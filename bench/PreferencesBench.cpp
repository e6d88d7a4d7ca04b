// The cost of writing the preferences domain: one changed key in a ~200 KB domain, then flush()
// (serialise, temporary file, fsync, rename, folder fsync). The folder is made under $TMPDIR,
// so the figure is for that file system.

#include "AllocationCounter.h"
#include "platform/linux/JsonFilePreferences.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A domain shaped like a long-used one: daily counters, doubles and texts under long keys.
void fill(morvane::PreferencesStore& store, int keys) {
    for (int i = 0; i < keys; ++i) {
        const std::string key = "day.2024" + std::to_string(1000 + i % 365) + ".cat.quit." +
                                "com.example.application" + std::to_string(i);
        switch (i % 3) {
        case 0:
            store.set(key, i * 7);
            break;
        case 1:
            store.set(key, i * 0.37);
            break;
        default:
            store.set(key, "value text number " + std::to_string(i));
            break;
        }
    }
}

void BM_FlushOf200KBDomain(benchmark::State& state) {
    std::string folder = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path file = fs::path(folder) / "preferences.json";
    {
        // The background writer must not run during the measurement.
        morvane::JsonFilePreferences store(file, std::chrono::hours(1));
        fill(store, static_cast<int>(state.range(0)));
        store.flush();
        const auto bytes = fs::file_size(file);

        std::int64_t counter = 0;
        std::uint64_t flushAllocations = 0;
        for (auto _ : state) {
            state.PauseTiming();
            store.set("all.quit", ++counter);
            state.ResumeTiming();
            const auto before = morvane::bench::threadAllocations();
            store.flush();
            flushAllocations += morvane::bench::threadAllocations() - before;
        }
        state.counters["allocs_per_flush"] = benchmark::Counter(
            static_cast<double>(flushAllocations), benchmark::Counter::kAvgIterations);
        state.counters["file_bytes"] = static_cast<double>(bytes);
    }
    fs::remove_all(folder);
}

BENCHMARK(BM_FlushOf200KBDomain)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime(); // most of a flush is waiting for fsync

} // namespace
