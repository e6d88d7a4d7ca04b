#include "platform/linux/PosixToolRunner.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::waitUntil;

// The resident program as a user starts it, on Qt's offscreen platform (a display of its own),
// with its settings, state and runtime folder under `home`, no server, and the environment
// changed by `env` (a value of none removes the variable). What it prints goes to `home`/output.
class Resident {
public:
    Resident(const fs::path& home, std::map<std::string, std::optional<std::string>> env)
        : output_(home / "output") {
        std::map<std::string, std::optional<std::string>> vars = {
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_RUNTIME_DIR", (home / "run").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"MORVANE_SERVER_URL", ""},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
        };
        for (auto& [name, value] : env)
            vars[name] = value;
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto equals = entry.find('=');
            if (equals != std::string::npos)
                all[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : vars) {
            if (value)
                all[name] = *value;
            else
                all.erase(name);
        }
        std::vector<std::string> entries;
        for (const auto& [name, value] : all)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = MORVANE_EXECUTABLE;
        char* argv[] = {program.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
    }
    ~Resident() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Resident(const Resident&) = delete;
    Resident& operator=(const Resident&) = delete;

    // What it printed so far.
    std::string output() const { return TempDir::read(output_); }
    // Its exit status once it has ended (128 + the signal when a signal ended it).
    std::optional<int> ended() {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    // Ends it as the session does, with SIGTERM; its exit status.
    std::optional<int> terminate() {
        if (!ended())
            ::kill(pid_, SIGTERM);
        EXPECT_TRUE(waitUntil("the program ends", [&] { return ended().has_value(); }));
        return ended();
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The settings of a user who agreed to the consent question already, with `more` members.
void agreed(const fs::path& home, const std::string& more = "") {
    fs::create_directories(home / "config" / "morvane");
    TempDir::write(home / "config" / "morvane" / "preferences.json",
                   "{\"consentVersion\": 1" + more + "}");
}

// Whether the program has launched: its event loop runs (so SIGTERM ends it in order) once the
// launch is counted in its settings.
bool launched(const fs::path& home) {
    return TempDir::read(home / "config" / "morvane" / "preferences.json")
               .find("\"all.launches\"") != std::string::npos;
}

// The file's text, and its mode.
struct Kept {
    std::string text;
    fs::perms mode;
    bool operator==(const Kept&) const = default;
};
Kept kept(const fs::path& file) {
    return {TempDir::read(file), fs::status(file).permissions()};
}
std::ostream& operator<<(std::ostream& out, const Kept& k) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(k.mode));
    return out << "mode " << mode << ", text \"" << k.text.substr(0, 200) << "\"";
}

// Without a display the resident program cannot show anything: it says so and ends before it
// reads or writes any state.
TEST(Start, WithoutADisplaySaysSoAndTouchesNothing) {
    TempDir temp;
    const auto config = temp / "config";
    const auto tmp = temp / "tmp";
    const auto runtime = temp / "runtime";
    std::filesystem::create_directories(tmp);
    ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv home("HOME", temp.path().c_str());
    ScopedEnv tmpEnv("TMPDIR", tmp.c_str());
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.c_str());
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv qpa("QT_QPA_PLATFORM", nullptr);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--autostart"}}) {
        // The shell joins the program's standard error to what is captured.
        std::vector<std::string> shell{"-c", "\"$0\" \"$@\" 2>&1", MORVANE_EXECUTABLE};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        const ToolResult result = PosixToolRunner().run("/bin/sh", shell, true);
        EXPECT_EQ(result.exitStatus, 2) << result.standardOutput;
        EXPECT_EQ(result.standardOutput, "morvane: needs a desktop session (no display found)\n");
    }
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_FALSE(std::filesystem::exists(runtime));
    EXPECT_TRUE(TempDir::names(tmp).empty());
}

// Another local user may have made the state folder, or put links in it before the first start
// (a mistake may do it too). The user's own files that the links name are never written, cut or
// narrowed; the program logs where it is safe, or says why it cannot. The lock is in the runtime
// folder, so every case starts.
TEST(Start, AHostileLogFolderNeverReachesTheUsersFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& home, const fs::path& folder)> make;
        // Part of what the program says on standard error; none: the log is written.
        const char* says = nullptr;
        // Part of a line of the log; with a message, the log is written but the crash log is not.
        const char* logs = nullptr;
        bool rootOnly = false;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&, const fs::path&) {}},
        {"a link to a folder of the user's",
         [](const fs::path& home, const fs::path& folder) {
             fs::create_directories(home / "elsewhere");
             fs::permissions(home / "elsewhere", fs::perms::owner_all);
             fs::create_symlink(home / "notes.txt", home / "elsewhere" / "events.log");
             fs::create_symlink(home / "private.txt", home / "elsewhere" / "crash.log");
             fs::create_directory_symlink(home / "elsewhere", folder);
         },
         "morvane is a link; it is not followed"},
        {"another user's, with events.log and crash.log linking to the user's files",
         [](const fs::path& home, const fs::path& folder) {
             fs::create_directories(folder);
             fs::create_symlink(home / "notes.txt", folder / "events.log");
             fs::create_symlink(home / "private.txt", folder / "crash.log");
             ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
         },
         "belongs to another user (uid 4242", nullptr, true},
        {"open to everyone (0777), with events.log and crash.log linking to the user's files",
         [](const fs::path& home, const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
             fs::create_symlink(home / "notes.txt", folder / "events.log");
             fs::create_symlink(home / "private.txt", folder / "crash.log");
         },
         "events.log is a link; it is not followed"},
        {"private, with crash.log linking to the user's file",
         [](const fs::path& home, const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all);
             fs::create_symlink(home / "private.txt", folder / "crash.log");
         },
         nullptr, "crash log: "},
        {"private, with crash.log a second name of the user's file",
         [](const fs::path& home, const fs::path& folder) {
             fs::create_directories(folder);
             fs::create_hard_link(home / "private.txt", folder / "crash.log");
         },
         nullptr, "crash.log has another name (a hard link)"},
        {"open to everyone (0777), nothing else wrong",
         [](const fs::path&, const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
         }},
        {"missing, while the setting names a planted folder in the temporary folder",
         [](const fs::path& home, const fs::path&) {
             const fs::path old = home / "tmp" / "3f9a0c1be27d4455";
             fs::create_directories(old);
             fs::permissions(old, fs::perms::owner_all);
             fs::create_symlink(home / "notes.txt", old / "events.log");
             fs::create_symlink(home / "private.txt", old / "crash.log");
             agreed(home, ", \"logDir\": \"" + old.string() + "\"");
         }},
    };
    const fs::perms open = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0) {
            std::cout << "not root: \"" << c.name << "\" is not tried\n";
            continue;
        }
        TempDir home;
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        fs::create_directories(home / "tmp");
        fs::create_directories(home / "state");
        for (const char* victim : {"notes.txt", "private.txt"}) {
            TempDir::write(home / victim, std::string("the user's ") + victim + "\n");
            fs::permissions(home / victim, open, fs::perm_options::replace);
        }
        const Kept notes = kept(home / "notes.txt");
        const Kept secret = kept(home / "private.txt");
        const fs::path folder = home / "state" / "morvane";
        agreed(home.path());
        c.make(home.path(), folder);

        Resident program(home.path(), {{"TMPDIR", (home / "tmp").string()}});
        const fs::path log = folder / "events.log";
        ASSERT_TRUE(waitUntil("the program launches",
                              [&] { return program.ended() || launched(home.path()); }));
        EXPECT_EQ(program.terminate(), 0) << program.output();
        const std::string output = program.output();
        if (c.says) {
            EXPECT_NE(output.find("morvane: the event log cannot be written: "), std::string::npos)
                << output;
            EXPECT_NE(output.find(c.says), std::string::npos) << output;
        } else {
            EXPECT_EQ(output.find("event log"), std::string::npos) << output;
            EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all);
            EXPECT_EQ(fs::status(log).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
            const std::string lines = TempDir::read(log);
            EXPECT_NE(lines.find(" quit requested by SIGTERM\n"), std::string::npos) << lines;
            if (c.logs)
                EXPECT_NE(lines.find(c.logs), std::string::npos) << lines;
            else
                EXPECT_EQ(lines.find("crash log"), std::string::npos) << lines;
        }
        EXPECT_EQ(kept(home / "notes.txt"), notes);
        EXPECT_EQ(kept(home / "private.txt"), secret);
    }
}

// With no runtime folder and a state folder that is not a private folder of the user's, no lock
// can keep a second copy from running beside this one: it does not start, and says why.
TEST(Start, WithoutAPrivatePlaceForTheLockItDoesNotStart) {
    TempDir home;
    fs::create_directories(home / "state");
    fs::create_directories(home / "target");
    fs::create_directory_symlink(home / "target", home / "state" / "morvane");
    Resident program(home.path(), {{"XDG_RUNTIME_DIR", std::nullopt}});
    ASSERT_TRUE(waitUntil("the program ends", [&] { return program.ended().has_value(); }));
    EXPECT_EQ(program.ended(), 1);
    EXPECT_NE(program.output().find("morvane: cannot make sure that only one copy runs, so this "
                                    "one does not start: no runtime folder, and "),
              std::string::npos)
        << program.output();
    EXPECT_NE(program.output().find("morvane is a link; it is not followed"), std::string::npos);
    EXPECT_TRUE(TempDir::names(home / "target").empty());
    EXPECT_FALSE(fs::exists(home / "config"));
}

// A missing temporary folder is a fact of the machine, never a crash: the resident program
// starts, logs, and ends on SIGTERM as usual, with nothing else but a line about it.
TEST(Start, AMissingTemporaryFolderIsNoCrash) {
    for (const std::optional<std::string>& tmp :
         {std::optional<std::string>(), std::optional<std::string>("/nonexistent")}) {
        SCOPED_TRACE(tmp ? "TMPDIR=" + *tmp : "TMPDIR unset");
        TempDir home;
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        agreed(home.path());
        Resident program(home.path(), {{"TMPDIR", tmp}});
        const fs::path log = home / "state" / "morvane" / "events.log";
        ASSERT_TRUE(waitUntil("the program launches or ends",
                              [&] { return program.ended() || launched(home.path()); }));
        EXPECT_EQ(program.terminate(), 0) << program.output();
        const std::string output = program.output();
        EXPECT_EQ(output.find("filesystem error"), std::string::npos) << output;
        EXPECT_EQ(output.find("morvane:"), std::string::npos) << output;
        EXPECT_NE(TempDir::read(log).find(" terminate\n"), std::string::npos) << TempDir::read(log);
    }
}

} // namespace
} // namespace morvane
