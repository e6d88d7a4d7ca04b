// Child process of the preferences durability test: opens the store on the given file and keeps
// raising a counter until it is killed. Every value is reported on stdout as a binary record
// (counter, CLOCK_MONOTONIC seconds taken after the set returned); the first record carries the
// counter as loaded, before any change.
//
// usage: prefs_writer <file> <coalescing interval in seconds>

#include "platform/linux/JsonFilePreferences.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

struct Report {
    std::int64_t counter;
    double at;
};

double monotonicNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool report(std::int64_t counter) {
    const Report r{counter, monotonicNow()};
    return ::write(STDOUT_FILENO, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::signal(SIGPIPE, SIG_IGN); // a gone parent shows as a failed write, and we stop

    morvane::JsonFilePreferences store(argv[1],
                                       morvane::JsonFilePreferences::Interval(std::atof(argv[2])));
    std::int64_t counter = 0;
    if (auto loaded = store.get("counter"); loaded && loaded->is_number_integer())
        counter = loaded->get<std::int64_t>();
    if (!report(counter))
        return 1;

    const double giveUpAt = monotonicNow() + 30; // never outlive a test that lost track of us
    const timespec pause{0, 1'000'000};
    while (monotonicNow() < giveUpAt) {
        ++counter;
        store.set("counter", counter);
        // A snapshot is consistent when "echo" is the counter or the one before it.
        store.set("echo", counter);
        // Padding, so a write takes long enough to be interrupted now and then.
        store.set("pad." + std::to_string(counter % 100),
                  std::string(80, static_cast<char>('a' + counter % 26)));
        if (!report(counter))
            return 1;
        ::nanosleep(&pause, nullptr);
    }
    return 0;
}
