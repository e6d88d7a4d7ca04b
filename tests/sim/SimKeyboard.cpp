#include "sim/SimKeyboard.h"

#include <algorithm>

namespace morvane::sim {

namespace {

// What Option plus each letter types on the usual Mac layout.
constexpr char16_t optionLetters[26] = {
    u'\u00E5', u'\u222B', u'\u00E7', u'\u2202', u'\u00B4', u'\u0192', u'\u00A9',
    u'\u02D9', u'\u02C6', u'\u2206', u'\u02DA', u'\u00AC', u'\u00B5', u'\u02DC',
    u'\u00F8', u'\u03C0', u'\u0153', u'\u00AE', u'\u00DF', u'\u2020', u'\u00A8',
    u'\u221A', u'\u2211', u'\u2248', u'\u00A5', u'\u03A9'};

bool isLetter(char16_t c) {
    return c >= u'a' && c <= u'z';
}

// The key code of each letter a to z on the ANSI keyboard.
constexpr std::int64_t letterCodes[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                          45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};

void fillUS(SimLayout& layout) {
    for (char c = 'a'; c <= 'z'; ++c)
        layout.map(letterCodes[c - 'a'], static_cast<char16_t>(c),
                   static_cast<char16_t>(c - 'a' + 'A'));
    const struct {
        std::int64_t code;
        char plain, shifted;
    } others[] = {{18, '1', '!'},   {19, '2', '@'},      {20, '3', '#'},   {21, '4', '$'},
                  {22, '6', '^'},   {23, '5', '%'},      {24, '=', '+'},   {25, '9', '('},
                  {26, '7', '&'},   {27, '-', '_'},      {28, '8', '*'},   {29, '0', ')'},
                  {30, ']', '}'},   {33, '[', '{'},      {39, '\'', '"'},  {41, ';', ':'},
                  {42, '\\', '|'},  {43, ',', '<'},      {44, '/', '?'},   {47, '.', '>'},
                  {50, '`', '~'},   {49, ' ', ' '},      {36, '\r', '\r'}, {48, '\t', '\t'},
                  {51, '\b', '\b'}, {53, '\x1B', '\x1B'}};
    for (const auto& k : others)
        layout.map(k.code, static_cast<char16_t>(k.plain), static_cast<char16_t>(k.shifted));
}

} // namespace

std::shared_ptr<SimLayout> SimLayout::us() {
    auto layout = std::make_shared<SimLayout>("com.apple.keylayout.US");
    fillUS(*layout);
    return layout;
}

std::shared_ptr<SimLayout> SimLayout::azerty() {
    auto layout = std::make_shared<SimLayout>("com.apple.keylayout.French");
    fillUS(*layout);
    layout->map(Key::q, u'a', u'A');
    layout->map(Key::a, u'q', u'Q');
    layout->map(Key::w, u'z', u'Z');
    layout->map(Key::z, u'w', u'W');
    return layout;
}

void SimLayout::map(std::int64_t keyCode, char16_t plain, char16_t shifted) {
    keys_[keyCode] = Keys{plain, shifted};
}

std::optional<std::u16string> SimLayout::translate(std::uint16_t keyCode) const {
    if (faults_ && faults_->shouldFail("layout.translate"))
        return std::nullopt;
    return type(keyCode, {});
}

std::u16string SimLayout::type(std::int64_t keyCode, Modifiers modifiers) const {
    auto it = keys_.find(keyCode);
    if (it == keys_.end())
        return {};
    const Keys& k = it->second;
    if (modifiers.control && isLetter(k.plain))
        return std::u16string(1, static_cast<char16_t>(k.plain - u'a' + 1));
    if (modifiers.option && isLetter(k.plain))
        return std::u16string(1, optionLetters[k.plain - u'a']);
    return std::u16string(1, modifiers.shift ? k.shifted : k.plain);
}

std::int64_t SimLayout::keyCodeOf(const std::u16string& text) const {
    for (std::int64_t code = 0; code < 128; ++code)
        if (auto it = keys_.find(code);
            it != keys_.end() && text == std::u16string(1, it->second.plain))
            return code;
    return -1;
}

class SimKeyboard::Tap : public EventTap {
public:
    explicit Tap(std::shared_ptr<TapState> state) : state_(std::move(state)) {}
    // Destroying the tap removes it from the system.
    ~Tap() override { invalidate(); }
    bool isEnabled() const override { return state_->enabled && !state_->invalidated; }
    void setEnabled(bool enabled) override { state_->enabled = enabled; }
    void invalidate() override { state_->invalidated = true; }
    void watch(const std::vector<KeyChord>& chords) override {
        state_->watched = chords;
        ++state_->watchCalls;
    }
    std::vector<KeyChord> refusedChords() const override {
        std::lock_guard lock(state_->elsewhere->mutex);
        std::vector<KeyChord> refused;
        for (const auto& chord : state_->watched)
            if (std::find(state_->elsewhere->chords.begin(), state_->elsewhere->chords.end(),
                          chord) != state_->elsewhere->chords.end())
                refused.push_back(chord);
        return refused;
    }

private:
    std::shared_ptr<TapState> state_;
};

SimKeyboard::SimKeyboard(SimMainQueue& main, Faults& faults) : main_(main), faults_(faults) {
    useUS();
}

std::unique_ptr<EventTap> SimKeyboard::createTap(EventTapHandler handler) {
    std::lock_guard lock(mutex_);
    if (failTaps_ || faults_.shouldFail("keyboard.createTap")) {
        ++tapFailures_;
        return nullptr;
    }
    auto state = std::make_shared<TapState>();
    state->handler = std::move(handler);
    state->elsewhere = elsewhere_;
    taps_.push_back(state);
    ++tapsCreated_;
    return std::make_unique<Tap>(state);
}

bool SimKeyboard::preflightListenAccess() {
    std::lock_guard lock(mutex_);
    return listen_;
}

void SimKeyboard::requestListenAccess() {
    std::lock_guard lock(mutex_);
    ++listenRequests_;
}

std::shared_ptr<const SimLayout> SimKeyboard::typingLayout() const {
    std::lock_guard lock(mutex_);
    return current_ ? current_ : ascii_;
}

std::optional<std::u16string> SimKeyboard::charactersWithoutModifiers(const KeyEvent& event) {
    {
        std::lock_guard lock(mutex_);
        if (failCopies_)
            return std::nullopt;
    }
    if (faults_.shouldFail("keyboard.copy"))
        return std::nullopt;
    auto layout = typingLayout();
    return layout ? layout->type(event.keyCode, {}) : std::u16string{};
}

bool SimKeyboard::post(const KeyEvent& event) {
    const bool ok = !faults_.shouldFail("keyboard.post");
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(Posted{event, std::nullopt, ok});
    }
    if (ok) {
        main_.post([this, event] {
            auto outcome = send(event.type, event);
            std::lock_guard lock(mutex_);
            deliveries_.push_back(std::move(outcome));
        });
    }
    return ok;
}

bool SimKeyboard::postToPid(Pid pid, const KeyEvent& event) {
    const bool ok = !faults_.shouldFail("keyboard.post");
    std::lock_guard lock(mutex_);
    posted_.push_back(Posted{event, pid, ok});
    return ok;
}

std::shared_ptr<const KeyLayout> SimKeyboard::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::shared_ptr<const KeyLayout> SimKeyboard::currentASCIICapable() const {
    std::lock_guard lock(mutex_);
    return ascii_;
}

std::string SimKeyboard::currentInputSourceID() const {
    std::lock_guard lock(mutex_);
    return sourceID_;
}

std::optional<std::int64_t> SimKeyboard::standardKeyCode(char16_t letter) const {
    {
        std::lock_guard lock(mutex_);
        if (auto it = standardCodes_.find(letter); it != standardCodes_.end())
            return it->second;
    }
    if (!isLetter(letter))
        return std::nullopt;
    return letterCodes[letter - u'a'];
}

SimKeyboard::Outcome SimKeyboard::send(KeyEventType type, const KeyEvent& event) {
    std::vector<std::shared_ptr<TapState>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto it = taps_.rbegin(); it != taps_.rend(); ++it)
            if ((*it)->enabled && !(*it)->invalidated)
                live.push_back(*it);
    }
    Outcome out{event, false};
    // Handlers run without the lock: they may re-enable, invalidate or create taps.
    for (const auto& tap : live) {
        out.tapped = true;
        out.passed = tap->handler(type, *out.passed);
        if (!out.passed)
            break;
    }
    return out;
}

KeyEvent SimKeyboard::keyDown(std::int64_t keyCode, Modifiers modifiers, bool autorepeat) const {
    KeyEvent e;
    e.type = KeyEventType::keyDown;
    e.keyCode = keyCode;
    e.autorepeat = autorepeat ? 1 : 0;
    e.modifiers = modifiers;
    if (auto layout = typingLayout())
        e.characters = layout->type(keyCode, modifiers);
    return e;
}

SimKeyboard::Outcome SimKeyboard::press(std::int64_t keyCode, Modifiers modifiers,
                                        bool autorepeat) {
    return send(KeyEventType::keyDown, keyDown(keyCode, modifiers, autorepeat));
}

SimKeyboard::Outcome SimKeyboard::release(std::int64_t keyCode, Modifiers modifiers) {
    KeyEvent e = keyDown(keyCode, modifiers);
    e.type = KeyEventType::keyUp;
    return send(KeyEventType::keyUp, e);
}

SimKeyboard::Outcome SimKeyboard::flags(Modifiers held, std::int64_t keyCode) {
    KeyEvent e;
    e.type = KeyEventType::flagsChanged;
    e.keyCode = keyCode;
    e.modifiers = held;
    return send(KeyEventType::flagsChanged, e);
}

SimKeyboard::Outcome SimKeyboard::tapDisabled(bool byTimeout) {
    const auto type =
        byTimeout ? KeyEventType::tapDisabledByTimeout : KeyEventType::tapDisabledByUserInput;
    std::shared_ptr<TapState> tap;
    {
        std::lock_guard lock(mutex_);
        for (auto it = taps_.rbegin(); it != taps_.rend() && !tap; ++it)
            if (!(*it)->invalidated && (*it)->enabled)
                tap = *it;
        if (tap)
            tap->enabled = false;
    }
    KeyEvent e;
    e.type = type;
    if (!tap)
        return Outcome{e, false};
    // The disabled tap is still told, which is how it learns to re-enable itself.
    return Outcome{tap->handler(type, e), true};
}

void SimKeyboard::setCurrentLayout(std::shared_ptr<SimLayout> layout) {
    std::lock_guard lock(mutex_);
    if (layout) {
        layout->setFaults(&faults_);
        sourceID_ = layout->inputSourceID();
    }
    current_ = std::move(layout);
}

void SimKeyboard::setASCIICapableLayout(std::shared_ptr<SimLayout> layout) {
    std::lock_guard lock(mutex_);
    if (layout)
        layout->setFaults(&faults_);
    ascii_ = std::move(layout);
}

void SimKeyboard::setInputSourceID(std::string id) {
    std::lock_guard lock(mutex_);
    sourceID_ = std::move(id);
}

void SimKeyboard::useUS() {
    auto us = SimLayout::us();
    setCurrentLayout(us);
    setASCIICapableLayout(us);
}

void SimKeyboard::useAzerty() {
    auto azerty = SimLayout::azerty();
    setCurrentLayout(azerty);
    setASCIICapableLayout(azerty);
}

void SimKeyboard::useLayoutWithoutData(std::string inputSourceID) {
    setCurrentLayout(nullptr);
    setInputSourceID(std::move(inputSourceID));
}

void SimKeyboard::setStandardKeyCode(char16_t letter, std::optional<std::int64_t> code) {
    std::lock_guard lock(mutex_);
    standardCodes_[letter] = code;
}

void SimKeyboard::failTapCreation(bool fail) {
    std::lock_guard lock(mutex_);
    failTaps_ = fail;
}

void SimKeyboard::failCopies(bool fail) {
    std::lock_guard lock(mutex_);
    failCopies_ = fail;
}

void SimKeyboard::setListenAccess(bool granted) {
    std::lock_guard lock(mutex_);
    listen_ = granted;
}

int SimKeyboard::listenRequests() const {
    std::lock_guard lock(mutex_);
    return listenRequests_;
}

int SimKeyboard::tapsCreated() const {
    std::lock_guard lock(mutex_);
    return tapsCreated_;
}

int SimKeyboard::tapCreationFailures() const {
    std::lock_guard lock(mutex_);
    return tapFailures_;
}

std::vector<KeyChord> SimKeyboard::watchedChords() const {
    std::lock_guard lock(mutex_);
    return taps_.empty() ? std::vector<KeyChord>{} : taps_.back()->watched;
}

int SimKeyboard::watchCalls() const {
    std::lock_guard lock(mutex_);
    return taps_.empty() ? 0 : taps_.back()->watchCalls;
}

void SimKeyboard::holdElsewhere(std::vector<KeyChord> chords) {
    std::lock_guard lock(elsewhere_->mutex);
    elsewhere_->chords = std::move(chords);
}

void SimKeyboard::setQuitsByShortcut(bool byShortcut) {
    std::lock_guard lock(mutex_);
    quitsByShortcut_ = byShortcut;
}

bool SimKeyboard::quitsByShortcut() const {
    std::lock_guard lock(mutex_);
    return quitsByShortcut_;
}

bool SimKeyboard::hasTap() const {
    std::lock_guard lock(mutex_);
    return !taps_.empty() && !taps_.back()->invalidated;
}

bool SimKeyboard::tapEnabled() const {
    std::lock_guard lock(mutex_);
    return !taps_.empty() && taps_.back()->enabled && !taps_.back()->invalidated;
}

bool SimKeyboard::tapInvalidated() const {
    std::lock_guard lock(mutex_);
    return !taps_.empty() && taps_.back()->invalidated;
}

void SimKeyboard::disableTapSilently() {
    std::lock_guard lock(mutex_);
    if (!taps_.empty())
        taps_.back()->enabled = false;
}

std::vector<SimKeyboard::Posted> SimKeyboard::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::vector<SimKeyboard::Outcome> SimKeyboard::postDeliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}

} // namespace morvane::sim
