#include "qt/ExitInsideLoop.h"

#include "qt/X11Session.h"

#include <QGuiApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace morvane {

namespace {

std::atomic<ExitInsideLoop*> armed{nullptr};
std::once_flag registered;

std::string exitCause() {
#if QT_CONFIG(xcb)
    if (xcb_connection_t* x = x11::connection(); x && xcb_connection_has_error(x))
        return "the X display was lost";
#endif
    return "the toolkit ended the program from inside its event loop";
}

} // namespace

ExitInsideLoop::ExitInsideLoop(Ending ending)
    : ending_(std::move(ending)), thread_(std::this_thread::get_id()) {
    // Registered after the toolkit's statics were made, so it runs before they are destroyed.
    std::call_once(registered, [] { std::atexit(&ExitInsideLoop::onExit); });
    armed.store(this);
}

ExitInsideLoop::~ExitInsideLoop() {
    ExitInsideLoop* self = this;
    armed.compare_exchange_strong(self, nullptr);
}

void ExitInsideLoop::onExit() {
    ExitInsideLoop* hook = armed.load();
    if (!hook || hook->thread_ != std::this_thread::get_id() ||
        !armed.compare_exchange_strong(hook, nullptr))
        return;
    hook->ending_(exitCause());
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace morvane
