// The cost of one key event through the guard's routing, on the simulated platform (so only the
// guard's own work is measured), and the heap allocations it makes. The pass path must allocate
// nothing.

#include "AllocationCounter.h"
#include "diag/Log.h"
#include "guard/Guard.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "undo/Undo.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace morvane;
namespace Key = morvane::sim::Key;

struct Scene {
    sim::SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    Stats stats{platform, tunables};
    // A log folder of its own (never the temporary folder itself, which is no private folder).
    Log log{platform, tunables,
            std::filesystem::temp_directory_path() /
                ("morvane-bench-log-" + std::to_string(::getpid()))};
    sim::SimHudView view;
    HUD hud{sim.main, tunables, view};
    UndoQuit undo{platform, tunables, stats, hud};
    Guard guard{platform, tunables, stats, log, undo, hud};

    Scene() { sim.workspace.app("com.apple.TextEdit").name("TextEdit").front(); }
};

void run(benchmark::State& state, KeyEventType type, const KeyEvent& event, bool expectPass) {
    std::uint64_t allocations = 0;
    Scene scene;
    if (!expectPass) {
        // A hold in progress whose key repeats.
        scene.guard.handle(KeyEventType::keyDown, scene.sim.keyboard.keyDown(Key::q, Mod::command));
    }
    for (auto _ : state) {
        const auto before = bench::threadAllocations();
        auto out = scene.guard.handle(type, event);
        allocations += bench::threadAllocations() - before;
        benchmark::DoNotOptimize(out);
        if (out.has_value() != expectPass)
            state.SkipWithError("unexpected routing");
    }
    state.counters["allocs/event"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_KeyDownNotGuarded(benchmark::State& state) {
    Scene keys;
    run(state, KeyEventType::keyDown, keys.sim.keyboard.keyDown(Key::a), true);
}

void BM_CommandKeyNotGuarded(benchmark::State& state) {
    Scene keys;
    run(state, KeyEventType::keyDown, keys.sim.keyboard.keyDown(Key::c, Mod::command), true);
}

void BM_KeyUp(benchmark::State& state) {
    Scene keys;
    KeyEvent up = keys.sim.keyboard.keyDown(Key::a);
    up.type = KeyEventType::keyUp;
    run(state, KeyEventType::keyUp, up, true);
}

void BM_AutoRepeatOfSwallowedKey(benchmark::State& state) {
    Scene keys;
    run(state, KeyEventType::keyDown, keys.sim.keyboard.keyDown(Key::q, Mod::command, true), false);
}

BENCHMARK(BM_KeyDownNotGuarded);
BENCHMARK(BM_CommandKeyNotGuarded);
BENCHMARK(BM_KeyUp);
BENCHMARK(BM_AutoRepeatOfSwallowedKey);

} // namespace
