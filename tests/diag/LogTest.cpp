#include "diag/Log.h"

#include "platform/linux/ThreadQueues.h"
#include "sim/SimPlatform.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::linesOf;

constexpr const char* kUuid = "3F9A0C1B-E27D-4455-8C3B-0123456789AB";
constexpr const char* kFolder = "3f9a0c1be27d4455";

class FixedIds : public IdSource {
public:
    std::string uuid() override {
        ++issued;
        return kUuid;
    }
    int issued = 0;
};

fs::perms permsOf(const fs::path& p) {
    return fs::symlink_status(p).permissions();
}

void makePrivate(const fs::path& dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

class LogTest : public ::testing::Test {
protected:
    test::TempDir temp;
    sim::SimPlatform sim; // 2025-03-05T12:00:00Z; its counting ids all share one 16-digit prefix
    sim::MemoryPreferences& prefs = sim.prefs;
    sim::SimClock& clock = sim.clock;
    sim::SimMainQueue& main = sim.main;
    sim::SimQueues& queues = sim.queues;
    FixedIds ids;
    Tunables tunables;

    std::unique_ptr<Log> makeLog(BackgroundQueues& q) {
        return std::make_unique<Log>(clock, prefs, ids, q, main, tunables, temp.path());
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
    const fs::path dir = temp / kFolder;
    EXPECT_EQ(log().logDir(), dir);
    EXPECT_EQ(prefs.get("logDir"), PrefValue(dir.string()));
    EXPECT_EQ(permsOf(dir), fs::perms::owner_all);
    EXPECT_EQ(test::TempDir::read(dir / "events.log"), "2025-03-05T12:00:00Z start morvane 1.0\n");

    clock.advance(61.5);
    log().write("quit confirmed");
    EXPECT_EQ(test::TempDir::read(dir / "events.log"),
              "2025-03-05T12:00:00Z start morvane 1.0\n2025-03-05T12:01:01Z quit confirmed\n");
    EXPECT_EQ(ids.issued, 1);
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
    const fs::path dir = temp / "logs";
    makePrivate(dir);
    prefs.set("logDir", dir.string());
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

TEST_F(LogTest, StoredFolderIsKeptOnlyWhenItIsAPrivateFolderThatExists) {
    struct Case {
        const char* name;
        std::function<PrefValue(const fs::path&)> setUp; // returns the stored "logDir"
        bool kept;
    } cases[] = {
        {"missing", [](const fs::path&) { return PrefValue(); }, false},
        {"gone", [](const fs::path& t) { return PrefValue((t / "gone").string()); }, false},
        {"not text", [](const fs::path&) { return PrefValue(42); }, false},
        {"private folder",
         [](const fs::path& t) {
             makePrivate(t / "mine");
             return PrefValue((t / "mine").string());
         },
         true},
        {"regular file",
         [](const fs::path& t) {
             test::TempDir::write(t / "file", "x");
             return PrefValue((t / "file").string());
         },
         false},
        {"folder others can write",
         [](const fs::path& t) {
             fs::create_directories(t / "open");
             fs::permissions(t / "open", fs::perms::all, fs::perm_options::replace);
             return PrefValue((t / "open").string());
         },
         false},
        {"link to a private folder",
         [](const fs::path& t) {
             makePrivate(t / "target");
             fs::create_directory_symlink(t / "target", t / "link");
             return PrefValue((t / "link").string());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        sim::MemoryPreferences store;
        FixedIds fresh;
        const PrefValue stored = c.setUp(tmp.path());
        if (!stored.is_null())
            store.set("logDir", stored);
        {
            Log log(clock, store, fresh, queues, main, tunables, tmp.path());
            log.write("start");
            const fs::path expected = c.kept ? fs::path(stored.get<std::string>()) : tmp / kFolder;
            EXPECT_EQ(log.logDir(), expected);
            EXPECT_EQ(store.get("logDir"), PrefValue(expected.string()));
            EXPECT_EQ(fresh.issued, c.kept ? 0 : 1);
            EXPECT_EQ(permsOf(expected), fs::perms::owner_all);
            EXPECT_EQ(test::TempDir::read(expected / "events.log"), "2025-03-05T12:00:00Z start\n");
        }
        if (!c.kept && stored.is_string() && fs::is_directory(stored.get<std::string>())) {
            EXPECT_FALSE(fs::exists(fs::path(stored.get<std::string>()) / "events.log"));
        }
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
        Log log(counting, prefs, ids, real, main, tunables, temp.path());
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
    const auto lines = linesOf(test::TempDir::read(temp / kFolder / "events.log"));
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
    const auto lines = linesOf(test::TempDir::read(temp / kFolder / "events.log"));
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.back(), "2025-03-05T12:00:00Z line 199");
}

} // namespace
} // namespace morvane
