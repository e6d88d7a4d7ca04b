#pragma once

#include <functional>
#include <string>
#include <thread>

namespace morvane {

// Qt's X11 layer ends the process with exit(1) from inside the event loop when its connection to
// the display breaks (the X server died or dropped it), so nothing after the loop would run.
// While an instance lives, such an exit on the thread that made it runs `ending` first, given
// the cause in words, with everything the caller built still alive, and then ends the process
// at once with that status 1: the libraries' exit handlers and static destructors would run
// while the program's own threads still work. An exit on another thread goes on as it would.
// One instance at a time, made on the main thread around the loop.
class ExitInsideLoop {
public:
    using Ending = std::function<void(const std::string& cause)>;

    explicit ExitInsideLoop(Ending ending);
    ~ExitInsideLoop();
    ExitInsideLoop(const ExitInsideLoop&) = delete;
    ExitInsideLoop& operator=(const ExitInsideLoop&) = delete;

private:
    static void onExit();

    Ending ending_;
    std::thread::id thread_;
};

} // namespace morvane
