// Copies of the program as separate processes (single_instance_child) meeting in one runtime
// folder, and the folder's safety checks.

#include "qt/SingleInstance.h"

#include "QtTestSupport.h"
#include "platform/linux/PosixPrivateFiles.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace morvane;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using test::qtEvents;
using test::ScopedEnv;
using test::TempDir;
using test::waitUntil;

constexpr const char* kBundle = "com.morvane.test";
const std::string kShowSettings = std::string(kBundle) + ".showSettings";

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// One copy of the program, started at once; its standard output is collected as it comes.
class Copy {
public:
    explicit Copy(const char* mode) {
        process_.setProgram(MORVANE_SINGLE_INSTANCE_CHILD);
        process_.setArguments({kBundle, mode});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~Copy() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    std::string output() {
        out_ += process_.readAllStandardOutput().toStdString();
        return out_;
    }
    bool said(const std::string& line) { return output().find(line + "\n") != std::string::npos; }
    bool finished() const { return process_.state() == QProcess::NotRunning; }
    int exitCode() const { return process_.exitCode(); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    std::string out_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtTestApp<QCoreApplication>(); }
    TempDir dir;
    fs::path runtime = dir / "run";
    ScopedEnv runtimeVar{"XDG_RUNTIME_DIR", runtime.c_str()};
    // Where the lock goes without a runtime folder: never the real home's.
    ScopedEnv stateVar{"XDG_STATE_HOME", (dir / "state").c_str()};
    void makeRuntime() {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
};

TEST_F(SingleInstanceTest, ASecondCopyHandsOverAndEnds) {
    makeRuntime();
    SingleInstance first(kBundle);
    ASSERT_EQ(first.acquire(), SingleInstance::Role::primary) << first.error().value_or("");
    int seen = 0;
    first.observe(kShowSettings, [&] { ++seen; });
    first.observe("other.name", [] { ADD_FAILURE() << "another name's handler ran"; });

    QElapsedTimer clock;
    clock.start();
    Copy second("stay");
    ASSERT_TRUE(waitUntil(
        "the first copy gets the message", [&] { return seen == 1; }, qtEvents()));
    ASSERT_TRUE(waitUntil(
        "the second copy ends", [&] { return second.finished(); }, qtEvents()));
    const auto elapsed = clock.elapsed();
    std::cout << "hand-over including the second copy's start and end: " << elapsed << " ms\n";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.output(), "handed over\n");
    // Started under the sanitizers on a busy machine; a copy alone takes a few tens of ms.
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(seen, 1);
}

TEST_F(SingleInstanceTest, ACopyStartedWhileTheFirstEndsRunsOnItsOwn) {
    makeRuntime();
    SingleInstance first(kBundle);
    ASSERT_EQ(first.acquire(), SingleInstance::Role::primary);
    first.release();
    EXPECT_FALSE(fs::exists(runtime / "com.morvane.test.lock"));
    EXPECT_FALSE(fs::exists(runtime / "com.morvane.test.socket"));
    Copy next("once");
    EXPECT_TRUE(waitUntil(
        "the new copy runs", [&] { return next.said("primary"); }, qtEvents()));
}

TEST_F(SingleInstanceTest, AKilledCopysLockAndSocketDoNotBlockTheNextStart) {
    makeRuntime();
    {
        Copy killed("stay");
        ASSERT_TRUE(waitUntil(
            "the copy runs", [&] { return killed.said("primary"); }, qtEvents()));
        ::kill(static_cast<pid_t>(killed.process().processId()), SIGKILL);
        ASSERT_TRUE(killed.process().waitForFinished(5000));
    }
    // What the killed copy left behind is what the next start must step over.
    ASSERT_TRUE(fs::exists(runtime / "com.morvane.test.lock"));
    ASSERT_TRUE(fs::exists(runtime / "com.morvane.test.socket"));

    SingleInstance next(kBundle);
    ASSERT_EQ(next.acquire(), SingleInstance::Role::primary) << next.error().value_or("");
    EXPECT_EQ(next.error(), std::nullopt);
    bool seen = false;
    next.observe(kShowSettings, [&] { seen = true; });
    Copy later("stay");
    EXPECT_TRUE(waitUntil(
        "the next copy hears a later one", [&] { return seen && later.finished(); }, qtEvents()));
    EXPECT_EQ(later.output(), "handed over\n");
}

TEST_F(SingleInstanceTest, SixStartedTogetherElectOnePrimaryThatHearsTheOthers) {
    makeRuntime();
    std::vector<std::unique_ptr<Copy>> copies;
    for (int i = 0; i < 6; ++i)
        copies.push_back(std::make_unique<Copy>("stay"));
    Copy* primary = nullptr;
    ASSERT_TRUE(waitUntil(
        "five copies end and one hears all five",
        [&] {
            int ended = 0;
            for (auto& copy : copies) {
                if (copy->finished())
                    ++ended;
                else if (copy->said("primary"))
                    primary = copy.get();
            }
            if (ended != 5 || !primary)
                return false;
            const std::string out = primary->output();
            return std::count(out.begin(), out.end(), '\n') == 6;
        },
        qtEvents()));
    int primaries = 0;
    for (auto& copy : copies) {
        if (copy.get() == primary)
            continue;
        EXPECT_EQ(copy->output(), "handed over\n");
        EXPECT_EQ(copy->exitCode(), 0);
    }
    for (auto& copy : copies)
        primaries += copy->said("primary") ? 1 : 0;
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(primary->output(), "primary\nmessage\nmessage\nmessage\nmessage\nmessage\n");
}

// The lock file a copy took in `folder`, by its name (in the state folder it carries the host's).
std::vector<std::string> locksIn(const fs::path& folder) {
    std::vector<std::string> locks;
    for (const std::string& name : TempDir::names(folder))
        if (name.starts_with(kBundle) && name.ends_with(".lock"))
            locks.push_back(name);
    return locks;
}

// Wherever the environment leaves the lock, exactly one copy runs and a second one hands over to
// it. Another user who makes the folder a copy would use first cannot stop that: the temporary
// folder is never used, and a runtime folder that is not a private folder of this user is passed
// over for the state folder in the user's home.
TEST_F(SingleInstanceTest, OneCopyRunsAndASecondHandsOverWhateverTheRuntimeFolderIs) {
    const bool root = ::geteuid() == 0;
    const fs::path state = dir / "state" / "morvane";
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp);
    // A path of 104 characters: with the socket's name beyond what a socket address can hold.
    fs::path longRuntime = dir / "r";
    longRuntime += std::string(104 - longRuntime.string().size(), 'x');
    ASSERT_EQ(longRuntime.string().size(), 104u);

    struct Case {
        const char* name;
        std::optional<std::string> runtime; // XDG_RUNTIME_DIR; none: unset
        std::function<void()> make;
        fs::path expected; // where the lock is
        const char* notice = nullptr;
    };
    std::vector<Case> cases = {
        {"runtime folder unset, and a morvane-<uid> folder of ours, open to all, in the temporary "
         "folder",
         std::nullopt,
         [&] {
             const fs::path trap = tmp / ("morvane-" + std::to_string(::getuid()));
             fs::create_directory(trap);
             fs::permissions(trap, fs::perms::all);
         },
         state},
        {"runtime folder of 104 characters", longRuntime.string(),
         [&] {
             fs::create_directory(longRuntime);
             fs::permissions(longRuntime, fs::perms::owner_all);
         },
         longRuntime},
        {"runtime folder is a link to a private folder", runtime.string(),
         [&] {
             fs::create_directory(dir / "target");
             fs::permissions(dir / "target", fs::perms::owner_all);
             fs::create_directory_symlink(dir / "target", runtime);
         },
         state, "is a link; it is not followed"},
        {"runtime folder open to all", runtime.string(),
         [&] {
             fs::create_directory(runtime);
             fs::permissions(runtime, fs::perms::all);
         },
         state, "may be entered by other users (mode 0777)"},
        {"runtime folder that others may read", runtime.string(),
         [&] {
             fs::create_directory(runtime);
             fs::permissions(runtime,
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
         },
         state, "(mode 0750)"},
        {"runtime folder is a file", runtime.string(), [&] { TempDir::write(runtime, ""); }, state,
         "is not a folder"},
        {"runtime folder is missing", runtime.string(), [] {}, state, "No such file or directory"},
        {"runtime folder is a relative path", std::string("run"), [] {}, state,
         "is not an absolute path"},
        {"runtime folder unset and no temporary folder", std::nullopt, [&] { fs::remove_all(tmp); },
         state},
    };
    if (root) {
        cases.push_back({"runtime folder unset, and another user's morvane-<uid> in the temporary "
                         "folder",
                         std::nullopt,
                         [&] {
                             const fs::path trap = tmp / ("morvane-" + std::to_string(::getuid()));
                             fs::create_directory(trap);
                             fs::permissions(trap, fs::perms::owner_all);
                             ASSERT_EQ(::chown(trap.c_str(), 4242, 4242), 0);
                         },
                         state});
        cases.push_back({"runtime folder of another user", runtime.string(),
                         [&] {
                             fs::create_directory(runtime);
                             fs::permissions(runtime, fs::perms::owner_all);
                             ASSERT_EQ(::chown(runtime.c_str(), 4242, 4242), 0);
                         },
                         state, "belongs to another user (uid 4242"});
    } else {
        std::cout << "not root: the other user's folders are not tried\n";
    }

    ScopedEnv stateHome("XDG_STATE_HOME", (dir / "state").c_str());
    ScopedEnv tmpVar("TMPDIR", tmp.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {runtime, longRuntime, dir / "target", dir / "state"})
            fs::remove_all(p);
        fs::create_directories(tmp);
        c.make();
        ScopedEnv runtimeHere("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
        {
            std::string error;
            std::optional<std::string> notice;
            const auto place = SingleInstance::openFolder(kBundle, error, notice);
            ASSERT_TRUE(place) << error;
            EXPECT_EQ(place->folder->path(), c.expected);
            if (c.notice) {
                ASSERT_TRUE(notice);
                EXPECT_NE(notice->find(c.notice), std::string::npos) << *notice;
            } else {
                EXPECT_EQ(notice, std::nullopt);
            }
        }

        Copy first("stay");
        ASSERT_TRUE(waitUntil(
            "the first copy runs", [&] { return first.said("primary") || first.finished(); },
            qtEvents()));
        ASSERT_TRUE(first.said("primary")) << first.output();
        EXPECT_EQ(locksIn(c.expected).size(), 1u);
        EXPECT_EQ(modeOf(c.expected) & 077, 0u);
        Copy second("stay");
        ASSERT_TRUE(waitUntil(
            "the second copy hands over and ends", [&] { return second.finished(); }, qtEvents()));
        EXPECT_EQ(second.output(), "handed over\n");
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(waitUntil(
            "the first copy hears it", [&] { return first.said("message"); }, qtEvents()));
        EXPECT_FALSE(first.finished());
    }
}

// Where no private folder can be had, no copy runs: nothing could keep a second one from running
// beside it. The reason is given.
TEST_F(SingleInstanceTest, WithoutAPrivateFolderNoCopyRunsAndItSaysWhy) {
    ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    const fs::path state = dir / "state";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why;
    };
    std::vector<Case> cases = {
        {"the state folder is a link",
         [&] {
             fs::create_directories(state);
             fs::create_directory(dir / "target");
             fs::permissions(dir / "target", fs::perms::owner_all);
             fs::create_directory_symlink(dir / "target", state / "morvane");
         },
         "morvane is a link; it is not followed"},
        {"the state folder is a file",
         [&] {
             fs::create_directories(state);
             TempDir::write(state / "morvane", "");
         },
         "morvane is not a folder"},
    };
    if (::geteuid() == 0)
        cases.push_back({"the state folder is another user's",
                         [&] {
                             fs::create_directories(state / "morvane");
                             ASSERT_EQ(::chown((state / "morvane").c_str(), 4242, 4242), 0);
                         },
                         "belongs to another user (uid 4242"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state);
        fs::remove_all(dir / "target");
        c.make();
        SingleInstance instance(kBundle);
        EXPECT_EQ(instance.acquire(), SingleInstance::Role::unavailable);
        ASSERT_TRUE(instance.error());
        EXPECT_NE(instance.error()->find(c.why), std::string::npos) << *instance.error();
        if (fs::exists(dir / "target")) {
            EXPECT_TRUE(TempDir::names(dir / "target").empty());
        }

        Copy copy("stay");
        ASSERT_TRUE(waitUntil(
            "the copy ends", [&] { return copy.finished(); }, qtEvents()));
        EXPECT_EQ(copy.exitCode(), 2);
        EXPECT_NE(copy.output().find(c.why), std::string::npos) << copy.output();
    }
}

// A primary of another user is not handed anything, even at the right address.
TEST_F(SingleInstanceTest, ASecondaryHandsOverOnlyToAPrimaryOfThisUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: no process of another user can be made";
    makeRuntime();
    Copy holder("stay");
    ASSERT_TRUE(waitUntil(
        "the first copy runs", [&] { return holder.said("primary"); }, qtEvents()));
    const fs::path socket = runtime / "com.morvane.test.socket";
    fs::remove(socket);
    // Bound by root, then listening as uid 4242: the peer's credentials are those of listen().
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgid(4242) != 0 || ::setuid(4242) != 0 || ::listen(server, 4) != 0)
            ::_exit(1);
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(1);
        pollfd waiting{server, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) == 1) {
            const int peer = ::accept(server, nullptr, nullptr);
            char c = 0;
            // Whatever the peer sends is the exit status: 0 when it sent nothing.
            ::_exit(::read(peer, &c, 1) == 1 ? 3 : 0);
        }
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    SingleInstance second(kBundle);
    ASSERT_EQ(second.acquire(), SingleInstance::Role::secondary);
    EXPECT_FALSE(second.send(kShowSettings));
    ASSERT_TRUE(second.error());
    EXPECT_NE(second.error()->find("is not served by this user (uid 4242)"), std::string::npos)
        << *second.error();
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user got a line";
}

// A missing temporary folder changes nothing: the lock never depends on it.
TEST_F(SingleInstanceTest, AMissingTemporaryFolderIsNoFailure) {
    ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", "/nonexistent");
    SingleInstance first(kBundle);
    ASSERT_EQ(first.acquire(), SingleInstance::Role::primary) << first.error().value_or("");
    EXPECT_EQ(first.folder(), dir / "state" / "morvane");
    EXPECT_TRUE(first.listening());
    EXPECT_EQ(first.error(), std::nullopt);
}

// What a peer on the socket can send: the primary acts only on whole, known, short lines, and
// a peer that lingers or floods is dropped without holding the others up.
TEST_F(SingleInstanceTest, ThePrimaryActsOnlyOnWholeKnownLines) {
    makeRuntime();
    SingleInstance primary(kBundle);
    ASSERT_EQ(primary.acquire(), SingleInstance::Role::primary);
    int seen = 0;
    const auto id = primary.observe(kShowSettings, [&] { ++seen; });
    const QString socketPath =
        QString::fromStdString((runtime / "com.morvane.test.socket").string());

    auto connectPeer = [&] {
        auto peer = std::make_unique<QLocalSocket>();
        peer->connectToServer(socketPath);
        EXPECT_TRUE(peer->waitForConnected(1000));
        return peer;
    };

    auto silent = connectPeer();
    auto flood = connectPeer();
    flood->write(QByteArray(SingleInstance::kMaxLine + 10, 'x'));
    auto mixed = connectPeer();
    mixed->write(QByteArray::fromStdString("unknown\n" + kShowSettings + "\n" + kShowSettings +
                                           "x\n" + std::string(1000, 'y') + "\n"));
    auto partial = connectPeer();
    partial->write(QByteArray::fromStdString(kShowSettings)); // no newline yet
    ASSERT_TRUE(waitUntil(
        "the flood is dropped and the known line seen",
        [&] { return flood->state() == QLocalSocket::UnconnectedState && seen == 1; }, qtEvents()));
    partial->write("\n");
    ASSERT_TRUE(waitUntil(
        "the line completed later is seen", [&] { return seen == 2; }, qtEvents()));
    ASSERT_TRUE(waitUntil(
        "a silent peer is dropped",
        [&] { return silent->state() == QLocalSocket::UnconnectedState; }, qtEvents()));

    // The primary's own post runs its handlers; a removed observer hears nothing.
    primary.post(kShowSettings);
    ASSERT_TRUE(waitUntil(
        "its own post is delivered", [&] { return seen == 3; }, qtEvents()));
    primary.removeObserver(id);
    primary.post(kShowSettings);
    test::runEventsFor(50ms);
    EXPECT_EQ(seen, 3);
}

// A plain listener on the socket path that starts after `delay` and answers the first line it
// reads.
std::string lineFromLateListener(const fs::path& path, std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 4) != 0)
        return "listener failed";
    // Nobody coming is a failure, not a hang.
    pollfd waiting{server, POLLIN, 0};
    const int peer = ::poll(&waiting, 1, 3000) == 1 ? ::accept(server, nullptr, nullptr) : -1;
    std::string line;
    char c = 0;
    while (peer >= 0 && ::read(peer, &c, 1) == 1 && c != '\n')
        line += c;
    ::close(peer);
    ::close(server);
    return line;
}

TEST_F(SingleInstanceTest, ASecondaryWaitsForAPrimaryThatIsAboutToListen) {
    makeRuntime();
    Copy holder("stay");
    ASSERT_TRUE(waitUntil(
        "the first copy runs", [&] { return holder.said("primary"); }, qtEvents()));
    // As if the first copy had taken the lock and not yet listened.
    const fs::path socket = runtime / "com.morvane.test.socket";
    fs::remove(socket);
    auto line = std::async(std::launch::async, lineFromLateListener, socket, 300ms);

    SingleInstance second(kBundle);
    ASSERT_EQ(second.acquire(), SingleInstance::Role::secondary);
    EXPECT_TRUE(second.send(kShowSettings)) << second.error().value_or("");
    EXPECT_EQ(line.get(), kShowSettings);
}

TEST_F(SingleInstanceTest, ASecondaryWithNoOneListeningGivesUpWithinASecond) {
    makeRuntime();
    // A live process holds the lock but never listens: a hung first copy.
    Copy holder("stay");
    ASSERT_TRUE(waitUntil(
        "the first copy runs", [&] { return holder.said("primary"); }, qtEvents()));
    fs::remove(runtime / "com.morvane.test.socket");

    SingleInstance second(kBundle);
    ASSERT_EQ(second.acquire(), SingleInstance::Role::secondary);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(second.send(kShowSettings));
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_GE(clock.elapsed(), 900);
    ASSERT_TRUE(second.error());
    EXPECT_EQ(second.error()->rfind("could not reach the running copy", 0), 0u) << *second.error();
}

} // namespace
