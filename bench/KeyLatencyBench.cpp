// What the guard costs the keys a user types, on a private Xvfb + openbox desktop with the built
// program and the plain X client of the end-to-end tests: keys typed on the server's own
// keyboard, each stamped as it is sent and as the client logs it.
//
// - Unguarded keys: the same 1,000 characters without the program and with it, the medians,
//   the 95th percentiles and their ratio, and the program's context switches (all threads) per
//   key, for the text (with Shift where it needs it) and for keys typed without modifiers; then
//   the text once more without the program, whose ratio to the first run is the noise floor.
// - A replayed press: Ctrl+Q with protection off, which the program grabs, decides on its main
//   thread and replays to the client, against the same presses without the program.

#include "desktop/GuardScene.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <thread>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

using namespace morvane::test;
using namespace std::chrono_literals;

// A desktop with one X client in front, ready to be typed to.
struct Desk {
    DesktopSession session{{.trayHost = false}};
    std::unique_ptr<PhysicalKeyboard> keyboard;
    DesktopSession::Client client;
    std::unique_ptr<GuardedProgram> program;

    // What went wrong, none when the desk is ready.
    std::optional<std::string> open(const XClientOptions& options) {
        if (const auto missing = DesktopSession::missingTools({.trayHost = false});
            !missing.empty())
            return "needs " + missing.front() + " (scripts/install-deps.sh --desktop)";
        if (auto failure = session.start())
            return failure;
        std::string failure;
        keyboard = PhysicalKeyboard::open(session.display(), &failure);
        if (!keyboard)
            return failure;
        if (!session.startClient(xClient(options), client))
            return "the X client did not start";
        program = std::make_unique<GuardedProgram>(session, *keyboard);
        return std::nullopt;
    }

    std::optional<std::string> startProgram(const nlohmann::json& settings) {
        if (!program->start(settings))
            return "the program did not start";
        if (auto guarding = program->awaitGuarding(client); !guarding)
            return std::string(guarding.message());
        settle();
        return std::nullopt;
    }
};

// Types `text` and measures it; none with the reason in `failure`.
std::optional<KeyLatency> typed(Desk& desk, const std::string& text, std::string& failure) {
    KeyLatency latency;
    if (auto measured = desk.session.measureTyping(*desk.keyboard, desk.client, text, latency);
        !measured) {
        failure = measured.message();
        return std::nullopt;
    }
    return latency;
}

// The characters of the fixed random text that are typed without modifiers.
std::string plainKeys(PhysicalKeyboard& keyboard, std::size_t count) {
    std::string text;
    for (const char c : randomText(count * 4)) {
        const auto stroke = keyboard.keystrokeFor(static_cast<unsigned char>(c));
        if (stroke && stroke->modifiers.empty() && text.size() < count)
            text += c;
    }
    return text;
}

void BM_UnguardedKeys(benchmark::State& state) {
    Desk desk;
    if (auto failure = desk.open({})) {
        state.SkipWithError(failure->c_str());
        return;
    }
    const std::string text = randomText(1000);
    const std::string plain = plainKeys(*desk.keyboard, 1000);
    KeyLatency without, withoutAgain, with;
    double switchesPerKey = 0, switchesPerPlainKey = 0;
    for (auto _ : state) {
        std::string failure;
        if (!desk.program->stop()) {
            state.SkipWithError("the program did not end");
            return;
        }
        const auto bare = typed(desk, text, failure);
        if (auto started = desk.startProgram({}); !bare || started) {
            state.SkipWithError((bare ? *started : failure).c_str());
            return;
        }
        const pid_t pid = desk.program->process().pid;
        auto before = DesktopSession::threadSwitches(pid);
        const auto guarded = typed(desk, text, failure);
        auto after = DesktopSession::threadSwitches(pid);
        if (!guarded) {
            state.SkipWithError(failure.c_str());
            return;
        }
        switchesPerKey =
            static_cast<double>(switchCount(before, after)) / static_cast<double>(guarded->keys);
        before = DesktopSession::threadSwitches(pid);
        const auto plainGuarded = typed(desk, plain, failure);
        after = DesktopSession::threadSwitches(pid);
        if (!plainGuarded) {
            state.SkipWithError(failure.c_str());
            return;
        }
        switchesPerPlainKey = static_cast<double>(switchCount(before, after)) /
                              static_cast<double>(plainGuarded->keys);
        // Once more without the program: how far two runs of the same keys differ here anyway.
        if (!desk.program->stop()) {
            state.SkipWithError("the program did not end");
            return;
        }
        const auto bareAgain = typed(desk, text, failure);
        if (!bareAgain) {
            state.SkipWithError(failure.c_str());
            return;
        }
        without = *bare;
        withoutAgain = *bareAgain;
        with = *guarded;
    }
    state.counters["keys"] = static_cast<double>(with.keys);
    state.counters["median_without_ms"] = without.medianMs;
    state.counters["median_with_ms"] = with.medianMs;
    state.counters["p95_without_ms"] = without.p95Ms;
    state.counters["p95_with_ms"] = with.p95Ms;
    state.counters["median_ratio"] = without.medianMs > 0 ? with.medianMs / without.medianMs : 0;
    state.counters["median_without_again_ms"] = withoutAgain.medianMs;
    state.counters["noise_ratio"] =
        without.medianMs > 0 ? withoutAgain.medianMs / without.medianMs : 0;
    state.counters["switches_per_key"] = switchesPerKey;
    state.counters["switches_per_plain_key"] = switchesPerPlainKey;
}
BENCHMARK(BM_UnguardedKeys)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ctrl+Q pressed `count` times to a client that stays, the latency of the Q presses alone.
std::optional<KeyLatency> quitShortcuts(Desk& desk, int count, std::string& failure) {
    const std::size_t asked = eventsOfKind(desk.client.log(), "quit-asked").size();
    const std::size_t before = pressCount(desk.client);
    desk.keyboard->clearSent();
    for (int i = 0; i < count; ++i) {
        desk.keyboard->chord({XKB_KEY_Control_L}, XKB_KEY_q, 2ms);
        std::this_thread::sleep_for(8ms);
    }
    if (!desk.session.awaitEvents(desk.client, "quit-asked", asked + count)) {
        failure = "the client did not get every Ctrl+Q";
        return std::nullopt;
    }
    const auto latency = keyLatency(desk.keyboard->sent(), pressesSince(desk.client, before),
                                    &failure, desk.keyboard->keyCodeOf(XKB_KEY_q));
    return latency;
}

void BM_ReplayedPress(benchmark::State& state) {
    Desk desk;
    if (auto failure = desk.open({.stay = true})) {
        state.SkipWithError(failure->c_str());
        return;
    }
    constexpr int kPresses = 200;
    KeyLatency without, with;
    std::size_t grabbed = 0;
    for (auto _ : state) {
        std::string failure;
        if (!desk.program->stop()) {
            state.SkipWithError("the program did not end");
            return;
        }
        const auto bare = quitShortcuts(desk, kPresses, failure);
        if (auto started = desk.startProgram({{"enabled", false}}); !bare || started) {
            state.SkipWithError((bare ? *started : failure).c_str());
            return;
        }
        const std::size_t grabsBefore = grabsSeen(desk.client);
        const auto replayed = quitShortcuts(desk, kPresses, failure);
        if (!replayed) {
            state.SkipWithError(failure.c_str());
            return;
        }
        grabbed = grabsSeen(desk.client) - grabsBefore;
        without = *bare;
        with = *replayed;
    }
    state.counters["presses"] = static_cast<double>(with.keys);
    // Each replayed press went through the program's grab: the client saw the grab take it.
    state.counters["grabbed"] = static_cast<double>(grabbed);
    state.counters["median_without_ms"] = without.medianMs;
    state.counters["median_replayed_ms"] = with.medianMs;
    state.counters["p95_replayed_ms"] = with.p95Ms;
    state.counters["median_added_ms"] = with.medianMs - without.medianMs;
}
BENCHMARK(BM_ReplayedPress)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
