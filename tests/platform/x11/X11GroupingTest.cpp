#include "platform/x11/X11Grouping.h"

#include <gtest/gtest.h>

namespace morvane::x11apps {
namespace {

constexpr Pid kSelf = 1;

WindowFacts window(std::optional<Pid> pid, std::string instance, std::string windowClass,
                   bool helper = false) {
    return WindowFacts{pid, std::move(instance), std::move(windowClass), helper};
}

KnownApp selfApp() {
    return {RunningApp{kSelf, "org.morvane.Morvane", "Morvane", "/apps/morvane.desktop",
                       ActivationPolicy::accessory},
            true};
}

// An application as a line: pid, name, entry id, path, and its policy when it is no regular one.
std::string line(const RunningApp& app) {
    std::string text = std::to_string(app.pid) + " " + app.name.value_or("-") + " " +
                       app.bundleID.value_or("-") + " " + app.bundlePath.value_or("-");
    if (app.policy == ActivationPolicy::accessory)
        text += " accessory";
    return text;
}

// Entries for the classes "Editor" and "Browser" (by class or instance, as the real lookup
// matches either); every process has a command name and a program of its own.
Naming naming() {
    Naming naming;
    naming.entry = [](const std::string& instance,
                      const std::string& windowClass) -> std::optional<EntryName> {
        for (const std::string& name : {windowClass, instance}) {
            if (name == "Editor")
                return EntryName{"org.example.Editor", "Text Editor", "/apps/editor.desktop"};
            if (name == "Browser")
                return EntryName{"org.example.Browser", "Web Browser", "/apps/browser.desktop"};
        }
        return std::nullopt;
    };
    naming.command = [](Pid pid) { return "comm" + std::to_string(pid); };
    naming.executable = [](Pid pid) { return "/bin/prog" + std::to_string(pid); };
    return naming;
}

struct Case {
    std::string name;
    Listing listing;
    std::map<XWindow, WindowFacts> facts;
    Memory before;
    // Expected:
    std::vector<std::string> apps;
    std::optional<Pid> front;
    std::map<Pid, std::vector<XWindow>> windowsOf;
    std::vector<Pid> launched;
    std::set<Pid> exited;
};

std::vector<Case> cases() {
    const Memory fresh{{{kSelf, selfApp()}}, {}};
    const std::string self = "1 Morvane org.morvane.Morvane /apps/morvane.desktop accessory";
    std::vector<Case> all;

    all.push_back({"windows of one process are one application, placed by its front window",
                   {true, {10, 20, 11, 30}, std::nullopt},
                   {{10, window(101, "editor", "Editor")},
                    {20, window(102, "browser", "Browser")},
                    {11, window(101, "editor", "Editor")},
                    {30, window(101, "editor", "Editor")}},
                   fresh,
                   {"101 Text Editor org.example.Editor /apps/editor.desktop",
                    "102 Web Browser org.example.Browser /apps/browser.desktop", self},
                   std::nullopt,
                   {{101, {10, 11, 30}}, {102, {20}}},
                   {101, 102},
                   {}});

    all.push_back(
        {"named by the entry, else by the class, else the instance, else the process",
         {true, {10, 20, 30, 40, 50}, std::nullopt},
         {{10, window(101, "editor", "Editor")},
          {20, window(102, "browser-main", "Unlisted")},
          {30, window(103, "solo", "")},
          {40, window(104, "", "")},
          // The instance alone can find the entry.
          {50, window(105, "Browser", "")}},
         fresh,
         {"101 Text Editor org.example.Editor /apps/editor.desktop", "102 Unlisted - /bin/prog102",
          "103 solo - /bin/prog103", "104 comm104 - /bin/prog104",
          "105 Web Browser org.example.Browser /apps/browser.desktop", self},
         std::nullopt,
         {{101, {10}}, {102, {20}}, {103, {30}}, {104, {40}}, {105, {50}}},
         {101, 102, 103, 104, 105},
         {}});

    all.push_back({"the class comes from the process's front window that has one",
                   {true, {10, 11, 12}, std::nullopt},
                   {{10, window(101, "", "")},
                    {11, window(101, "editor", "Editor")},
                    {12, window(101, "other", "Browser")}},
                   fresh,
                   {"101 Text Editor org.example.Editor /apps/editor.desktop", self},
                   std::nullopt,
                   {{101, {10, 11, 12}}},
                   {101},
                   {}});

    all.push_back(
        {"windows without a pid or without facts (gone meanwhile) belong to nobody",
         {true, {10, 20, 30}, std::nullopt},
         {{10, window(std::nullopt, "editor", "Editor")}, {30, window(103, "browser", "Browser")}},
         fresh,
         {"103 Web Browser org.example.Browser /apps/browser.desktop", self},
         std::nullopt,
         {{103, {30}}},
         {103},
         {}});

    all.push_back({"without a manager a window without a class is no application's",
                   {false, {10, 11, 20}, std::nullopt},
                   {{10, window(101, "", "")},
                    {11, window(101, "editor", "Editor")},
                    {20, window(102, "", "")}},
                   fresh,
                   {"101 Text Editor org.example.Editor /apps/editor.desktop", self},
                   std::nullopt,
                   {{101, {11}}},
                   {101},
                   {}});

    all.push_back(
        {"a process with only docks and desktops is an accessory, any other window "
         "makes it regular",
         {true, {10, 20, 21, 30}, std::nullopt},
         {{10, window(101, "panel", "Panel", true)},
          {20, window(102, "desk", "Desk")},
          {21, window(102, "desk", "Desk", true)},
          {30, window(103, "", "", true)}},
         {{{kSelf, selfApp()},
           {102,
            {RunningApp{102, std::nullopt, "Desk", "/bin/prog102", ActivationPolicy::accessory},
             true}}},
          {}},
         {"101 Panel - /bin/prog101 accessory", "102 Desk - /bin/prog102",
          "103 comm103 - /bin/prog103 accessory", self},
         std::nullopt,
         {{101, {10}}, {102, {20, 21}}, {103, {30}}},
         {101, 103},
         {}});

    all.push_back({"this program's windows place it but keep its own name and policy",
                   {true, {20, 10, 11}, 10},
                   {{20, window(102, "browser", "Browser")},
                    {10, window(kSelf, "editor", "Editor")},
                    {11, window(kSelf, "morvane", "Morvane")}},
                   fresh,
                   {"102 Web Browser org.example.Browser /apps/browser.desktop", self},
                   kSelf,
                   {{102, {20}}, {kSelf, {10, 11}}},
                   {102},
                   {}});

    all.push_back({"known processes without a window follow by pid, this program last",
                   {true, {10}, std::nullopt},
                   {{10, window(150, "editor", "Editor")}},
                   {{{kSelf, selfApp()},
                     {300, {RunningApp{300, std::nullopt, "Later", "/bin/prog300"}, true}},
                     {200, {RunningApp{200, std::nullopt, "Earlier", "/bin/prog200"}, true}}},
                    {}},
                   {"150 Text Editor org.example.Editor /apps/editor.desktop",
                    "200 Earlier - /bin/prog200", "300 Later - /bin/prog300", self},
                   std::nullopt,
                   {{150, {10}}},
                   {150},
                   {}});

    all.push_back({"one named by its process is renamed by its first window with a class; one "
                   "named by a class keeps its name",
                   {true, {10, 20}, std::nullopt},
                   {{10, window(101, "editor", "Editor")}, {20, window(102, "browser", "Browser")}},
                   {{{kSelf, selfApp()},
                     {101, {RunningApp{101, std::nullopt, "comm101", "/bin/prog101"}, false}},
                     {102, {RunningApp{102, std::nullopt, "Old", "/bin/prog102"}, true}}},
                    {}},
                   {"101 Text Editor org.example.Editor /apps/editor.desktop",
                    "102 Old - /bin/prog102", self},
                   std::nullopt,
                   {{101, {10}}, {102, {20}}},
                   {},
                   {}});

    all.push_back(
        {"an exited process's windows are left out; it is forgotten once no window names it",
         {true, {10, 20}, 30},
         {{10, window(101, "editor", "Editor")},
          {20, window(102, "browser", "Browser")},
          {30, window(103, "term", "Term")}},
         {{{kSelf, selfApp()}}, {101, 103, 104}},
         {"102 Web Browser org.example.Browser /apps/browser.desktop", self},
         std::nullopt,
         {{102, {20}}},
         {102},
         {101, 103}});

    all.push_back({"the active window's process is in front",
                   {true, {10, 20}, 20},
                   {{10, window(101, "editor", "Editor")}, {20, window(102, "browser", "Browser")}},
                   fresh,
                   {"101 Text Editor org.example.Editor /apps/editor.desktop",
                    "102 Web Browser org.example.Browser /apps/browser.desktop", self},
                   102,
                   {{101, {10}}, {102, {20}}},
                   {101, 102},
                   {}});

    all.push_back({"an active window not listed is in front when its process is known",
                   {false, {10}, 11},
                   {{10, window(101, "editor", "Editor")}, {11, window(101, "", "")}},
                   fresh,
                   {"101 Text Editor org.example.Editor /apps/editor.desktop", self},
                   101,
                   {{101, {10}}},
                   {101},
                   {}});

    all.push_back({"a known process without a window is in front through an unlisted active one",
                   {false, {10}, 30},
                   {{10, window(101, "editor", "Editor")}, {30, window(200, "", "")}},
                   {{{kSelf, selfApp()},
                     {200, {RunningApp{200, std::nullopt, "Earlier", "/bin/prog200"}, true}}},
                    {}},
                   {"101 Text Editor org.example.Editor /apps/editor.desktop",
                    "200 Earlier - /bin/prog200", self},
                   200,
                   {{101, {10}}},
                   {101},
                   {}});

    for (const auto& [what, activeFacts] :
         std::vector<std::pair<std::string, std::optional<WindowFacts>>>{
             {"of an unknown process", window(400, "term", "Term")},
             {"without a pid", window(std::nullopt, "term", "Term")},
             {"that has gone", std::nullopt}}) {
        Case c{"an unlisted active window " + what + " puts nobody in front",
               {false, {10}, 30},
               {{10, window(101, "editor", "Editor")}},
               fresh,
               {"101 Text Editor org.example.Editor /apps/editor.desktop", self},
               std::nullopt,
               {{101, {10}}},
               {101},
               {}};
        if (activeFacts)
            c.facts[30] = *activeFacts;
        all.push_back(std::move(c));
    }

    all.push_back(
        {"an exited process's active window puts nobody in front",
         {true, {10, 20}, 20},
         {{10, window(101, "editor", "Editor")}, {20, window(102, "browser", "Browser")}},
         {{{kSelf, selfApp()}, {102, {RunningApp{102, std::nullopt, "Old", "/bin/prog102"}, true}}},
          {102}},
         {"101 Text Editor org.example.Editor /apps/editor.desktop", "102 Old - /bin/prog102",
          self},
         std::nullopt,
         {{101, {10}}},
         {101},
         {102}});

    all.push_back({"nothing listed leaves the known ones and this program",
                   {true, {}, std::nullopt},
                   {},
                   {{{kSelf, selfApp()},
                     {200, {RunningApp{200, std::nullopt, "Earlier", "/bin/prog200"}, true}}},
                    {}},
                   {"200 Earlier - /bin/prog200", self},
                   std::nullopt,
                   {},
                   {},
                   {}});
    return all;
}

TEST(X11Grouping, GroupsWindowsByProcessNamesThemAndFindsTheFront) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Grouping got = group(c.listing, c.facts, c.before, kSelf, naming());
        std::vector<std::string> apps;
        for (const RunningApp& app : got.apps)
            apps.push_back(line(app));
        EXPECT_EQ(apps, c.apps);
        EXPECT_EQ(got.front, c.front);
        EXPECT_EQ(got.windowsOf, c.windowsOf);
        EXPECT_EQ(got.launched, c.launched);
        EXPECT_EQ(got.memory.exited, c.exited);
        // What is remembered is what the list shows, and the listed ones stay known.
        for (const RunningApp& app : got.apps) {
            const auto known = got.memory.known.find(app.pid);
            ASSERT_NE(known, got.memory.known.end()) << app.pid;
            EXPECT_EQ(known->second.app, app);
        }
        EXPECT_EQ(got.memory.known.size(), got.apps.size());
    }
}

TEST(X11Grouping, AWindowsPropertiesNameItsProcessItsClassAndWhetherItIsTheDesktops) {
    constexpr std::uint32_t kNormal = 7, kDock = 8, kDesktop = 9;
    using namespace std::string_literals;
    struct Row {
        std::string name;
        WindowProperties read;
        WindowFacts expect;
    };
    const std::vector<Row> rows = {
        {"the instance and the class",
         {"editor\0Editor\0"s, {}, {101}, "", {}},
         window(101, "editor", "Editor")},
        {"an instance alone", {"solo"s, {}, {101}, "", {}}, window(101, "solo", "")},
        {"no class", {"", {}, {101}, "", {}}, window(101, "", "")},
        {"the server's pid before the window's", {"", 202, {101}, "", {}}, window(202, "", "")},
        {"a pid this machine wrote", {"", {}, {101}, "here", {}}, window(101, "", "")},
        {"a pid another machine wrote names nobody",
         {"", {}, {101}, "there", {}},
         window(std::nullopt, "", "")},
        {"no pid", {"", {}, {}, "", {}}, window(std::nullopt, "", "")},
        {"a pid of zero", {"", {}, {0}, "", {}}, window(std::nullopt, "", "")},
        {"a server's pid that is none", {"", 0, {101}, "", {}}, window(std::nullopt, "", "")},
        {"a dock", {"", {}, {101}, "", {kDock}}, window(101, "", "", true)},
        {"a desktop", {"", {}, {101}, "", {kDesktop, kNormal}}, window(101, "", "", true)},
        {"the preferred type is what counts",
         {"", {}, {101}, "", {kNormal, kDock}},
         window(101, "", "")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const WindowFacts got = windowFacts(row.read, "here", kDock, kDesktop);
        EXPECT_EQ(got.pid, row.expect.pid);
        EXPECT_EQ(got.instance, row.expect.instance);
        EXPECT_EQ(got.windowClass, row.expect.windowClass);
        EXPECT_EQ(got.helper, row.expect.helper);
    }
}

TEST(X11Grouping, TheManagersListsMakeTheListingAndOnlyAListedClientIsActive) {
    constexpr XWindow kRoot = 5;
    struct Row {
        std::string name;
        std::vector<XWindow> stacking, clients, active;
        std::vector<XWindow> windows;
        std::optional<XWindow> expectActive;
    };
    const std::vector<Row> rows = {
        {"stacking front first, then the clients it leaves out",
         {10, 20, 30},
         {40, 30, 50, 10},
         {20},
         {30, 20, 10, 40, 50},
         20},
        {"no active window", {10}, {10}, {}, {10}, std::nullopt},
        {"the active property names none", {10}, {10}, {0}, {10}, std::nullopt},
        // The root is nobody's window, even where a manager lists it.
        {"the active property names the root",
         {kRoot, 10},
         {10},
         {kRoot},
         {10, kRoot},
         std::nullopt},
        {"the active window is no longer listed", {10}, {10}, {99}, {10}, std::nullopt},
        {"the active window listed only as a client", {10}, {10, 20}, {20}, {10, 20}, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Listing got = managedListing(row.stacking, row.clients, row.active, kRoot);
        EXPECT_TRUE(got.managed);
        EXPECT_EQ(got.windows, row.windows);
        EXPECT_EQ(got.active, row.expectActive);
    }
}

} // namespace
} // namespace morvane::x11apps
