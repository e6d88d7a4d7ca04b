// Run under ThreadSanitizer with the tsan test preset's options: "race" must be reported (a
// main-queue task and another thread write one value with nothing ordering them), "handoff" must
// not (work handed to the main queue and back is ordered by the queue). The pair shows that what
// quiets Qt's invisible locking hides nothing of ours.

#include "QtTestSupport.h"
#include "qt/QtMainQueue.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the event loop until the flag is set; a worker still waiting for the main thread cannot be
// joined, so running out of time ends the probe at once.
void pumpUntil(const char* what, const bool& done) {
    morvane::test::Poll poll = morvane::test::qtEvents();
    poll.bound = std::chrono::seconds(20);
    const auto waited = morvane::test::waitUntil(
        what, [&done] { return done; }, poll);
    if (!waited) {
        std::printf("probe timed out: %s\n", waited.message());
        std::fflush(stdout);
        std::_Exit(1);
    }
}

int race(morvane::QtMainQueue& queue) {
    int shared = 0;
    bool ran = false;
    std::thread other([&] { shared = 1; });
    queue.post([&] {
        shared = 2;
        ran = true;
    });
    pumpUntil("the main-queue task ran", ran);
    other.join();
    return 0;
}

int handoff(morvane::QtMainQueue& queue) {
    std::vector<std::string> seen;
    std::string answer;
    bool ran = false, timed = false;
    std::thread worker([&] {
        std::string text(100, 'x');
        queue.post([&seen, text] { seen.push_back(text); });
        queue.after(0.001, [&timed] { timed = true; });
        std::string fromMain;
        queue.sync([&] { fromMain = "main " + std::to_string(seen.size()); });
        answer = fromMain;
        queue.post([&ran] { ran = true; });
    });
    pumpUntil("the hand-off back ran", ran);
    pumpUntil("the timer ran", timed);
    worker.join();
    return answer == "main 1" ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    QCoreApplication app(argc, argv);
    morvane::QtMainQueue queue;
    int status = 2;
    if (mode == "race")
        status = race(queue);
    else if (mode == "handoff")
        status = handoff(queue);
    std::printf("probe %s finished with %d\n", mode.c_str(), status);
    return status;
}
