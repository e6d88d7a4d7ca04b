#include "diag/Log.h"

#include "platform/linux/PosixPrivateFiles.h"
#include "platform/linux/ThreadQueues.h"
#include "sim/SimPlatform.h"
#include "support/LogLines.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::linesOf;

fs::perms permsOf(const fs::path& p) {
    return fs::symlink_status(p).permissions();
}

class LogTest : public ::testing::Test {
protected:
    test::TempDir temp;
    sim::SimPlatform sim; // 2025-03-05T12:00:00Z
    sim::MemoryPreferences& prefs = sim.prefs;
    sim::SimClock& clock = sim.clock;
    sim::SimMainQueue& main = sim.main;
    sim::SimQueues& queues = sim.queues;
    PosixPrivateFiles files;
    Tunables tunables;
    const fs::path folder = temp / "state";

    std::unique_ptr<Log> makeLog(BackgroundQueues& q) {
        return std::make_unique<Log>(clock, prefs, files, q, main, tunables, folder);
    }
    Log& log() {
        if (!log_)
            log_ = makeLog(queues);
        return *log_;
    }

private:
    std::unique_ptr<Log> log_;
};

TEST_F(LogTest, FirstLineInAFreshFolderIsTheWholeFileAndLaterLinesAppend) {
    log().write("start morvane 1.0");
    EXPECT_EQ(log().logDir(), folder);
    EXPECT_EQ(log().problem(), std::nullopt);
    EXPECT_EQ(prefs.get("logDir"), PrefValue(folder.string()));
    EXPECT_EQ(permsOf(folder), fs::perms::owner_all);
    EXPECT_EQ(permsOf(folder / "events.log"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::TempDir::read(folder / "events.log"),
              "2025-03-05T12:00:00Z start morvane 1.0\n");

    clock.advance(61.5);
    log().write("quit confirmed");
    EXPECT_EQ(test::TempDir::read(folder / "events.log"),
              "2025-03-05T12:00:00Z start morvane 1.0\n2025-03-05T12:01:01Z quit confirmed\n");
}

// Without a folder of its own the log is the program's state folder, in the user's home.
TEST_F(LogTest, TheLogFolderIsTheStateFolder) {
    struct Case {
        const char* name;
        const char* stateHome; // XDG_STATE_HOME, relative to the test's folder; null: unset
        const char* expected;  // relative to the test's folder
    } cases[] = {
        {"XDG_STATE_HOME set", "/xdg", "xdg/morvane"},
        {"XDG_STATE_HOME unset", nullptr, "home/.local/state/morvane"},
        {"XDG_STATE_HOME relative, so ignored", "relative", "home/.local/state/morvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir t;
        const std::string stateHome = c.stateHome && c.stateHome[0] == '/'
                                          ? (t.path().string() + c.stateHome)
                                          : std::string(c.stateHome ? c.stateHome : "");
        test::ScopedEnv home("HOME", (t / "home").c_str());
        test::ScopedEnv state("XDG_STATE_HOME", c.stateHome ? stateHome.c_str() : nullptr);
        sim::MemoryPreferences store;
        Log log(clock, store, files, queues, main, tunables);
        log.write("start");
        EXPECT_EQ(log.logDir(), t / c.expected);
        EXPECT_EQ(test::TempDir::read(t / c.expected / "events.log"),
                  "2025-03-05T12:00:00Z start\n");
        EXPECT_EQ(permsOf(t / c.expected), fs::perms::owner_all);
    }
}

TEST_F(LogTest, TimestampIsUtcToTheSecondAndTakenAtTheCall) {
    const std::pair<double, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {1741176000.999, "2025-03-05T12:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"}, {1709251200, "2024-03-01T00:00:00Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(Log::timestamp(seconds), text);

    queues.hold();
    log().write("held");
    clock.advance(3600);
    queues.releaseAll();
    EXPECT_EQ(test::TempDir::read(log().logFile()), "2025-03-05T12:00:00Z held\n");
}

// The file holds `before` bytes, then one line is appended; the limit is 100,000 bytes.
struct TrimCase {
    const char* name;
    std::size_t after; // size once the line is appended
    bool fromOtherThread;
    std::size_t expectedSize;
};

TEST_F(LogTest, PassingTheLimitKeepsExactlyTheNewestFiveTwelfths) {
    const TrimCase cases[] = {
        {"at the limit", 100000, false, 100000},
        {"one past", 100001, false, 41666},
        {"one past, from another thread", 100001, true, 41666},
    };
    const fs::path dir = log().logDir();
    const fs::path file = dir / "events.log";
    const std::string message = "accidental quit blocked total=12";
    const std::size_t lineSize = std::string("2025-03-05T12:00:00Z ").size() + message.size() + 1;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tunables.logMaxBytes = 600000;
        // A main-thread line with the new limit in force; the rest of the file is numbered text.
        log().write("limit");
        tunables.logMaxBytes = 100000;
        log().write("limit");
        std::string before = test::TempDir::read(file);
        for (int n = 0; before.size() < c.after - lineSize; ++n)
            before += "line " + std::to_string(n) + "\n";
        before.resize(c.after - lineSize);
        test::TempDir::write(file, before);

        if (c.fromOtherThread) {
            tunables.logMaxBytes = 600000; // not seen off the main thread until the next main write
            std::thread([&] { log().write(message); }).join();
        } else {
            log().write(message);
        }
        const std::string whole = before + "2025-03-05T12:00:00Z " + message + "\n";
        ASSERT_EQ(whole.size(), c.after);
        EXPECT_EQ(test::TempDir::read(file), whole.substr(whole.size() - c.expectedSize));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        fs::remove(file);
    }
}

// An earlier version kept its log in a folder under the temporary directory, named in "logDir".
// Whatever that folder holds, it is not read, written or moved: anyone could have made it.
TEST_F(LogTest, AStoredLogFolderUnderTheTemporaryDirectoryIsLeftAloneAndReplaced) {
    const fs::path old = temp / "tmp" / "3f9a0c1be27d4455";
    fs::create_directories(old);
    fs::permissions(old, fs::perms::owner_all, fs::perm_options::replace);
    test::TempDir::write(old / "events.log", "an old line\n");
    test::TempDir::write(temp / "notes.txt", "the user's notes\n");
    fs::create_symlink(temp / "notes.txt", old / "crash.log");
    prefs.set("logDir", old.string());

    log().write("start");
    log().drain();
    EXPECT_EQ(log().logDir(), folder);
    EXPECT_EQ(prefs.get("logDir"), PrefValue(folder.string()));
    EXPECT_EQ(test::TempDir::read(folder / "events.log"), "2025-03-05T12:00:00Z start\n");
    EXPECT_EQ(test::TempDir::read(old / "events.log"), "an old line\n");
    EXPECT_EQ(test::TempDir::names(old), (std::vector<std::string>{"crash.log", "events.log"}));
    EXPECT_EQ(test::TempDir::read(temp / "notes.txt"), "the user's notes\n");
}

// The log folder as another user, or an accident, may have left it. The user's own file that a
// link or a second name points at is never written, truncated or narrowed; the log is written
// where it is safe, or says why it cannot be.
TEST_F(LogTest, AHostileLogFolderNeverReachesTheUsersFiles) {
    const fs::path victim = temp / "notes.txt";
    const fs::perms victimMode = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why; // part of the reason given; null: the log is written
        bool rootOnly = false;
    };
    const std::vector<Case> cases = {
        {"the folder is a link to a folder of the user's",
         [&] {
             fs::create_directories(temp / "elsewhere");
             fs::permissions(temp / "elsewhere", fs::perms::owner_all);
             fs::create_symlink(victim, temp / "elsewhere" / "events.log");
             fs::create_directory_symlink(temp / "elsewhere", folder);
         },
         "state is a link; it is not followed"},
        {"the folder is a link to the user's file", [&] { fs::create_symlink(victim, folder); },
         "state is a link; it is not followed"},
        {"the folder belongs to another user",
         [&] {
             fs::create_directories(folder);
             fs::create_symlink(victim, folder / "events.log");
             ASSERT_EQ(::lchown((folder / "events.log").c_str(), 4242, 4242), 0);
             ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
         },
         "belongs to another user (uid 4242", true},
        {"the folder is a shared sticky folder",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
         },
         "is a shared folder (mode 1777)"},
        {"the folder is open to everyone and events.log links to the user's file",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
             fs::create_symlink(victim, folder / "events.log");
         },
         "events.log is a link; it is not followed"},
        {"events.log is a second name of the user's file",
         [&] {
             fs::create_directories(folder);
             fs::create_hard_link(victim, folder / "events.log");
         },
         "events.log has another name (a hard link)"},
        {"events.log is another user's file",
         [&] {
             fs::create_directories(folder);
             test::TempDir::write(folder / "events.log", "planted\n");
             ASSERT_EQ(::chown((folder / "events.log").c_str(), 4242, 4242), 0);
         },
         "events.log belongs to another user (uid 4242)", true},
        {"events.log is a named pipe", // a writer would wait for a reader for ever
         [&] {
             fs::create_directories(folder);
             ASSERT_EQ(::mkfifo((folder / "events.log").c_str(), 0600), 0);
         },
         "events.log"},
        {"the folder is open to everyone, and nothing else is wrong",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
         },
         nullptr},
        {"the folder is missing", [] {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0) {
            std::cout << "not root: \"" << c.name << "\" is not tried\n";
            continue;
        }
        fs::remove_all(folder);
        fs::remove_all(temp / "elsewhere");
        test::TempDir::write(victim, "the user's notes\n");
        fs::permissions(victim, victimMode, fs::perm_options::replace);
        c.make();
        {
            sim::MemoryPreferences store;
            Log log(clock, store, files, queues, main, tunables, folder);
            log.write("start");
            log.write("more");
            log.drain();
            if (c.why) {
                EXPECT_EQ(log.folder() != nullptr, std::string(c.why).starts_with("events.log"));
                ASSERT_TRUE(log.problem());
                EXPECT_NE(log.problem()->find(c.why), std::string::npos) << *log.problem();
            } else {
                EXPECT_EQ(log.problem(), std::nullopt);
                EXPECT_EQ(permsOf(folder), fs::perms::owner_all);
                EXPECT_EQ(test::TempDir::read(folder / "events.log"),
                          "2025-03-05T12:00:00Z start\n2025-03-05T12:00:00Z more\n");
            }
        }
        EXPECT_EQ(test::TempDir::read(victim), "the user's notes\n");
        EXPECT_EQ(fs::status(victim).permissions(), victimMode);
    }
}

TEST_F(LogTest, FolderDeletedWhileRunningIsMadeAgainByTheNextLine) {
    log().write("first");
    const fs::path dir = log().logDir();
    fs::remove_all(dir);
    log().write("second");
    EXPECT_EQ(log().logDir(), dir);
    EXPECT_EQ(permsOf(dir), fs::perms::owner_all);
    EXPECT_EQ(test::TempDir::read(dir / "events.log"), "2025-03-05T12:00:00Z second\n");
}

TEST_F(LogTest, OnceKeysAnswerTrueOnlyForTheFirstOfManyThreads) {
    EXPECT_TRUE(log().once("tapfail"));
    EXPECT_FALSE(log().once("tapfail"));
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { winners += log().once("race") ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(winners.load(), 1);
}

// Each call's time is distinct and the writing thread learns which time its call got, so the
// file shows whether the timestamp was taken in the caller.
thread_local double tLastNow = -1;

class CountingClock : public Clock {
public:
    double uptime() const override { return 0; }
    double now() const override {
        tLastNow = 1741176000.0 + static_cast<double>(next_.fetch_add(1));
        return tLastNow;
    }
    void sleep(double) override {}

private:
    mutable std::atomic<std::int64_t> next_{0};
};

TEST_F(LogTest, ConcurrentWritersKeepCallOrderAndCallTimeWithRealQueues) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    CountingClock counting;
    ThreadQueues real;
    std::vector<std::vector<double>> callTimes(kThreads);
    {
        Log log(counting, prefs, files, real, main, tunables, folder);
        std::atomic<int> ready{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (int i = 0; i < kLines; ++i) {
                    log.write("writer " + std::to_string(t) + " line " + std::to_string(i));
                    callTimes[t].push_back(tLastNow);
                }
            });
        for (auto& w : writers)
            w.join();
        log.drain();
    }
    const auto lines = linesOf(test::TempDir::read(folder / "events.log"));
    ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
    const std::regex shape(R"((\S+) writer (\d) line (\d+))");
    std::vector<int> nextLine(kThreads, 0);
    std::string previousStamp;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[2]);
        const int i = std::stoi(m[3]);
        ASSERT_EQ(i, nextLine[t]++) << line;
        EXPECT_EQ(m[1].str(), Log::timestamp(callTimes[t][i])) << line;
        EXPECT_LT(previousStamp, m[1].str()) << line; // every call got a later second
        previousStamp = m[1].str();
    }
}

TEST_F(LogTest, LinesQueuedBeforeTheEndAreWrittenWithRealQueues) {
    ThreadQueues real;
    {
        auto log = makeLog(real);
        for (int i = 0; i < 200; ++i)
            log->write("line " + std::to_string(i));
    }
    const auto lines = linesOf(test::TempDir::read(folder / "events.log"));
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.back(), "2025-03-05T12:00:00Z line 199");
}

} // namespace
} // namespace morvane
