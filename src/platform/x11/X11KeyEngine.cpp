#include "platform/x11/X11KeyEngine.h"

#include "platform/x11/Xcb.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace morvane {

namespace {

constexpr auto kKeyUpWait = std::chrono::milliseconds(50);

} // namespace

std::shared_ptr<X11KeyEngine> X11KeyEngine::start(MainQueue& main, const std::string& display,
                                                  std::chrono::milliseconds decisionTimeout) {
    std::shared_ptr<X11KeyEngine> engine(new X11KeyEngine(main, decisionTimeout));
    if (!engine->connect(display))
        return nullptr;
    engine->thread_ = std::thread([raw = engine.get()] { raw->run(); });
    return engine;
}

X11KeyEngine::X11KeyEngine(MainQueue& main, std::chrono::milliseconds decisionTimeout)
    : main_(main), decisionTimeout_(decisionTimeout) {}

X11KeyEngine::~X11KeyEngine() {
    shutdown();
    xkb_context_unref(context_);
    if (wake_ >= 0)
        close(wake_);
    if (x_)
        xcb_disconnect(x_);
}

bool X11KeyEngine::connect(const std::string& display) {
    root_ = xcb::connectToRoot(display, x_);
    if (root_ == 0)
        return false;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(x_, &xcb_input_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x_, &xcb_test_id);
    if (!xi || !xi->present || !xtest || !xtest->present)
        return false;
    xiOpcode_ = xi->major_opcode;
    xiFirstEvent_ = xi->first_event;
    // The server only sends XInput 2 events to a client that has said which version it speaks.
    const xcb::Reply<xcb_input_xi_query_version_reply_t> version{
        xcb_input_xi_query_version_reply(x_, xcb_input_xi_query_version(x_, 2, 2), nullptr)};
    if (!version || version->major_version < 2)
        return false;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    if (!xkb_x11_setup_xkb_extension(
            x_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &xkbEvent_, nullptr))
        return false;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(x_);
    if (device < 0)
        return false;
    // The core keyboard of XKB is the master keyboard of XInput 2.
    master_ = static_cast<std::uint16_t>(device);
    const std::array<const char*, 1> names = {"_MORVANE_INJECTING"};
    if (const xcb::Reply<xcb_intern_atom_reply_t> atom{
            xcb_intern_atom_reply(x_, xcb::internAtoms(x_, names)[0], nullptr)})
        injectingAtom_ = atom->atom;
    context_ = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    // Events are selected before the keymap is read, so that no change falls between the two.
    if (!context_ || injectingAtom_ == 0 || !selectKeymapEvents())
        return false;
    map_ = X11KeyMap::read(context_, x_, device);
    if (!map_)
        return false;
    if (xkb_state* state = xkb_x11_state_new_from_device(
            xkb_x11_keymap_new_from_device(context_, x_, device, XKB_KEYMAP_COMPILE_NO_FLAGS), x_,
            device)) {
        group_ = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_keymap_unref(xkb_state_get_keymap(state));
        xkb_state_unref(state);
    }
    publishedMap_ = map_;
    publishedGroup_ = group_;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake_ >= 0;
}

bool X11KeyEngine::selectKeymapEvents() {
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                   XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_KEY_ACTIONS |
                                   XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    const std::uint16_t newKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    // Only the group: modifier changes would wake the thread for every Shift and Control.
    const std::uint16_t stateParts = XCB_XKB_STATE_PART_GROUP_STATE;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = newKeyboard;
    details.newKeyboardDetails = newKeyboard;
    details.affectState = stateParts;
    details.stateDetails = stateParts;
    const auto cookie =
        xcb_xkb_select_events_aux_checked(x_, master_, events, 0, 0, mapParts, mapParts, &details);
    const xcb::Reply<xcb_generic_error_t> error{xcb_request_check(x_, cookie)};
    return !error;
}

void X11KeyEngine::wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread; nothing is lost when the write fails.
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
}

void X11KeyEngine::shutdown() {
    {
        std::lock_guard held(lock_);
        if (stopping_)
            return;
        stopping_ = true;
        tap_ = 0;
        handler_ = nullptr;
    }
    wake();
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    {
        std::unique_lock held(lock_);
        // The thread's own waits are bounded, but not those inside the keymap library: past the
        // bound the connection's reading end is shut, which ends any wait on it at once.
        if (!applied_.wait_for(held, kServerBound, [&] { return stopped_; }))
            ::shutdown(xcb_get_file_descriptor(x_), SHUT_RD);
    }
    thread_.join();
}

std::uint64_t X11KeyEngine::openTap(EventTapHandler handler) {
    std::unique_lock held(lock_);
    if (stopping_ || stopped_)
        return 0;
    tap_ = ++lastTap_;
    enabled_ = true;
    handler_ = std::move(handler);
    chords_.clear();
    applyAndWait(held);
    return tap_;
}

void X11KeyEngine::closeTap(std::uint64_t tap) {
    std::unique_lock held(lock_);
    if (tap == 0 || tap != tap_)
        return;
    tap_ = 0;
    handler_ = nullptr;
    chords_.clear();
    refused_.clear();
    applyAndWait(held);
}

bool X11KeyEngine::tapEnabled(std::uint64_t tap) const {
    std::lock_guard held(lock_);
    return tap != 0 && tap == tap_ && enabled_ && !stopped_;
}

void X11KeyEngine::setTapEnabled(std::uint64_t tap, bool enabled) {
    std::unique_lock held(lock_);
    if (tap == 0 || tap != tap_ || enabled == enabled_)
        return;
    enabled_ = enabled;
    applyAndWait(held);
}

void X11KeyEngine::watch(std::uint64_t tap, const std::vector<KeyChord>& chords) {
    std::unique_lock held(lock_);
    if (tap == 0 || tap != tap_ || chords == chords_)
        return;
    chords_ = chords;
    applyAndWait(held);
}

std::vector<KeyChord> X11KeyEngine::refused(std::uint64_t tap) const {
    std::lock_guard held(lock_);
    if (tap == 0 || tap != tap_ || !enabled_)
        return {};
    return refused_;
}

void X11KeyEngine::applyAndWait(std::unique_lock<std::mutex>& held) {
    const std::uint64_t generation = ++wanted_;
    wake();
    applied_.wait_for(held, kServerBound,
                      [&] { return applied_generation_ >= generation || stopped_; });
}

std::optional<std::u16string> X11KeyEngine::plain(std::int64_t keyCode) const {
    if (keyCode < 8 || keyCode > 255)
        return std::nullopt;
    std::shared_ptr<const X11KeyMap> map;
    std::uint32_t group = 0;
    {
        std::lock_guard held(lock_);
        map = publishedMap_;
        group = publishedGroup_;
    }
    return map ? map->plain(static_cast<std::uint8_t>(keyCode), group) : std::nullopt;
}

bool X11KeyEngine::inject(const KeyEvent& event) {
    if (event.keyCode < 8 || event.keyCode > 255 ||
        (event.type != KeyEventType::keyDown && event.type != KeyEventType::keyUp))
        return false;
    {
        std::lock_guard held(lock_);
        if (stopping_ || stopped_)
            return false;
        posts_.push_back(event);
    }
    wake();
    return true;
}

void X11KeyEngine::deliver(KeyEventType type, const KeyEvent& event, std::uint64_t serial) {
    EventTapHandler handler;
    {
        std::lock_guard held(lock_);
        if (tap_ != 0 && enabled_ && !stopping_)
            handler = handler_;
    }
    // A press that no live tap decides goes on to the application.
    bool pass = true;
    if (handler)
        pass = handler(type, event).has_value();
    if (serial == 0)
        return;
    {
        std::lock_guard held(lock_);
        answers_.emplace_back(serial, pass);
    }
    wake();
}

// --- The thread ---------------------------------------------------------------------------

void X11KeyEngine::run() {
    pthread_setname_np(pthread_self(), "morvane.keys");
    while (true) {
        if (!takeRequests())
            break;
        drainEvents();
        if (pending_ && std::chrono::steady_clock::now() >= pending_->deadline) {
            // The main thread is stuck: the user's key must not be lost. The tap hears it was
            // overruled, as a tap the system turns off for being slow does, so that whatever it
            // began for the press (a hold) ends when its late answer has run.
            decide(true);
            report(KeyEventType::tapDisabledByTimeout, KeyEvent{}, 0);
            flushPosts();
        }
        xcb_flush(x_);
        if (xcb_connection_has_error(x_))
            break;
        int timeout = -1;
        for (const auto deadline :
             {pending_ ? std::optional(pending_->deadline) : std::nullopt, unsentDeadline_}) {
            if (!deadline)
                continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            const int ms = static_cast<int>(std::max<std::int64_t>(left.count() + 1, 0));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(x_), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
    }
    // Leaving: a waiting press goes on, and no grab outlives the adapter.
    if (!xcb_connection_has_error(x_)) {
        if (pending_)
            decide(true);
        ungrabAll();
        xcb_input_xi_ungrab_device(x_, XCB_CURRENT_TIME, master_);
        sync(std::chrono::steady_clock::now() + kServerBound);
    }
    std::lock_guard held(lock_);
    stopped_ = true;
    applied_.notify_all();
}

bool X11KeyEngine::takeRequests() {
    std::vector<KeyEvent> posts;
    std::vector<std::pair<std::uint64_t, bool>> answers;
    std::uint64_t wanted = 0;
    {
        std::lock_guard held(lock_);
        if (stopping_)
            return false;
        posts.swap(posts_);
        answers.swap(answers_);
        wanted = wanted_;
        if (wanted != seen_)
            grabbedChords_ = tap_ != 0 && enabled_ ? chords_ : std::vector<KeyChord>{};
    }
    for (const auto& [serial, pass] : answers)
        if (pending_ && pending_->serial == serial)
            decide(pass);
    if (wanted != seen_) {
        seen_ = wanted;
        applyGrabs();
    }
    unsent_.insert(unsent_.end(), posts.begin(), posts.end());
    flushPosts();
    return true;
}

void X11KeyEngine::flushPosts() {
    // Keys posted while a press waits go once it is decided: a handler posts from inside its
    // decision (a second press confirming a quit), and the press it is about to swallow must not
    // be let go for them.
    if (unsent_.empty() || pending_)
        return;
    // A key-down is posted with its key-up right after it: the two go as one batch inside one
    // bracket, so a key-down waits a moment for its key-up (and goes alone if none comes).
    const auto now = std::chrono::steady_clock::now();
    if (unsent_.back().type == KeyEventType::keyDown &&
        !(unsentDeadline_ && now >= *unsentDeadline_)) {
        if (!unsentDeadline_)
            unsentDeadline_ = now + kKeyUpWait;
        return;
    }
    injectBatch(unsent_);
    unsent_.clear();
    unsentDeadline_.reset();
}

void X11KeyEngine::drainEvents() {
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
            handleEvent(event);
            std::free(event);
        }
        if (!keymapChanged_ && !groupChanged_)
            return;
        // A burst of keymap events (one layout change sends several) is read once, after the last.
        renewKeymap();
    }
}

void X11KeyEngine::handleEvent(const void* raw) {
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        handleKey(event);
    } else if (type == xkbEvent_) {
        // Every XKB event carries its kind in the second byte.
        const auto* any = static_cast<const xcb_xkb_state_notify_event_t*>(raw);
        if (any->xkbType == XCB_XKB_STATE_NOTIFY) {
            if (any->group != group_) {
                group_ = any->group;
                groupChanged_ = true;
            }
        } else if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY ||
                   any->xkbType == XCB_XKB_MAP_NOTIFY) {
            keymapChanged_ = true;
        }
    } else if (type == XCB_MAPPING_NOTIFY) {
        keymapChanged_ = true;
    } else if (type == XCB_KEY_PRESS) {
        // Only a probe's core grab sends core keys here: the press goes on to the application.
        const auto* key = static_cast<const xcb_key_press_event_t*>(raw);
        xcb_allow_events(x_, XCB_ALLOW_REPLAY_KEYBOARD, key->time);
    }
}

void X11KeyEngine::handleKey(const void* event) {
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(event);
    if (generic->extension != xiOpcode_)
        return;
    const auto* key = static_cast<const xcb_input_key_press_event_t*>(event);
    if (key->deviceid != master_)
        return;
    const auto code = static_cast<std::uint8_t>(key->detail);
    if (generic->event_type == XCB_INPUT_KEY_PRESS)
        pressed(code, key->time, key->sourceid,
                (key->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0, key->mods.effective,
                key->group.effective);
    else if (generic->event_type == XCB_INPUT_KEY_RELEASE)
        released(code, key->mods.effective);
}

void X11KeyEngine::pressed(std::uint8_t key, std::uint32_t time, std::uint16_t source, bool repeat,
                           std::uint32_t state, std::uint32_t group) {
    KeyEvent event;
    event.keyCode = key;
    event.modifiers = map_->modifiersOf(state);
    if (activeKey_ == 0) {
        // A passive grab went active: the keyboard is frozen until the press is decided.
        activeKey_ = key;
        // Repeats come from the master keyboard itself, which XTest cannot type on.
        if (source != master_)
            lastSource_ = source;
        event.type = KeyEventType::keyDown;
        event.autorepeat = repeat ? 1 : 0;
        event.characters = map_->typed(key, state, group);
        pending_ = Pending{++serial_, time, std::chrono::steady_clock::now() + decisionTimeout_};
        report(KeyEventType::keyDown, event, pending_->serial);
        return;
    }
    if (key == activeKey_) {
        // A repeat of the held key: reported so that it is swallowed like the press.
        event.type = KeyEventType::keyDown;
        event.autorepeat = 1;
        event.characters = map_->typed(key, state, group);
        report(KeyEventType::keyDown, event, 0);
        return;
    }
    if (const std::uint16_t sets = map_->modifiersOfKey(key)) {
        event.type = KeyEventType::flagsChanged;
        event.modifiers = map_->modifiersOf(state | sets);
        report(KeyEventType::flagsChanged, event, 0);
    }
    // Other keys pressed while a swallowed key is held go to the grab and no further.
}

void X11KeyEngine::released(std::uint8_t key, std::uint32_t state) {
    if (activeKey_ == 0)
        return;
    KeyEvent event;
    event.keyCode = key;
    if (const std::uint16_t sets = map_->modifiersOfKey(key)) {
        event.type = KeyEventType::flagsChanged;
        event.modifiers = map_->modifiersOf(state & ~sets);
    } else {
        event.type = KeyEventType::keyUp;
        event.modifiers = map_->modifiersOf(state);
    }
    report(event.type, event, 0);
    // The release of the grabbing key ends the grab.
    if (key == activeKey_)
        activeKey_ = 0;
}

void X11KeyEngine::report(KeyEventType type, const KeyEvent& event, std::uint64_t serial) {
    main_.post([weak = weak_from_this(), type, event, serial] {
        if (const auto self = weak.lock())
            self->deliver(type, event, serial);
    });
}

void X11KeyEngine::decide(bool pass) {
    if (!pending_)
        return;
    // Replay gives the application the real press; async lets the keyboard go on without it.
    xcb_input_xi_allow_events(
        x_, pending_->time, master_,
        pass ? XCB_INPUT_EVENT_MODE_REPLAY_DEVICE : XCB_INPUT_EVENT_MODE_ASYNC_DEVICE, 0, root_);
    if (pass)
        activeKey_ = 0;
    pending_.reset();
}

void X11KeyEngine::renewKeymap() {
    // Another group is another layout of the same keymap: only the grabs follow it.
    if (keymapChanged_)
        if (auto map = X11KeyMap::read(context_, x_, master_))
            map_ = std::move(map);
    keymapChanged_ = false;
    groupChanged_ = false;
    applyGrabs();
    // Published once the grabs follow it, so that what the main thread reads is in force.
    std::lock_guard held(lock_);
    publishedMap_ = map_;
    publishedGroup_ = group_;
}

} // namespace morvane
