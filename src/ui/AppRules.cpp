#include "ui/AppRules.h"

#include "app/Preferences.h"

#include <algorithm>
#include <set>

namespace morvane {

namespace {

constexpr const char* kInstant = "instant";

// The pop-ups' index of a choice; a negative one (nothing selected) counts as the first.
std::optional<std::size_t> chosen(int index, std::size_t count) {
    const std::size_t at = index < 0 ? 0 : static_cast<std::size_t>(index);
    if (at >= count)
        return std::nullopt;
    return at;
}

} // namespace

const std::vector<AppListController::IdleChoice>& AppListController::idleChoices() {
    static const std::vector<IdleChoice> choices{
        {std::nullopt, "Default"},
        {-1.0, "Never close"},
        {0.5, "30 min"},
        {1.0, "1 h"},
        {2.0, "2 h"},
        {4.0, "4 h"},
        {8.0, "8 h"},
    };
    return choices;
}

AppListController::AppListController(Platform& platform, WindowActivation& windows,
                                     AppListView& view, Setup setup)
    : platform_(platform), windows_(windows), view_(view), setup_(std::move(setup)) {
    content_.title = setup_.title;
    content_.subtitle = setup_.subtitle;
    for (const Choice& choice : setup_.choices)
        content_.ruleTitles.push_back(choice.title);
    view_.picked = [this](const std::string& id, int index) { pick(id, index); };
    view_.pickedIdle = [this](const std::string& id, int index) { pickIdle(id, index); };
    view_.protectPicked = [this](int index) { protectChanged(index); };
    view_.addPressed = [this] { addApp(); };
    view_.show(content_);
}

AppListController::~AppListController() {
    // The view outlives the controller; its controls must not reach a dead one.
    view_.picked = nullptr;
    view_.pickedIdle = nullptr;
    view_.protectPicked = nullptr;
    view_.addPressed = nullptr;
}

bool AppListController::onlyListed() const {
    return extras && extras->onlyListed && extras->onlyListed();
}

std::map<std::string, double> AppListController::idle() const {
    if (!extras || !extras->idle)
        return {};
    return extras->idle();
}

void AppListController::showRules() {
    if (extras) {
        content_.protectShown = true;
        content_.protectIndex = onlyListed() ? 1 : 0;
    }
    rebuildList();
    windows_.presentWindow(view_, false);
}

int AppListController::ruleIndex(const std::map<std::string, std::string>& rules,
                                 const std::string& id, bool onlyListed) const {
    const auto has = [this](const std::string& raw) {
        return std::any_of(setup_.choices.begin(), setup_.choices.end(),
                           [&](const Choice& c) { return c.raw == raw; });
    };
    std::string raw = setup_.defaultRaw;
    if (const auto it = rules.find(id); it != rules.end())
        raw = it->second;
    else if (onlyListed && has(kInstant))
        raw = kInstant;
    for (std::size_t i = 0; i < setup_.choices.size(); ++i)
        if (setup_.choices[i].raw == raw)
            return static_cast<int>(i);
    return 0;
}

int AppListController::idleIndex(const std::map<std::string, double>& idle, const std::string& id) {
    const auto& choices = idleChoices();
    const auto it = idle.find(id);
    const std::optional<double> value =
        it == idle.end() ? std::nullopt : std::optional<double>(it->second);
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].hours == value)
            return static_cast<int>(i);
    return 0;
}

void AppListController::rebuildList() {
    const auto rules = setup_.getRules ? setup_.getRules() : std::map<std::string, std::string>{};
    const auto hours = idle();
    const bool listedOnly = onlyListed();

    std::set<std::string> ids;
    const auto own = platform_.bundle.ownBundleID();
    for (const RunningApp& app : platform_.workspace.runningApplications())
        if (app.policy == ActivationPolicy::regular && app.bundleID && !app.bundleID->empty() &&
            app.bundleID != own)
            ids.insert(*app.bundleID);
    for (const auto& entry : rules)
        ids.insert(entry.first);
    for (const auto& entry : hours)
        ids.insert(entry.first);

    struct Listed {
        bool hasEntry;
        AppListRow row;
    };
    std::vector<Listed> listed;
    for (const std::string& id : ids) {
        const auto info = appInfo(id);
        if (!info)
            continue;
        AppListRow row{
            .bundleID = id, .name = info->name, .icon = info->icon, .rule = 0, .idle = {}};
        row.rule = ruleIndex(rules, id, listedOnly);
        if (extras)
            row.idle = idleIndex(hours, id);
        listed.push_back({rules.contains(id) || hours.contains(id), std::move(row)});
    }
    // Listed applications first, then by name as the user's language sorts it; the identifier
    // keeps two alike names in one order from showing to showing.
    std::sort(listed.begin(), listed.end(), [this](const Listed& a, const Listed& b) {
        if (a.hasEntry != b.hasEntry)
            return a.hasEntry;
        const int byName = platform_.calendar.compareLocalized(a.row.name, b.row.name);
        if (byName != 0)
            return byName < 0;
        return a.row.bundleID < b.row.bundleID;
    });

    content_.rows.clear();
    for (Listed& entry : listed)
        content_.rows.push_back(std::move(entry.row));
    content_.idleTitles.clear();
    if (extras)
        for (const IdleChoice& choice : idleChoices())
            content_.idleTitles.push_back(choice.title);
    content_.nameWidth = extras ? 160 : 200;
    content_.ruleWidth = extras ? 175 : 150;
    view_.show(content_);
}

std::optional<AppListController::AppInfo>
AppListController::appInfo(const std::string& bundleID) const {
    const auto running = platform_.workspace.runningApplications(bundleID);
    if (!running.empty() && running.front().name && !running.front().name->empty())
        return AppInfo{*running.front().name, running.front().icon()};
    const auto path = platform_.workspace.pathForApplication(bundleID);
    if (!path)
        return std::nullopt;
    const auto name = platform_.bundle.displayName(*path);
    if (!name)
        return std::nullopt;
    return AppInfo{*name, Icon::ofApplication(*path)};
}

void AppListController::pick(const std::string& bundleID, int index) {
    const auto at = chosen(index, setup_.choices.size());
    if (bundleID.empty() || !at || !setup_.getRules || !setup_.setRules)
        return;
    const std::string& raw = setup_.choices[*at].raw;
    auto rules = setup_.getRules();
    // While only listed applications are protected, the default rule is stored too: without
    // an entry the application would drop out of the list and quit instantly.
    if (raw == setup_.defaultRaw && !onlyListed())
        rules.erase(bundleID);
    else
        rules[bundleID] = raw;
    setup_.setRules(rules);
}

void AppListController::pickIdle(const std::string& bundleID, int index) {
    const auto at = chosen(index, idleChoices().size());
    if (bundleID.empty() || !at || !extras || !extras->idle || !extras->setIdle)
        return;
    const IdleChoice& choice = idleChoices()[*at];
    auto hours = extras->idle();
    if (choice.hours)
        hours[bundleID] = *choice.hours;
    else
        hours.erase(bundleID);
    extras->setIdle(hours);
}

void AppListController::protectChanged(int index) {
    if (extras && extras->setOnlyListed) {
        extras->setOnlyListed(index == 1);
        content_.protectIndex = index == 1 ? 1 : 0;
    }
    rebuildList();
}

void AppListController::addApp() {
    const auto path = view_.chooseApplication(platform_.words.applicationsFolder);
    if (!path)
        return;
    const auto id = platform_.bundle.infoString(*path, "CFBundleIdentifier");
    if (!id || id->empty() || !setup_.getRules || !setup_.setRules)
        return;
    auto rules = setup_.getRules();
    rules[*id] = onlyListed() ? setup_.defaultRaw : setup_.addRaw;
    setup_.setRules(rules);
    rebuildList();
}

AppListController::Setup quitRulesSetup(AppRules& rules, const PlatformWords& words) {
    AppListController::Setup setup{
        .title = "Morvane App Rules",
        .subtitle = "Choose how " + words.quitKey + " works for each app.",
        .choices = {},
        .defaultRaw = "hold",
        .addRaw = "never",
        .getRules = [&rules] { return rules.modes(); },
        .setRules = [&rules](const std::map<std::string, std::string>& m) { rules.setModes(m); },
    };
    for (const RuleChoice& choice : kRuleChoices)
        setup.choices.push_back({choice.value, choice.title});
    return setup;
}

AppListController::Extras quitRulesExtras(AppRules& rules) {
    return {
        .onlyListed = [&rules] { return rules.onlyListed(); },
        .setOnlyListed = [&rules](bool only) { rules.setOnlyListed(only); },
        .idle = [&rules] { return rules.ramSaverApps(); },
        .setIdle = [&rules](const std::map<std::string, double>& h) { rules.setRamSaverApps(h); },
    };
}

} // namespace morvane
