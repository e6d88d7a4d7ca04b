#pragma once

#include "app/Preferences.h"
#include "app/Tunables.h"
#include "diag/Log.h"
#include "guard/Careful.h"
#include "guard/Combo.h"
#include "guard/GuardStatus.h"
#include "hud/HUD.h"
#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "undo/UndoApi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// What the guard is doing: a hold, a pending double press, the key it swallowed, the last
// decision's mode. Only the guard writes it.
struct GuardState {
    bool armed = false;
    Combo combo = Combo::quit;
    double startTime = 0;       // uptime
    double holdDuration = 2.0;  // seconds
    std::int64_t holdCode = -1; // none
    std::uint64_t holdSerial = 0;
    std::int64_t swallowedCode = -1;
    TimerId ticker = 0;
    std::optional<RunningApp> targetApp;
    Pid pendingPID = 0;
    Combo pendingCombo = Combo::quit;
    double pendingAt = -1.0e300; // wall time; the distant past
    TimerId pendingWork = 0;
    bool askedListen = false;
    bool tapFailed = false;
    bool lastCareful = false;
    std::vector<KeyChord> refused;
    std::string lastMode;
    std::vector<std::string> holdReasons;
    std::optional<Undo::Snap> holdSnap;
};

// The quit guard: sees every key press through the event tap, recognises the guarded
// combinations under any keyboard layout, decides whether a press may reach the frontmost
// application, and runs the hold that confirms it. Main thread only; background checks hand their
// results back to the main queue and apply only to the hold that started them.
class Guard : public GuardStatus {
public:
    enum class Verdict { pass, swallow };

    // The HUD is shared with Undo Quit and the rest of the program, and outlives the guard.
    Guard(Platform& platform, const Tunables& tunables, Stats& stats, Log& log, UndoService& undo,
          HUD& hud);
    ~Guard() override;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // The event tap.
    bool start();
    void stop();
    // Turns a tap the system turned off back on, and renews what it watches.
    void ensureEnabled();
    // The combinations the tap must catch under the settings in force: ⌘Q always, ⌘W and ⌘⇧Q
    // while they are held to confirm, ⌥⌘Z while Undo Quit is on.
    std::vector<KeyChord> watchedChords() const;
    // Gives the tap the combinations above (after a settings change) and logs each one that
    // another program holds, once per change.
    void watchKeys();
    // The shortcuts the tap could not have ("Ctrl+W"), in the platform's words.
    std::vector<std::string> refusedShortcuts() const;
    // The body of the tap callback: the event to pass on, or none to swallow it.
    std::optional<KeyEvent> handle(KeyEventType type, const KeyEvent& event);

    // Classification.
    std::optional<Combo> comboFor(const KeyEvent& event) const;
    bool isGuarded(Combo combo) const;
    // The one printable ASCII character (lower-cased) the units type; none otherwise.
    static std::optional<char> typedCharacter(const std::u16string& units);
    std::optional<char> typedCharacter(const KeyEvent& event) const {
        return typedCharacter(event.characters);
    }
    // The key that types `character` in the current layout, then the ASCII-capable one, then on
    // the platform's standard layout; none when no key does.
    std::optional<std::int64_t> keyCodeFor(char16_t character) const;
    // Posts the confirmed shortcut, marked as the guard's own.
    void postShortcut(Combo combo, std::int64_t keyCode);

    // The decision for a guarded key-down.
    Verdict decide(Combo combo, const KeyEvent& event);
    void releaseEarly();
    void countBlocked(Combo combo);
    void clearPending();
    bool isNeverQuit(const std::string& bundleID) const override;
    bool seesKeys() const override { return tap_ != nullptr; }
    bool holding() const override { return state_.armed; }
    std::string appCategory(const RunningApp& app) const;

    // The hold.
    void beginHold(double duration, Combo combo, const RunningApp& app, std::int64_t keyCode);
    void tick();
    void extendHold(double multiplier, const std::vector<std::string>& reasons);
    void completeHold();
    void cancelHold();
    // keyGoesThrough: the confirming press itself reaches the application, so nothing is posted
    // or asked of the workspace to carry the action out.
    void performAction(Combo combo, const RunningApp& app, std::int64_t keyCode,
                       bool keyGoesThrough = false);
    // keyCode: the key of the confirmed ⌘Q, for a platform that passes it on; -1 when none.
    void performQuit(const RunningApp& app, std::int64_t keyCode = -1, bool keyGoesThrough = false);

    // The guard's state, for the rest of the program and for tests to read.
    const GuardState& state() const { return state_; }
    // What the lifecycle does when a quit was blocked.
    void setOnQuitBlocked(std::function<void()> action) { onQuitBlocked_ = std::move(action); }

private:
    // The steps of decide, in the order the rule takes them.
    std::optional<std::string> ruleFor(Combo c, const std::string& bundleID) const;
    void countAttempt(Combo c, const RunningApp& app);
    bool isFrontmost(Pid pid) const;
    Verdict refuseProtected(const RunningApp& app, bool firstPress);
    double holdLength(Combo c, const std::optional<std::string>& rule);
    Verdict pressTwice(Combo c, const RunningApp& app, std::int64_t keyCode);
    // "quit Safari", "close this window", "log out".
    static std::string actionText(Combo combo, const std::string& appName);
    // Starts one check of a ⌘Q hold on a background queue; `apply` runs on the main queue only
    // while the same hold is still armed.
    template <class Work, class Apply> void checkInBackground(Work work, Apply apply);

    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    Log& log_;
    UndoService& undo_;
    HUD& hud_;
    Preferences prefs_;
    AppRules rules_;
    CarefulConditions careful_;
    GuardState state_;
    std::unique_ptr<EventTap> tap_;
    std::unique_ptr<ActivityToken> activity_;
    std::function<void()> onQuitBlocked_;
    // Work left on queues and the tap reach the guard only while it lives.
    Lifeline life_;
};

} // namespace morvane
