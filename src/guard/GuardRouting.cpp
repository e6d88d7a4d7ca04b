// The event tap and the routing of each tapped event.

#include "guard/Guard.h"
#include "platform/Ascii.h"

#include <algorithm>
#include <unicode/uchar.h>

namespace morvane {

namespace {

// Command without Option or Control, Shift either way: the only modifiers of a guarded
// combination.
bool commandCombination(Modifiers m) {
    return m.command && !m.option && !m.control;
}

} // namespace

Guard::Guard(Platform& platform, const Tunables& tunables, Stats& stats, Log& log,
             UndoService& undo, HUD& hud)
    : platform_(platform), tunables_(tunables), stats_(stats), log_(log), undo_(undo), hud_(hud),
      prefs_(platform.prefs), rules_(platform.prefs), careful_(platform, tunables),
      life_(platform.main) {}

Guard::~Guard() {
    platform_.main.cancel(state_.ticker);
    platform_.main.cancel(state_.pendingWork);
}

bool Guard::start() {
    if (tap_)
        return true;
    if (!platform_.ax.isTrusted())
        return false;
    // Once the guard is gone every event passes untouched.
    tap_ = platform_.keyboard.createTap(life_.bind(
        [this](KeyEventType type, const KeyEvent& event) { return handle(type, event); },
        [](KeyEventType, const KeyEvent& event) { return std::optional<KeyEvent>(event); }));
    if (tap_) {
        state_.tapFailed = false;
        tap_->setEnabled(true);
        watchKeys();
        return true;
    }
    if (!state_.tapFailed) {
        state_.tapFailed = true;
        stats_.bump("tapFail");
    }
    if (log_.once("tapfail"))
        log_.write("event tap creation failed (" + platform_.words.tapFailureHint + ")");
    if (!state_.askedListen && !platform_.keyboard.preflightListenAccess()) {
        state_.askedListen = true;
        platform_.keyboard.requestListenAccess();
    }
    return false;
}

void Guard::stop() {
    cancelHold();
    clearPending();
    if (tap_) {
        tap_->setEnabled(false);
        tap_->invalidate();
        tap_.reset();
    }
    state_.refused.clear();
}

void Guard::ensureEnabled() {
    if (tap_ && !tap_->isEnabled())
        tap_->setEnabled(true);
    watchKeys();
}

std::vector<KeyChord> Guard::watchedChords() const {
    std::vector<KeyChord> chords{{u'q', Mod::command}};
    if (prefs_.closeHold() > 0)
        chords.push_back({u'w', Mod::command});
    if (prefs_.logoutHold() > 0)
        chords.push_back({u'q', Mod::command | Mod::shift});
    if (prefs_.undoQuit())
        chords.push_back({u'z', Mod::option | Mod::command});
    return chords;
}

namespace {

std::string chordText(const KeyChord& chord, const PlatformWords& words) {
    if (chord.letter == u'w')
        return words.closeKey;
    if (chord.letter == u'z')
        return words.undoKey;
    return chord.modifiers.shift ? words.logoutKey : words.quitKey;
}

} // namespace

void Guard::watchKeys() {
    if (!tap_)
        return;
    tap_->watch(watchedChords());
    auto refused = tap_->refusedChords();
    if (refused == state_.refused)
        return;
    for (const auto& chord : refused)
        if (std::find(state_.refused.begin(), state_.refused.end(), chord) == state_.refused.end())
            log_.write(chordText(chord, platform_.words) +
                       " is held by another program, so it is not guarded");
    state_.refused = std::move(refused);
}

std::vector<std::string> Guard::refusedShortcuts() const {
    std::vector<std::string> texts;
    if (tap_)
        for (const auto& chord : state_.refused)
            texts.push_back(chordText(chord, platform_.words));
    return texts;
}

std::optional<KeyEvent> Guard::handle(KeyEventType type, const KeyEvent& event) {
    switch (type) {
    case KeyEventType::tapDisabledByTimeout:
    case KeyEventType::tapDisabledByUserInput:
        stats_.bump("tapDisabled");
        cancelHold();
        if (tap_)
            tap_->setEnabled(true);
        return event;
    case KeyEventType::keyUp:
        if (event.keyCode == state_.swallowedCode)
            state_.swallowedCode = -1;
        if (event.keyCode == state_.holdCode)
            releaseEarly();
        return event;
    case KeyEventType::flagsChanged:
        if (!event.modifiers.command)
            releaseEarly();
        else if (state_.armed && !event.modifiers.shift && state_.combo == Combo::logout)
            releaseEarly();
        return event;
    case KeyEventType::keyDown:
        break;
    default:
        return event;
    }

    if (event.sourceUserData == kOwnEventMarker)
        return event;
    if (event.autorepeat == 0)
        state_.swallowedCode = -1;
    else if (event.keyCode == state_.swallowedCode)
        return std::nullopt;

    if (event.modifiers == (Mod::option | Mod::command) && event.autorepeat == 0) {
        const auto plain = platform_.keyboard.charactersWithoutModifiers(event);
        const auto c = plain ? typedCharacter(*plain) : std::nullopt;
        const bool isUndo =
            c ? *c == 'z' : event.keyCode == platform_.layouts.standardKeyCode(u'z');
        if (isUndo && undo_.canRestore()) {
            state_.swallowedCode = event.keyCode;
            // Never inside the callback: the restore runs later on the main queue.
            platform_.main.post([&undo = undo_] { undo.restore(); });
            return std::nullopt;
        }
    }

    // Without Command alone no guarded combination is possible, and with no hold armed the
    // enabled and pause checks below could only pass the key: answer before reading settings.
    if (!state_.armed && !commandCombination(event.modifiers))
        return event;

    if (!prefs_.enabled() || platform_.clock.now() < prefs_.pauseUntil()) {
        releaseEarly();
        return event;
    }

    const auto c = comboFor(event);
    if (!c || !isGuarded(*c))
        return event;
    if (decide(*c, event) == Verdict::pass)
        return event;
    state_.swallowedCode = event.keyCode;
    return std::nullopt;
}

std::optional<char> Guard::typedCharacter(const std::u16string& units) {
    if (units.size() != 1 || units[0] < 33 || units[0] > 126)
        return std::nullopt;
    return ascii::lower(static_cast<char>(units[0]));
}

std::optional<Combo> Guard::comboFor(const KeyEvent& event) const {
    if (!commandCombination(event.modifiers))
        return std::nullopt;
    const bool shift = event.modifiers.shift;
    // The typed character decides first, so the guard follows the user's layout; the fixed
    // codes serve only events that carry no usable character.
    if (const auto c = typedCharacter(event)) {
        if (*c == 'q')
            return shift ? Combo::logout : Combo::quit;
        if (*c == 'w' && !shift)
            return Combo::close;
        return std::nullopt;
    }
    const KeyboardLayouts& layouts = platform_.layouts;
    if (event.keyCode == layouts.standardKeyCode(u'q'))
        return shift ? Combo::logout : Combo::quit;
    if (event.keyCode == layouts.standardKeyCode(u'w') && !shift)
        return Combo::close;
    return std::nullopt;
}

bool Guard::isGuarded(Combo c) const {
    switch (c) {
    case Combo::quit:
        return true;
    case Combo::close:
        return prefs_.closeHold() > 0;
    case Combo::logout:
        return prefs_.logoutHold() > 0;
    }
    return false;
}

std::optional<std::int64_t> Guard::keyCodeFor(char16_t character) const {
    const auto wanted = static_cast<UChar32>(u_tolower(character));
    auto find = [wanted](const std::shared_ptr<const KeyLayout>& layout) -> std::optional<int> {
        if (!layout)
            return std::nullopt;
        // Mac key codes stay below 128; X key codes run to 255.
        for (int code = 0; code < 256; ++code) {
            const auto units = layout->translate(static_cast<std::uint16_t>(code));
            if (units && units->size() == 1 && u_tolower((*units)[0]) == wanted)
                return code;
        }
        return std::nullopt;
    };
    if (auto code = find(platform_.layouts.current()))
        return *code;
    if (auto code = find(platform_.layouts.currentASCIICapable()))
        return *code;
    return platform_.layouts.standardKeyCode(static_cast<char16_t>(wanted));
}

void Guard::postShortcut(Combo c, std::int64_t keyCode) {
    KeyEvent event;
    event.keyCode = keyCode;
    event.modifiers = c == Combo::logout ? Mod::command | Mod::shift : Mod::command;
    event.sourceUserData = kOwnEventMarker;
    event.type = KeyEventType::keyDown;
    platform_.keyboard.post(event); // a failed key-down still gets its key-up
    event.type = KeyEventType::keyUp;
    platform_.keyboard.post(event);
}

} // namespace morvane
