#pragma once

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace morvane::test {

// Runs work and answers whether it was still running after `bound`. From then on it opens the
// named pipe at `pipe` for writing until work ends: that lets a reader blocked on the pipe go on
// (it reads end of file), so code that blocks on a pipe fails its test instead of hanging it.
inline bool stillRunningAfter(std::chrono::seconds bound, const std::filesystem::path& pipe,
                              const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool late = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (finished.wait_for(lock, bound, [&] { return done; }))
            return;
        late = true;
        // The reader may not have reached its open yet; a writer's open only succeeds once it has.
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    });
    work();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watch.join();
    return late;
}

} // namespace morvane::test
