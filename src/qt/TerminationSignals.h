#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QSocketNotifier;

namespace morvane {

// SIGTERM, SIGINT and SIGHUP, and the end of the desktop session, run one callback on the Qt
// main loop, once: a second request while the program is ending is ignored. The callback ends
// the program itself (it runs the lifecycle's termination and quits the loop).
//
// The signal handler only writes the signal's number to a pipe (the one async-signal-safe way
// out of it); the main loop reads the pipe. The session's end is Qt's commitDataRequest, which
// the X11 session manager sends only when the session is shutting down. One instance per
// process; create it on the main thread after the application object. The old dispositions come
// back when it is destroyed.
class TerminationSignals {
public:
    // The cause: "SIGTERM", "SIGINT", "SIGHUP" or "session end".
    using Callback = std::function<void(const std::string& cause)>;

    explicit TerminationSignals(Callback callback);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Why the handlers could not be installed (no pipe, another instance); none when they were.
    const std::optional<std::string>& error() const { return error_; }
    // Runs the callback unless it has run already; what the signals and the session's end call.
    void request(const std::string& cause);

private:
    void drain();

    Callback callback_;
    bool requested_ = false;
    std::optional<std::string> error_;
    int pipe_[2] = {-1, -1};
    struct sigaction previous_[3] = {};
    bool installed_ = false;
    std::unique_ptr<QObject> context_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace morvane
