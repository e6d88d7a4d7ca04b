#pragma once

#include "ui/AppRules.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::sim {

// The App Rules window as a recording stand-in: it keeps every content it was shown and plays
// the user, who picks pop-up entries by their titles and answers the open panel from a script:
//
//   view.chooseAnswers = {"/Applications/Notes.app", std::nullopt}; // then a cancel
class SimAppListView : public AppListView {
public:
    bool isVisible() const override { return visible; }
    void present(bool center) override {
        visible = true;
        centred.push_back(center);
    }
    void show(const AppListContent& content) override { shown.push_back(content); }
    std::optional<std::string> chooseApplication(const std::string& folder) override {
        askedIn.push_back(folder);
        if (chooseAnswers.empty())
            return std::nullopt;
        auto answer = chooseAnswers.front();
        chooseAnswers.pop_front();
        return answer;
    }

    const AppListContent& last() const { return shown.back(); }
    // The rows' names, top to bottom.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const AppListRow& row : last().rows)
            out.push_back(row.name);
        return out;
    }
    const AppListRow* row(const std::string& bundleID) const {
        const auto& rows = last().rows;
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const AppListRow& r) { return r.bundleID == bundleID; });
        return it == rows.end() ? nullptr : &*it;
    }
    // What a row's pop-ups show; empty when there is no such row (or no idle column).
    std::string ruleTitle(const std::string& bundleID) const {
        const AppListRow* r = row(bundleID);
        return r ? last().ruleTitles.at(static_cast<std::size_t>(r->rule)) : "";
    }
    std::string idleTitle(const std::string& bundleID) const {
        const AppListRow* r = row(bundleID);
        return r && r->idle ? last().idleTitles.at(static_cast<std::size_t>(*r->idle)) : "";
    }
    // The user chooses the entry with this title in a row's pop-up, or in "Protect:".
    void pickRule(const std::string& bundleID, const std::string& title) {
        picked(bundleID, indexOf(last().ruleTitles, title));
    }
    void pickIdle(const std::string& bundleID, const std::string& title) {
        pickedIdle(bundleID, indexOf(last().idleTitles, title));
    }
    void pickProtect(const std::string& title) {
        protectPicked(indexOf(last().protectTitles, title));
    }
    void close() { visible = false; }

    bool visible = false;
    std::vector<bool> centred;
    std::vector<AppListContent> shown;
    std::vector<std::string> askedIn;
    std::deque<std::optional<std::string>> chooseAnswers;

private:
    // A title the pop-up does not have is the test's own mistake.
    static int indexOf(const std::vector<std::string>& titles, const std::string& title) {
        auto it = std::find(titles.begin(), titles.end(), title);
        if (it == titles.end())
            throw std::out_of_range("no pop-up entry \"" + title + "\"");
        return static_cast<int>(it - titles.begin());
    }
};

} // namespace morvane::sim
