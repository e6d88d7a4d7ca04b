// When a hold completes on the real event loop: the guard's tick timer on Qt's loop and the
// system clock, everything else simulated. A hold must end at its first tick past the finish
// threshold, so the lateness behind threshold × duration must stay under one tick.

#include "diag/Log.h"
#include "guard/Guard.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/ThreadQueues.h"
#include "qt/QtMainQueue.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "undo/Undo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace morvane;
namespace Key = morvane::sim::Key;

void BM_HoldCompletesWithinOneTick(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0)) / 1000.0;
    QtMainQueue main;
    SystemClock clock;
    ThreadQueues queues;
    sim::SimPlatform sim;
    Platform platform = sim.platformWith({.clock = &clock, .queues = &queues, .main = &main});
    Tunables tunables;
    Stats stats{platform, tunables};
    // A log folder of its own (never the temporary folder itself, which is no private folder).
    Log log{platform, tunables,
            std::filesystem::temp_directory_path() /
                ("morvane-bench-log-" + std::to_string(::getpid()))};
    sim::SimHudView view;
    HUD hud{main, tunables, view};
    UndoQuit undo{platform, tunables, stats, hud};
    Guard guard{platform, tunables, stats, log, undo, hud};
    // Only the timer is measured: no background checks lengthen the hold.
    sim.prefs.set("holdSeconds", seconds);
    sim.prefs.set("unsavedWarn", false);
    sim.prefs.set("busyGuard", false);
    sim.prefs.set("undoQuit", false);
    sim.prefs.set("playSound", false);
    if (!guard.start()) {
        state.SkipWithError("no tap");
        return;
    }

    const double tick = 1.0 / tunables.holdTickHz;
    double worst = 0, total = 0;
    int holds = 0;
    for (auto _ : state) {
        // The completed quit ends the application: each hold has a new one in front.
        sim.workspace.app("com.example.app" + std::to_string(holds)).name("App").front();
        const auto start = std::chrono::steady_clock::now();
        guard.handle(KeyEventType::keyDown, sim.keyboard.keyDown(Key::q, Mod::command));
        if (!guard.state().armed) {
            state.SkipWithError("no hold started");
            return;
        }
        while (guard.state().armed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        const double late = took - tunables.finishThreshold * guard.state().holdDuration;
        worst = std::max(worst, late);
        total += late;
        ++holds;
        guard.handle(KeyEventType::keyUp, sim.keyboard.keyDown(Key::q, Mod::command));
        if (late < 0) {
            state.SkipWithError("the hold ended before its threshold");
            return;
        }
    }
    state.counters["lateMeanMs"] = total / std::max(holds, 1) * 1000;
    state.counters["lateWorstMs"] = worst * 1000;
    state.counters["tickMs"] = tick * 1000;
    state.counters["worstInTicks"] = worst / tick;
}

} // namespace

// Hold lengths in milliseconds.
BENCHMARK(BM_HoldCompletesWithinOneTick)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
