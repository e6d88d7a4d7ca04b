#pragma once

#include <map>
#include <mutex>
#include <string>

namespace morvane::sim {

// Failures injected into the simulated ports at their natural failure points. A point fails the
// next n times it is consulted (or always); each failure consumes one. Thread-safe.
//
// Points consulted by the sim ports (a failing call answers what the port contract says a
// platform failure answers):
//   ax.applicationElement           applicationElement() answers no element
//   ax.attribute[.<name>]           attribute() answers nothing ("ax.attribute.AXWindows", ...)
//   ax.setAttribute[.<name>]        setAttribute() answers false and changes nothing
//   ax.performAction[.<action>]     performAction() answers false
//   workspace.openApplication       the completion gets an error
//   workspace.openURL               openURL() answers false
//   keyboard.createTap              createTap() answers no tap
//   keyboard.copy                   charactersWithoutModifiers() answers nothing
//   keyboard.post                   post() / postToPid() answer false
//   layout.translate                KeyLayout::translate() answers nothing
//   process.children / .name / .path / .cpu / .memory   the read answers nothing (or empty)
//   audio.processes / audio.defaultInput / audio.deviceRunning   the read answers nothing
//   http.send                       the request completes with a network error
//   tool.run / tool.spawn           exit status -1 / false
//   loginItems.register / loginItems.unregister   an error text
//   sounds.play                     play() answers false
//   prefs.get / prefs.set           FaultyPreferences: the read answers nothing / the write is
//                                   dropped (set, remove and removePrefix all count as writes)
//   prefs.flush                     FaultyPreferences: the flush does not reach the inner store
class Faults {
public:
    void failNext(const std::string& point) { fail(point, 1); }
    void fail(const std::string& point, int times) {
        std::lock_guard lock(mutex_);
        if (times > 0)
            left_[point] += times;
    }
    void failAlways(const std::string& point) {
        std::lock_guard lock(mutex_);
        left_[point] = always;
    }
    void clear(const std::string& point) {
        std::lock_guard lock(mutex_);
        left_.erase(point);
    }
    void clearAll() {
        std::lock_guard lock(mutex_);
        left_.clear();
    }

    // Asked by a port at a failure point: true when this call must fail.
    bool shouldFail(const std::string& point) {
        std::lock_guard lock(mutex_);
        auto it = left_.find(point);
        if (it == left_.end())
            return false;
        if (it->second != always && --it->second == 0)
            left_.erase(it);
        ++injected_[point];
        return true;
    }
    // A specific point ("ax.attribute.AXWindows") first, then its general one ("ax.attribute").
    bool shouldFail(const std::string& point, const std::string& detail) {
        return shouldFail(point + "." + detail) || shouldFail(point);
    }

    // How many failures were injected at a point so far.
    int injected(const std::string& point) const {
        std::lock_guard lock(mutex_);
        auto it = injected_.find(point);
        return it == injected_.end() ? 0 : it->second;
    }
    bool armed(const std::string& point) const {
        std::lock_guard lock(mutex_);
        return left_.count(point) != 0;
    }

private:
    static constexpr int always = -1;
    mutable std::mutex mutex_;
    std::map<std::string, int> left_;
    std::map<std::string, int> injected_;
};

} // namespace morvane::sim
