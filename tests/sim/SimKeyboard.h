#pragma once

#include "platform/KeyEvents.h"
#include "sim/Faults.h"
#include "sim/SimScheduler.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::sim {

// ANSI key codes of the usual Mac keyboard.
namespace Key {
inline constexpr std::int64_t a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9,
                              b = 11, q = 12, w = 13, e = 14, r = 15, y = 16, t = 17, o = 31,
                              u = 32, i = 34, p = 35, l = 37, j = 38, k = 40, n = 45, m = 46;
inline constexpr std::int64_t returnKey = 36, tab = 48, space = 49, deleteKey = 51, escape = 53,
                              command = 55, shift = 56, option = 58, control = 59;
} // namespace Key

// A keyboard layout: what each key types plain, with Shift, and with Option (letters only; the
// other keys type their plain or shifted character under Option). Control turns a letter into
// its control character.
class SimLayout : public KeyLayout {
public:
    // US: the ANSI positions as printed. Azerty: like US, but the Q and A positions and the W and
    // Z positions are swapped (key code 12 types "a", 0 types "q", 13 types "z", 6 types "w").
    static std::shared_ptr<SimLayout> us();
    static std::shared_ptr<SimLayout> azerty();

    SimLayout(std::string inputSourceID, Faults* faults = nullptr)
        : id_(std::move(inputSourceID)), faults_(faults) {}
    std::optional<std::u16string> translate(std::uint16_t keyCode) const override;
    // The units the key types under the given modifiers (empty for keys that type nothing).
    std::u16string type(std::int64_t keyCode, Modifiers modifiers) const;
    // The first key code that types the text plain; -1 when none does.
    std::int64_t keyCodeOf(const std::u16string& text) const;
    const std::string& inputSourceID() const { return id_; }
    void setFaults(Faults* faults) { faults_ = faults; }
    void map(std::int64_t keyCode, char16_t plain, char16_t shifted);

private:
    struct Keys {
        char16_t plain = 0, shifted = 0;
    };
    std::string id_;
    Faults* faults_;
    std::map<std::int64_t, Keys> keys_;
};

// The keyboard: the event tap, synthetic events and the layouts.
//
// Taps: createTap() makes an enabled tap unless creation is made to fail (failTapCreation or the
// fault "keyboard.createTap"). press/release/flags send an event through the live, enabled taps
// (newest first) and answer what came out; with no such tap the event passes untouched. The
// typed characters of a key event come from the current layout (the ASCII-capable one when the
// current layout has no data). post() reaches the taps later, as a main-queue task, like an event
// the system delivers; postToPid() goes straight to the process.
class SimKeyboard : public KeyboardEvents, public KeyboardLayouts {
public:
    SimKeyboard(SimMainQueue& main, Faults& faults);

    std::unique_ptr<EventTap> createTap(EventTapHandler handler) override;
    bool preflightListenAccess() override;
    void requestListenAccess() override;
    std::optional<std::u16string> charactersWithoutModifiers(const KeyEvent& event) override;
    bool post(const KeyEvent& event) override;
    bool postToPid(Pid pid, const KeyEvent& event) override;

    std::shared_ptr<const KeyLayout> current() const override;
    std::shared_ptr<const KeyLayout> currentASCIICapable() const override;
    std::string currentInputSourceID() const override;
    // The ANSI key codes above, whatever the current layout, unless the test renumbered them.
    std::optional<std::int64_t> standardKeyCode(char16_t letter) const override;

    // What came out of the taps for one event.
    struct Outcome {
        std::optional<KeyEvent> passed; // the event handed on; none when swallowed
        bool tapped = false;            // some tap saw it
        bool swallowed() const { return !passed; }
    };
    Outcome press(std::int64_t keyCode, Modifiers modifiers = {}, bool autorepeat = false);
    Outcome release(std::int64_t keyCode, Modifiers modifiers = {});
    // A flags-changed event (a modifier went down or up) carrying the modifiers now held.
    Outcome flags(Modifiers held, std::int64_t keyCode = Key::command);
    // The system turns the tap off and tells it so.
    Outcome tapDisabled(bool byTimeout = true);
    // Any event, with its type.
    Outcome send(KeyEventType type, const KeyEvent& event);
    // A key event as the system would deliver it, characters from the current layout.
    KeyEvent keyDown(std::int64_t keyCode, Modifiers modifiers = {}, bool autorepeat = false) const;

    // Layouts. nullptr as current layout: an input source without layout data.
    void setCurrentLayout(std::shared_ptr<SimLayout> layout);
    void setASCIICapableLayout(std::shared_ptr<SimLayout> layout);
    void setInputSourceID(std::string id);
    void useUS();
    void useAzerty();
    // An input method without layout data; the ASCII-capable layout stays.
    void useLayoutWithoutData(std::string inputSourceID = "com.apple.inputmethod.Kotoeri.Japanese");
    // A platform that numbers its keys otherwise: the standard key of `letter` (none: no key).
    void setStandardKeyCode(char16_t letter, std::optional<std::int64_t> code);

    // Taps.
    void failTapCreation(bool fail);
    void failCopies(bool fail);
    void setListenAccess(bool granted);
    int listenRequests() const;
    int tapsCreated() const;
    int tapCreationFailures() const;
    // State of the newest tap made (destroyed counts as invalidated).
    bool hasTap() const;
    bool tapEnabled() const;
    bool tapInvalidated() const;
    // The system turns the tap off without telling it (found by a later poll).
    void disableTapSilently();
    // What the newest tap was last asked to watch, and how many times the list was set.
    std::vector<KeyChord> watchedChords() const;
    int watchCalls() const;
    // Another program holds these combinations: a tap watching them reports them refused.
    void holdElsewhere(std::vector<KeyChord> chords);
    // Applications quit by their quit shortcut here (as on Linux) rather than by terminate.
    void setQuitsByShortcut(bool byShortcut);
    bool quitsByShortcut() const override;

    struct Posted {
        KeyEvent event;
        std::optional<Pid> pid; // set for postToPid
        bool ok = false;
    };
    std::vector<Posted> posted() const;
    // What the taps did with each session post once the main queue delivered it.
    std::vector<Outcome> postDeliveries() const;

private:
    // The combinations other programs hold, shared with the taps.
    struct Elsewhere {
        std::mutex mutex;
        std::vector<KeyChord> chords;
    };
    // Shared with the tap object, which may outlive the keyboard.
    struct TapState {
        EventTapHandler handler;
        std::vector<KeyChord> watched;
        int watchCalls = 0;
        std::shared_ptr<Elsewhere> elsewhere;
        std::atomic<bool> enabled{true};
        std::atomic<bool> invalidated{false};
    };
    class Tap;
    std::shared_ptr<const SimLayout> typingLayout() const;

    SimMainQueue& main_;
    Faults& faults_;
    mutable std::mutex mutex_;
    std::shared_ptr<SimLayout> current_, ascii_;
    std::string sourceID_;
    std::map<char16_t, std::optional<std::int64_t>> standardCodes_;
    std::vector<std::shared_ptr<TapState>> taps_; // newest last
    std::shared_ptr<Elsewhere> elsewhere_ = std::make_shared<Elsewhere>();
    bool quitsByShortcut_ = false;
    bool failTaps_ = false;
    bool failCopies_ = false;
    bool listen_ = true;
    int listenRequests_ = 0;
    int tapsCreated_ = 0;
    int tapFailures_ = 0;
    std::vector<Posted> posted_;
    std::vector<Outcome> deliveries_;
};

} // namespace morvane::sim
