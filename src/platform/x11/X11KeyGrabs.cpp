// The key grabs and the injection of posted keys, on the adapter's thread.

#include "platform/x11/X11KeyEngine.h"
#include "platform/x11/Xcb.h"

#include <algorithm>
#include <optional>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace morvane {

namespace {

constexpr std::uint32_t kGrabEvents =
    XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;

} // namespace

std::vector<X11KeyEngine::Grab> X11KeyEngine::planGrabs(const KeyChord& chord) const {
    std::vector<Grab> grabs;
    const auto base = map_->maskOf(chord.modifiers);
    if (!base)
        return grabs; // a modifier this keymap has not: no key can make the chord
    for (const std::uint8_t key : map_->keysForLetter(chord.letter, group_)) {
        Grab g{key, {}};
        for (const std::uint16_t variant : map_->lockVariants())
            g.modifiers.push_back(*base | variant);
        grabs.push_back(std::move(g));
    }
    return grabs;
}

void X11KeyEngine::applyGrabs() {
    if (grabbedChords_.empty()) {
        // Nothing is watched (the tap is off or gone): a press waiting for it goes on, and the
        // grab a swallowed key began lets the keyboard go rather than eat what is typed next.
        decide(true);
        if (activeKey_ != 0)
            xcb_input_xi_ungrab_device(x_, XCB_CURRENT_TIME, master_);
        activeKey_ = 0;
    }
    std::vector<Grab> plan;
    std::vector<std::size_t> owner; // the chord each planned grab is for, to name refused ones
    for (std::size_t i = 0; i < grabbedChords_.size(); ++i)
        for (Grab& g : planGrabs(grabbedChords_[i])) {
            plan.push_back(std::move(g));
            owner.push_back(i);
        }
    const auto deadline = std::chrono::steady_clock::now() + kServerBound;
    // Unchanged grabs keep what the server answered when they were made.
    if (plan != planned_) {
        ungrabAll();
        const std::vector<bool> refusedGrabs = grab(plan, true, deadline);
        std::vector<KeyChord> refused;
        for (std::size_t i = 0; i < refusedGrabs.size(); ++i) {
            const KeyChord& chord = grabbedChords_[owner[i]];
            if (refusedGrabs[i] &&
                std::find(refused.begin(), refused.end(), chord) == refused.end())
                refused.push_back(chord);
        }
        planned_ = std::move(plan);
        std::lock_guard held(lock_);
        refused_ = std::move(refused);
    }
    // The caller may type as soon as it is told: the server must have handled the requests
    // (or not answered within the bound the caller waits).
    sync(deadline);
    std::lock_guard held(lock_);
    applied_generation_ = seen_;
    applied_.notify_all();
}

bool X11KeyEngine::sync(std::chrono::steady_clock::time_point deadline) {
    return xcb::awaitReply<xcb_get_input_focus_reply_t>(x_, xcb_get_input_focus(x_).sequence,
                                                        deadline) != nullptr;
}

std::vector<bool> X11KeyEngine::grab(const std::vector<Grab>& grabs, bool probe,
                                     std::chrono::steady_clock::time_point deadline) {
    std::vector<bool> refused(grabs.size(), false);
    std::vector<Grab> free = grabs;
    if (probe) {
        // Another program's core grab does not conflict with an XInput 2 grab, which would then
        // take its keys from it: a core grab of each combination first tells whether one is
        // held. Each is let go in the request after it, and a press that still falls in between
        // is replayed (see handleEvent), so no key is lost to the probe.
        std::vector<std::vector<xcb_void_cookie_t>> probes(grabs.size());
        for (std::size_t i = 0; i < grabs.size(); ++i)
            for (const std::uint32_t mods : grabs[i].modifiers) {
                const auto m = static_cast<std::uint16_t>(mods);
                probes[i].push_back(xcb_grab_key_checked(x_, 0, root_, m, grabs[i].key,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
                xcb_ungrab_key(x_, grabs[i].key, root_, m);
            }
        // Once a later request is answered every probe's error has come, so the checks below
        // wait for nothing; without an answer none is known, and none counts as refused.
        const bool answered = sync(deadline);
        for (std::size_t i = 0; i < grabs.size(); ++i) {
            free[i].modifiers.clear();
            for (std::size_t j = 0; j < probes[i].size(); ++j) {
                if (!answered)
                    xcb_discard_reply(x_, probes[i][j].sequence);
                const xcb::Reply<xcb_generic_error_t> error{
                    answered ? xcb_request_check(x_, probes[i][j]) : nullptr};
                if (error)
                    refused[i] = true;
                else
                    free[i].modifiers.push_back(grabs[i].modifiers[j]);
            }
        }
    }
    std::vector<std::optional<xcb_input_xi_passive_grab_device_cookie_t>> cookies;
    for (const Grab& g : free)
        if (g.modifiers.empty())
            cookies.emplace_back(); // every variant is another program's
        else
            cookies.push_back(xcb_input_xi_passive_grab_device(
                x_, XCB_CURRENT_TIME, root_, XCB_NONE, g.key, master_,
                static_cast<std::uint16_t>(g.modifiers.size()), 1, XCB_INPUT_GRAB_TYPE_KEYCODE,
                XCB_INPUT_GRAB_MODE_22_SYNC, XCB_INPUT_GRAB_MODE_22_ASYNC, 0, &kGrabEvents,
                g.modifiers.data()));
    for (std::size_t i = 0; i < free.size(); ++i) {
        if (!cookies[i])
            continue;
        const auto reply = xcb::awaitReply<xcb_input_xi_passive_grab_device_reply_t>(
            x_, cookies[i]->sequence, deadline);
        const bool late = !reply && std::chrono::steady_clock::now() >= deadline;
        // The reply lists the modifier sets the server would not grab.
        if ((!reply && !late) ||
            (reply && xcb_input_xi_passive_grab_device_modifiers_length(reply.get()) > 0))
            refused[i] = true;
    }
    // What is held is what the server gave, so that putting it back takes nothing more.
    std::erase_if(free, [](const Grab& g) { return g.modifiers.empty(); });
    held_ = std::move(free);
    return refused;
}

void X11KeyEngine::ungrabAll() {
    for (const Grab& g : held_)
        xcb_input_xi_passive_ungrab_device(x_, root_, g.key, master_,
                                           static_cast<std::uint16_t>(g.modifiers.size()),
                                           XCB_INPUT_GRAB_TYPE_KEYCODE, g.modifiers.data());
    held_.clear();
}

void X11KeyEngine::injectBatch(const std::vector<KeyEvent>& events) {
    // Never with a press still waiting (flushPosts): injected keys would queue behind it.
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(x_, XCB_PROP_MODE_REPLACE, root_, injectingAtom_, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    // Without the grabs the injected keys reach the application and not this program.
    const std::vector<Grab> grabs = held_;
    ungrabAll();
    for (const KeyEvent& event : events) {
        const auto key = static_cast<std::uint8_t>(event.keyCode);
        if (event.type == KeyEventType::keyUp) {
            fakeKey(key, false);
            continue;
        }
        // The server drops a press of a key that is down already, so the user's key is let go
        // first; while the grab it started is active, that release goes to the grab (and ends
        // it) instead of reaching the application as a release without a press.
        if (keyIsDown(key))
            fakeKey(key, false);
        xcb_input_xi_ungrab_device(x_, XCB_CURRENT_TIME, master_);
        activeKey_ = 0;
        // Latched, the modifiers hold for the next key even when the user has let go of them.
        if (const auto mask = map_->maskOf(event.modifiers); mask && *mask != 0)
            latchModifiers(static_cast<std::uint8_t>(*mask));
        fakeKey(key, true);
    }
    xcb_delete_property(x_, root_, injectingAtom_);
    // Probed when they were made; the answers stand.
    grab(grabs, false, std::chrono::steady_clock::now() + kServerBound);
}

void X11KeyEngine::latchModifiers(std::uint8_t mask) {
    // libxcb's LatchLockState leaves out the field of the modifiers to latch (it has a pad
    // byte there), so the request is put together here.
    xcb_xkb_latch_lock_state_request_t request{};
    request.deviceSpec = XCB_XKB_ID_USE_CORE_KBD;
    request.affectModLatches = mask;
    request.pad0 = mask;
    static const xcb_protocol_request_t kind = {
        .count = 2, .ext = &xcb_xkb_id, .opcode = XCB_XKB_LATCH_LOCK_STATE, .isvoid = 1};
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_send_request(x_, 0, parts + 2, &kind);
}

void X11KeyEngine::fakeKey(std::uint8_t key, bool press) {
    if (lastSource_ != 0) {
        const std::uint8_t type =
            xiFirstEvent_ + (press ? XCB_INPUT_DEVICE_KEY_PRESS : XCB_INPUT_DEVICE_KEY_RELEASE);
        xcb_test_fake_input(x_, type, key, XCB_CURRENT_TIME, root_, 0, 0,
                            static_cast<std::uint8_t>(lastSource_));
        return;
    }
    // No keyboard known: the core test device, which shares no key state with the user's.
    xcb_test_fake_input(x_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, root_,
                        0, 0, 0);
}

bool X11KeyEngine::keyIsDown(std::uint8_t key) {
    const auto keys = xcb::awaitReply<xcb_query_keymap_reply_t>(
        x_, xcb_query_keymap(x_).sequence, std::chrono::steady_clock::now() + kServerBound);
    return keys && (keys->keys[key / 8] & (1U << (key % 8))) != 0;
}

} // namespace morvane
