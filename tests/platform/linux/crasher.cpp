// Installs the crash hooks, then dies the way its arguments say: crasher <crash log> <how> [text].
// Built without the sanitizers, whose runtimes would take the fatal signals for themselves.
#include "platform/linux/LinuxCrashHooks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

struct NotAStdException {};

// Volatile, so the compiler cannot see the null and drop the write.
int* volatile nowhere = nullptr;

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    morvane::LinuxCrashHooks hooks;
    std::string why;
    if (!hooks.install(argv[1], why))
        std::fprintf(stderr, "crash log not opened: %s\n", why.c_str());
    const std::string how = argv[2];
    const std::string text = argc > 3 ? argv[3] : "";
    if (how == "segv")
        *nowhere = 1;
    else if (how == "abort")
        std::abort();
    else if (how == "raise")
        std::raise(std::atoi(text.c_str()));
    else if (how == "throw")
        throw std::runtime_error(text);
    else if (how == "throw-other")
        throw NotAStdException{};
    return 3;
}
