#pragma once

#include "platform/KeyEvents.h"
#include "platform/Scheduler.h"
#include "platform/x11/X11KeyMap.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;
struct xkb_context;

namespace morvane {

// The thread of the X11 keyboard adapter and the state it shares with the main thread: the
// connection, the grabs, the press waiting for its decision and the injections.
//
// Everything the other threads touch is under one lock; they hand work over by waking the
// thread through an eventfd. What only the thread touches is marked so below.
class X11KeyEngine : public std::enable_shared_from_this<X11KeyEngine> {
public:
    // Connects and starts the thread; none when the display or an extension is missing.
    static std::shared_ptr<X11KeyEngine> start(MainQueue& main, const std::string& display,
                                               std::chrono::milliseconds decisionTimeout);
    ~X11KeyEngine();
    X11KeyEngine(const X11KeyEngine&) = delete;
    X11KeyEngine& operator=(const X11KeyEngine&) = delete;

    // Removes every grab and joins the thread; afterwards every call does nothing. Idempotent.
    void shutdown();

    // The tap, identified by the number openTap gave; calls for an ended tap do nothing.
    std::uint64_t openTap(EventTapHandler handler);
    void closeTap(std::uint64_t tap);
    bool tapEnabled(std::uint64_t tap) const;
    void setTapEnabled(std::uint64_t tap, bool enabled);
    void watch(std::uint64_t tap, const std::vector<KeyChord>& chords);
    std::vector<KeyChord> refused(std::uint64_t tap) const;

    std::optional<std::u16string> plain(std::int64_t keyCode) const;
    bool inject(const KeyEvent& event);

private:
    struct Grab {
        std::uint8_t key = 0;
        std::vector<std::uint32_t> modifiers;
        bool operator==(const Grab&) const = default;
    };
    struct Pending {
        std::uint64_t serial = 0;
        std::uint32_t time = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    // The longest the thread waits for the server at a time, and the main thread for the
    // thread: a server held by another client's grab answers nobody else until the grab ends.
    static constexpr std::chrono::seconds kServerBound{2};

    X11KeyEngine(MainQueue& main, std::chrono::milliseconds decisionTimeout);
    bool connect(const std::string& display);
    bool selectKeymapEvents();
    void wake();
    // Waits until the thread has applied what the main thread asked for last (bounded).
    void applyAndWait(std::unique_lock<std::mutex>& held);

    // The thread.
    void run();
    bool takeRequests();
    // Injects the posted keys, unless a press still waits for its decision or a key-down still
    // waits for its key-up.
    void flushPosts();
    void drainEvents();
    // An xcb event (its type is an unnamed struct, which cannot be declared here).
    void handleEvent(const void* event);
    void handleKey(const void* event);
    void pressed(std::uint8_t key, std::uint32_t time, std::uint16_t source, bool repeat,
                 std::uint32_t state, std::uint32_t group);
    void released(std::uint8_t key, std::uint32_t state);
    void report(KeyEventType type, const KeyEvent& event, std::uint64_t serial);
    void decide(bool pass);
    void renewKeymap();
    void applyGrabs();
    std::vector<Grab> planGrabs(const KeyChord& chord) const;
    // Makes the grabs; which of them the server refused (in part or whole). Answers that did
    // not come by the deadline count as granted: the server carries the requests out later.
    std::vector<bool> grab(const std::vector<Grab>& grabs, bool probe,
                           std::chrono::steady_clock::time_point deadline);
    // Whether the server has handled every request sent so far, by the deadline.
    bool sync(std::chrono::steady_clock::time_point deadline);
    void ungrabAll();
    void injectBatch(const std::vector<KeyEvent>& events);
    void fakeKey(std::uint8_t key, bool press);
    void latchModifiers(std::uint8_t mask);
    bool keyIsDown(std::uint8_t key);

    // Main thread: runs the handler and answers the press waiting for it.
    void deliver(KeyEventType type, const KeyEvent& event, std::uint64_t serial);

    MainQueue& main_;
    const std::chrono::milliseconds decisionTimeout_;
    xcb_connection_t* x_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint16_t master_ = 0;
    std::uint8_t xiOpcode_ = 0;
    std::uint8_t xiFirstEvent_ = 0;
    std::uint8_t xkbEvent_ = 0;
    std::uint32_t injectingAtom_ = 0;
    xkb_context* context_ = nullptr;
    int wake_ = -1;
    std::thread thread_;

    mutable std::mutex lock_;
    std::condition_variable applied_;
    bool stopping_ = false;
    bool stopped_ = false;
    std::uint64_t tap_ = 0; // the live tap; 0 when none
    std::uint64_t lastTap_ = 0;
    bool enabled_ = false;
    EventTapHandler handler_;
    std::vector<KeyChord> chords_;
    std::uint64_t wanted_ = 0; // generation of the grab set the main thread asked for
    std::uint64_t applied_generation_ = 0;
    std::vector<KeyChord> refused_;
    std::vector<KeyEvent> posts_;
    std::vector<std::pair<std::uint64_t, bool>> answers_;
    std::shared_ptr<const X11KeyMap> publishedMap_;
    std::uint32_t publishedGroup_ = 0;

    // The thread only.
    std::shared_ptr<const X11KeyMap> map_;
    std::uint32_t group_ = 0;
    bool keymapChanged_ = false;
    bool groupChanged_ = false;
    std::uint64_t seen_ = 0;
    std::vector<KeyChord> grabbedChords_;
    std::vector<Grab> planned_; // the grabs the watched chords ask for under the keymap
    std::vector<Grab> held_;    // those of them this connection holds
    std::optional<Pending> pending_;
    std::vector<KeyEvent> unsent_; // posted keys not injected yet
    std::optional<std::chrono::steady_clock::time_point> unsentDeadline_;
    std::uint64_t serial_ = 0;
    std::uint8_t activeKey_ = 0;   // the key of the active grab; 0 when none
    std::uint16_t lastSource_ = 0; // the device of the last grabbed press; 0 when unknown
};

} // namespace morvane
