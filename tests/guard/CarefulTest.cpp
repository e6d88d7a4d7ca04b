#include "guard/Careful.h"

#include "sim/SimPlatform.h"

#include <gtest/gtest.h>
#include <map>

using namespace morvane;
using namespace morvane::sim;

namespace {

// Midnight at the start of Wednesday 2025-03-05 in Berlin (UTC+1), the simulated zone.
constexpr double kWednesdayMidnight = 1741129200.0;
constexpr int kMonday = -2, kWednesday = 0, kFriday = 2, kSaturday = 3, kSunday = -3;

double berlin(int day, int hour, int minute = 0) {
    return kWednesdayMidnight + day * 86400.0 + hour * 3600.0 + minute * 60.0;
}

class CarefulTest : public ::testing::Test {
protected:
    SimPlatform sim;
    Platform platform = sim.platform();
    Tunables tunables;
    CarefulConditions careful{platform, tunables};
    Preferences prefs{sim.prefs};
};

struct HoursCase {
    int from, to;
    bool weekdaysOnly;
    int day, hour, minute;
    bool careful;
};

TEST_F(CarefulTest, WorkHoursInLocalTime) {
    const HoursCase cases[] = {
        {9, 17, true, kWednesday, 8, 59, false}, {9, 17, true, kWednesday, 9, 0, true},
        {9, 17, true, kWednesday, 16, 59, true}, {9, 17, true, kWednesday, 17, 0, false},
        {9, 17, true, kMonday, 9, 0, true},      {9, 17, true, kFriday, 16, 0, true},
        {9, 17, true, kSaturday, 12, 0, false},  {9, 17, true, kSunday, 12, 0, false},
        {9, 17, false, kSaturday, 12, 0, true},  {22, 6, true, kWednesday, 23, 0, true},
        {22, 6, true, kWednesday, 5, 0, true},   {22, 6, true, kWednesday, 12, 0, false},
        {22, 6, true, kWednesday, 22, 0, true},  {22, 6, true, kWednesday, 6, 0, false},
        {22, 6, true, kSaturday, 23, 0, false},  {8, 8, true, kWednesday, 0, 0, true},
        {8, 8, true, kWednesday, 7, 59, true},   {8, 8, true, kWednesday, 12, 0, true},
    };
    prefs.setWorkHours(true);
    for (const auto& c : cases) {
        prefs.setWorkFrom(c.from);
        prefs.setWorkTo(c.to);
        prefs.setWorkWeekdays(c.weekdaysOnly);
        sim.clock.setWall(berlin(c.day, c.hour, c.minute));
        ASSERT_EQ(sim.calendar.localTime(sim.clock.now()).hour, c.hour);
        EXPECT_EQ(careful.isCarefulTime(), c.careful)
            << c.from << "-" << c.to << " day " << c.day << " " << c.hour << ":" << c.minute
            << (c.weekdaysOnly ? " weekdays" : " every day");
    }
    prefs.setWorkHours(false);
    sim.clock.setWall(berlin(kWednesday, 12));
    EXPECT_FALSE(careful.isCarefulTime());
}

TEST(CarefulTimeZone, HoursAreTheUsersNotUtc) {
    SimOptions options;
    options.timeZone = "Asia/Tokyo";
    SimPlatform sim(options);
    Platform platform = sim.platform();
    Tunables tunables;
    CarefulConditions careful(platform, tunables);
    Preferences(sim.prefs).setWorkHours(true);
    sim.clock.setWall(1741134600.0); // 00:30 UTC, 09:30 in Tokyo
    EXPECT_TRUE(careful.isCarefulTime());
    sim.clock.setWall(1741168800.0); // 10:00 UTC, 19:00 in Tokyo
    EXPECT_FALSE(careful.isCarefulTime());
}

TEST_F(CarefulTest, MicrophoneNeedsADeviceThatRunsAndAnswers) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> device;
        bool running;
        const char* fault;
        bool inUse;
    };
    const Case cases[] = {
        {"running", 73, true, nullptr, true},
        {"idle", 73, false, nullptr, false},
        {"no device", std::nullopt, true, nullptr, false},
        {"device 0", 0, true, nullptr, false},
        {"device read fails", 73, true, "audio.defaultInput", false},
        {"running flag read fails", 73, true, "audio.deviceRunning", false},
    };
    for (const auto& c : cases) {
        sim.audio.setDefaultInput(c.device);
        sim.audio.setInputRunning(c.running);
        if (c.fault)
            sim.faults.failNext(c.fault);
        EXPECT_EQ(careful.isMicrophoneInUse(), c.inUse) << c.what;
        sim.faults.clearAll();
    }
}

TEST_F(CarefulTest, MicrophoneMakesCarefulOnlyWithMicStrict) {
    sim.audio.setInputRunning(true);
    EXPECT_FALSE(careful.isCarefulTime());
    prefs.setMicStrict(true);
    EXPECT_TRUE(careful.isCarefulTime());
    // Outside work hours the microphone still counts.
    prefs.setWorkHours(true);
    sim.clock.setWall(berlin(kSaturday, 3));
    EXPECT_TRUE(careful.isCarefulTime());
    sim.audio.setInputRunning(false);
    EXPECT_FALSE(careful.isCarefulTime());
}

TEST_F(CarefulTest, UnsavedWorkByFlagOrTitleMark) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> windows; // title, edited flag
        bool unsaved;
    };
    const std::vector<Case> cases = {
        {"no windows", {}, false},
        {"clean windows", {{"Report", false}, {"Notes", false}}, false},
        {"edited flag", {{"Report", true}}, true},
        {"em dash title", {{"Report \u2014 Edited", false}}, true},
        {"en dash title", {{"Report \u2013 Edited", false}}, true},
        {"hyphen is not the mark", {{"Report - Edited", false}}, false},
        {"second window", {{"Notes", false}, {"Report \u2014 Edited", false}}, true},
        {"leading star", {{"*notes.txt - Text Editor", false}}, true},
        {"star inside is not the mark", {{"a*b.txt - Text Editor", false}}, false},
        {"dot before the name", {{"\u25CF main.cpp - Code", false}}, true},
        {"dot after the name", {{"Untitled 1 \u25CF", false}}, true},
    };
    tunables.axTimeoutSec = 0.7;
    for (const auto& c : cases) {
        auto app = sim.workspace.app("com.apple.TextEdit");
        for (const auto& [title, edited] : c.windows)
            app.window().title(title).edited(edited);
        EXPECT_EQ(careful.hasUnsavedWork(app), c.unsaved) << c.what;
        EXPECT_EQ(sim.ax.timeoutOf(sim.ax.app(app.pid())), 0.7) << c.what;
    }
}

TEST_F(CarefulTest, UnreadableWindowsMeanNoUnsavedWork) {
    auto app = sim.workspace.app("com.apple.TextEdit");
    app.window().title("Report").edited();
    ASSERT_TRUE(careful.hasUnsavedWork(app));
    sim.faults.failNext("ax.attribute.AXWindows");
    EXPECT_FALSE(careful.hasUnsavedWork(app));
    sim.ax.setTrusted(false);
    EXPECT_FALSE(careful.hasUnsavedWork(app));
}

// A process table given as child lists and successive CPU readings, so duplicates, loops and a
// reused process id can be staged.
class ScriptedProcesses : public ProcessInfo {
public:
    std::map<Pid, std::vector<Pid>> children;
    mutable std::map<Pid, std::vector<std::uint64_t>> cpuReads; // answered front first

    Pid ownPid() const override { return 1; }
    std::vector<Pid> childPids(Pid pid) const override {
        auto it = children.find(pid);
        return it == children.end() ? std::vector<Pid>{} : it->second;
    }
    std::optional<std::string> name(Pid) const override { return std::nullopt; }
    std::optional<std::string> executablePath(Pid) const override { return std::nullopt; }
    std::optional<std::uint64_t> cpuTimeNs(Pid pid) const override {
        auto& reads = cpuReads[pid];
        if (reads.empty())
            return std::nullopt;
        const std::uint64_t t = reads.front();
        reads.erase(reads.begin());
        return t;
    }
    std::optional<std::uint64_t> memoryFootprint(Pid) const override { return std::nullopt; }
    std::unique_ptr<ActivityToken> beginActivity(std::uint64_t, const std::string&) override {
        return nullptr;
    }
};

Platform withProcesses(sim::SimPlatform& s, ProcessInfo& procs) {
    return s.platformWith({.processes = &procs});
}

TEST_F(CarefulTest, ProcessTreeIsBreadthFirstWithoutDuplicatesAndStopsAfterTheLimit) {
    // 10 → 11 12 13; 11 → 14 15; 12 → 16 and 11 again; 14 → 10 (a loop); 0 is no process.
    ScriptedProcesses table;
    table.children = {{10, {11, 12, 13}}, {11, {14, 15, 0}}, {12, {16, 11, 16}}, {14, {10, 17}}};
    Platform p = withProcesses(sim, table);
    CarefulConditions tree(p, tunables);
    const std::vector<Pid> all{10, 11, 12, 13, 14, 15, 16, 17};
    struct Case {
        std::size_t limit;
        std::vector<Pid> expected;
    };
    const Case cases[] = {
        {400, all},
        {1, {10, 11, 12, 13}},         // the process itself is always expanded
        {5, {10, 11, 12, 13, 14, 15}}, // the expansion that crosses the limit is kept whole
        {6, {10, 11, 12, 13, 14, 15}},
        {7, {10, 11, 12, 13, 14, 15, 16}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree.processTree(10, c.limit), c.expected) << "limit " << c.limit;
    EXPECT_EQ(tree.processTree(99, 400), std::vector<Pid>{99});
}

struct Proc {
    std::optional<std::string> name;
    std::optional<std::string> path;
};

TEST_F(CarefulTest, RunningCommandSkipsShellsAndFallsBackToTheExecutable) {
    struct Case {
        const char* what;
        std::vector<Proc> procs;
        std::optional<std::string> command;
    };
    const std::vector<Case> cases = {
        {"tool after shells", {{"login", {}}, {"-zsh", {}}, {"tmux", {}}, {"cargo", {}}}, "cargo"},
        {"only shells", {{"login", {}}, {"zsh", {}}}, std::nullopt},
        {"shells in any case",
         {{"iTermServer-1.2", {}}, {"ZSH", {}}, {"Bash", {}}, {"ssh", {}}},
         "ssh"},
        {"leading dash", {{"-vim", {}}}, "vim"},
        {"version name, real file", {{"2.1.3", "/opt/node/bin/node"}}, "node"},
        {"version name and file", {{"2.1.3", "/home/u/.local/share/tool/versions/2.1.3"}}, ""},
        {"version name, no file", {{"12", {}}}, ""},
        {"empty name", {{"", "/usr/bin/htop"}}, "htop"},
        {"dash only, file is a shell", {{"-", "/usr/local/bin/-fish"}}, std::nullopt},
        {"no name: the file", {{{}, "/usr/bin/python3"}}, "python3"},
        {"nothing known is skipped", {{{}, {}}, {"vim", {}}}, "vim"},
        {"empty list", {}, std::nullopt},
    };
    Pid next = 30000;
    for (const auto& c : cases) {
        std::vector<Pid> pids;
        for (const auto& proc : c.procs) {
            pids.push_back(next);
            sim.processes.process(next++).name(proc.name).path(proc.path);
        }
        EXPECT_EQ(careful.runningCommand(pids), c.command) << c.what;
    }
}

TEST_F(CarefulTest, NameReadFailureFallsBackToTheExecutable) {
    sim.processes.process(30000).name("make").path("/usr/bin/gmake");
    sim.faults.failNext("process.name");
    EXPECT_EQ(careful.runningCommand({30000}), "gmake");
    sim.processes.process(30001).name("make").unreadable();
    EXPECT_EQ(careful.runningCommand({30001}), std::nullopt);
}

TEST_F(CarefulTest, TerminalCommandReasons) {
    struct Case {
        const char* bundleID;
        std::vector<Proc> chain; // each the child of the one before, below the terminal
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {"com.apple.Terminal", {{"login", {}}, {"zsh", {}}, {"make", {}}}, {"`make` is running"}},
        // The terminal's own process is no command.
        {"com.apple.Terminal", {{"login", {}}, {"zsh", {}}}, {}},
        {"com.apple.Terminal", {}, {}},
        {"com.apple.Terminal",
         {{"login", {}}, {"zsh", {}}, {"2.1.3", "/home/u/.local/bin/2.1.3"}},
         {"A command is running"}},
        {"com.googlecode.iterm2", {{"iTermServer-3.5.0", {}}, {"-zsh", {}}}, {}},
        {"net.kovidgoyal.kitty", {{"-fish", {}}, {"ninja", {}}}, {"`ninja` is running"}},
        {"com.apple.TextEdit", {{"make", {}}}, {}},
    };
    for (const auto& c : cases) {
        auto app = sim.workspace.app(c.bundleID);
        ProcessBuilder p = app.process();
        for (const auto& proc : c.chain)
            p = p.child(proc.name).path(proc.path);
        EXPECT_EQ(careful.busyReasons(app), c.reasons) << c.bundleID << " " << c.chain.size();
    }
}

TEST_F(CarefulTest, AudioBelongsByBundlePrefixOrByPid) {
    struct Case {
        const char* what;
        std::string bundleID;
        std::vector<AudioProcess> audio;
        bool output, input;
    };
    const std::vector<Case> cases = {
        {"same bundle",
         "com.google.Chrome",
         {{"com.google.Chrome", 900, true, false}},
         true,
         false},
        {"helper bundle",
         "com.google.Chrome",
         {{"com.google.Chrome.helper.Renderer", 900, false, true}},
         false,
         true},
        {"prefix without dot",
         "com.google.Chrome",
         {{"com.google.Chromex", 900, true, true}},
         false,
         false},
        {"own process", "com.google.Chrome", {{"", 20001, false, true}}, false, true},
        {"own process, other bundle",
         "com.google.Chrome",
         {{"org.other", 20001, true, false}},
         true,
         false},
        {"no bundle id matches nothing by bundle", "", {{"", 900, true, true}}, false, false},
        {"flags combine",
         "com.google.Chrome",
         {{"com.google.Chrome.a", 900, true, false}, {"org.other", 20001, false, true}},
         true,
         true},
    };
    const std::vector<Pid> pids{20000, 20001};
    for (const auto& c : cases) {
        sim.audio.clear();
        for (const auto& a : c.audio)
            sim.audio.add(a);
        const auto activity = careful.audioActivity(c.bundleID, pids);
        EXPECT_EQ(activity.output, c.output) << c.what;
        EXPECT_EQ(activity.input, c.input) << c.what;
    }
}

TEST_F(CarefulTest, NoAudioServiceMeansNoAudioReasons) {
    auto app = sim.workspace.app("com.google.Chrome");
    sim.audio.add("com.google.Chrome", app.pid(), true, true);
    ASSERT_EQ(careful.busyReasons(app),
              (std::vector<std::string>{"Playing sound", "Using the microphone"}));
    sim.faults.failNext("audio.processes");
    EXPECT_TRUE(careful.busyReasons(app).empty());
    sim.audio.setAvailable(false);
    EXPECT_TRUE(careful.busyReasons(app).empty());
}

TEST_F(CarefulTest, CpuOverOneSampleOnTheVirtualClock) {
    auto app = sim.workspace.app("com.example.Builder");
    auto main = app.process().cpuLoad(50); // 150 ms of the 300 ms sample
    main.child("worker").cpuLoad(70);      // 210 ms
    const auto pids = careful.processTree(app.pid(), 400);
    ASSERT_EQ(pids.size(), 2u);

    const double before = sim.clock.uptime();
    EXPECT_NEAR(careful.cpuPercent(pids), 120.0, 0.01);
    EXPECT_NEAR(sim.clock.uptime() - before, 0.3, 1e-9);
    EXPECT_EQ(careful.busyReasons(app), std::vector<std::string>{"Working hard"});
    tunables.busyCpuPercent = 130;
    EXPECT_TRUE(careful.busyReasons(app).empty());
}

TEST_F(CarefulTest, CpuOfProcessesThatVanishOrCannotBeRead) {
    sim.processes.process(30000).cpuLoad(50);
    sim.processes.process(30001).cpuLoad(100).vanishesAfter(0.1);
    sim.processes.process(30002).cpuLoad(100).unreadable();
    EXPECT_NEAR(careful.cpuPercent({30000, 30001, 30002, 39999}), 50.0, 0.01);
    EXPECT_EQ(careful.cpuPercent({30002}), 0.0);

    // A process id taken over by a new process during the sample reads lower: no increase.
    ScriptedProcesses scripted;
    scripted.cpuReads = {{1, {900'000'000, 100'000'000}}, {2, {0, 150'000'000}}};
    Platform p = withProcesses(sim, scripted);
    EXPECT_NEAR(CarefulConditions(p, tunables).cpuPercent({1, 2}), 50.0, 0.01);

    // No time passing makes no division by zero.
    tunables.busySampleMs = 0;
    EXPECT_EQ(careful.cpuPercent({30000}), 0.0);
}

TEST_F(CarefulTest, ReasonsComeInOrder) {
    auto term = sim.workspace.app("com.apple.Terminal");
    auto shell = term.process().child("login").child("zsh");
    auto make = shell.child("make").cpuLoad(200);
    sim.audio.add("", make.pid(), false, true);
    sim.audio.add("com.apple.Terminal", 12345, true, false);
    const std::vector<std::string> expected{"Playing sound", "Using the microphone",
                                            "`make` is running", "Working hard"};
    EXPECT_EQ(careful.busyReasons(term), expected);
}

} // namespace
