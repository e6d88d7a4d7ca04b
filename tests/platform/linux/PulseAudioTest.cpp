// Audio activity with no sound server, with one that never answers, and with a real one of our own
// with a null sink (speaker) and a null source (mic) and real client processes.

#include "platform/linux/PulseAudio.h"

#include "support/SoundServerFolders.h"
#include "support/TempDir.h"
#include "support/Tools.h"
#include "support/Wait.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::timed;

long long ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A child process with its output in a log; stopped and reaped when it goes out of scope, and
// ended by the system should this test die first, so that no server or player outlives it.
class Child {
public:
    Child(std::vector<std::string> args, const fs::path& log) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec in a threaded process.
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
                ::_exit(127);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (out >= 0)
            ::close(out);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waits for a short command; its exit status.
    int wait() {
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// A stream of this test process's own, started corked; the command-line clients cannot cork.
class OwnStream {
public:
    OwnStream(bool record, const char* device) : loop_(pa_threaded_mainloop_new()) {
        pa_threaded_mainloop_start(loop_);
        locked([&] {
            context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "test stream");
            pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        });
        ready_ = test::waitUntil("the test's own client connects", [&] {
            return locked([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
        });
        if (!ready_)
            return;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
        locked([&] {
            stream_ = pa_stream_new(context_, "held", &spec, nullptr);
            const auto flags = PA_STREAM_START_CORKED;
            if (record)
                pa_stream_connect_record(stream_, device, nullptr, flags);
            else
                pa_stream_connect_playback(stream_, device, nullptr, flags, nullptr, nullptr);
        });
        ready_ = test::waitUntil("the test's own stream is set up", [&] {
            return locked([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
        });
    }
    ~OwnStream() {
        pa_threaded_mainloop_stop(loop_);
        if (stream_)
            pa_stream_unref(stream_);
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_free(loop_);
    }
    OwnStream(const OwnStream&) = delete;
    OwnStream& operator=(const OwnStream&) = delete;

    bool ready() const { return ready_; }
    void uncork() {
        locked([&] {
            if (pa_operation* o = pa_stream_cork(stream_, 0, nullptr, nullptr))
                pa_operation_unref(o);
        });
    }

private:
    template <class F> std::invoke_result_t<F> locked(F&& f) {
        pa_threaded_mainloop_lock(loop_);
        struct Unlock {
            pa_threaded_mainloop* loop;
            ~Unlock() { pa_threaded_mainloop_unlock(loop); }
        } unlock{loop_};
        return f();
    }
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
};

// Where libpulse looks for its server, pointed at our own folders; it never starts one itself.
class PulseAudioTest : public ::testing::Test, protected test::SoundServerFolders {};

TEST_F(PulseAudioTest, WithNoServerEveryAnswerIsNoneWithoutWaitingForTheBound) {
    const PulseAudio audio(2s);
    const auto took = timed([&] {
        EXPECT_FALSE(audio.processes());
        EXPECT_FALSE(audio.defaultInputDevice());
        EXPECT_FALSE(audio.isDeviceRunningSomewhere(1));
    });
    std::cout << "three calls without a server: " << ms(took) << " ms\n";
    EXPECT_LT(took, 500ms);
}

// A server that takes connections and never answers would hold a caller for good.
TEST_F(PulseAudioTest, AServerThatNeverAnswersHoldsACallerOnlyForTheBound) {
    const int server = listenSilently();
    ASSERT_GE(server, 0);

    const PulseAudio audio(300ms);
    for (const auto& [what, call] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"processes", [&] { return audio.processes().has_value(); }},
             {"defaultInputDevice", [&] { return audio.defaultInputDevice().has_value(); }},
             {"isDeviceRunningSomewhere",
              [&] { return audio.isDeviceRunningSomewhere(1).has_value(); }},
         }) {
        bool answered = true;
        const auto took = timed([&] { answered = call(); });
        EXPECT_FALSE(answered) << what;
        EXPECT_GE(took, 300ms) << what;
        EXPECT_LT(took, 300ms + 700ms) << what;
    }
    ::close(server);
}

// A real server of the test's own: the mic is loaded first, so it is the server's source 0.
class PulseAudioServerTest : public PulseAudioTest {
protected:
    void SetUp() override {
        // The sound server and its clients come with the desktop tools; CI must not skip them.
        std::string names;
        for (const std::string& tool :
             test::missingTools({"pulseaudio", "pactl", "pacat", "parecord"}))
            names += (names.empty() ? "" : ", ") + tool;
        if (!names.empty()) {
            if (std::getenv("MORVANE_REQUIRE_DESKTOP"))
                FAIL() << "needs " << names << " (MORVANE_REQUIRE_DESKTOP is set)";
            GTEST_SKIP() << "needs " << names << " (scripts/install-deps.sh --desktop)";
        }
        server = std::make_unique<Child>(
            std::vector<std::string>{
                "pulseaudio", "-n", "--daemonize=no",
                // It ends on its own once idle, even if this test dies
                // before it is stopped.
                "--exit-idle-time=10", "-L", "module-null-source source_name=mic", "-L",
                "module-null-sink sink_name=speaker", "-L", "module-native-protocol-unix"},
            dir / "server.log");
        ASSERT_GT(server->pid(), 0);
        ASSERT_TRUE(test::waitUntil("the sound server answers", [&] {
            return audio.processes().has_value();
        })) << TempDir::read(dir / "server.log");
    }

    // Runs pactl against our server.
    void pactl(std::vector<std::string> args) {
        args.insert(args.begin(), "pactl");
        ASSERT_EQ(Child(args, dir / "pactl.log").wait(), 0) << TempDir::read(dir / "pactl.log");
    }

    std::optional<AudioProcess> entryOf(pid_t pid) const {
        for (const AudioProcess& p : audio.processes().value_or(std::vector<AudioProcess>{})) {
            if (p.pid == pid)
                return p;
        }
        return std::nullopt;
    }

    // A recorder of the given source, raw samples thrown away.
    std::unique_ptr<Child> recorder(const std::string& source) {
        return std::make_unique<Child>(
            std::vector<std::string>{"parecord", "--raw", "-d", source, "/dev/null"},
            dir / "clients.log");
    }

    PulseAudio audio;
    std::unique_ptr<Child> server;
};

TEST_F(PulseAudioServerTest, PlayersAndRecordersOfTheMicShowAndAMonitorRecorderIsNoMicrophone) {
    const auto idle = audio.processes();
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->empty());

    pactl({"set-default-source", "speaker.monitor"});
    EXPECT_EQ(audio.defaultInputDevice(), std::nullopt) << "a monitor is no input device";
    pactl({"set-default-source", "mic"});
    const auto mic = audio.defaultInputDevice();
    ASSERT_TRUE(mic);
    EXPECT_NE(*mic, 0u) << "0 means no device to the careful conditions";
    EXPECT_EQ(audio.isDeviceRunningSomewhere(*mic), false);

    Child player({"pacat", "--playback", "-d", "speaker", "/dev/zero"}, dir / "clients.log");
    ASSERT_TRUE(test::waitUntil("the player plays", [&] {
        const auto p = entryOf(player.pid());
        return p && p->runningOutput;
    })) << TempDir::read(dir / "clients.log");

    auto monitorRecorder = recorder("speaker.monitor");
    ASSERT_TRUE(test::waitUntil("the monitor recorder is known", [&] {
        return entryOf(monitorRecorder->pid()).has_value();
    })) << TempDir::read(dir / "clients.log");
    EXPECT_FALSE(entryOf(monitorRecorder->pid())->runningInput);
    EXPECT_EQ(audio.isDeviceRunningSomewhere(*mic), false);

    auto micRecorder = recorder("mic");
    ASSERT_TRUE(test::waitUntil("the mic recorder records", [&] {
        const auto p = entryOf(micRecorder->pid());
        return p && p->runningInput;
    })) << TempDir::read(dir / "clients.log");
    EXPECT_EQ(audio.isDeviceRunningSomewhere(*mic), true);
    const auto played = entryOf(player.pid());
    ASSERT_TRUE(played);
    EXPECT_FALSE(played->runningInput);
    EXPECT_FALSE(entryOf(micRecorder->pid())->runningOutput);
    const auto all = audio.processes();
    ASSERT_TRUE(all);
    for (const AudioProcess& p : *all)
        EXPECT_EQ(p.bundleID, "");

    std::cout << "one call with a server and three clients: processes "
              << ms(timed([&] { audio.processes(); })) << " ms, defaultInputDevice "
              << ms(timed([&] { audio.defaultInputDevice(); })) << " ms, isDeviceRunningSomewhere "
              << ms(timed([&] { audio.isDeviceRunningSomewhere(*mic); })) << " ms\n";

    micRecorder->stop();
    EXPECT_TRUE(test::waitUntil("the mic falls quiet",
                                [&] { return audio.isDeviceRunningSomewhere(*mic) == false; }));
}

// A paused stream is not playing or recording; the same stream counts once it runs.
TEST_F(PulseAudioServerTest, CorkedStreamsCountOnlyOnceTheyRun) {
    pactl({"set-default-source", "mic"});
    const auto mic = audio.defaultInputDevice();
    ASSERT_TRUE(mic);
    const pid_t self = ::getpid();

    OwnStream playback(false, "speaker");
    OwnStream recording(true, "mic");
    ASSERT_TRUE(playback.ready() && recording.ready());
    ASSERT_TRUE(test::waitUntil("both paused streams are known",
                                [&] { return audio.processes().has_value() && entryOf(self); }));
    const auto paused = entryOf(self);
    EXPECT_FALSE(paused->runningOutput);
    EXPECT_FALSE(paused->runningInput);
    EXPECT_EQ(audio.isDeviceRunningSomewhere(*mic), false);

    playback.uncork();
    recording.uncork();
    EXPECT_TRUE(test::waitUntil("both streams run", [&] {
        const auto p = entryOf(self);
        return p && p->runningOutput && p->runningInput;
    }));
    EXPECT_EQ(audio.isDeviceRunningSomewhere(*mic), true);
}

// Callers on several threads at once each get their own whole answer.
TEST_F(PulseAudioServerTest, CallsFromManyThreadsAtOnceAllAnswer) {
    Child player({"pacat", "--playback", "-d", "speaker", "/dev/zero"}, dir / "clients.log");
    ASSERT_TRUE(test::waitUntil("the player plays", [&] {
        const auto p = entryOf(player.pid());
        return p && p->runningOutput;
    })) << TempDir::read(dir / "clients.log");
    std::atomic<int> seen{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const auto list = audio.processes();
                if (list && list->size() == 1 && list->front().pid == player.pid() &&
                    list->front().runningOutput)
                    ++seen;
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(seen, 60);
}

} // namespace
} // namespace morvane
