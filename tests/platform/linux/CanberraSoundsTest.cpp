// Sounds with no sound server, with one that never answers, and with a real one of our own.

#include "platform/linux/CanberraSounds.h"

#include "support/SoundServerFolders.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::timed;

// Generous: the calls themselves take microseconds, but the machine may be busy.
constexpr auto kBound = 200ms;

// Where the sound client looks for its server, pointed at our own folders; the client never
// starts a server of its own.
class CanberraSoundsTest : public ::testing::Test, protected test::SoundServerFolders {};

TEST_F(CanberraSoundsTest, WithNoSoundServerNothingWaitsAndTheFailureIsRemembered) {
    auto sounds = std::make_unique<CanberraSounds>();
    EXPECT_LT(timed([&] { sounds->play("Pop"); }), kBound);
    if (fs::exists("/dev/snd")) {
        std::cout << "this machine has a sound card: the failure is not awaited\n";
    } else {
        EXPECT_TRUE(test::waitUntil("play answers that it cannot play",
                                    [&] { return !sounds->play("Pop"); }));
    }
    EXPECT_LT(timed([&] { sounds.reset(); }), kBound);
}

// A server that takes connections and never answers holds a play call for half a minute.
TEST_F(CanberraSoundsTest, AServerThatNeverAnswersHoldsNoCaller) {
    const int server = listenSilently();
    ASSERT_GE(server, 0);

    auto sounds = std::make_unique<CanberraSounds>();
    for (int i = 0; i < 5; ++i) {
        EXPECT_LT(timed([&] { EXPECT_TRUE(sounds->play("Pop")); }), kBound) << i;
        std::this_thread::sleep_for(20ms); // lets the worker reach the server
    }
    // The end waits a second for the stuck worker, and then no longer.
    const auto ending = timed([&] { sounds.reset(); });
    EXPECT_GE(ending, 1s);
    EXPECT_LT(ending, 1s + kBound);
    ::close(server);
}

pid_t startSoundServer(const fs::path& log) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no",
                          // It ends on its own once idle, even if this test dies before it is
                          // stopped.
                          "--exit-idle-time=10", "-L", "module-null-sink", "-L",
                          "module-native-protocol-unix", nullptr};
    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

TEST_F(CanberraSoundsTest, TheCompletionSoundPlaysThroughARealServer) {
    const pid_t server = startSoundServer(dir / "server.log");
    if (server < 0)
        GTEST_SKIP() << "no pulseaudio to play through";
    const bool up =
        test::waitUntil("the sound server listens", [&] { return fs::exists(socketPath()); });
    if (up) {
        CanberraSounds sounds;
        EXPECT_TRUE(sounds.play("Pop"));
        // A failure of the first sound (a wrong event name, say) shows in the answers after it.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(sounds.play("Pop"));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(sounds.play("Pop"));
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    ASSERT_TRUE(up) << TempDir::read(dir / "server.log");
}

} // namespace
} // namespace morvane
