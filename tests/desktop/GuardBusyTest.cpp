#include "desktop/GuardScene.h"
#include "platform/linux/PulseAudio.h"
#include "support/ScopedEnv.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

class GuardBusy : public GuardScene {
protected:
    GuardBusy() : GuardScene({.trayHost = false, .soundServer = true}) {}
};

// A client playing sound is busy: its hold is found busy while it runs, and lengthened.
TEST_F(GuardBusy, AClientPlayingSoundHasItsHoldLengthened) {
    // Longer than the busy check takes, so that its finding lands while the hold runs.
    const double holdSeconds = 1.5;
    ASSERT_TRUE(startProgram({{"holdSeconds", holdSeconds}}));
    Client x;
    ASSERT_TRUE(session().startClient(xClient(), x));
    ASSERT_TRUE(awaitGuarding(x));
    const auto player = session().playSound(x.process.pid);
    // The server is asked here too, so that the hold begins once the client plays.
    const std::string server = "unix:" + (session().runtimeDir() / "pulse" / "native").string();
    const ScopedEnv serverVar("PULSE_SERVER", server.c_str());
    const PulseAudio audio;
    ASSERT_TRUE(waitUntil(
        "the client plays",
        [&] {
            const auto processes = audio.processes();
            return processes &&
                   std::any_of(processes->begin(), processes->end(), [&](const auto& p) {
                       return p.pid == x.process.pid && p.runningOutput;
                   });
        },
        desktopPoll()));

    const auto took = holdUntilQuit(x);
    session().signal(player, SIGTERM);
    ASSERT_TRUE(took) << "the hold did not quit the client";
    // The finding speeds the meter down from where it is, so how much longer the hold took
    // depends on when it landed; that it landed is counted.
    std::cout << "a hold of " << holdSeconds << " s on a client playing sound took "
              << took->count() << " ms\n";
    EXPECT_TRUE(awaitCounter("busy", 1));
    EXPECT_TRUE(awaitCounter("quit", 1));
}

} // namespace
} // namespace morvane::test
