#include "qt/TerminationSignals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace morvane {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end; lock-free, so the handler may read it.
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onTerminationSignal(int sig) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a request; the byte may be dropped.
    [[maybe_unused]] const ssize_t written =
        ::write(wakeFd.load(std::memory_order_relaxed), &byte, 1);
    errno = savedErrno;
}

std::string causeOf(int sig) {
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(sig);
    }
}

} // namespace

TerminationSignals::TerminationSignals(Callback callback)
    : callback_(std::move(callback)), context_(std::make_unique<QObject>()) {
    if (wakeFd.load() >= 0) {
        error_ = "the termination signals are handled already";
        return;
    }
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("could not make the signal pipe: ") + std::strerror(errno);
        return;
    }
    wakeFd.store(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, context_.get());
    QObject::connect(notifier_, &QSocketNotifier::activated, context_.get(), [this] { drain(); });

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    // Interrupted system calls go on: the main loop sees the request, nothing else must care.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &previous_[i]);
    installed_ = true;

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::commitDataRequest, context_.get(),
                         [this](QSessionManager&) { request("session end"); });
}

TerminationSignals::~TerminationSignals() {
    if (installed_)
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
    context_.reset();
    if (pipe_[1] >= 0) {
        wakeFd.store(-1);
        ::close(pipe_[1]);
        ::close(pipe_[0]);
    }
}

void TerminationSignals::drain() {
    unsigned char bytes[16];
    ssize_t n = 0;
    int first = 0;
    while ((n = ::read(pipe_[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && first == 0)
            first = bytes[0];
    if (first != 0)
        request(causeOf(first));
}

void TerminationSignals::request(const std::string& cause) {
    if (requested_)
        return;
    requested_ = true;
    callback_(cause);
}

} // namespace morvane
