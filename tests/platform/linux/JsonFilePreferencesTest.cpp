#include "platform/linux/JsonFilePreferences.h"

#include "platform/linux/PosixToolRunner.h"
#include "support/PipeWatch.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <optional>
#include <pwd.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
using Interval = JsonFilePreferences::Interval;

constexpr Interval kLong = 60s; // the background writer stays out of the way

PrefValue readJson(const fs::path& file) {
    return PrefValue::parse(TempDir::read(file), nullptr, false);
}

std::vector<std::string> names(const fs::path& folder) {
    return TempDir::names(folder);
}

// json's == calls 2 and 2.0 equal; the store must keep them apart at every depth.
bool strictlyEqual(const PrefValue& a, const PrefValue& b) {
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_array())
        return std::equal(a.begin(), a.end(), b.begin(), strictlyEqual);
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || !strictlyEqual(it.value(), b[it.key()]))
                return false;
        return true;
    }
    return a == b;
}

// A settings object whose member "deep" makes `levels` containers in all, the object included.
std::string nested(int levels) {
    const auto inner = static_cast<std::size_t>(levels - 1);
    return "{\"deep\": " + std::string(inner, '[') + std::string(inner, ']') + "}";
}

std::string utcStamp(std::time_t t) {
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

TEST(JsonFilePreferences, EveryKindSurvivesTheRoundTrip) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    const std::vector<std::pair<std::string, PrefValue>> cases = {
        {"flagOn", true},
        {"flagOff", false},
        {"zero", 0},
        {"negative", -5},
        {"int64Max", std::numeric_limits<std::int64_t>::max()},
        {"int64Min", std::numeric_limits<std::int64_t>::min()},
        {"wholeDouble", 2.0},
        {"negativeZero", -0.0},
        {"bigWholeDouble", 1e16},
        {"tenth", 0.1},
        {"huge", -1e300},
        {"smallestDenormal", 5e-324},
        {"text", "Grüße ⌘Q 😀 \"quoted\" back\\slash\nnew line\ttab"},
        {"emptyText", ""},
        {"list", PrefValue::array({1, 2.5, "x", nullptr, PrefValue::array({false, 3.0})})},
        {"appModes", {{"com.example.editor", "long"}, {"nested", {{"deeper", {1.0, 2}}}}}},
        {"emptyList", PrefValue::array()},
        {"emptyDict", PrefValue::object()},
        {"schlüssel ⌘ \"key\"", 1},
    };
    {
        JsonFilePreferences store(file, kLong);
        for (const auto& [key, value] : cases)
            store.set(key, value);
    } // the destructor writes

    JsonFilePreferences reopened(file, kLong);
    EXPECT_FALSE(reopened.loadProblem());
    EXPECT_EQ(reopened.keys().size(), cases.size());
    for (const auto& [key, value] : cases) {
        auto got = reopened.get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_TRUE(strictlyEqual(*got, value)) << key << ": " << got->dump();
    }
}

TEST(JsonFilePreferences, RemovalsReachTheFileAndNoOpsCostNoWrite) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    JsonFilePreferences store(file, kLong);
    for (const char* key :
         {"day.20240101.quit", "day.20240102.quit", "dayz", "all.quit", "enabled"})
        store.set(key, 1);
    store.removePrefix("day.");
    store.remove("all.quit");
    EXPECT_FALSE(store.get("day.20240101.quit"));
    store.flush();
    ASSERT_EQ(store.writeCount(), 1u);

    store.remove("missing");
    store.removePrefix("nothing.");
    store.flush();
    EXPECT_EQ(store.writeCount(), 1u);

    JsonFilePreferences reopened(file, kLong);
    auto keys = reopened.keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"dayz", "enabled"}));
}

TEST(JsonFilePreferences, FirstWriteCreatesPrivateFolderAndFile) {
    TempDir dir;
    const auto folder = dir / "a" / "b" / "morvane";
    JsonFilePreferences store(folder / "preferences.json", kLong);
    store.flush();
    EXPECT_FALSE(fs::exists(dir / "a")) << "nothing to write yet";

    store.set("enabled", false);
    store.flush();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "preferences.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names(folder), std::vector<std::string>{"preferences.json"});
}

TEST(JsonFilePreferences, DefaultPathFollowsXdgConfigHome) {
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account);
    const std::string accountHome = account->pw_dir;
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/conf", "/home/u", "/x/conf/morvane/preferences.json"},
        {"", "/home/u", "/home/u/.config/morvane/preferences.json"},
        {nullptr, "/home/u", "/home/u/.config/morvane/preferences.json"},
        {"relative/conf", "/home/u", "/home/u/.config/morvane/preferences.json"},
        {nullptr, nullptr, accountHome + "/.config/morvane/preferences.json"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(JsonFilePreferences::defaultPath(), fs::path(c.expected))
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(JsonFilePreferences, UnreadableFileIsMovedAsideByteForByte) {
    const std::pair<const char*, std::string> cases[] = {
        {"garbage", "{\"enabled\": tru"},
        {"top-level array", "[1, 2, 3]"},
        {"invalid UTF-8", "{\"name\": \"\xff\xfe\"}"},
        {"nested 200,000 levels deep", nested(200000)},
    };
    const std::regex asideName(R"(preferences\.json\.corrupt-\d{8}T\d{6}Z)");
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        TempDir dir;
        const auto file = dir / "preferences.json";
        TempDir::write(file, bytes);
        std::string firstAside;
        {
            JsonFilePreferences store(file, kLong);
            ASSERT_TRUE(store.loadProblem());
            const std::string problem = *store.loadProblem();
            EXPECT_EQ(problem.find('\n'), std::string::npos);
            EXPECT_TRUE(store.keys().empty());
            EXPECT_FALSE(fs::exists(file));
            const auto present = names(dir.path());
            ASSERT_EQ(present.size(), 1u);
            firstAside = present[0];
            EXPECT_TRUE(std::regex_match(firstAside, asideName)) << firstAside;
            EXPECT_NE(problem.find((dir / firstAside).string()), std::string::npos) << problem;
            EXPECT_EQ(TempDir::read(dir / firstAside), bytes);
            store.set("enabled", false);
        }
        EXPECT_EQ(readJson(file), PrefValue({{"enabled", false}}));

        // A second bad start in the same second takes the next free suffix; occupy the names of
        // this second and the next so the test does not depend on where the clock ticks.
        const std::time_t now = std::time(nullptr);
        for (std::time_t t : {now, now + 1}) {
            const auto name = dir / ("preferences.json.corrupt-" + utcStamp(t));
            if (!fs::exists(name))
                TempDir::write(name, "earlier");
        }
        const auto before = names(dir.path());
        TempDir::write(file, bytes + " again");
        JsonFilePreferences second(file, kLong);
        ASSERT_TRUE(second.loadProblem());
        EXPECT_TRUE(second.keys().empty());
        const auto after = names(dir.path());
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(added[0].ends_with("Z-2")) << added[0];
        EXPECT_EQ(TempDir::read(dir / added[0]), bytes + " again");
        EXPECT_EQ(TempDir::read(dir / firstAside), bytes);
    }
}

TEST(JsonFilePreferences, NestingBeyond512LevelsIsRefused) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    // Brackets in a text, after an escaped quote and before an escaped backslash, are no nesting.
    const std::string text = "a\\\"" + std::string(1000, '[') + "\\\\"; // as written in JSON
    const std::string atTheCap = nested(512);
    TempDir::write(file, atTheCap.substr(0, atTheCap.size() - 1) + ", \"text\": \"" + text + "\"}");
    {
        JsonFilePreferences store(file, kLong);
        EXPECT_FALSE(store.loadProblem()) << *store.loadProblem();
        EXPECT_EQ(store.get("text"), PrefValue("a\"" + std::string(1000, '[') + "\\"));
        ASSERT_TRUE(store.get("deep"));
        store.set("enabled", false);
    } // the deep value is written back whole
    {
        JsonFilePreferences reopened(file, kLong);
        EXPECT_FALSE(reopened.loadProblem());
        EXPECT_EQ(reopened.keys().size(), 3u);
    }

    TempDir::write(file, nested(513));
    JsonFilePreferences deeper(file, kLong);
    ASSERT_TRUE(deeper.loadProblem());
    EXPECT_NE(deeper.loadProblem()->find("moved aside"), std::string::npos);
    EXPECT_TRUE(deeper.keys().empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST(JsonFilePreferences, WhatIsNotARegularFileIsMovedAsideWithoutBlocking) {
    struct Case {
        const char* label;
        bool (*make)(const fs::path&);
        bool (*isKind)(const fs::path&);
    };
    const Case cases[] = {
        {"named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         [](const fs::path& p) { return fs::is_fifo(p); }},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto file = dir / "preferences.json";
        ASSERT_TRUE(c.make(file));
        std::optional<std::string> problem;
        EXPECT_FALSE(test::stillRunningAfter(10s, file, [&] {
            JsonFilePreferences store(file, kLong);
            problem = store.loadProblem();
            EXPECT_TRUE(store.keys().empty());
            store.set("enabled", false);
        })) << "blocked on the file";
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("not a regular file"), std::string::npos) << *problem;
        const auto present = names(dir.path());
        ASSERT_EQ(present.size(), 2u);
        EXPECT_EQ(present[0], "preferences.json");
        EXPECT_TRUE(c.isKind(dir / present[1])) << present[1];
        EXPECT_EQ(readJson(file), PrefValue({{"enabled", false}}));
    }
}

TEST(JsonFilePreferences, OpenFailureKeepsTheFileAndNeverWritesOverIt) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    const std::string stored = "{\"holdSeconds\": 3.5}\n";
    TempDir::write(file, stored);
    // The child opens the store with no file descriptor free, for root as well.
    const ToolResult child = PosixToolRunner().run(MORVANE_PREFS_OPENER, {file.string()}, true);
    ASSERT_EQ(child.exitStatus, 0) << child.standardOutput;
    const auto lineEnd = child.standardOutput.find('\n');
    const std::string problem = child.standardOutput.substr(0, lineEnd);
    EXPECT_NE(problem.find(std::strerror(EMFILE)), std::string::npos) << problem;
    EXPECT_NE(problem.find("left as it is"), std::string::npos) << problem;
    // It ran on defaults, kept its change in memory and wrote nothing, not even at its end.
    EXPECT_EQ(child.standardOutput.substr(lineEnd + 1), "0 1\n");
    EXPECT_EQ(TempDir::read(file), stored);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"preferences.json"});

    JsonFilePreferences next(file, kLong);
    EXPECT_FALSE(next.loadProblem());
    EXPECT_EQ(next.get("holdSeconds"), PrefValue(3.5));
}

TEST(JsonFilePreferences, LeftoverTemporariesAreRemovedAtOpen) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    TempDir::write(file, "{\"kept\": 1}");
    TempDir::write(dir / "preferences.json.tmp-Ab12Cd", "{\"half\": ");
    TempDir::write(dir / "preferences.json.corrupt-20260101T000000Z", "old");
    TempDir::write(dir / "other.json.tmp-Ab12Cd", "not ours");

    JsonFilePreferences store(file, kLong);
    EXPECT_FALSE(store.loadProblem());
    EXPECT_EQ(store.get("kept"), PrefValue(1));
    EXPECT_EQ(names(dir.path()),
              (std::vector<std::string>{"other.json.tmp-Ab12Cd", "preferences.json",
                                        "preferences.json.corrupt-20260101T000000Z"}));
}

TEST(JsonFilePreferences, FailedWriteKeepsValuesAndIsRetried) {
    TempDir dir;
    const auto blocker = dir / "morvane"; // a file where the folder must go
    TempDir::write(blocker, "in the way");
    JsonFilePreferences store(blocker / "preferences.json", 0.05s);
    store.set("enabled", false);
    store.flush();
    EXPECT_EQ(store.writeCount(), 0u);
    EXPECT_EQ(store.get("enabled"), PrefValue(false));

    fs::remove(blocker);
    // No further change: the background writer retries by itself.
    EXPECT_TRUE(test::waitUntil("the writer retried", [&] { return store.writeCount() >= 1; },
                                {.bound = 2s}));
    EXPECT_EQ(readJson(blocker / "preferences.json"), PrefValue({{"enabled", false}}));
}

TEST(JsonFilePreferences, WriteCutShortLeavesTheOldFileWhole) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    JsonFilePreferences store(file, kLong);
    store.set("enabled", true);
    store.flush();
    const std::string old = TempDir::read(file);

    store.set("big", std::string(100000, 'x'));
    // A file size limit makes write() fail part way, the way a full disk does.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    store.flush();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(store.writeCount(), 1u);
    EXPECT_EQ(TempDir::read(file), old);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"preferences.json"});
    EXPECT_EQ(store.get("big")->get<std::string>().size(), 100000u);

    store.flush();
    EXPECT_EQ(store.writeCount(), 2u);
    EXPECT_EQ(readJson(file)["big"].get<std::string>().size(), 100000u);
}

TEST(JsonFilePreferences, InvalidUtf8IsWrittenReplacedNotDropped) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    JsonFilePreferences store(file, kLong);
    store.set("name", "ok\xff");
    store.set("enabled", true);
    store.flush();
    EXPECT_EQ(store.writeCount(), 1u);
    EXPECT_EQ(readJson(file), PrefValue({{"name", "ok\xEF\xBF\xBD"}, {"enabled", true}}));
}

TEST(JsonFilePreferences, BurstCostsOneWriteAndLandsWithinTheInterval) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    const Interval interval = 0.1s;
    JsonFilePreferences store(file, interval);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 1000; ++i)
        store.set("counter", i);
    const auto lastSet = std::chrono::steady_clock::now();
    EXPECT_EQ(store.get("counter"), PrefValue(1000));

    EXPECT_TRUE(test::waitUntil(
        "the last value is on disk",
        [&] {
            const auto on = readJson(file);
            return on.is_object() && on.value("counter", 0) == 1000;
        },
        {.bound = std::chrono::duration_cast<std::chrono::milliseconds>(interval + 0.5s)}));
    store.flush(); // waits for the write that was renaming as we looked; adds none
    // One write per interval that the burst spanned (normally a single one).
    const Interval burst = lastSet - start;
    const auto allowed = 1 + static_cast<std::uint64_t>(burst / interval);
    EXPECT_GE(store.writeCount(), 1u);
    EXPECT_LE(store.writeCount(), allowed) << "burst took " << burst.count() << " s";
}

TEST(JsonFilePreferences, ConcurrentChangesAndFlushesLoseNothing) {
    TempDir dir;
    const auto file = dir / "preferences.json";
    {
        // A tiny interval makes background writes race with the flushes of the threads.
        JsonFilePreferences store(file, 0.001s);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&store, t] {
                for (int i = 0; i < 200; ++i) {
                    const std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
                    store.set(key, i);
                    if (store.get(key) != PrefValue(i))
                        ADD_FAILURE() << key << " not visible";
                    if (i % 10 == 0)
                        store.flush();
                }
            });
        for (auto& thread : threads)
            thread.join();
        store.flush();
        EXPECT_EQ(readJson(file).size(), 800u);
    }
    JsonFilePreferences reopened(file, kLong);
    EXPECT_EQ(reopened.keys().size(), 800u);
    EXPECT_EQ(reopened.get("t3.199"), PrefValue(199));
}

} // namespace
} // namespace morvane
