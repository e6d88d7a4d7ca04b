// Child process of the preferences tests: opens the store on the given file while no file
// descriptor is free, so that opening the file fails as it does in a process that has run out of
// them. Built without the sanitizers, whose runtimes need descriptors of their own.
// Prints the load problem on one line, then sets a value, flushes, and prints the number of
// writes and of keys on a second line.
//
// usage: prefs_opener <file>

#include "platform/linux/JsonFilePreferences.h"

#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0)
        return 3;
    ::close(lowestFree);
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return 4;
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (::setrlimit(RLIMIT_NOFILE, &none) != 0)
        return 5;
    std::optional<morvane::JsonFilePreferences> store;
    store.emplace(argv[1], morvane::JsonFilePreferences::Interval(60));
    if (::setrlimit(RLIMIT_NOFILE, &saved) != 0)
        return 6;

    std::printf("%s\n", store->loadProblem().value_or("").c_str());
    store->set("enabled", false);
    store->flush();
    std::printf("%llu %zu\n", static_cast<unsigned long long>(store->writeCount()),
                store->keys().size());
    return 0;
}
