#include "platform/linux/LinuxCrashHooks.h"

#include "platform/linux/PosixPrivateFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace morvane {

namespace {

constexpr int kMaxFrames = 64;
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGILL, SIGBUS, SIGFPE, SIGTRAP};

// Lock-free, so the signal handler may read it.
std::atomic<int> crashFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::terminate_handler previousTerminate = nullptr;

// Async-signal-safe: only write(2), retried after interruptions and short writes.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeBacktrace(int fd) {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
}

extern "C" void onFatalSignal(int sig) {
    const int savedErrno = errno;
    const int fd = crashFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        static constexpr char header[] = "fatal signal, backtrace:\n";
        writeAll(fd, header, sizeof header - 1);
        writeBacktrace(fd);
    }
    errno = savedErrno;
    // Die the way we would have without the handler, so the exit status still names the signal.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string typeName(const std::type_info* type) {
    if (!type)
        return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    return name;
}

// Not a signal context: the runtime calls this on an ordinary stack, so building a string is fine.
void onTerminate() {
    const int fd = crashFd.load(std::memory_order_relaxed);
    if (std::exception_ptr current = std::current_exception(); current && fd >= 0) {
        std::string reason;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        const std::string line = "uncaught exception " +
                                 typeName(abi::__cxa_current_exception_type()) + ": " + reason +
                                 "\n";
        writeAll(fd, line.data(), line.size());
        writeBacktrace(fd);
    }
    // The runtime's own handler ends the process (abort), as it would have without us.
    if (previousTerminate)
        previousTerminate();
    std::abort();
}

} // namespace

bool LinuxCrashHooks::install(const std::filesystem::path& crashLog, std::string& why) {
    // The first backtrace call loads the unwinder; doing it here keeps that out of the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    // Opened now, relative to the checked folder: the handlers only write to this descriptor.
    // A file left by an earlier run is narrowed to 0600 through it, never through its path.
    int fd = -1;
    if (crashLog.empty() || !crashLog.has_filename()) {
        why = "there is no folder for the crash log";
    } else if (auto folder = PosixPrivateFolder::open(crashLog.parent_path(), why,
                                                      {.make = false, .narrow = true})) {
        fd = folder->openFile(crashLog.filename().string(), O_WRONLY | O_CREAT | O_APPEND, why);
    }
    const int old = crashFd.exchange(fd);
    if (old >= 0)
        ::close(old);

    std::terminate_handler previous = std::set_terminate(onTerminate);
    if (previous != onTerminate)
        previousTerminate = previous;
    for (int sig : kSignals)
        std::signal(sig, onFatalSignal);
    return fd >= 0;
}

} // namespace morvane
