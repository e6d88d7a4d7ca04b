#pragma once

#include "app/Tunables.h"
#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>

namespace morvane {

// The tunables in force and their refresh from the maker's server. The values belong to the
// main thread; fetch() parses on the network thread and assigns on the main queue.
class RemoteConfig {
public:
    RemoteConfig(Platform& platform, std::string appVersion);

    const Tunables& values() const { return values_; }
    // Tests and the demo modes set values directly.
    Tunables& mutableValues() { return values_; }

    // One GET of "/api/morvane-config". The completion runs exactly once, on the main queue,
    // after any parsed values were assigned — whatever happened.
    void fetch(std::function<void()> completion);

    // Parses a response: a copy of `current` with the document's values, or none when the
    // response is not a 200 with a JSON object (nothing is to change then).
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
