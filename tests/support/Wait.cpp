#include "support/Wait.h"

#include <thread>

namespace morvane::test {

::testing::AssertionResult waitUntil(std::string_view what, const std::function<bool()>& done,
                                     const Poll& poll) {
    const auto end = std::chrono::steady_clock::now() + poll.bound;
    for (;;) {
        if (poll.each)
            poll.each();
        if (done())
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > end)
            return ::testing::AssertionFailure()
                   << "gave up after " << poll.bound.count() << " ms waiting until " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace morvane::test
