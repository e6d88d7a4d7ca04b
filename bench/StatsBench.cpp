#include "AllocationCounter.h"
#include "platform/linux/IcuCalendar.h"
#include "platform/linux/JsonFilePreferences.h"
#include "platform/linux/SystemClock.h"
#include "sim/MemoryPreferences.h"
#include "stats/Stats.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>

namespace {

using namespace morvane;

// 10,000 keys: counters of 3,333 names in all three scopes and a little else.
void fill(PreferencesStore& prefs) {
    for (int i = 0; i < 3333; ++i) {
        const std::string name = "event" + std::to_string(i);
        prefs.set("all." + name, i);
        prefs.set("period." + name, i);
        prefs.set("day.20250305." + name, i);
    }
    prefs.set("stats.allSince", 1741176000.0);
}

void runBump(benchmark::State& state, PreferencesStore& prefs, const char* name) {
    fill(prefs);
    SystemClock clock;
    IcuCalendar calendar("Europe/Berlin", "en_US");
    Tunables tunables;
    Stats stats(prefs, clock, calendar, tunables);
    stats.bump(name, 1); // the first bump of a day fills the day cache
    const std::uint64_t before = bench::threadAllocations();
    for (auto _ : state)
        stats.bump(name, 1);
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(bench::threadAllocations() - before),
                           benchmark::Counter::kAvgIterations);
}

void BM_StatsBump_Memory(benchmark::State& state) {
    sim::MemoryPreferences prefs;
    runBump(state, prefs, state.range(0) ? "cat.attempt.productivity" : "saved");
}

void BM_StatsBump_JsonFile(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "morvane-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    {
        JsonFilePreferences prefs(std::filesystem::path(folder) / "preferences.json");
        runBump(state, prefs, state.range(0) ? "cat.attempt.productivity" : "saved");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Argument 0: a short name (fits the string's inline buffer); 1: a long one.
BENCHMARK(BM_StatsBump_Memory)->Arg(0)->Arg(1);
BENCHMARK(BM_StatsBump_JsonFile)->Arg(0)->Arg(1);

} // namespace
