#pragma once

#include "platform/Scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace morvane {

// Called when a bound callback is invoked off the main thread: a programming error, since the
// callback touches state that only the main thread may touch. Debug builds stop at once so the
// fault shows where it happens; other builds say so and drop the call.
inline void lifelineOffMainThread() {
    std::fputs("morvane: a main-thread callback was called on another thread; dropped\n", stderr);
#ifndef NDEBUG
    std::abort();
#endif
}

// Ties callbacks to the life of the object that owns this: a callback bound here runs only while
// the owner lives, and only on the main thread. Work left on queues and timers, and observers a
// service calls later, reach the owner through it. The owner is destroyed on the main thread, and
// bound callbacks run only there, so the liveness check cannot race the destructor.
class Lifeline {
public:
    // A copyable, weak view of a lifeline, for handing to work on other threads.
    class Watch {
    public:
        // A callable that runs `fn` with its arguments while the owner lives; otherwise it does
        // nothing (and answers a default value when `fn` answers one).
        template <class Fn> auto bind(Fn fn) const {
            return [token = token_, main = main_, fn = std::move(fn)](auto&&... args) mutable {
                using Result = decltype(fn(std::forward<decltype(args)>(args)...));
                if (!main->isMainThread()) {
                    lifelineOffMainThread();
                    return Result();
                }
                if (!token.lock())
                    return Result();
                return fn(std::forward<decltype(args)>(args)...);
            };
        }
        // As bind, but whenever `fn` does not run `otherwise` runs with the same arguments instead
        // (to clean up, or to answer for the owner).
        template <class Fn, class Otherwise> auto bind(Fn fn, Otherwise otherwise) const {
            return [token = token_, main = main_, fn = std::move(fn),
                    otherwise = std::move(otherwise)](auto&&... args) mutable {
                if (!main->isMainThread()) {
                    lifelineOffMainThread();
                    return otherwise(std::forward<decltype(args)>(args)...);
                }
                if (!token.lock())
                    return otherwise(std::forward<decltype(args)>(args)...);
                return fn(std::forward<decltype(args)>(args)...);
            };
        }
        // Whether the owner has gone; safe on any thread, but only a hint there, since the owner
        // may go right after the answer.
        bool expired() const { return token_.expired(); }

    private:
        friend class Lifeline;
        Watch(std::weak_ptr<const void> token, const MainQueue* main)
            : token_(std::move(token)), main_(main) {}
        std::weak_ptr<const void> token_;
        const MainQueue* main_;
    };

    explicit Lifeline(const MainQueue& main) : token_(std::make_shared<char>(0)), main_(&main) {}
    Lifeline(const Lifeline&) = delete;
    Lifeline& operator=(const Lifeline&) = delete;

    Watch watch() const { return Watch(token_, main_); }
    template <class Fn> auto bind(Fn fn) const { return watch().bind(std::move(fn)); }
    template <class Fn, class Otherwise> auto bind(Fn fn, Otherwise otherwise) const {
        return watch().bind(std::move(fn), std::move(otherwise));
    }
    // Ends the owner's life early, at the start of its destructor, so that nothing bound runs
    // while its members are torn down.
    void end() { token_.reset(); }

private:
    std::shared_ptr<const void> token_;
    const MainQueue* main_;
};

} // namespace morvane
