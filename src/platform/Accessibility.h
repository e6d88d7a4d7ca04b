#pragma once

#include "platform/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvane {

// An accessibility element (application, window, menu, menu item). Opaque; 0 is "no element".
struct AXElement {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const AXElement&) const = default;
};

struct AXPoint {
    double x = 0, y = 0;
    bool operator==(const AXPoint&) const = default;
};
struct AXSize {
    double width = 0, height = 0;
    bool operator==(const AXSize&) const = default;
};

// The kinds of attribute value the logic reads and writes.
using AXValue = std::variant<AXElement, std::vector<AXElement>, std::string, bool, std::int64_t,
                             AXPoint, AXSize>;

// Reads of an attribute that is absent, errs or has another type all answer std::nullopt; the
// typed helpers below make "missing" the only failure a caller sees. Safe on any thread.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    virtual bool isTrusted() const = 0;
    // Asks the system to show its permission prompt; the answer is not used.
    virtual void requestTrust() = 0;
    virtual AXElement applicationElement(Pid pid) = 0;
    virtual void setMessagingTimeout(AXElement element, double seconds) = 0;
    virtual std::optional<AXValue> attribute(AXElement element, const std::string& name) = 0;
    virtual bool setAttribute(AXElement element, const std::string& name, const AXValue& value) = 0;
    // True when the action was performed.
    virtual bool performAction(AXElement element, const std::string& action) = 0;

    template <class T> std::optional<T> attributeAs(AXElement element, const std::string& name) {
        auto v = attribute(element, name);
        if (v) {
            if (auto* p = std::get_if<T>(&*v))
                return *p;
        }
        return std::nullopt;
    }
};

} // namespace morvane
