#pragma once

#include "platform/KeyEvents.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

class X11KeyEngine;

// The keyboard tap of an X display: passive grabs of exactly the watched key combinations, so
// that every other key goes to the applications without passing through this program.
//
// A grabbed press freezes the keyboard until the tap handler, run on the main queue, has
// decided it: passed presses are replayed to the application as the real event, swallowed ones
// never reach it. While a swallowed key is held, its key-ups, its repeats and the modifier
// changes are reported to the handler too. Posted keys are injected on the keyboard the last
// grabbed press came from, with their modifiers latched, while the grabs are lifted and the
// root property _MORVANE_INJECTING is set (what marks the program's own keys to others).
//
// The adapter has its own X connection and its own thread ("morvane.keys"), which only wakes
// for grabbed keys, keymap and layout changes and requests from other threads.
//
// Threads: every method may be called on the main thread while the adapter's thread runs; the
// tap handler always runs on the main queue. A tap call that changes what is grabbed (a new
// watch list, enabling, ending) returns once the server has the new grabs, waiting at most 2 s.
// `main` must outlive the adapter. Destroying the adapter (or its tap) removes every grab; the
// thread is joined at destruction, which also waits at most 2 s for it (past that its connection
// is cut, and the server drops the grabs): a server held by another client's grab answers nobody
// else until the grab ends.
class X11Keyboard final : public KeyboardEvents {
public:
    // Connects to `display` (the DISPLAY variable when empty); none when the display cannot be
    // reached or lacks XInput 2, XTEST or XKB. `frontmostPid` is asked on the caller's thread by
    // postToPid, since X cannot address a process.
    static std::unique_ptr<X11Keyboard> open(MainQueue& main,
                                             std::function<std::optional<Pid>()> frontmostPid,
                                             const std::string& display = {});
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // The one live tap: creating another ends the previous one. It starts enabled and watches
    // nothing until it is told what to watch.
    std::unique_ptr<EventTap> createTap(EventTapHandler handler) override;
    // Whether keys may be watched is the session's question (the X11 session adapter).
    bool preflightListenAccess() override { return true; }
    void requestListenAccess() override {}
    // What the key types in the current layout without modifiers.
    std::optional<std::u16string> charactersWithoutModifiers(const KeyEvent& event) override;
    // Queues the injection and answers at once; false when the connection is gone or the key
    // code is not an X key code.
    bool post(const KeyEvent& event) override;
    // Injects as post does, but only while `pid` owns the frontmost application.
    bool postToPid(Pid pid, const KeyEvent& event) override;
    bool quitsByShortcut() const override { return true; }

    // How long a grabbed press waits for the main thread's decision before it is replayed; the
    // handler is then given tapDisabledByTimeout after the press, as a slow tap is elsewhere.
    static constexpr int kDecisionTimeoutMs = 1000;

private:
    X11Keyboard(std::shared_ptr<X11KeyEngine> engine,
                std::function<std::optional<Pid>()> frontmostPid);

    std::shared_ptr<X11KeyEngine> engine_;
    std::function<std::optional<Pid>()> frontmostPid_;
};

} // namespace morvane
