// Writers killed with SIGKILL at random moments: the file must stay whole and hold every value
// older than one coalescing interval (plus a margin), and the next open must clean up after it.

#include "platform/linux/JsonFilePreferences.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

constexpr JsonFilePreferences::Interval kLong = 60s;

PrefValue readJson(const fs::path& file) {
    return PrefValue::parse(TempDir::read(file), nullptr, false);
}

std::vector<std::string> names(const fs::path& folder) {
    return TempDir::names(folder);
}

double monotonicNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The record the child sends for each value it set.
struct Report {
    std::int64_t counter;
    double at;
};

struct Round {
    double interval;
    double killAfter;
};

struct Slot {
    fs::path folder;
    std::int64_t onDisk = 0; // counter left by the previous round in this folder
    bool busy = false;
    pid_t pid = -1;
    int out = -1;
    std::string bytes;
    Round round{};
    double killAt = 0;
};

pid_t spawnWriter(const fs::path& file, double interval, int& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string program = MORVANE_PREFS_WRITER;
    const std::string fileArg = file.string();
    const std::string intervalArg = std::to_string(interval);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(fileArg.c_str()),
                    const_cast<char*>(intervalArg.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    return pid;
}

bool readSome(Slot& slot) {
    char chunk[4096];
    const ssize_t n = ::read(slot.out, chunk, sizeof chunk);
    if (n > 0)
        slot.bytes.append(chunk, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

struct Tally {
    int boundChecked = 0;     // rounds where some value had to be on disk already
    int longBoundChecked = 0; // ... with the default one-second interval
    int temporariesLeft = 0;
};

// Everything that must hold after a writer was killed at `killedAt`.
void checkKilledRound(Slot& slot, double killedAt, Tally& tally) {
    const auto file = slot.folder / "preferences.json";
    std::vector<Report> reports(slot.bytes.size() / sizeof(Report));
    if (!reports.empty())
        std::memcpy(reports.data(), slot.bytes.data(), reports.size() * sizeof(Report));

    std::int64_t required = slot.onDisk;
    std::int64_t lastSet = slot.onDisk;
    if (!reports.empty()) {
        EXPECT_EQ(reports[0].counter, slot.onDisk) << "the child loaded another value";
        const double bound = slot.round.interval + 0.5;
        for (std::size_t i = 1; i < reports.size(); ++i) {
            if (reports[i].at < killedAt - bound)
                required = reports[i].counter;
            lastSet = reports[i].counter;
        }
    }
    if (required > slot.onDisk) {
        ++tally.boundChecked;
        if (slot.round.interval >= 1.0)
            ++tally.longBoundChecked;
    }

    int temporaries = 0;
    for (const auto& name : names(slot.folder)) {
        if (name.starts_with("preferences.json.tmp-"))
            ++temporaries;
        else
            EXPECT_EQ(name, "preferences.json");
    }
    EXPECT_LE(temporaries, 1);
    tally.temporariesLeft += temporaries;

    std::int64_t counter = 0;
    if (!fs::exists(file)) {
        EXPECT_EQ(required, 0) << "no file although values were due";
    } else {
        const auto on = readJson(file);
        ASSERT_TRUE(on.is_object()) << TempDir::read(file).substr(0, 200);
        counter = on.value("counter", std::int64_t{0});
        EXPECT_GE(counter, required);
        EXPECT_LE(counter, lastSet + 1); // the child may have set one more than it reported
        const auto echo = on.value("echo", std::int64_t{0});
        EXPECT_TRUE(echo == counter || echo == counter - 1) << counter << " vs " << echo;
    }

    JsonFilePreferences reopened(file, kLong);
    EXPECT_FALSE(reopened.loadProblem());
    EXPECT_EQ(reopened.get("counter").value_or(0), PrefValue(counter));
    for (const auto& name : names(slot.folder))
        EXPECT_FALSE(name.starts_with("preferences.json.tmp-")) << name << " not cleaned";
    slot.onDisk = counter;
}

TEST(JsonFilePreferences, SurvivesWritersKilledAtRandomMoments) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> shortKill(0.02, 1.2), longKill(1.7, 3.0);
    // Long rounds first so they run beside the short ones; the default interval keeps the bound
    // honest for the real program.
    std::vector<Round> rounds;
    for (int i = 0; i < 4; ++i)
        rounds.push_back({1.0, longKill(random)});
    for (int i = 0; i < 30; ++i)
        rounds.push_back({0.1, shortKill(random)});

    TempDir dir;
    std::vector<Slot> slots(6);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].folder = dir / ("slot" + std::to_string(i));
        fs::create_directory(slots[i].folder);
    }
    // A failed assertion must not leave writers running.
    struct KillLeftovers {
        std::vector<Slot>& slots;
        ~KillLeftovers() {
            for (auto& slot : slots)
                if (slot.busy) {
                    ::kill(slot.pid, SIGKILL);
                    ::waitpid(slot.pid, nullptr, 0);
                    ::close(slot.out);
                }
        }
    } killLeftovers{slots};
    Tally tally;
    std::size_t next = 0;
    for (;;) {
        for (auto& slot : slots) {
            if (slot.busy || next == rounds.size())
                continue;
            slot.round = rounds[next++];
            slot.bytes.clear();
            slot.pid = spawnWriter(slot.folder / "preferences.json", slot.round.interval, slot.out);
            ASSERT_GT(slot.pid, 0);
            slot.killAt = monotonicNow() + slot.round.killAfter;
            slot.busy = true;
        }
        std::vector<pollfd> fds;
        double nearest = 1e9;
        for (auto& slot : slots) {
            if (!slot.busy)
                continue;
            fds.push_back({slot.out, POLLIN, 0});
            nearest = std::min(nearest, slot.killAt);
        }
        if (fds.empty())
            break;
        const double timeout = std::max(0.0, nearest - monotonicNow());
        ::poll(fds.data(), fds.size(), static_cast<int>(timeout * 1000) + 1);
        for (auto& slot : slots) {
            if (!slot.busy)
                continue;
            pollfd probe{slot.out, POLLIN, 0};
            if (::poll(&probe, 1, 0) > 0)
                readSome(slot);
            if (monotonicNow() < slot.killAt)
                continue;

            const double killedAt = monotonicNow();
            ::kill(slot.pid, SIGKILL);
            while (readSome(slot)) {
            }
            ::close(slot.out);
            int status = 0;
            ::waitpid(slot.pid, &status, 0);
            slot.busy = false;
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the writer ended by itself, status " << status;
            SCOPED_TRACE(slot.folder.filename().string() + " interval " +
                         std::to_string(slot.round.interval) + " killed after " +
                         std::to_string(slot.round.killAfter));
            checkKilledRound(slot, killedAt, tally);
        }
    }
    // Guard against a run where the kills came too early to test anything.
    EXPECT_GE(tally.boundChecked, 8);
    EXPECT_GE(tally.longBoundChecked, 2);
    std::cout << "rounds " << rounds.size() << ", bound checked in " << tally.boundChecked
              << ", temporaries left by a kill " << tally.temporariesLeft << "\n";
}

} // namespace
} // namespace morvane
