// The decision for each guarded press, early releases and blocked presses.

#include "guard/Guard.h"

#include <algorithm>
#include <cmath>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace morvane {

namespace {

std::string trimSpacesAndTabs(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

} // namespace

std::string Guard::actionText(Combo c, const std::string& appName) {
    switch (c) {
    case Combo::quit:
        return "quit " + appName;
    case Combo::close:
        return "close this window";
    case Combo::logout:
        return "log out";
    }
    return {};
}

Guard::Verdict Guard::decide(Combo c, const KeyEvent& event) {
    const auto app = platform_.workspace.frontmostApplication();
    if (!app)
        return Verdict::pass;
    const std::string bid = app->bundleID.value_or("");

    // The program's own windows close normally; ⌘Q on itself is still guarded.
    const auto own = platform_.bundle.ownBundleID();
    if (own && *own == bid && c == Combo::close)
        return Verdict::pass;
    if (c == Combo::quit && !bid.empty() && bid == platform_.knownApps.dock)
        return Verdict::swallow;

    const auto rule = ruleFor(c, bid);
    if (c == Combo::quit && rule == "instant") {
        stats_.bump("instant");
        return Verdict::pass;
    }

    const bool firstPress = event.autorepeat == 0;
    if (firstPress)
        countAttempt(c, *app);
    if (c == Combo::quit && (isNeverQuit(bid) || rule == "never"))
        return refuseProtected(*app, firstPress);

    const bool holdStyle = prefs_.style() == 0;
    if (holdStyle && (state_.armed || !firstPress))
        return Verdict::swallow;
    const double length = holdLength(c, rule);
    if (holdStyle) {
        beginHold(length, c, *app, event.keyCode);
        return Verdict::swallow;
    }
    if (!firstPress)
        return Verdict::swallow;
    return pressTwice(c, *app, event.keyCode);
}

std::optional<std::string> Guard::ruleFor(Combo c, const std::string& bundleID) const {
    const auto rules = rules_.modes();
    if (auto it = rules.find(bundleID); it != rules.end())
        return it->second;
    // In only-listed mode an unlisted app quits at once, unless it may never quit.
    if (c == Combo::quit && prefs_.onlyListedApps() && !isNeverQuit(bundleID))
        return "instant";
    return std::nullopt;
}

void Guard::countAttempt(Combo c, const RunningApp& app) {
    stats_.addToAppSet(app.bundleID.value_or(""), "attempted");
    stats_.bump(std::string("press.").append(comboName(c)));
    stats_.bump("cat.attempt." + appCategory(app));
}

Guard::Verdict Guard::refuseProtected(const RunningApp& app, bool firstPress) {
    // Repeats of the press are swallowed silently.
    if (firstPress) {
        stats_.bump("protected");
        if (!tunables_.protectedBannerPaused)
            hud_.showMessage("\U0001F512 " + app.name.value_or("this app") + " is protected",
                             app.icon(), tunables_.protectedFlashSec);
    }
    return Verdict::swallow;
}

double Guard::holdLength(Combo c, const std::optional<std::string>& rule) {
    double d = 0;
    switch (c) {
    case Combo::quit:
        d = prefs_.holdSeconds();
        if (rule == "short")
            d *= tunables_.shortHoldMultiplier;
        else if (rule == "long")
            d *= tunables_.longHoldMultiplier;
        break;
    case Combo::close:
        d = prefs_.closeHold();
        break;
    case Combo::logout:
        d = prefs_.logoutHold();
        break;
    }
    state_.lastMode = rule.value_or("");
    state_.lastCareful = careful_.isCarefulTime();
    if (state_.lastCareful)
        d *= tunables_.carefulMultiplier;
    // A length that is no number holds longest: it must never make quitting easier.
    return std::isnan(d) ? tunables_.maxHoldSec : std::min(std::max(d, 0.5), tunables_.maxHoldSec);
}

Guard::Verdict Guard::pressTwice(Combo c, const RunningApp& app, std::int64_t keyCode) {
    const double now = platform_.clock.now();
    if (state_.pendingPID == app.pid && state_.pendingCombo == c &&
        now - state_.pendingAt < tunables_.pressTwiceWindowSec) {
        clearPending();
        hud_.hide();
        stats_.bump("twice.confirmed");
        stats_.bump(std::string("complete.").append(comboName(c)));
        // Where an app's own quit is its shortcut, this press is the confirmed one: it goes on
        // as pressed rather than being swallowed for a copy to be posted after it.
        const bool through = platform_.keyboard.quitsByShortcut();
        performAction(c, app, keyCode, through);
        return through ? Verdict::pass : Verdict::swallow;
    }

    // A first press of a new pair: an earlier unanswered press counts as blocked.
    if (state_.pendingPID != 0)
        countBlocked(state_.pendingCombo);
    clearPending();
    state_.pendingPID = app.pid;
    state_.pendingCombo = c;
    state_.pendingAt = now;
    stats_.recordAttempt(comboName(c));
    stats_.bump("twice.first");
    hud_.showMessage("Press " + comboSymbol(c, platform_.words) + " again to " +
                         actionText(c, app.name.value_or("this app")),
                     app.icon(), tunables_.pressTwiceWindowSec);
    state_.pendingWork = platform_.main.after(tunables_.pressTwiceWindowSec, life_.bind([this, c] {
        state_.pendingWork = 0;
        if (state_.pendingPID != 0) {
            state_.pendingPID = 0;
            countBlocked(c);
        }
    }));
    return Verdict::swallow;
}

void Guard::releaseEarly() {
    if (!state_.armed)
        return;
    const double held = platform_.clock.uptime() - state_.startTime;
    state_.holdSnap.reset();
    stats_.bump("cancelMs", static_cast<std::int64_t>(std::max(held, 0.0) * 1000.0));
    const char* bucket = held < 0.25  ? "cancel.lt250ms"
                         : held < 0.5 ? "cancel.lt500ms"
                         : held < 1.0 ? "cancel.lt1s"
                         : held < 2.0 ? "cancel.lt2s"
                                      : "cancel.ge2s";
    stats_.bump(bucket);
    cancelHold();
    countBlocked(state_.combo);
}

void Guard::countBlocked(Combo c) {
    if (c == Combo::close) {
        stats_.bump("wblocked");
        return;
    }
    if (c == Combo::logout) {
        stats_.bump("lblocked");
        return;
    }
    stats_.bump("saved");
    if (onQuitBlocked_)
        onQuitBlocked_();
    const std::int64_t total = looseInteger(platform_.prefs.get("all.saved"));
    log_.write("accidental quit blocked total=" + std::to_string(total));
    const auto& t = tunables_;
    const bool milestone = total == t.milestoneFirst || total == t.milestoneSecond ||
                           (total >= t.milestoneStep && total % t.milestoneStep == 0);
    if (milestone && !t.milestoneBannerPaused)
        hud_.showMessage("\U0001F6E1 " + std::to_string(total) + " accidental quits blocked",
                         Icon::own(), t.milestoneBannerSec);
}

void Guard::clearPending() {
    platform_.main.cancel(state_.pendingWork);
    state_.pendingWork = 0;
    state_.pendingPID = 0;
}

bool Guard::isNeverQuit(const std::string& bundleID) const {
    if (platform_.knownApps.isFileManager(bundleID))
        return true;
    const std::string& extra = tunables_.neverQuitExtra;
    std::size_t start = 0;
    while (start <= extra.size()) {
        const auto comma = extra.find(',', start);
        const auto end = comma == std::string::npos ? extra.size() : comma;
        const std::string item = trimSpacesAndTabs(extra.substr(start, end - start));
        if (!item.empty() && item == bundleID)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

std::string Guard::appCategory(const RunningApp& app) const {
    if (!app.bundlePath)
        return "none";
    const auto stored = platform_.bundle.infoString(*app.bundlePath, "LSApplicationCategoryType");
    if (!stored)
        return "none";
    icu::UnicodeString category = icu::UnicodeString::fromUTF8(*stored);
    category.findAndReplace("public.app-category.", "");
    category.toLower(icu::Locale::getRoot());
    if (category.countChar32() > 30)
        return "other";
    for (int32_t i = 0; i < category.length(); i = category.moveIndex32(i, 1)) {
        const UChar32 ch = category.char32At(i);
        if (!u_isalpha(ch) && !u_isdigit(ch) && ch != '-' && ch != '.')
            return "other";
    }
    std::string out;
    category.toUTF8String(out);
    return out;
}

} // namespace morvane
