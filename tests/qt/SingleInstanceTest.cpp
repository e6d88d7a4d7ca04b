// Copies of the program as separate processes (single_instance_child) meeting in one runtime
// folder, and the folder's safety checks.

#include "qt/SingleInstance.h"

#include "QtTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrivateOneIsMadeInTheTempFolder) {
    ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    const ::mode_t oldMask = ::umask(0);
    SingleInstance first(kBundle);
    const auto role = first.acquire();
    ::umask(oldMask);
    ASSERT_EQ(role, SingleInstance::Role::primary) << first.error().value_or("");
    const fs::path folder = dir / ("morvane-" + std::to_string(::getuid()));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(fs::exists(folder / "com.morvane.test.lock"));

    // A runtime folder that others can enter is not used either.
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ScopedEnv shared("XDG_RUNTIME_DIR", runtime.c_str());
    std::string error;
    EXPECT_EQ(SingleInstance::runtimeFolder(error), folder);
}

TEST_F(SingleInstanceTest, AFolderOthersCouldHaveMadeIsRefused) {
    ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    const fs::path folder = dir / ("morvane-" + std::to_string(::getuid()));
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);

    struct Case {
        const char* what;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"mode 0755",
         [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
         }},
        {"mode 0770",
         [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
         }},
        {"a link to a private folder", [&] { fs::create_directory_symlink(elsewhere, folder); }},
        {"a file", [&] { TempDir::write(folder, ""); }},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0)
        cases.push_back({"another user's", [&] {
                             fs::create_directory(folder);
                             fs::permissions(folder, fs::perms::owner_all);
                             ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
                         }});
    else
        std::cout << "not root: the other user's folder is not tried\n";

    for (const Case& c : cases) {
        fs::remove_all(folder);
        c.make();
        std::string error;
        EXPECT_EQ(SingleInstance::runtimeFolder(error), std::nullopt) << c.what;
        EXPECT_NE(error.find(folder.string() + " is not a private folder of this user"),
                  std::string::npos)
            << c.what << ": " << error;
        SingleInstance instance(kBundle);
        EXPECT_EQ(instance.acquire(), SingleInstance::Role::unavailable) << c.what;
        EXPECT_EQ(instance.error(), error);
    }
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
