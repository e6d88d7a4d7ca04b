#pragma once

#include "app/Tunables.h"
#include "platform/Platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvane {

// The tunables in force and their refresh from the maker's server. The values belong to the
// main thread; fetch() parses on the network thread and applies what a document names on the
// main queue, in the order the answers arrive.
class RemoteConfig {
public:
    RemoteConfig(Platform& platform, std::string appVersion);

    const Tunables& values() const { return values_; }
    // Tests and the demo modes set values directly.
    Tunables& mutableValues() { return values_; }

    // One GET of "/api/morvane-config". The completion runs exactly once, on the main queue,
    // after any parsed values were assigned — whatever happened.
    void fetch(std::function<void()> completion);

    // The members one document names, read and clamped. Applying it changes only those, so
    // two documents applied one after the other both take effect.
    struct Update {
#define MORVANE_U_NUMBER(n, d, lo, hi) std::optional<double> n;
#define MORVANE_U_INTEGER(n, d, lo, hi) std::optional<std::int64_t> n;
#define MORVANE_U_SWITCH(n, d) std::optional<bool> n;
#define MORVANE_U_TEXT(n, d, len) std::optional<std::string> n;
        MORVANE_TUNABLES(MORVANE_U_NUMBER, MORVANE_U_INTEGER, MORVANE_U_SWITCH, MORVANE_U_TEXT)
#undef MORVANE_U_NUMBER
#undef MORVANE_U_INTEGER
#undef MORVANE_U_SWITCH
#undef MORVANE_U_TEXT

        void applyTo(Tunables& values) const;
    };

    // Reads a response: the members its document names, or none when the response is not a 200
    // with a JSON object (nothing is to change then).
    static std::optional<Update> parse(const HttpResponse& response);
    // A copy of `current` with what the response names applied.
    static std::optional<Tunables> apply(const Tunables& current, const HttpResponse& response);

    // The line the "--remote-config-demo" mode prints.
    static std::string demoLine(const Tunables& values);

    // Called on the main queue after a document was applied (the RAM Saver schedule hangs on it).
    std::function<void()> onApplied;

private:
    Platform& platform_;
    std::string appVersion_;
    Tunables values_;
};

} // namespace morvane
